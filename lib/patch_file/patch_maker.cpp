#include "patch_file/patch_maker.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "archive/journal_path.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "manifest/manifest_maker.hpp"
#include "patch_file/entry_scan.hpp"
#include "patch_file/frame_plan.hpp"
#include "patch_file/output_names.hpp"
#include "patch_file/patch_format.hpp"
#include "patch_file/run_in_order.hpp"

namespace arcpatch::patch_file {
namespace {

// Each worker holds a zstd context and a frame's data: about 50 MiB at the most (a solid frame
// at level 19). Four of them take the time of the translation benchmark from 4.2 s one after the
// other to 1.6 s; more gain little.
unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// The caller's guard, and then the patch's own: the patch must not go over the archive or its
// journal, whatever names lead to them. Nor may it take the journal's name while no journal lies
// there: the next run would find the patch where its journal goes.
class patch_guard : public output_guard {
 public:
  patch_guard(output_guard& outer, const std::filesystem::path& patch, std::string patch_name,
              const std::filesystem::path& archive)
      : outer_(outer), patch_(patch), patch_name_(std::move(patch_name)), archive_(archive) {}

  void archive_opened(const archive_files& files) override {
    outer_.archive_opened(files);
    std::optional<platform::file_identity> existing = platform::identity_at(patch_);
    if (existing && existing->same_file(files.archive)) {
      throw failure(patch_name_, "is the archive itself");
    }
    if (existing && files.journal && existing->same_file(*files.journal)) {
      throw failure(patch_name_, "is the archive's journal");
    }
    if (is_journal_place(patch_, journal_path_for(archive_))) {
      throw failure(patch_name_, "is where the archive's journal goes");
    }
  }

 private:
  output_guard& outer_;
  const std::filesystem::path& patch_;
  std::string patch_name_;
  const std::filesystem::path& archive_;
};

// A release is read for its old data and nothing else: neither the archive the caller asked for,
// so that the caller is not told it was opened nor its handles looked at as the archive's, nor a
// file that the patch may go over.
class release_guard : public output_guard {
 public:
  release_guard(const std::filesystem::path& patch, std::string patch_name)
      : patch_(patch), patch_name_(std::move(patch_name)) {}

  void archive_opened(const archive_files& files) override {
    std::optional<platform::file_identity> existing = platform::identity_at(patch_);
    if (existing && existing->same_file(files.archive)) {
      throw failure(patch_name_, "is a release that the patch is made for");
    }
    if (existing && files.journal && existing->same_file(*files.journal)) {
      throw failure(patch_name_, "is the journal of a release that the patch is made for");
    }
  }

 private:
  const std::filesystem::path& patch_;
  std::string patch_name_;
};

// The patch file as it is written front to back: every byte passes through the digest that the
// trailer ends with.
class patch_output {
 public:
  explicit patch_output(platform::new_file file) : file_(std::move(file)) {}

  void write(std::span<const std::byte> bytes) {
    file_.write_at(length_, bytes);
    digest_.add(bytes);
    length_ += static_cast<std::int64_t>(bytes.size());
  }
  void finish(const patch_trailer& trailer) {
    write(encode_trailer_counts(trailer));
    data_digest::value value = digest_.result();
    file_.write_at(length_, value);
    length_ += static_cast<std::int64_t>(value.size());
  }
  std::int64_t length() const { return length_; }
  platform::new_file& file() { return file_; }

 private:
  platform::new_file file_;
  data_digest digest_;
  std::int64_t length_ = 0;
};

// Checks the new data that the frames were coded from, in the order of the entries, against the
// digests of the scan: a replacement edited in between would give a patch that never decodes.
class content_check {
 public:
  explicit content_check(const std::vector<changed_entry>& entries) : entries_(entries) {}

  void add(const coded_frame_bytes& frame, const planned_frame& plan) {
    if (plan.kind == frame_kind::solid) {
      std::span<const std::byte> content = frame.content;
      for (std::uint32_t member : plan.members) {
        auto size = static_cast<std::size_t>(entries_[member].record.new_size);
        check(member, digest_of_data(content.first(size)));
        content = content.subspan(size);
      }
    } else if (plan.kind == frame_kind::new_data) {
      digest_.add(frame.content);
      covered_ += plan.size;
      if (covered_ == entries_[plan.entry].record.new_size) {
        check(plan.entry, digest_.result());
        digest_ = data_digest();
        covered_ = 0;
      }
    }
  }

 private:
  void check(std::uint32_t entry, const data_digest::value& digest) const {
    if (digest != entries_[entry].record.new_digest) {
      throw failure(entries_[entry].source.name, "changed while the patch was being made",
                    {entries_[entry].source.index});
    }
  }

  const std::vector<changed_entry>& entries_;
  data_digest digest_;
  std::int64_t covered_ = 0;
};

class making {
 public:
  making(const make_settings& settings, make_observer& observer, std::string patch_name,
         archive_file archive, output_guard& release_guard)
      : settings_(settings),
        observer_(observer),
        patch_name_(std::move(patch_name)),
        archive_(std::move(archive)),
        table_(load_entry_table(archive_.file, archive_.info.size)),
        identity_(identify_archive(archive_.file, table_)),
        replacements_(find_replacements(settings.replacement_directory, table_.entry_count())),
        directory_(platform::output_directory::open(settings.patch.parent_path())),
        name_(platform::display_name(settings.patch.filename())) {
    check_existing();
    releases_ =
        open_releases(settings.releases, table_, identity_, archive_.file.name(), release_guard);
  }

  void execute() {
    auto stop = [this] { stop_if_requested(); };
    observer_.making_started(replacements_.size());
    std::vector<changed_entry> changed =
        scan_replacements(archive_.file, archive_.info, table_, replacements_, observer_, stop);
    if (changed.empty()) {
      throw failure(archive_.file.name(),
                    "no replacement file differs from its entry: there is "
                    "nothing to put in a patch");
    }
    std::vector<release_fields> releases;
    if (!releases_.empty()) {
      releases =
          record_releases(archive_.file, table_, header_name(settings_.archive, MAX_NAME_BYTES),
                          releases_, changed, stop);
      for (std::size_t r = 1; r < releases.size(); ++r) {
        observer_.release_recorded(releases, releases[r]);
      }
    }
    std::string manifest = settings_.with_manifest ? manifest_bytes(stop) : std::string();
    frame_sources sources(archive_.file, changed);
    unsigned workers = worker_count();
    std::vector<planned_frame> plan =
        plan_frames(changed, sources, workers, settings_.revertible, patch_name_, stop);
    patch_output output(directory_.create(name_, settings_.force));
    std::string header_bytes = header(changed, releases, manifest);
    output.write(std::as_bytes(std::span(header_bytes)));
    std::vector<frame_record_fields> frames;
    content_check checked(changed);
    std::uint64_t data_bytes = 0;
    run_in_order<coded_frame_bytes>(
        plan.size(), workers,
        [&](std::size_t i) { return code_frame(plan[i], changed, sources, patch_name_); },
        [&](coded_frame_bytes& frame) {
          stop_if_requested();
          checked.add(frame, plan[frames.size()]);
          output.write(frame.coded);
          data_bytes += frame.coded.size();
          frames.push_back(frame.record);
        });
    for (std::uint32_t i = 0; i < changed.size(); ++i) sources.check_unchanged(i);
    for (const changed_entry& entry : changed) output.write(encode_entry(entry.record));
    for (const frame_record_fields& frame : frames) output.write(encode_frame(frame));
    output.finish({static_cast<std::uint32_t>(changed.size()),
                   static_cast<std::uint32_t>(frames.size()),
                   data_bytes,
                   {}});
    stop_if_requested();
    observer_.before_commit({patch_name_, changed.size(), output.length()});
    // The data is on the disk before the name leads to it, and the name after.
    directory_.sync();
    output.file().publish();
    directory_.sync();
  }

 private:
  void stop_if_requested() const {
    if (!settings_.stop_requested) return;
    if (int signal = settings_.stop_requested()) throw failure::interrupted(patch_name_, signal);
  }

  void check_existing() {
    if (name_.empty() || name_ == "." || name_ == "..") {
      throw failure::bad_request(patch_name_, "names a folder, not a file to write the patch to");
    }
    platform::entry_kind kind = directory_.status_of(name_).kind;
    if (kind == platform::entry_kind::directory) {
      throw failure(patch_name_, "is a directory, which is never replaced");
    }
    if (kind != platform::entry_kind::missing && !settings_.force) {
      throw failure(patch_name_, "exists already (--force replaces it)");
    }
  }

  std::string header(const std::vector<changed_entry>& changed,
                     const std::vector<release_fields>& releases,
                     const std::string& manifest) const {
    patch_header header;
    if (settings_.with_manifest) {
      header.flags |= patch_with_manifest;
      header.manifest_block = manifest;
    }
    if (!releases.empty()) {
      header.flags |= patch_for_releases;
      header.release_block = encode_releases(releases);
    }
    header.archive_entry_count = static_cast<std::uint32_t>(table_.entry_count());
    if (overwritten_data_left_out(changed)) header.flags |= patch_without_overwritten_data;
    header.archive_fingerprint = identity_.fingerprint;
    header.archive_name = header_name(settings_.archive, MAX_NAME_BYTES);
    header.description = settings_.description;
    header.made_by = settings_.made_by;
    return encode_header(header);
  }

  // The archive's manifest as the header carries it, every entry read once.
  template <typename Stop>
  std::string manifest_bytes(const Stop& stop) {
    manifest::manifest base =
        manifest::describe_archive(archive_, table_, settings_.archive, settings_.description,
                                   settings_.made_by, [&](std::int64_t) { stop(); });
    std::vector<std::byte> bytes = manifest::encode_manifest(base);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // A patch without movies carries all the old data a revert needs, and says nothing else.
  bool overwritten_data_left_out(const std::vector<changed_entry>& changed) const {
    return !settings_.revertible &&
           std::any_of(changed.begin(), changed.end(), [](const changed_entry& entry) {
             return (entry.record.flags & entry_in_place) != 0;
           });
  }

  const make_settings& settings_;
  make_observer& observer_;
  std::string patch_name_;
  archive_file archive_;
  entry_table table_;
  archive_identity identity_;
  std::vector<replacement> replacements_;
  std::vector<opened_release> releases_;  // held open while their old data is coded against
  platform::output_directory directory_;
  std::string name_;
};

}  // namespace

void make_patch(const make_settings& settings, make_observer& observer) {
  std::string patch_name = platform::display_name(settings.patch);
  if (settings.description.size() > MAX_DESCRIPTION_BYTES ||
      !printable_utf8(settings.description)) {
    throw failure::bad_request(patch_name,
                               "the description must be printable UTF-8 text of at "
                               "most " +
                                   std::to_string(MAX_DESCRIPTION_BYTES) + " bytes");
  }
  patch_guard guard(observer, settings.patch, patch_name, settings.archive);
  archive_file archive = open_archive(settings.archive, archive_access::read, guard);
  refuse_while_unfinished(archive);
  release_guard releases(settings.patch, patch_name);
  making(settings, observer, std::move(patch_name), std::move(archive), releases).execute();
}

}  // namespace arcpatch::patch_file
