// Feeds arbitrary patch files to the reader and decodes every entry it lets through against the
// seed archive (tests/support/patch_seeds.hpp), whose patches seed the corpus, and of a patch
// made for several releases each release's entries, the second against the seed release; it holds
// it to its promises: whatever it accepts decodes to exactly the sizes and digests it states or is
// refused with a failure, and no allocation through malloc goes past what the format bounds
// (run it with -malloc_limit_mb=64).
//
// Input: a patch file. Each input is read twice: as it is, and with the digest at its end made
// right again, so that mutations get past the check over every byte and reach the fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/failure.hpp"
#include "patch_file/patch_reader.hpp"
#include "support/archive_model.hpp"
#include "support/patch_file_model.hpp"
#include "support/patch_seeds.hpp"

namespace {

using arcpatch::testing::bytes;
namespace patch_file = arcpatch::patch_file;

// Decoded new data is kept, as the reference of the old data it overwrites, up to this much.
constexpr std::size_t KEPT_BYTES = std::size_t{1} << 20;

void require(bool holds, const char* broken) {
  if (holds) return;
  std::fprintf(stderr, "patch reader promise broken: %s\n", broken);
  std::abort();
}

// Reads the archive's bytes where the entry's record puts them; a read past them is what an
// apply would refuse before it decodes, since the entry's old data would not match.
patch_file::reference_reader reading(const bytes& data, std::int64_t start) {
  return [&data, start](std::int64_t offset, std::span<std::byte> into) {
    auto end = static_cast<std::uint64_t>(start + offset) + into.size();
    if (start + offset < 0 || end > data.size()) {
      throw arcpatch::failure("seed archive", "the reference runs past its data");
    }
    std::copy_n(data.begin() + start + offset, into.size(), into.begin());
  };
}

void decode_entry(patch_file::patch_reader& patch, std::size_t ordinal, const bytes& archive) {
  const patch_file::patch_entry& entry = patch.summary().entries[ordinal];
  std::int64_t offset = arcpatch::testing::record_at(archive, entry.index).offset;
  std::int64_t decoded = 0;
  bytes kept;
  patch.decode_new_data(ordinal, reading(archive, offset), [&](std::span<const std::byte> piece) {
    decoded += static_cast<std::int64_t>(piece.size());
    if (kept.size() + piece.size() <= KEPT_BYTES)
      kept.insert(kept.end(), piece.begin(), piece.end());
  });
  require(decoded == entry.new_size, "new data decoded to another size than stated");
  if (!entry.in_place || !patch.summary().header.carries_overwritten_data() ||
      decoded != static_cast<std::int64_t>(kept.size())) {
    return;
  }
  std::int64_t overwritten = 0;
  patch.decode_overwritten_data(ordinal, reading(kept, 0), reading(archive, offset),
                                [&](std::span<const std::byte> piece) {
                                  overwritten += static_cast<std::int64_t>(piece.size());
                                });
  require(overwritten == entry.new_size, "overwritten data decoded to another size than stated");
}

// Every entry of the patch as it stands, against `archive`.
void decode_entries(patch_file::patch_reader& patch, const bytes& archive) {
  const patch_file::patch_summary& summary = patch.summary();
  for (std::size_t i = 0; i < summary.entries.size(); ++i) {
    const patch_file::patch_entry& entry = summary.entries[i];
    // The seed archive has eight entries; others stand for another archive, which an apply
    // refuses by its old data before decoding.
    if (entry.index >= 8 ||
        arcpatch::testing::record_at(archive, entry.index).size != entry.old_size) {
      continue;
    }
    try {
      decode_entry(patch, i, archive);
    } catch (const arcpatch::failure&) {
      // Refused with a message, as it must be; the next entry decodes on its own.
    }
  }
}

void read_patch(const std::filesystem::path& path, const bytes& archive, const bytes& release) {
  try {
    patch_file::patch_reader patch(
        arcpatch::platform::file::open(path, arcpatch::platform::open_mode::read));
    const patch_file::patch_summary& summary = patch.summary();
    for (std::size_t i = 0; i < summary.entries.size(); ++i) {
      require(
          summary.entries[i].index < static_cast<std::int32_t>(summary.header.archive_entry_count),
          "an entry past the archive's count was accepted");
      if (i > 0) require(summary.entries[i - 1].index < summary.entries[i].index, "entry order");
    }
    decode_entries(patch, archive);
    for (std::size_t r = 1; r < summary.releases.size(); ++r) {
      for (std::size_t i = 0; i < summary.entries.size(); ++i) patch.take_release(i, r);
      decode_entries(patch, r == 1 ? release : archive);
    }
  } catch (const arcpatch::failure&) {
    // Refused with a message before anything was decoded.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bytes archive = arcpatch::testing::seed_archive();
  static const bytes release = arcpatch::testing::seed_release();
  static const arcpatch::testing::temp_dir dir;
  std::filesystem::path path = dir / "fuzz.arcpatch";
  bytes file(reinterpret_cast<const std::byte*>(data),
             reinterpret_cast<const std::byte*>(data) + size);
  arcpatch::testing::write_file(path, file);
  read_patch(path, archive, release);
  if (file.size() >= 32) {
    arcpatch::testing::reseal(file);
    arcpatch::testing::write_file(path, file);
    read_patch(path, archive, release);
  }
  return 0;
}
