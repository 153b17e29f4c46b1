// Feeds arbitrary manifests to the parser and holds it to its promises: it accepts a file or
// refuses it with a failure, never reads past the bytes it is given, and what it accepts encodes
// back to exactly the bytes it read, so that nothing of a manifest goes unchecked.
//
// Input: a manifest. Each input is read twice: as it is, and with the digest at its end made
// right again, so that mutations get past the check over every byte and reach the fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/failure.hpp"
#include "manifest/manifest_format.hpp"
#include "patch_file/data_digest.hpp"

namespace {

namespace manifest = arcpatch::manifest;

void require(bool holds, const char* broken) {
  if (holds) return;
  std::fprintf(stderr, "manifest parser promise broken: %s\n", broken);
  std::abort();
}

void parse(const std::vector<std::byte>& file) {
  manifest::manifest read;
  try {
    read = manifest::parse_manifest(file, "fuzzed.apm");
  } catch (const arcpatch::failure&) {
    return;
  }
  require(manifest::encode_manifest(read) == file, "an accepted manifest encodes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::byte> file(reinterpret_cast<const std::byte*>(data),
                              reinterpret_cast<const std::byte*>(data) + size);
  parse(file);
  if (file.size() >= manifest::TRAILER_BYTES) {
    std::size_t covered = file.size() - manifest::TRAILER_BYTES;
    auto digest = arcpatch::patch_file::digest_of_data(std::span(file).first(covered));
    std::copy(digest.begin(), digest.end(), file.begin() + static_cast<std::ptrdiff_t>(covered));
    parse(file);
  }
  return 0;
}
