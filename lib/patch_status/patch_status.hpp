#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_file.hpp"
#include "patch_file/patch_parser.hpp"

namespace arcpatch::patch_status {

// What one entry of a patch holds in the archive.
enum class entry_state {
  applied,      // the patch's new data
  not_applied,  // the data the patch was made from
  other_data,   // neither, nor another given patch's new data; or the archive lacks the entry
  other_patch,  // the new data of another patch given
};

// What a patch is on the archive, as its entries say.
enum class patch_state {
  applied,         // every entry holds its new data
  not_applied,     // none does, and none holds another given patch's
  partly_applied,  // some do, and none holds another given patch's
  conflicting,     // some hold another given patch's new data
};

struct entry_status {
  std::int32_t index = 0;
  entry_state state = entry_state::other_data;
  std::int64_t size = -1;  // of its data in the archive; -1: no such entry there
  std::size_t other = 0;   // other_patch: that patch's place among those given
};

struct patch_status {
  std::string file;  // as messages name it
  patch_state state = patch_state::not_applied;
  std::vector<entry_status> entries;        // the patch's, in index order
  std::vector<std::size_t> conflicts_with;  // the other patches' places, ascending
};

struct status_settings {
  std::filesystem::path archive;
  std::vector<std::filesystem::path> patches;  // at least one
  std::function<int()> stop_requested;
};

// Says of each patch whether it is on the archive, from the digests of the entries they touch,
// each read once. Every patch is proven before the archive is read; the archive is opened
// read-only under the shared lock and never changes.
std::vector<patch_status> status_of_patches(const status_settings& settings, output_guard& guard);

// "applied", "not applied", "partly applied", "conflicting".
const char* state_words(patch_state state);
// "applied", "not applied", "other data", "another patch".
const char* state_words(entry_state state);

}  // namespace arcpatch::patch_status
