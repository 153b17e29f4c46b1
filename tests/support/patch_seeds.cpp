#include "support/patch_seeds.hpp"

#include <algorithm>

#include "support/archive_model.hpp"

namespace arcpatch::testing {
namespace {

constexpr std::int32_t LARGE = 1536 * 1024;
constexpr std::int32_t AFTER_LARGE = 2048 + LARGE;

bytes data_of(const bytes& archive, std::int32_t index) {
  record_spec record = record_at(archive, index);
  return bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
}

bytes with(bytes data, std::size_t at, const bytes& over) {
  std::copy(over.begin(), over.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  return data;
}

}  // namespace

bytes seed_archive() {
  return make_archive({{200, 256, 0},
                       {600, 512, 1},
                       {300, 1280, 2},
                       {LARGE, 2048, 3},
                       {4096, AFTER_LARGE, 4},
                       {0, AFTER_LARGE + 4096, 5},
                       {900, AFTER_LARGE + 4096, 6},
                       {50, AFTER_LARGE + 5120, 7}},
                      AFTER_LARGE + 5376);
}

bytes seed_release() {
  bytes archive = seed_archive();
  for (std::int32_t index : {1, 3}) {
    record_spec record = record_at(archive, index);
    bytes changed =
        with(data_of(archive, index), 10, pattern(8, 37 + static_cast<unsigned>(index)));
    std::copy(changed.begin(), changed.end(), archive.begin() + record.offset);
  }
  return archive;
}

std::vector<std::map<std::int32_t, bytes>> seed_edits() {
  bytes archive = seed_archive();
  return {
      // Texts rewritten and one emptied: the solid stream.
      {{0, pattern(250, 31)}, {1, pattern(640, 32)}, {2, pattern(310, 33)}, {7, {}}},
      // A few bytes of a text, and of the large entry: frames coded against the old data.
      {{1, with(data_of(archive, 1), 100, text_bytes("edit"))},
       {3, with(data_of(archive, 3), 1200000, pattern(64, 34))}},
      // A movie over its slot: new data and the old data it overwrites.
      {{4, movie(4000, 35, 8)}, {5, pattern(30, 36)}},
  };
}

}  // namespace arcpatch::testing
