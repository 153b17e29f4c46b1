/*
 * Digests an archive's entries and writes the file that records them. make_manifest drives the
 * run: it tests the description and the target, opens the archive with a guard that wraps the
 * caller's observer, has describe_archive build the whole manifest in memory, and only then
 * creates the output and publishes it. Refusals are thrown failures, so a step that throws leaves
 * the later ones undone. Requests to stop are noticed through the progress callback while entries
 * are read, and once more before any output exists.
 */
#include "manifest/manifest_maker.hpp"

#include <utility>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "archive/journal_path.hpp"
#include "archive/record_extent.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "manifest/entry_digests.hpp"
#include "manifest/manifest_format.hpp"
#include "patch_file/output_names.hpp"
#include "patch_file/patch_format.hpp"

namespace arcpatch::manifest {
namespace {

// The caller's guard, and then the manifest's own: it must not go over the archive or its
// journal, nor take the journal's name, whatever names lead to them.
class manifest_guard : public output_guard {
 public:
  manifest_guard(output_guard& outer, const make_settings& settings, std::string name)
      : outer_(outer), settings_(settings), name_(std::move(name)) {}

  void archive_opened(const archive_files& files) override {
    // The caller's guard goes first: if it throws, the manifest's own tests are not reached.
    outer_.archive_opened(files);
    // Empty when there is no identity to compare, as for a manifest that does not exist yet; the
    // two identity tests are then passed over and only the test by name is left.
    std::optional<platform::file_identity> existing = platform::identity_at(settings_.manifest);
    if (existing && existing->same_file(files.archive)) {
      throw failure(name_, "is the archive itself");
    }
    if (existing && files.journal && existing->same_file(*files.journal)) {
      throw failure(name_, "is the archive's journal");
    }
    // Goes by place and not by identity, because a journal that does not exist yet has no identity
    // to match. Without this test a manifest could take the path that a later journal needs.
    if (patch_file::is_journal_place(settings_.manifest, journal_path_for(settings_.archive))) {
      throw failure(name_, "is where the archive's journal goes");
    }
  }

 private:
  // Both are references, so the guard must not outlive the observer and settings it was built
  // from; make_manifest keeps it as a local of the same call.
  output_guard& outer_;
  const make_settings& settings_;
  std::string name_;
};

// Stops at the first unsound record, in index order. describe_archive relies on this having passed
// when it takes each entry's digest without testing that there is one.
void refuse_unsound_records(const archive_file& archive, const entry_table& table) {
  for (std::int32_t index = 0; index < table.entry_count(); ++index) {
    if (problem_of(table[index], table.layout(), archive.info.size) != record_problem::none) {
      throw failure(archive.file.name(),
                    problem_message(index, table[index], table.layout(), archive.info.size) +
                        ": a manifest records only entries whose data is there");
    }
  }
}

void check_target(platform::output_directory& directory, const std::string& file,
                  const std::string& name, bool force) {
  // A path that ends in a separator, such as "out/", has an empty file name, and "out/.." has
  // "..": neither leaves a name to create a file under.
  if (file.empty() || file == "." || file == "..") {
    throw failure::bad_request(name, "names a folder, not a file to write the manifest to");
  }
  platform::entry_kind kind = directory.status_of(file).kind;
  // Tested before `force` is looked at, so that --force cannot get past it.
  if (kind == platform::entry_kind::directory) {
    throw failure(name, "is a directory, which is never replaced");
  }
  if (kind != platform::entry_kind::missing && !force) {
    throw failure(name, "exists already (--force replaces it)");
  }
}

void stop_if_asked(const make_settings& settings, const archive_file& archive) {
  // An empty std::function would throw when called, so a caller that sets none is simply never
  // stopped.
  if (!settings.stop_requested) return;
  if (int signal = settings.stop_requested()) {
    throw failure::interrupted(archive.file.name(), signal);
  }
}

}  // namespace

manifest describe_archive(archive_file& archive, const entry_table& table,
                          const std::filesystem::path& named, const std::string& description,
                          const std::string& made_by, const read_progress& progress) {
  // Has to come before the digests are taken: it costs only a pass over the table, while a bad
  // record found later would waste the reading.
  refuse_unsound_records(archive, table);
  manifest made;
  made.fingerprint = identify_archive(archive.file, table).fingerprint;
  made.archive_length = archive.info.size;
  made.archive_name = patch_file::header_name(named, MAX_NAME_BYTES);
  made.description = description;
  made.made_by = made_by;
  std::vector<entry_data> found =
      digest_entries(archive.file, archive.info.size, table, every_entry(table), progress);
  // `found` is taken in the order digest_entries returns it, and the position in `entries` is the
  // only index an entry gets in the manifest.
  for (const entry_data& entry : found) made.entries.push_back({entry.size, *entry.digest});
  return made;
}

void make_manifest(const make_settings& settings, make_observer& observer) {
  std::string name = platform::display_name(settings.manifest);
  // The limit counts bytes, not characters: 2000 characters of three bytes each make 6000 and are
  // refused. encode_manifest expects its texts within their limits, so this is settled before
  // anything is opened.
  if (settings.description.size() > MAX_DESCRIPTION_BYTES ||
      !patch_file::printable_utf8(settings.description)) {
    throw failure::bad_request(name, "the description must be printable UTF-8 text of at most " +
                                         std::to_string(MAX_DESCRIPTION_BYTES) + " bytes");
  }
  platform::output_directory directory =
      platform::output_directory::open(settings.manifest.parent_path());
  std::string file = platform::display_name(settings.manifest.filename());
  // Refuses a bad target before the archive is opened, so that nobody waits for a long read only
  // to learn that the file exists.
  check_target(directory, file, name, settings.force);
  manifest_guard guard(observer, settings, name);
  archive_file archive = open_archive(settings.archive, archive_access::read, guard);
  refuse_while_unfinished(archive);
  entry_table table = load_entry_table(archive.file, archive.info.size);
  std::int64_t total = bytes_to_digest(archive.info.size, table, every_entry(table));
  observer.reading(0, total);
  manifest made = describe_archive(archive, table, settings.archive, settings.description,
                                   settings.made_by, [&](std::int64_t read) {
                                     // Asked before the observer is told, so a stop ends the run
                                     // without one more progress report. The exception leaves
                                     // through digest_entries and describe_archive, before an
                                     // output file has been created.
                                     stop_if_asked(settings, archive);
                                     observer.reading(read, total);
                                   });
  // Once more after the last bytes are told: a stop asked for while they were is still in time.
  stop_if_asked(settings, archive);
  std::vector<std::byte> bytes = encode_manifest(made);
  // `force` is passed again because the target may have appeared since check_target looked, during
  // the time the entries were being read.
  platform::new_file output = directory.create(file, settings.force);
  output.write_at(0, bytes);
  // The last point at which the caller can call the run off by throwing, since publish has not yet
  // given the file its final name.
  observer.before_commit({name, table.entry_count(), static_cast<std::int64_t>(bytes.size())});
  // The data is on the disk before the name leads to it, and the name after.
  directory.sync();
  output.publish();
  directory.sync();
}

}  // namespace arcpatch::manifest
