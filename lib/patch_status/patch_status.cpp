#include "patch_status/patch_status.hpp"

#include <algorithm>

#include "archive/entry_table.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "manifest/entry_digests.hpp"
#include "patch_file/patch_reader.hpp"

namespace arcpatch::patch_status {
namespace {

std::vector<patch_file::patch_summary> proven_patches(const status_settings& settings) {
  if (settings.patches.empty()) throw failure::bad_request("", "no patch file to look for");
  std::vector<patch_file::patch_summary> proven;
  for (const std::filesystem::path& path : settings.patches) {
    platform::file file = platform::file::open(path, platform::open_mode::read);
    proven.push_back(patch_file::prove_patch(file).summary);
  }
  return proven;
}

std::vector<std::int32_t> touched_entries(const std::vector<patch_file::patch_summary>& patches,
                                          std::int32_t entry_count) {
  std::vector<std::int32_t> touched;
  for (const auto& patch : patches) {
    for (const patch_file::patch_entry& entry : patch.entries) {
      if (entry.index < entry_count) touched.push_back(entry.index);
    }
  }
  return touched;
}

using data_digest = patch_file::data_digest::value;

// Which other patch's new data the entry holds, if any: the first given.
std::optional<std::size_t> patch_holding(const std::vector<patch_file::patch_summary>& patches,
                                         std::size_t except, std::int32_t index, std::int64_t size,
                                         const data_digest& digest) {
  for (std::size_t other = 0; other < patches.size(); ++other) {
    if (other == except) continue;
    for (const patch_file::patch_entry& entry : patches[other].entries) {
      if (entry.index == index && entry.new_size == size && entry.new_digest == digest) {
        return other;
      }
    }
  }
  return std::nullopt;
}

// A patch made for several releases is not applied on an entry that holds any release's old data.
// As for an apply, the old data counts where the record points at the offset the patch names:
// the same bytes elsewhere (a compaction moved them) are data the patch cannot go onto.
bool holds_old_data(const patch_file::patch_summary& patch, std::size_t ordinal,
                    std::int64_t offset, std::int64_t size, const data_digest& digest) {
  std::vector<patch_file::release_old_data> olds = patch_file::old_data_of(patch, ordinal);
  return std::any_of(olds.begin(), olds.end(), [&](const patch_file::release_old_data& old) {
    return old.old_offset == offset && old.old_size == size && old.old_digest == digest;
  });
}

entry_status status_of(const std::vector<patch_file::patch_summary>& patches, std::size_t at,
                       std::size_t ordinal, const entry_table& table,
                       const std::vector<manifest::entry_data>& found) {
  const patch_file::patch_entry& entry = patches[at].entries[ordinal];
  entry_status status;
  status.index = entry.index;
  if (static_cast<std::size_t>(entry.index) >= found.size()) return status;
  const manifest::entry_data& data = found[static_cast<std::size_t>(entry.index)];
  status.size = data.size;
  if (!data.digest) return status;
  if (data.size == entry.new_size && *data.digest == entry.new_digest) {
    status.state = entry_state::applied;
  } else if (holds_old_data(patches[at], ordinal, table[entry.index].offset(), data.size,
                            *data.digest)) {
    status.state = entry_state::not_applied;
  } else if (auto other = patch_holding(patches, at, entry.index, data.size, *data.digest)) {
    status.state = entry_state::other_patch;
    status.other = *other;
  }
  return status;
}

patch_state overall(const patch_status& status) {
  auto count = [&](entry_state state) {
    return std::count_if(status.entries.begin(), status.entries.end(),
                         [&](const entry_status& entry) { return entry.state == state; });
  };
  if (count(entry_state::other_patch) > 0) return patch_state::conflicting;
  auto applied = count(entry_state::applied);
  if (applied == static_cast<std::ptrdiff_t>(status.entries.size())) return patch_state::applied;
  return applied == 0 ? patch_state::not_applied : patch_state::partly_applied;
}

}  // namespace

std::vector<patch_status> status_of_patches(const status_settings& settings, output_guard& guard) {
  std::vector<patch_file::patch_summary> patches = proven_patches(settings);
  archive_file archive = open_archive(settings.archive, archive_access::read, guard);
  refuse_while_unfinished(archive);
  entry_table table = load_entry_table(archive.file, archive.info.size);
  std::vector<manifest::entry_data> found =
      manifest::digest_entries(archive.file, archive.info.size, table,
                               touched_entries(patches, table.entry_count()), [&](std::int64_t) {
                                 if (!settings.stop_requested) return;
                                 if (int signal = settings.stop_requested()) {
                                   throw failure::interrupted(archive.file.name(), signal);
                                 }
                               });
  std::vector<patch_status> statuses;
  for (std::size_t at = 0; at < patches.size(); ++at) {
    patch_status status;
    status.file = patches[at].file;
    for (std::size_t ordinal = 0; ordinal < patches[at].entries.size(); ++ordinal) {
      status.entries.push_back(status_of(patches, at, ordinal, table, found));
      if (status.entries.back().state == entry_state::other_patch) {
        status.conflicts_with.push_back(status.entries.back().other);
      }
    }
    std::vector<std::size_t>& others = status.conflicts_with;
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    status.state = overall(status);
    statuses.push_back(std::move(status));
  }
  return statuses;
}

const char* state_words(patch_state state) {
  switch (state) {
    case patch_state::applied:
      return "applied";
    case patch_state::not_applied:
      return "not applied";
    case patch_state::partly_applied:
      return "partly applied";
    case patch_state::conflicting:
      return "conflicting";
  }
  return "";
}

const char* state_words(entry_state state) {
  switch (state) {
    case entry_state::applied:
      return "applied";
    case entry_state::not_applied:
      return "not applied";
    case entry_state::other_data:
      return "other data";
    case entry_state::other_patch:
      return "another patch";
  }
  return "";
}

}  // namespace arcpatch::patch_status
