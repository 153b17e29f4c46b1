/*
 * Tells how an archive differs from one or more releases, each described by a manifest or by a
 * patch file that carries one. verify_archive reads and proves all the releases first, then
 * digests the archive's entries once and compares that single result with each release. An entry
 * that differs from the release but holds the patch's new data is set apart and does not count as
 * a difference. The release whose layout and entries come nearest is picked last, from the
 * finished comparisons.
 */
#include "manifest/verify.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "common/failure.hpp"
#include "inspect/archive_listing.hpp"
#include "journal/journal_guard.hpp"
#include "manifest/entry_digests.hpp"
#include "patch_file/patch_format.hpp"
#include "patch_file/patch_parser.hpp"

namespace arcpatch::manifest {
namespace {

// The index must match as well as the size and digest: a patch's data for entry 4 found in entry 5
// is still a difference. For a plain manifest `new_data` is empty and the answer is false.
bool holds_new_data(const release_comparison& release, std::size_t index, const entry_data& found) {
  return std::any_of(release.new_data.begin(), release.new_data.end(), [&](const auto& entry) {
    auto [patched, size, digest] = entry;
    return static_cast<std::size_t>(patched) == index && size == found.size && found.digest &&
           *found.digest == digest;
  });
}

// The entries that differ from the release, and those that hold a patch's new data instead.
void compare(const std::vector<entry_data>& found, release_comparison& compared) {
  const manifest& release = compared.release;
  std::vector<differing_entry>& differing = compared.differing;
  // Runs to the longer of the two lists, so that entries only one side has are reported. With 5
  // entries in the archive and 7 in the release, indexes 5 and 6 get `in_archive` false and count
  // as differing.
  std::size_t count = std::max(found.size(), release.entries.size());
  for (std::size_t index = 0; index < count; ++index) {
    differing_entry entry;
    entry.index = static_cast<std::int32_t>(index);
    entry.in_archive = index < found.size();
    entry.in_release = index < release.entries.size();
    // For an entry the archive lacks, `size` stays 0 and `readable` stays true, so a reader of the
    // result must look at `in_archive` first.
    if (entry.in_archive) {
      entry.size = found[index].size;
      entry.readable = found[index].digest.has_value();
    }
    if (entry.in_release) entry.release_size = release.entries[index].size;
    // The order of the tests matters: the first three make sure that both elements exist and that
    // there is a digest before the last one reads them.
    bool same = entry.in_archive && entry.in_release && entry.readable &&
                entry.size == entry.release_size &&
                *found[index].digest == release.entries[index].digest;
    if (same) continue;
    // Left out of `differing`, so matches() can still be true for an archive that the patch has
    // been applied to.
    if (entry.in_archive && holds_new_data(compared, index, found[index])) {
      compared.patched.push_back(entry.index);
    } else {
      differing.push_back(entry);
    }
  }
}

// Ranks by layout first and by number of differences second. As false sorts before true, a release
// with the same layout and 12 differences beats one with another layout and none. The list must
// not be empty, or the index returned would name no element; verify_archive refuses an empty list
// at its start.
std::size_t closest_of(const std::vector<release_comparison>& releases) {
  auto rank = [](const release_comparison& release) {
    return std::make_tuple(!release.same_layout, release.differing.size());
  };
  auto best = std::min_element(releases.begin(), releases.end(),
                               [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return static_cast<std::size_t>(best - releases.begin());
}

}  // namespace

std::string release_label(const std::filesystem::path& manifest, const std::string& description) {
  // stem() drops only the last extension: "v1.1.apm" gives "v1.1", but a file named just "v1.1"
  // gives "v1".
  std::string label = platform::display_name(manifest.filename().stem());
  if (!description.empty()) label += " (" + description + ")";
  return label;
}

// A patch file's manifest, and the new data its entries put in.
release_comparison patch_release(platform::file& file) {
  patch_file::patch_summary patch = patch_file::prove_patch(file).summary;
  if (!patch.base_manifest) {
    throw failure(file.name(),
                  "is a patch file that carries no manifest (--make-patch "
                  "--with-manifest makes one that does)");
  }
  release_comparison compared;
  // Moved out of the local summary, whose entries are still whole for the loop below.
  compared.release = std::move(*patch.base_manifest);
  for (const patch_file::patch_entry& entry : patch.entries) {
    // The order index, size, digest is the one holds_new_data unpacks. The first two are both
    // integers, so swapping them would still compile.
    compared.new_data.emplace_back(entry.index, entry.new_size, entry.new_digest);
  }
  return compared;
}

release_comparison read_release(const std::filesystem::path& path) {
  platform::file file = platform::file::open(path, platform::open_mode::read);
  std::int64_t length = file.info().size;
  std::array<std::byte, MANIFEST_MAGIC.size()> start{};
  // A file shorter than the 8 bytes of magic skips this look, since there is not enough to read,
  // and is left for parse_manifest to judge.
  if (length >= static_cast<std::int64_t>(start.size())) {
    file.read_exact_at(0, start);
    // Comes before the length limit, which holds for manifests only; a patch file may be longer.
    if (patch_file::has_patch_magic(start)) return patch_release(file);
  }
  // Bounds the allocation below by the format's own maximum, 1315968 bytes, before any field of
  // the file is believed.
  if (length > MAX_MANIFEST_BYTES) {
    throw failure(file.name(), "is not a sound manifest: it is " + std::to_string(length) +
                                   " bytes, longer than any manifest (" +
                                   std::to_string(MAX_MANIFEST_BYTES) + ")");
  }
  std::vector<std::byte> bytes(static_cast<std::size_t>(length));
  file.read_exact_at(0, bytes);
  release_comparison compared;
  compared.release = parse_manifest(bytes, file.name());
  return compared;
}

verification verify_archive(const verify_settings& settings, verify_observer& observer) {
  if (settings.manifests.empty()) {
    throw failure::bad_request("", "no manifest to verify the archive against");
  }
  std::vector<release_comparison> releases;
  // One release that cannot be read or proven ends the whole run here, before the archive is
  // opened.
  for (const std::filesystem::path& path : settings.manifests) {
    release_comparison compared = read_release(path);
    compared.file = platform::display_name(path);
    compared.label = release_label(path, compared.release.description);
    releases.push_back(std::move(compared));
  }
  archive_file archive = open_archive(settings.archive, archive_access::read, observer);
  refuse_while_unfinished(archive);
  entry_table table = load_entry_table(archive.file, archive.info.size);
  std::uint64_t fingerprint = identify_archive(archive.file, table).fingerprint;
  std::int64_t total = bytes_to_digest(archive.info.size, table, every_entry(table));
  observer.reading(0, total);
  std::vector<entry_data> found = digest_entries(
      archive.file, archive.info.size, table, every_entry(table), [&](std::int64_t read) {
        // Asked at each progress report; a signal number other than 0 throws, and no partial
        // result is returned.
        if (settings.stop_requested) {
          if (int signal = settings.stop_requested()) {
            throw failure::interrupted(archive.file.name(), signal);
          }
        }
        observer.reading(read, total);
      });
  verification verified;
  verified.entry_count = table.entry_count();
  for (const entry_data& entry : found) verified.sizes.push_back(entry.size);
  verified.unreferenced = listing_of(archive.file.name(), archive.info.size, table).unreferenced;
  for (release_comparison& release : releases) {
    // `found` and `fingerprint` belong to the archive alone, so each further manifest costs a
    // comparison in memory and no more reading.
    release.same_layout = release.release.fingerprint == fingerprint;
    compare(found, release);
    release.compared =
        static_cast<std::int32_t>(std::max(found.size(), release.release.entries.size()));
  }
  verified.releases = std::move(releases);
  // Needs `same_layout` and `differing` filled in for each release, and reads the list from its
  // new place because `releases` has been moved from.
  verified.closest = closest_of(verified.releases);
  return verified;
}

}  // namespace arcpatch::manifest
