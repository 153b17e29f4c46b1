#include "patch_file/patch_revert.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "archive/record_extent.hpp"
#include "archive/replacement_name.hpp"
#include "common/checked_math.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "patch_file/archive_after_run.hpp"
#include "patch_file/dry_apply.hpp"
#include "patch_file/kept_old_data.hpp"
#include "patch_file/revert_tail.hpp"
#include "patch_file/staged_run.hpp"
#include "patch_file/staging_folder.hpp"
#include "patch_file/unreferenced_data.hpp"
#include "patch_run/patch_archive.hpp"

namespace arcpatch::patch_file {
namespace {

class patch_revert : staged_run {
 public:
  patch_revert(const revert_settings& settings, revert_observer& observer)
      : staged_run(settings, observer), observer_(observer) {}

  void execute() {
    on_recovered_archive([&](guarded_archive& opened) { revert_to(opened); });
  }

 private:
  // The revert, on the archive that its recovery left.
  void revert_to(guarded_archive& opened) {
    platform::file& archive = opened.archive.file;
    clear_left_staging(settings_.archive, settings_.dry_run);
    entry_table loaded = load_entry_table(archive, opened.archive.info.size);
    refuse_entries(archive, entries_that_cannot_go_back(archive, loaded, opened.archive.info.size));
    run_settings run;
    std::optional<staging_folder> staged;
    give_movies(archive, loaded, run, staged);
    restore_records(run);
    plan_cut(opened, loaded, run);
    run_patch(run, std::move(opened));
    // The run is complete and on the disk: the old bytes it put back are needed no more.
    if (kept_ && !settings_.dry_run) kept_->remove();
  }

  struct refused_entry {
    const patch_entry& entry;
    std::string why;
    revert_refusal kind = revert_refusal::cannot_revert;
  };

  void refuse_entries(const platform::file& archive, const std::vector<refused_entry>& refused) {
    if (refused.empty()) return;
    std::vector<std::int32_t> indexes;
    for (const refused_entry& r : refused) {
      observer_.entry_refused(r.entry, r.why, r.kind);
      indexes.push_back(r.entry.index);
    }
    std::string message = "not reverted: " + std::to_string(refused.size()) + " of its " +
                          std::to_string(patch_.summary().entries.size()) +
                          " entries cannot be taken back; " + archive.name() + " is unchanged";
    throw failure(patch_name_, message, std::move(indexes));
  }

  std::vector<refused_entry> entries_that_cannot_go_back(platform::file& archive,
                                                         const entry_table& loaded,
                                                         std::int64_t length) {
    std::vector<refused_entry> refused;
    if (!patch_.summary().releases.empty()) take_releases_held(archive, loaded, length);
    for (const patch_entry& entry : patch_.summary().entries) {
      if_stop_requested(archive);
      std::optional<std::string> why = new_data_problem(archive, loaded, length, entry);
      if (!why && old_data_compacted(archive, loaded, entry, length)) {
        refused.push_back(compacted(entry));
        continue;
      }
      if (!why) why = old_range_problem(loaded, length, entry);
      if (!why) why = old_data_missing(archive, loaded, ordinal_of(entry));
      if (why) refused.push_back({entry, std::move(*why)});
    }
    return refused;
  }

  // Of a patch made for several releases, each entry becomes that of a release whose old data
  // the archive had: an appended entry's lies where that release's did; a movie lies where that
  // release's old data did, and its overwritten bytes, from the kept file or decoded from the
  // patch, make that old data with the rest of its slot. Old data of two releases can both be
  // there (one a prefix of the other, at one offset): then the first release that every entry
  // could have had is taken, as one archive is one release. An entry that had none stays the
  // first release's, whose checks then say what is wrong.
  void take_releases_held(platform::file& archive, const entry_table& loaded, std::int64_t length) {
    const patch_summary& patch = patch_.summary();
    std::vector<std::uint32_t> candidates;
    std::uint32_t common = ~std::uint32_t{0};
    for (std::size_t i = 0; i < patch.entries.size(); ++i) {
      if_stop_requested(archive);
      candidates.push_back(releases_held(archive, loaded, length, i));
      common &= candidates.back();
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      std::uint32_t held = common != 0 ? common : candidates[i];
      patch_.take_release(i, held == 0 ? 0 : static_cast<std::size_t>(std::countr_zero(held)));
    }
  }

  // The releases whose old data of the entry at `ordinal` the archive had, a bit each.
  std::uint32_t releases_held(platform::file& archive, const entry_table& loaded,
                              std::int64_t length, std::size_t ordinal) {
    const patch_entry& entry = patch_.summary().entries[ordinal];
    if (entry.index >= loaded.entry_count()) return 0;
    const entry_record& record = loaded[entry.index];
    std::vector<release_old_data> olds = old_data_of(patch_.summary(), ordinal);
    std::uint32_t held = 0;
    for (std::size_t r = 0; r < olds.size(); ++r) {
      const release_old_data& old = olds[r];
      std::int64_t end = std::int64_t{old.old_offset} + old.old_size;
      if (old.old_offset < loaded.layout().data_area_start() || end > length) continue;
      if (entry.in_place && record.offset() != std::int64_t{old.old_offset}) continue;
      if (entry.in_place ? movie_had(archive, loaded, ordinal, r)
                         : digest_of(archive, old.old_offset, old.old_size) == old.old_digest) {
        held |= std::uint32_t{1} << r;
      }
    }
    return held;
  }

  // Whether the movie at `ordinal`, as release `release`'s entry, gives back that release's old
  // data: its overwritten bytes and the rest of its slot, against the old digest.
  bool movie_had(platform::file& archive, const entry_table& loaded, std::size_t ordinal,
                 std::size_t release) {
    const release_old_data& old = patch_.summary().releases[release].old_data[ordinal];
    const patch_summary& patch = patch_.summary();
    if (!patch.header.carries_overwritten_data()) {
      open_kept(archive, loaded);
      std::optional<release_old_data> kept = kept_ ? kept_->old_data(ordinal) : std::nullopt;
      return kept && kept->old_offset == old.old_offset && kept->old_size == old.old_size &&
             kept->old_digest == old.old_digest;
    }
    patch_.take_release(ordinal, release);
    std::int64_t new_size = patch.entries[ordinal].new_size;
    data_digest digest;
    try {
      patch_.decode_overwritten_bytes(
          ordinal,
          [&](std::int64_t at, std::span<std::byte> into) {
            archive.read_exact_at(old.old_offset + at, into);
          },
          [&](std::span<const std::byte> piece) { digest.add(piece); });
    } catch (const failure&) {
      return false;
    }
    std::span<std::byte> rest = buffer_.bytes();
    for (std::int64_t at = new_size; at < old.old_size;) {
      std::span<std::byte> piece = rest.first(static_cast<std::size_t>(
          std::min<std::int64_t>(old.old_size - at, static_cast<std::int64_t>(rest.size()))));
      archive.read_exact_at(old.old_offset + at, piece);
      digest.add(piece);
      at += static_cast<std::int64_t>(piece.size());
    }
    return digest.result() == old.old_digest;
  }

  void open_kept(platform::file& archive, const entry_table& loaded) {
    if (kept_looked_for_) return;
    const patch_summary& patch = patch_.summary();
    kept_owner owner{patch.file_digest, identify_archive(archive, loaded).fingerprint,
                     static_cast<std::uint32_t>(loaded.entry_count())};
    kept_ = kept_old_data::open(settings_.archive, patch, owner);
    kept_looked_for_ = true;
  }

  // Why the entry does not hold what the patch put in, or nothing when it does.
  std::optional<std::string> new_data_problem(platform::file& archive, const entry_table& loaded,
                                              std::int64_t length, const patch_entry& entry) {
    if (entry.index >= loaded.entry_count()) {
      return "is not in the archive, whose entries end before it";
    }
    const entry_record& record = loaded[entry.index];
    if (problem_of(record, loaded.layout(), length) != record_problem::none ||
        record.size() != entry.new_size ||
        digest_of(archive, record.offset(), record.size()) != entry.new_digest) {
      return "holds " + std::to_string(record.size()) +
             " bytes that are not this patch's new data (another patch or an edit changed it "
             "since)";
    }
    if (entry.in_place && record.offset() != entry.old_offset) {
      return "lies at offset " + std::to_string(record.offset()) + ", not at " +
             std::to_string(entry.old_offset) + " where this patch wrote it in place";
    }
    return std::nullopt;
  }

  // Why the entry's old data cannot be where the patch says, or nothing when it can so far: it is
  // proven once the movies' old bytes are decoded.
  static std::optional<std::string> old_range_problem(const entry_table& loaded,
                                                      std::int64_t length,
                                                      const patch_entry& entry) {
    auto old_end = checked_add(entry.old_offset, entry.old_size);
    if (entry.old_offset < loaded.layout().data_area_start() || !old_end || *old_end > length) {
      return "had its old data at offset " + std::to_string(entry.old_offset) + ", " +
             std::to_string(entry.old_size) + " bytes, outside the data area of the archive's " +
             std::to_string(length) + " bytes";
    }
    return std::nullopt;
  }

  // The old data of an entry that the patch appended is data that nothing points to once the
  // patch is in, which a compaction takes away. So the entry, holding the patch's new data, finds
  // its old data compacted when the range of it lies past the archive's end, or lies over data
  // that a record points to now and holds other bytes: no run writes bytes that nothing points
  // to, and only a compaction moves data. Ranges in a movie's slot of the patch are left to the
  // proof after the movies' old bytes are decoded, as that is what the revert writes there.
  bool old_data_compacted(platform::file& archive, const entry_table& loaded,
                          const patch_entry& entry, std::int64_t length) {
    if (entry.in_place) return false;
    auto old_end = checked_add(entry.old_offset, entry.old_size);
    if (!old_end || *old_end > length) return entry.old_offset >= loaded.layout().data_area_start();
    return moved_over(loaded, entry, length) &&
           digest_of(archive, entry.old_offset, entry.old_size) != entry.old_digest;
  }

  static refused_entry compacted(const patch_entry& entry) {
    return {entry, "cannot be taken back: its old data is no longer in the archive (compacted)",
            revert_refusal::old_data_compacted};
  }

  // Whether the old data of an appended entry, which no longer holds it, lies where a compaction
  // moved data that records point to: apart from every slot the revert writes back, and over
  // the data of some record. Bytes that nothing points to are not written by any run, so other
  // data there was moved there.
  bool moved_over(const entry_table& loaded, const patch_entry& entry, std::int64_t length) const {
    auto overlaps = [&](std::int64_t offset, std::int64_t size) {
      return offset < entry.old_offset + entry.old_size && entry.old_offset < offset + size;
    };
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    if (std::any_of(entries.begin(), entries.end(), [&](const patch_entry& movie) {
          return movie.in_place && overlaps(movie.old_offset, movie.new_size);
        })) {
      return false;
    }
    for (std::int32_t i = 0; i < loaded.entry_count(); ++i) {
      const entry_record& record = loaded[i];
      if (record.size() > 0 &&
          problem_of(record, loaded.layout(), length) == record_problem::none &&
          overlaps(record.offset(), record.size())) {
        return true;
      }
    }
    return false;
  }

  // Every entry's old data, that of a movie with the old bytes decoded for its slot, against
  // the archive as the revert leaves it: an entry whose old data lay in a movie's slot gets it
  // back from the movie's old bytes, which a patch claiming other data there does not match.
  std::vector<refused_entry> entries_without_old_data(platform::file& archive,
                                                      archive_after_run& after) {
    std::vector<refused_entry> refused;
    for (const patch_entry& entry : patch_.summary().entries) {
      if_stop_requested(archive);
      if (after.digest(entry.old_offset, entry.old_size, buffer_.bytes()) == entry.old_digest) {
        continue;
      }
      refused.push_back({entry, "no longer has its old " + std::to_string(entry.old_size) +
                                    " bytes at offset " + std::to_string(entry.old_offset)});
    }
    return refused;
  }

  // A movie's overwritten bytes come from the patch, or where it leaves them out from the file
  // that the apply kept beside the archive, which must hold them.
  std::optional<std::string> old_data_missing(platform::file& archive, const entry_table& loaded,
                                              std::size_t ordinal) {
    const patch_summary& patch = patch_.summary();
    if (patch.header.carries_overwritten_data() || !patch.entries[ordinal].in_place) {
      return std::nullopt;
    }
    open_kept(archive, loaded);
    if (kept_ && kept_->holds(ordinal)) return std::nullopt;
    return "is a movie whose overwritten old data this patch does not carry, and no kept copy of "
           "it is beside " +
           archive.name() + " (make the patch with --revertible to take it back anywhere)";
  }

  std::size_t ordinal_of(const patch_entry& entry) const {
    return static_cast<std::size_t>(&entry - patch_.summary().entries.data());
  }

  // The movies' overwritten bytes for the run, staged, or for a dry run streamed, and then every
  // entry's old data proven against the archive as the run leaves them. The view of the archive
  // after the run is only for that proof: what it holds open goes before the run.
  void give_movies(platform::file& archive, const entry_table& loaded, run_settings& run,
                   std::optional<staging_folder>& staged) {
    run.in_place = movie_indexes();
    archive_after_run after(archive);
    if (settings_.dry_run) {
      run.replacements = stream(archive, loaded, after);
    } else {
      staged.emplace(settings_.archive);
      stage(archive, loaded, *staged, after);
      run.replacement_directory = staged->path();
    }
    refuse_entries(archive, entries_without_old_data(archive, after));
  }

  // The entries whose overwritten bytes the run writes back in place, in increasing order.
  std::vector<std::int32_t> movie_indexes() const {
    std::vector<std::int32_t> indexes;
    for (const patch_entry& entry : patch_.summary().entries) {
      if (entry.in_place) indexes.push_back(entry.index);
    }
    return indexes;
  }

  // Each movie's overwritten bytes, decoded against its new data where the archive holds it,
  // into a file of the folder, which the run writes back in place: the archive after the run
  // holds them there.
  void stage(platform::file& archive, const entry_table& loaded, staging_folder& staged,
             archive_after_run& after) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const patch_entry& entry = entries[i];
      if (!entry.in_place) continue;
      if_stop_requested(archive);
      std::int64_t offset = loaded[entry.index].offset();
      platform::file out = staged.create(replacement_name(entry.index));
      std::int64_t written = 0;
      auto from_archive = [&](std::int64_t at, std::span<std::byte> into) {
        archive.read_exact_at(offset + at, into);
      };
      data_sink into_file = [&](std::span<const std::byte> piece) {
        if_stop_requested(archive);
        out.write_at(written, {piece, {}, {}});
        written += static_cast<std::int64_t>(piece.size());
      };
      if (patch_.summary().header.carries_overwritten_data()) {
        patch_.decode_overwritten_bytes(i, from_archive, into_file);
      } else {
        kept_->decode_overwritten_bytes(i, from_archive, into_file);
      }
      after.add_write(offset, written,
                      staged.path() / platform::path_from_utf8(replacement_name(entry.index)));
    }
  }

  // A dry run stages nothing: each movie's overwritten bytes are given to its run as a stream,
  // named as a staged file is, that decodes them as the run reads them, and the view of the
  // archive after the run reads them the same way. Every movie's own old data covers what it
  // writes, so the checks decode every frame before the run begins.
  std::vector<replacement> stream(platform::file& archive, const entry_table& loaded,
                                  archive_after_run& after) {
    std::shared_ptr<platform::file> new_data = reopen_for_streams(archive, settings_.archive);
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    std::vector<replacement> streamed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].in_place) continue;
      std::int64_t offset = loaded[entries[i].index].offset();
      streamed.push_back(streamed_movie(i, offset, new_data));
      after.add_write(offset, entries[i].new_size,
                      [this, &archive, read = read_streamed(streamed.back())](
                          std::int64_t at, std::span<std::byte> into) {
                        if_stop_requested(archive);
                        read(at, into);
                      });
    }
    return streamed;
  }

  // The overwritten bytes of the movie at `ordinal`, whose new data lies at `offset` in the
  // archive that `new_data` reads.
  replacement streamed_movie(std::size_t ordinal, std::int64_t offset,
                             const std::shared_ptr<platform::file>& new_data) {
    const patch_entry& entry = patch_.summary().entries[ordinal];
    auto data = std::make_shared<streamed_data>();
    data->size = entry.new_size;
    data->open = [this, ordinal, offset, new_data] {
      return overwritten_bytes_of(ordinal,
                                  [offset, new_data](std::int64_t at, std::span<std::byte> into) {
                                    new_data->read_exact_at(offset + at, into);
                                  });
    };
    std::string name = replacement_name(entry.index);
    return {entry.index, patch_name_ + ":" + name, name, std::move(data)};
  }

  // From the patch, or where it leaves them out from the kept file.
  std::unique_ptr<replacement_stream> overwritten_bytes_of(std::size_t ordinal,
                                                           reference_reader new_data) {
    if (patch_.summary().header.carries_overwritten_data()) {
      return patch_.stream_overwritten_bytes(ordinal, std::move(new_data));
    }
    return kept_->stream_overwritten_bytes(ordinal, std::move(new_data));
  }

  // Every entry's record goes back to its old size and offset.
  void restore_records(run_settings& run) {
    for (const patch_entry& entry : patch_.summary().entries) {
      run.restored.push_back({entry.index, static_cast<std::int32_t>(entry.old_size),
                              static_cast<std::int32_t>(entry.old_offset)});
      observer_.record_restored(entry);
    }
  }

  // The tail that the revert cuts off, where the patch's appended data ends the archive (to the
  // length the journal recorded before the apply, where the archive is as the apply left it); then
  // the new data that the patch appended and that stays, with no record pointing to it, below
  // the archive's end as the revert leaves it. A revert of entries that hold their old data
  // already leaves none.
  void plan_cut(guarded_archive& opened, const entry_table& loaded, run_settings& run) {
    platform::file& archive = opened.archive.file;
    std::int64_t length = opened.archive.info.size;
    std::optional<std::int64_t> before_last_run;
    if (opened.journal) {
      before_last_run = opened.journal->length_before_undoable(opened.archive.info.identity);
    }
    entry_table restored = loaded;
    std::vector<std::int32_t> appended;
    for (const restored_record& record : run.restored) {
      restored[record.index].set_size(record.size);
      restored[record.index].set_offset(record.offset);
    }
    for (const patch_entry& entry : patch_.summary().entries) {
      if (!entry.in_place) appended.push_back(entry.index);
    }
    run.cut_to =
        revert_cut(archive, loaded, restored, length, patch_.summary().entries, before_last_run);
    if (run.cut_to) observer_.tail_cut(length, *run.cut_to);
    unreferenced_data left =
        data_left_unreferenced(loaded, restored, run.cut_to.value_or(length), appended);
    observer_.left_unreferenced(left.bytes, left.entries);
  }

  revert_observer& observer_;
  std::optional<kept_old_data> kept_;
  bool kept_looked_for_ = false;
};

}  // namespace

void revert_patch(const revert_settings& settings, revert_observer& observer) {
  patch_revert(settings, observer).execute();
}

}  // namespace arcpatch::patch_file
