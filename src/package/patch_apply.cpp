/*
 * Brings entries of an archive from their old data to the new data that a patch holds for them.
 * The archive is opened and recovered first, then the data it holds for the patch's entries is
 * digested and turned into one verdict per entry. A single mismatch refuses the whole patch;
 * otherwise the entries still to apply are decoded into a staging folder, from which
 * patch_guarded_archive takes its replacements. Verdicts are kept parallel to the patch's entries,
 * while entry.index is a place in the archive's table.
 */
#include "package/patch_apply.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "archive/record_extent.hpp"
#include "archive/replacement_name.hpp"
#include "common/copy_buffer.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "package/staging_folder.hpp"
#include "patch/patch_archive.hpp"
#include "patch/stop_check.hpp"

namespace arcpatch::package {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = std::size_t{1} << 20;

// True for an entry that the patch carries without changing it. Its digests cannot tell whether
// the patch is already in, so check_entries settles its verdict from the movies instead.
bool holds_same_data(const patch_entry& entry) {
  return entry.old_size == entry.new_size && entry.old_digest == entry.new_digest;
}

// The digest of the entry's data as the archive holds it, read through `buffer`.
data_digest::value digest_in_archive(platform::file& archive, const entry_record& record,
                                     std::span<std::byte> buffer) {
  data_digest digest;
  for (std::int64_t at = 0; at < record.size();) {
    // The last piece is cut to what is left: with a 1 MiB buffer, a record of 2.5 MiB is read as
    // 1, 1 and 0.5 MiB. A record of size zero skips the loop and gets the digest of no bytes.
    std::span<std::byte> piece = buffer.first(static_cast<std::size_t>(
        std::min<std::int64_t>(record.size() - at, static_cast<std::int64_t>(buffer.size()))));
    archive.read_exact_at(record.offset() + at, piece);
    digest.add(piece);
    at += static_cast<std::int64_t>(piece.size());
  }
  return digest.result();
}

class patch_apply {
 public:
  patch_apply(const apply_settings& settings, apply_observer& observer)
      : settings_(settings),
        observer_(observer),
        patch_(platform::file::open(settings.patch, platform::open_mode::read)),
        patch_name_(platform::display_name(settings.patch)),
        buffer_(READ_BUFFER_BYTES) {}

  void execute() {
    guarded_archive opened = open_and_recover(settings_.archive, settings_.dry_run, observer_,
                                              buffer_.bytes(), settings_.stop_requested);
    platform::file& archive = opened.archive.file;
    entry_table loaded = load_entry_table(archive, opened.archive.info.size);
    std::vector<entry_verdict> verdicts = check_entries(archive, loaded, opened.archive.info.size);
    // A differing identity is reported but does not stop the apply; the digests of the entries
    // decide. The report comes before the refusal, so the observer hears of it in either case.
    report_identity(archive, loaded);
    refuse_unless_all_match(archive, verdicts);
    // Past the refusal a verdict is either apply or already_applied, so finding no apply means
    // there is nothing to stage or run.
    if (std::find(verdicts.begin(), verdicts.end(), entry_verdict::apply) == verdicts.end()) {
      observer_.nothing_to_apply();
      return;
    }
    // Under the exclusive lock no other apply to the archive is alive; a dry run holds a shared
    // one, which other dry runs share.
    if (!settings_.dry_run) remove_left_staging_folders(settings_.archive);
    staging_folder staged(settings_.archive);
    // A dry run stages as well, so the new data is decoded and its digests are checked there too.
    stage(archive, loaded, verdicts, staged);
    run_settings run;
    run.archive = settings_.archive;
    run.replacement_directory = staged.path();
    run.replacement_source = patch_name_;
    run.dry_run = settings_.dry_run;
    run.stop_requested = settings_.stop_requested;
    // One decoded file for each entry applied, few beside the decoding that made them.
    run.measure_replacements = true;
    // `archive` refers into `opened`, so it must not be used after this move. `staged` has to live
    // until the call returns, because the run takes its replacements from that folder.
    patch_guarded_archive(run, observer_, std::move(opened));
  }

 private:
  std::vector<entry_verdict> check_entries(platform::file& archive, const entry_table& loaded,
                                           std::int64_t length) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    std::vector<entry_verdict> verdicts;
    verdicts.reserve(entries.size());
    for (const patch_entry& entry : entries) {
      if_stop_requested(archive);
      verdicts.push_back(verdict_of(archive, loaded, length, entry));
    }
    // An entry that the patch holds only because its data shares bytes with a movie's goes in
    // with that movie, as the run from files places it, and is left alone with it.
    bool movie_applied = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].in_place && verdicts[i] == entry_verdict::apply) movie_applied = true;
    }
    // An entry with equal old and new data gets apply from verdict_of whether or not the patch is
    // in. Without this pass, applying a patch a second time would find such an entry still to
    // apply and miss nothing_to_apply.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (holds_same_data(entries[i]) && verdicts[i] == entry_verdict::apply && !movie_applied) {
        verdicts[i] = entry_verdict::already_applied;
      }
    }
    // The observer is told in a pass of its own, since the one above can still change a verdict.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      observer_.entry_checked(entries[i], verdicts[i], held_size(loaded, entries[i]));
    }
    return verdicts;
  }

  entry_verdict verdict_of(platform::file& archive, const entry_table& loaded, std::int64_t length,
                           const patch_entry& entry) {
    if (entry.index >= loaded.entry_count()) return entry_verdict::does_not_match;
    const entry_record& record = loaded[entry.index];
    if (problem_of(record, loaded.layout(), length) != record_problem::none) {
      return entry_verdict::does_not_match;
    }
    // A size that fits neither side settles the matter without reading data: with old size 100 and
    // new size 120, a record of 110 bytes does not match.
    if (record.size() != entry.old_size && record.size() != entry.new_size) {
      return entry_verdict::does_not_match;
    }
    data_digest::value held = digest_in_archive(archive, record, buffer_.bytes());
    // The old data is tested first, so an entry with equal old and new data comes out as apply;
    // check_entries counts on that order.
    if (record.size() == entry.old_size && held == entry.old_digest) return entry_verdict::apply;
    if (record.size() == entry.new_size && held == entry.new_digest) {
      return entry_verdict::already_applied;
    }
    return entry_verdict::does_not_match;
  }

  // The -1 stands for an index past the table's end and keeps it apart from the 0 of an empty
  // entry.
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

  void refuse_unless_all_match(const platform::file& archive,
                               const std::vector<entry_verdict>& verdicts) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    std::vector<std::int32_t> failed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (verdicts[i] == entry_verdict::does_not_match) failed.push_back(entries[i].index);
    }
    if (failed.empty()) return;
    std::string message = "not applied: " + std::to_string(failed.size()) + " of its " +
                          std::to_string(verdicts.size()) +
                          " entries hold data it was not made from; " + archive.name() +
                          " is unchanged";
    throw failure(patch_name_, message, std::move(failed));
  }

  // Each entry's new data, decoded against its old data where the archive holds it, into a file
  // of the folder. The reader checks the digest at the end of each entry; a wrong one throws
  // before the run has begun.
  void stage(platform::file& archive, const entry_table& loaded,
             const std::vector<entry_verdict>& verdicts, staging_folder& staged) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (verdicts[i] != entry_verdict::apply) continue;
      if_stop_requested(archive);
      const entry_record& record = loaded[entries[i].index];
      // Two numberings meet here: the file is named by the entry's index in the archive, but the
      // decoder is asked by position in the patch. For the patch's third entry with index 41, the
      // name is made from 41 and the decoder gets 2.
      platform::file out = staged.create(replacement_name(entries[i].index));
      std::int64_t written = 0;
      patch_.decode_new_data(
          i,
          [&](std::int64_t offset, std::span<std::byte> into) {
            // The decoder counts from the entry's start: offset 16 of an entry at 1000 is read at
            // 1016.
            archive.read_exact_at(record.offset() + offset, into);
          },
          [&](std::span<const std::byte> piece) {
            if_stop_requested(archive);
            out.write_at(written, {piece, {}, {}});
            written += static_cast<std::int64_t>(piece.size());
          });
    }
  }

  void if_stop_requested(const platform::file& archive) const {
    stop_if_requested(settings_.stop_requested, archive);
  }

  const apply_settings& settings_;
  apply_observer& observer_;
  patch_reader patch_;
  std::string patch_name_;
  copy_buffer buffer_;
};

}  // namespace

void apply_patch(const apply_settings& settings, apply_observer& observer) {
  patch_apply(settings, observer).execute();
}

}  // namespace arcpatch::package
