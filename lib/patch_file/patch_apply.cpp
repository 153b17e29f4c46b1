#include "patch_file/patch_apply.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "archive/record_extent.hpp"
#include "archive/replacement_name.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "patch_file/apply_room.hpp"
#include "patch_file/archive_after_run.hpp"
#include "patch_file/dry_apply.hpp"
#include "patch_file/kept_old_data.hpp"
#include "patch_file/staged_run.hpp"
#include "patch_file/staging_folder.hpp"
#include "patch_run/patch_archive.hpp"
#include "patch_run/shared_data.hpp"

namespace arcpatch::patch_file {
namespace {

// Whether the record points where the old data lay, with its size.
bool points_at(const entry_record& record, const release_old_data& old) {
  return std::int64_t{record.size()} == std::int64_t{old.old_size} &&
         std::int64_t{record.offset()} == std::int64_t{old.old_offset};
}

bool holds_same_data(const patch_entry& entry) {
  return entry.old_size == entry.new_size && entry.old_digest == entry.new_digest;
}

class patch_apply : staged_run {
 public:
  patch_apply(const apply_settings& settings, apply_observer& observer)
      : staged_run(settings, observer), observer_(observer) {}

  void execute() {
    on_recovered_archive([&](guarded_archive& opened) { apply_to(opened); });
  }

 private:
  // The apply, on the archive that its recovery left.
  void apply_to(guarded_archive& opened) {
    platform::file& archive = opened.archive.file;
    clear_left_staging(settings_.archive, settings_.dry_run);
    std::int64_t length = opened.archive.info.size;
    entry_table loaded = load_entry_table(archive, length);
    std::vector<entry_verdict> verdicts = check_entries(archive, loaded, length);
    if (std::find(verdicts.begin(), verdicts.end(), entry_verdict::does_not_match) !=
        verdicts.end()) {
      report(archive, loaded, verdicts);
      refuse(archive, verdicts);
    }
    if (std::find(verdicts.begin(), verdicts.end(), entry_verdict::apply) == verdicts.end()) {
      report(archive, loaded, verdicts);
      observer_.nothing_to_apply();
      return;
    }
    run_settings run;
    archive_after_run after(archive);
    std::optional<staging_folder> staged;
    // The verdicts are told once the data that the run writes in place is known, which can make
    // an entry that holds its new data now one to apply; a refusal before that tells them as
    // they stand.
    try {
      check_room(archive, loaded, verdicts, length);
      if (settings_.dry_run) {
        run.replacements = stream(archive, loaded, verdicts, after);
      } else {
        staged.emplace(settings_.archive);
        stage(archive, loaded, verdicts, *staged, after);
        place_overwritten(archive, loaded, verdicts, after, [&](std::size_t i) {
          std::int32_t index = patch_.summary().entries[i].index;
          copy_held_data(archive, loaded[index], staged->create(replacement_name(index)));
        });
        run.replacement_directory = staged->path();
      }
    } catch (const failure&) {
      report(archive, loaded, verdicts);
      throw;
    }
    report(archive, loaded, verdicts);
    std::optional<kept_copy> kept;
    if (staged) kept = keep_overwritten_data(opened, loaded, verdicts, *staged);
    try {
      run_patch(run, std::move(opened));
    } catch (const failure& failed) {
      if (kept && failed.state() == archive_state::unchanged) kept->discard();
      throw;
    }
  }

  // Each entry's verdict on what the archive holds now, before the run.
  std::vector<entry_verdict> check_entries(platform::file& archive, const entry_table& loaded,
                                           std::int64_t length) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    std::vector<entry_verdict> verdicts;
    verdicts.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if_stop_requested(archive);
      verdicts.push_back(verdict_of(archive, loaded, length, i));
    }
    leave_unchanged_entries(loaded, length, verdicts);
    return verdicts;
  }

  // The patch holds an entry whose data stays as it was when that data shares bytes with
  // another entry of the patch. The run from the patch's files places such an entry, or leaves
  // it alone, by the rule of --skip-unchanged among the entries that it replaces, which on the
  // archive the patch was made from are those that hold their old data; so does the apply.
  void leave_unchanged_entries(const entry_table& loaded, std::int64_t length,
                               std::vector<entry_verdict>& verdicts) const {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    std::vector<std::int32_t> replaced;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (verdicts[i] == entry_verdict::apply) replaced.push_back(entries[i].index);
    }
    unchanged_rule rule(loaded, length, replaced);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (holds_same_data(entries[i]) && verdicts[i] == entry_verdict::apply &&
          rule.may_be_unchanged(entries[i].index, entries[i].new_size)) {
        verdicts[i] = entry_verdict::already_applied;
      }
    }
  }

  // The data the patch was made from is the record's: its size and digest, at the offset the
  // patch names for it (make-patch writes the record's), which a revert gives the record back.
  // Of a patch made for several releases, any release's old data will do: the entry becomes that
  // release's.
  entry_verdict verdict_of(platform::file& archive, const entry_table& loaded, std::int64_t length,
                           std::size_t ordinal) {
    const patch_entry& entry = patch_.summary().entries[ordinal];
    if (entry.index >= loaded.entry_count()) return entry_verdict::does_not_match;
    const entry_record& record = loaded[entry.index];
    if (problem_of(record, loaded.layout(), length) != record_problem::none) {
      return entry_verdict::does_not_match;
    }
    std::vector<release_old_data> olds = old_data_of(patch_.summary(), ordinal);
    if (record.size() != entry.new_size &&
        std::none_of(olds.begin(), olds.end(),
                     [&](const release_old_data& old) { return points_at(record, old); })) {
      return entry_verdict::does_not_match;
    }
    data_digest::value held = digest_of(archive, record.offset(), record.size());
    for (std::size_t r = 0; r < olds.size(); ++r) {
      if (points_at(record, olds[r]) && held == olds[r].old_digest) {
        if (!patch_.summary().releases.empty()) patch_.take_release(ordinal, r);
        return entry_verdict::apply;
      }
    }
    if (record.size() == entry.new_size && held == entry.new_digest) {
      return entry_verdict::already_applied;
    }
    return entry_verdict::does_not_match;
  }

  // An entry that holds its new data now but not after the run, where a movie of the patch is
  // written over it, is placed by the run with that data, as the run from files places an entry
  // that shares bytes with a movie; `place` gives the run that data from the archive as it is
  // before anything changes.
  void place_overwritten(platform::file& archive, const entry_table& loaded,
                         std::vector<entry_verdict>& verdicts, const archive_after_run& after,
                         const std::function<void(std::size_t)>& place) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (verdicts[i] != entry_verdict::already_applied) continue;
      if_stop_requested(archive);
      const entry_record& record = loaded[entries[i].index];
      if (!after.writes_into(record.offset(), record.size()) ||
          after.digest(record.offset(), record.size(), buffer_.bytes()) == entries[i].new_digest) {
        continue;
      }
      verdicts[i] = entry_verdict::apply;
      place(i);
    }
  }

  void copy_held_data(platform::file& archive, const entry_record& record, platform::file out) {
    std::span<std::byte> buffer = buffer_.bytes();
    for (std::int64_t at = 0; at < record.size();) {
      if_stop_requested(archive);
      std::span<std::byte> piece = buffer.first(static_cast<std::size_t>(
          std::min<std::int64_t>(record.size() - at, static_cast<std::int64_t>(buffer.size()))));
      archive.read_exact_at(record.offset() + at, piece);
      out.write_at(at, {piece, {}, {}});
      at += static_cast<std::int64_t>(piece.size());
    }
  }

  void report(platform::file& archive, const entry_table& loaded,
              const std::vector<entry_verdict>& verdicts) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      observer_.entry_checked(entries[i], verdicts[i], held_size(loaded, entries[i]));
    }
    report_identity(archive, loaded);
  }

  // Before anything is decoded: the entry table says where the data goes and how much there is.
  void check_room(const platform::file& archive, const entry_table& loaded,
                  const std::vector<entry_verdict>& verdicts, std::int64_t length) const {
    apply_room room =
        plan_room(patch_.summary().entries, verdicts, loaded.layout(), length, patch_name_);
    check_free_space(room, staging_parent(settings_.archive), patch_name_, archive.name());
  }

  static std::int64_t held_size(const entry_table& loaded, const patch_entry& entry) {
    return entry.index < loaded.entry_count() ? loaded[entry.index].size() : -1;
  }

  void report_identity(platform::file& archive, const entry_table& loaded) {
    const patch_header& header = patch_.summary().header;
    std::uint64_t fingerprint = identify_archive(archive, loaded).fingerprint;
    if (header.archive_entry_count != static_cast<std::uint32_t>(loaded.entry_count()) ||
        header.archive_fingerprint != fingerprint) {
      observer_.identity_differs(header, loaded.entry_count(), fingerprint);
    }
  }

  [[noreturn]] void refuse(const platform::file& archive,
                           const std::vector<entry_verdict>& verdicts) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    std::vector<std::int32_t> failed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (verdicts[i] == entry_verdict::does_not_match) failed.push_back(entries[i].index);
    }
    std::string message = "not applied: " + std::to_string(failed.size()) + " of its " +
                          std::to_string(verdicts.size()) +
                          " entries hold data it was not made from; " + archive.name() +
                          " is unchanged";
    throw failure(patch_name_, message, std::move(failed));
  }

  // Each entry's new data, decoded against its old data where the archive holds it, into a file
  // of the folder. The reader checks the digest at the end of each entry, and placement_claim
  // that a movie's record says so; either throws before the run has begun. The data that the
  // run will write in place is what the archive holds there after the run.
  void stage(platform::file& archive, const entry_table& loaded,
             const std::vector<entry_verdict>& verdicts, staging_folder& staged,
             archive_after_run& after) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (verdicts[i] != entry_verdict::apply) continue;
      if_stop_requested(archive);
      const entry_record& record = loaded[entries[i].index];
      std::string name = replacement_name(entries[i].index);
      platform::file out = staged.create(name);
      std::int64_t written = 0;
      placement_claim claim(entries[i]);
      patch_.decode_new_data(
          i,
          [&](std::int64_t offset, std::span<std::byte> into) {
            archive.read_exact_at(record.offset() + offset, into);
          },
          [&](std::span<const std::byte> piece) {
            if_stop_requested(archive);
            claim.feed(piece);
            out.write_at(written, {piece, {}, {}});
            written += static_cast<std::int64_t>(piece.size());
          });
      claim.check(patch_name_);
      if (entries[i].in_place) {
        after.add_write(record.offset(), written, staged.path() / platform::path_from_utf8(name));
      }
    }
  }

  // A dry run stages nothing: every entry is decoded once for its digest, then its run reads the
  // new data as it is decoded again, and the view of the archive after the run reads the movies
  // the same way. An entry that a movie overwrites is read from the archive, which a dry run
  // leaves as it is.
  std::vector<replacement> stream(platform::file& archive, const entry_table& loaded,
                                  std::vector<entry_verdict>& verdicts, archive_after_run& after) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    check_new_data(patch_, archive, loaded, verdicts, [&] { if_stop_requested(archive); });
    std::shared_ptr<platform::file> reread = reopen_for_streams(archive, settings_.archive);
    std::vector<replacement> streamed =
        streamed_new_data(patch_, patch_name_, reread, loaded, verdicts);
    for (const replacement& source : streamed) {
      const patch_entry& entry = entry_of(source.index);
      if (entry.in_place) {
        after.add_write(loaded[entry.index].offset(), entry.new_size, read_streamed(source));
      }
    }
    place_overwritten(archive, loaded, verdicts, after, [&](std::size_t i) {
      streamed.push_back(streamed_held_data(patch_name_, reread, loaded, entries[i].index));
    });
    std::sort(streamed.begin(), streamed.end(),
              [](const replacement& a, const replacement& b) { return a.index < b.index; });
    return streamed;
  }

  const patch_entry& entry_of(std::int32_t index) const {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const patch_entry& entry) { return entry.index == index; });
  }

  // The old bytes that the movies' new data goes over, where the patch does not carry them:
  // kept beside the archive, durably, before the run writes a byte inside it.
  std::optional<kept_copy> keep_overwritten_data(guarded_archive& opened, const entry_table& loaded,
                                                 const std::vector<entry_verdict>& verdicts,
                                                 const staging_folder& staged) {
    const patch_summary& patch = patch_.summary();
    if (settings_.dry_run || patch.header.carries_overwritten_data()) return std::nullopt;
    std::vector<kept_movie> movies;
    for (std::size_t i = 0; i < patch.entries.size(); ++i) {
      const patch_entry& entry = patch.entries[i];
      if (verdicts[i] != entry_verdict::apply || !entry.in_place) continue;
      movies.push_back({i, loaded[entry.index].offset(),
                        staged.path() / platform::path_from_utf8(replacement_name(entry.index))});
    }
    if (movies.empty()) return std::nullopt;
    platform::file& archive = opened.archive.file;
    kept_owner owner{patch.file_digest, identify_archive(archive, loaded).fingerprint,
                     static_cast<std::uint32_t>(loaded.entry_count())};
    return keep_old_data(settings_.archive, archive, opened.archive.info.permissions, patch, owner,
                         movies, [&] { if_stop_requested(archive); });
  }

  apply_observer& observer_;
};

}  // namespace

void apply_patch(const apply_settings& settings, apply_observer& observer) {
  patch_apply(settings, observer).execute();
}

}  // namespace arcpatch::patch_file
