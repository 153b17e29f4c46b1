/*
 * Takes a patch back out of an archive by returning the records of its entries to their old size
 * and offset. An entry whose new data went elsewhere needs no more than that, while a movie
 * written in place also needs its overwritten bytes decoded from the patch. Every entry is checked
 * before anything is staged, and one refusal stops the whole revert. The staging step then fills
 * the folder and the run settings together, and patch_guarded_archive carries them out.
 */
#include "package/patch_revert.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/entry_table.hpp"
#include "archive/record_extent.hpp"
#include "archive/replacement_name.hpp"
#include "common/checked_math.hpp"
#include "common/copy_buffer.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "package/staging_folder.hpp"
#include "patch/patch_archive.hpp"
#include "patch/stop_check.hpp"

namespace arcpatch::package {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = std::size_t{1} << 20;

class patch_revert {
 public:
  patch_revert(const revert_settings& settings, revert_observer& observer)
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
    // Throws unless every entry can be taken back; stage relies on this when it looks up records
    // without checking the index.
    check_entries(archive, loaded, opened.archive.info.size);
    if (!settings_.dry_run) remove_left_staging_folders(settings_.archive);
    staging_folder staged(settings_.archive);
    // Declared before stage, which adds the records to restore and the entries to write in place;
    // the other settings follow it.
    run_settings run;
    stage(archive, loaded, staged, run);
    report_unreferenced();
    run.archive = settings_.archive;
    run.replacement_directory = staged.path();
    run.replacement_source = patch_name_;
    run.dry_run = settings_.dry_run;
    run.stop_requested = settings_.stop_requested;
    // One decoded file for each movie, few beside the decoding that made them.
    run.measure_replacements = true;
    patch_guarded_archive(run, observer_, std::move(opened));
  }

 private:
  void check_entries(platform::file& archive, const entry_table& loaded, std::int64_t length) {
    std::vector<std::int32_t> refused;
    for (const patch_entry& entry : patch_.summary().entries) {
      if_stop_requested(archive);
      if (std::optional<std::string> why = problem_of_entry(archive, loaded, length, entry)) {
        // The loop goes on after a refusal, so the observer gets a reason for each refused entry
        // before the one failure is thrown.
        observer_.entry_refused(entry, *why);
        refused.push_back(entry.index);
      }
    }
    if (refused.empty()) return;
    std::string message = "not reverted: " + std::to_string(refused.size()) + " of its " +
                          std::to_string(patch_.summary().entries.size()) +
                          " entries cannot be taken back; " + archive.name() + " is unchanged";
    throw failure(patch_name_, message, std::move(refused));
  }

  // Why the entry cannot be taken back, or nothing when it can.
  std::optional<std::string> problem_of_entry(platform::file& archive, const entry_table& loaded,
                                              std::int64_t length, const patch_entry& entry) {
    if (entry.index >= loaded.entry_count()) {
      return "is not in the archive, whose entries end before it";
    }
    const entry_record& record = loaded[entry.index];
    // The order of the tests matters: the digest comes last, once the record has no problem and
    // has the new size. A record of 480 bytes where the patch's new data has 500 is refused with
    // no data read.
    if (problem_of(record, loaded.layout(), length) != record_problem::none ||
        record.size() != entry.new_size ||
        digest_at(archive, record.offset(), record.size()) != entry.new_digest) {
      return "holds " + std::to_string(record.size()) +
             " bytes that are not this patch's new data (another patch or an edit changed it "
             "since)";
    }
    // The movie is decoded from its present offset, while its record goes back to old_offset, so
    // the two must be the same place.
    if (entry.in_place && record.offset() != entry.old_offset) {
      return "lies at offset " + std::to_string(record.offset()) + ", not at " +
             std::to_string(entry.old_offset) + " where this patch wrote it in place";
    }
    // The sum is empty on overflow, which counts as outside. The old data may end where the
    // archive ends: in an archive of 1000 bytes, data at 900 may be 100 bytes long but not 200.
    auto old_end = checked_add(entry.old_offset, entry.old_size);
    if (entry.old_offset < loaded.layout().data_area_start() || !old_end || *old_end > length) {
      return "had its old data at offset " + std::to_string(entry.old_offset) + ", " +
             std::to_string(entry.old_size) + " bytes, outside the data area of the archive's " +
             std::to_string(length) + " bytes";
    }
    // A movie's old data is checked whole as its overwritten bytes are decoded, and with it
    // that of an entry whose old data lay in the movie's slot, which the movie overwrote.
    if (!entry.in_place && !inside_a_movies_slot(entry) &&
        digest_at(archive, entry.old_offset, entry.old_size) != entry.old_digest) {
      return "no longer has its old " + std::to_string(entry.old_size) + " bytes at offset " +
             std::to_string(entry.old_offset);
    }
    return std::nullopt;
  }

  // The old data has to lie in the slot whole. With a movie's old data from 1000 to 5000, an entry
  // of 1000 bytes at 4000 is inside; one of 1100 bytes there is not, and problem_of_entry digests
  // it directly.
  bool inside_a_movies_slot(const patch_entry& entry) const {
    return std::ranges::any_of(patch_.summary().entries, [&](const patch_entry& movie) {
      return movie.in_place && entry.old_offset >= movie.old_offset &&
             entry.old_offset + entry.old_size <= movie.old_offset + movie.old_size;
    });
  }

  // Takes a plain range and not a record, since it also reads old data, whose offset comes from
  // the patch and not from the table. It overwrites buffer_ on each call.
  data_digest::value digest_at(platform::file& archive, std::int64_t offset, std::int64_t size) {
    data_digest digest;
    std::span<std::byte> buffer = buffer_.bytes();
    for (std::int64_t at = 0; at < size;) {
      std::span<std::byte> piece = buffer.first(static_cast<std::size_t>(
          std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buffer.size()))));
      archive.read_exact_at(offset + at, piece);
      digest.add(piece);
      at += static_cast<std::int64_t>(piece.size());
    }
    return digest.result();
  }

  // Each movie's overwritten bytes, decoded against its new data where the archive holds it,
  // into a file of the folder; the reader checks them with the rest of the old data against the
  // old digest before the run has begun. Every entry's record goes back to its old size and
  // offset.
  void stage(platform::file& archive, const entry_table& loaded, staging_folder& staged,
             run_settings& run) {
    const std::vector<patch_entry>& entries = patch_.summary().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const patch_entry& entry = entries[i];
      // Added before the in-place test below, because an entry whose new data went elsewhere needs
      // its record restored too.
      run.restored.push_back({entry.index, static_cast<std::int32_t>(entry.old_size),
                              static_cast<std::int32_t>(entry.old_offset)});
      observer_.record_restored(entry);
      if (!entry.in_place) continue;
      if_stop_requested(archive);
      run.in_place.push_back(entry.index);
      std::int64_t offset = loaded[entry.index].offset();
      platform::file out = staged.create(replacement_name(entry.index));
      std::int64_t written = 0;
      // One reader serves as both sources of the decoder. A movie's old and new data start at the
      // same offset, which check_entries has made sure of, so positions in either count from
      // there.
      auto from_archive = [&](std::int64_t at, std::span<std::byte> into) {
        archive.read_exact_at(offset + at, into);
      };
      patch_.decode_overwritten_data(i, from_archive, from_archive,
                                     [&](std::span<const std::byte> piece) {
                                       // Checked for each piece, so a stop need not wait for the
                                       // end of a large movie.
                                       if_stop_requested(archive);
                                       out.write_at(written, {piece, {}, {}});
                                       written += static_cast<std::int64_t>(piece.size());
                                     });
    }
  }

  void report_unreferenced() {
    std::int64_t bytes = 0;
    std::size_t count = 0;
    for (const patch_entry& entry : patch_.summary().entries) {
      // A movie's new data lies in the slot that goes back to its old data, so it is not counted.
      // With one movie and two other entries of 300 and 500 new bytes, the report is 800 bytes and
      // a count of 2.
      if (entry.in_place) continue;
      bytes += entry.new_size;
      ++count;
    }
    observer_.left_unreferenced(bytes, count);
  }

  // Without a callback there is no stopping, and a result of 0 means go on; another value is the
  // signal that the interrupted failure carries.
  void if_stop_requested(const platform::file& archive) const {
    if (!settings_.stop_requested) return;
    if (int signal = settings_.stop_requested(); signal != 0) {
      throw failure::interrupted(archive.name(), signal);
    }
  }

  const revert_settings& settings_;
  revert_observer& observer_;
  patch_reader patch_;
  std::string patch_name_;
  copy_buffer buffer_;
};

}  // namespace

void revert_patch(const revert_settings& settings, revert_observer& observer) {
  patch_revert(settings, observer).execute();
}

}  // namespace arcpatch::package
