#include "extract/extract_entries.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive_file.hpp"
#include "archive/entry_table.hpp"
#include "archive/record_extent.hpp"
#include "archive/replacement_name.hpp"
#include "common/checked_math.hpp"
#include "common/copy_buffer.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "platform/file.hpp"

namespace arcpatch {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = std::size_t{1} << 20;

std::vector<std::int32_t> requested_indexes(const extract_settings& settings,
                                            const entry_table& table, const std::string& archive) {
  std::vector<std::int32_t> indexes = settings.indexes;
  if (indexes.empty()) {
    indexes.resize(static_cast<std::size_t>(table.entry_count()));
    for (std::int32_t i = 0; i < table.entry_count(); ++i) indexes[static_cast<std::size_t>(i)] = i;
    return indexes;
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  // A caller of the library may give any number, a negative one too: the lowest is looked at
  // first. Only the message names a negative one, which is no entry that a failure can be about
  // (the document's entries are indexes, 0 and up).
  for (std::int32_t index : {indexes.front(), indexes.back()}) {
    if (index >= 0 && index < table.entry_count()) continue;
    failure missing = failure::bad_request(
        archive, "there is no entry " + std::to_string(index) + ": the archive has " +
                     std::to_string(table.entry_count()) + " entries");
    if (index >= 0) missing.about(index);
    throw missing;
  }
  return indexes;
}

// The files that an extraction must never replace, by identity: under whatever name they have in
// the folder, a hard link included, they are the archive and its journal.
struct kept_files {
  platform::file_identity archive;
  std::optional<platform::file_identity> journal;

  explicit kept_files(const archive_file& opened)
      : archive(opened.info.identity), journal(platform::identity_at(opened.paths.journal)) {}

  std::vector<platform::file_identity> all() const {
    std::vector<platform::file_identity> files = {archive};
    if (journal) files.push_back(*journal);
    return files;
  }

  // What the file is when it is one of them.
  std::optional<std::string> which(const platform::file_identity& file) const {
    if (file.same_file(archive)) return "the archive itself";
    if (journal && file.same_file(*journal)) return "the archive's journal";
    return std::nullopt;
  }
};

// Without --force every file is published as soon as it is written: taking it away again undoes
// it, and no handle stays open for it. With --force, files that replace others are published only
// once every one is written, and the files they replace are kept under temporary names until every
// one is in place and on the disk: a failure up to then gives each its name back.
class extraction {
 public:
  extraction(const extract_settings& settings, extract_observer& observer, archive_file archive)
      : settings_(settings),
        observer_(observer),
        kept_(archive),
        archive_(std::move(archive.file)),
        length_(archive.info.size),
        table_(load_entry_table(archive_, length_)),
        indexes_(requested_indexes(settings, table_, archive_.name())) {
    check_records();
    existing_ = existing_files();
    directory_.emplace(platform::output_directory::open(settings.directory));
    check_existing();
  }

  void execute() {
    std::int64_t total = 0;
    for (std::int32_t index : indexes_) total = *checked_add(total, table_[index].size());
    observer_.extraction_started(indexes_.size(), total);
    try {
      if (!settings_.dry_run) directory_->remove_leftovers(kept_.all());
      for (std::int32_t index : indexes_) for_entry(index, [&] { extract(index); });
      stop_if_requested();
      observer_.before_commit();
      if (settings_.dry_run) return;
      // Files that replace others are on the disk before any of those is replaced, so that a
      // failed flush still leaves every replaced file as it was.
      if (!waiting_.empty()) directory_->sync();
      publish_waiting();
      directory_->sync();
      // Only now the replaced files go, which makes the replacements final.
      waiting_.clear();
    } catch (failure& error) {
      undo(error);
      throw;
    } catch (const std::bad_alloc&) {
      failure error(archive_.name(), "out of memory");
      undo(error);
      throw error;
    }
  }

 private:
  void check_records() const {
    for (std::int32_t index : indexes_) {
      const entry_record& record = table_[index];
      if (problem_of(record, table_.layout(), length_) != record_problem::none) {
        throw failure(archive_.name(), problem_message(index, record, table_.layout(), length_),
                      {index});
      }
    }
  }

  // Which entries' names the directory already holds, by index.
  std::vector<bool> existing_files() const {
    const std::filesystem::path& directory = settings_.directory;
    std::vector<bool> existing(static_cast<std::size_t>(table_.entry_count()));
    for (const std::string& name : platform::list_directory(directory.empty() ? "." : directory)) {
      auto index = replacement_index(name);
      if (index && *index < table_.entry_count()) existing[static_cast<std::size_t>(*index)] = true;
    }
    return existing;
  }

  void check_existing() const {
    for (std::int32_t index : indexes_) {
      if (existing_[static_cast<std::size_t>(index)]) for_entry(index, [&] { check_file(index); });
    }
  }

  void check_file(std::int32_t index) const {
    std::string name = replacement_name(index);
    platform::entry_status status = directory_->status_of(name);
    if (status.kind == platform::entry_kind::missing) return;
    refuse_if_kept(status.identity, directory_->display(name));
    observer_.file_exists(index, status.identity, directory_->display(name));
    if (!settings_.force) {
      throw failure(directory_->display(name), "exists already (--force replaces it)");
    }
    if (status.kind == platform::entry_kind::directory) {
      throw failure(directory_->display(name), "is a directory, which is never replaced");
    }
  }

  void refuse_if_kept(const platform::file_identity& file, const std::string& name) const {
    if (auto what = kept_.which(file)) {
      throw failure(name, "is " + *what + ", which an extraction never replaces");
    }
  }

  void stop_if_requested() const {
    if (!settings_.stop_requested) return;
    if (int signal = settings_.stop_requested()) {
      throw failure::interrupted(archive_.name(), signal);
    }
  }

  void extract(std::int32_t index) {
    stop_if_requested();
    std::string name = replacement_name(index);
    const entry_record& record = table_[index];
    entry_extraction entry{index, directory_->display(name), record.offset(), record.size()};
    observer_.extracting(entry);
    if (!settings_.dry_run) write(name, entry);
    observer_.extracted(entry);
  }

  void write(const std::string& name, const entry_extraction& entry) {
    bool replace = settings_.force && existing_[static_cast<std::size_t>(entry.index)];
    platform::new_file out = directory_->create(name, replace);
    std::span<std::byte> buffer = buffer_.bytes();
    for (std::int64_t done = 0; done < entry.size;) {
      if (done > 0) stop_if_requested();
      auto step = static_cast<std::size_t>(
          std::min<std::int64_t>(entry.size - done, static_cast<std::int64_t>(buffer.size())));
      std::span<std::byte> chunk = buffer.first(step);
      archive_.read_exact_at(*checked_add(entry.offset, done), chunk);
      out.write_at(done, chunk);
      done += static_cast<std::int64_t>(step);
      observer_.bytes_copied(static_cast<std::int64_t>(step));
    }
    if (replace) {
      out.close_data();
      waiting_.push_back(std::move(out));
    } else {
      out.publish();
      created_.push_back(name);
    }
  }

  // A file that turns out to be the archive or its journal only now, a link put there since the
  // check, is given its name back with every other one.
  void publish_waiting() {
    for (platform::new_file& waiting : waiting_) {
      std::optional<platform::file_identity> replaced = waiting.publish();
      ++published_;
      if (replaced) refuse_if_kept(*replaced, waiting.name());
    }
  }

  // Takes away every file the run made and gives every replaced file its name back, so that the
  // directory is as it was; what could not be, the failure names.
  void undo(failure& error) noexcept {
    std::string left;
    for (std::size_t i = published_; i-- > 0;) {
      try {
        waiting_[i].take_back();
      } catch (const failure& back) {
        if (left.empty()) left = back.file() + ": " + back.what();
      }
    }
    waiting_.clear();
    for (auto name = created_.rbegin(); name != created_.rend(); ++name) {
      try {
        directory_->remove(*name);
      } catch (const failure& removal) {
        if (left.empty()) left = removal.file() + " could not be taken away: " + removal.what();
      }
    }
    if (!left.empty() && error.state() == archive_state::unchanged) {
      error.mark_may_differ(left);
    }
  }

  const extract_settings& settings_;
  extract_observer& observer_;
  kept_files kept_;
  platform::file archive_;
  std::int64_t length_;
  entry_table table_;
  std::vector<std::int32_t> indexes_;
  std::vector<bool> existing_;
  std::optional<platform::output_directory> directory_;
  std::vector<std::string> created_;         // names this run gave to files that did not exist
  std::vector<platform::new_file> waiting_;  // files that replace others, in index order
  std::size_t published_ = 0;                // how many of the waiting files have their names
  copy_buffer buffer_{COPY_BUFFER_BYTES};
};

}  // namespace

void extract_entries(const extract_settings& settings, extract_observer& observer) {
  archive_file archive = open_archive(settings.archive, archive_access::read, observer);
  refuse_while_unfinished(archive);
  extraction(settings, observer, std::move(archive)).execute();
}

}  // namespace arcpatch
