/*
 * Lays a patch summary out as listing text: what it was made for and whether it can be reverted
 * elsewhere, then a table row per entry, then the totals; the text is returned, not written.
 */
#include "cli/patch_listing_output.hpp"

#include <cinttypes>
#include <cstdio>

namespace arcpatch {
namespace {

std::string fingerprint_hex(std::uint64_t fingerprint) {
  // Room for sixteen hex digits and the closing null. Zero padding keeps the width fixed, so 255
  // gives 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
  return text;
}

const char* placement(const patch_file::patch_entry& entry) {
  return entry.in_place ? "in place" : "appended";
}

}  // namespace

std::string patch_listing_text(const patch_file::patch_summary& patch) {
  const patch_file::patch_header& header = patch.header;
  std::string text = "patch for " + header.archive_name + " (" +
                     std::to_string(header.archive_entry_count) + " entries, fingerprint " +
                     fingerprint_hex(header.archive_fingerprint) + "), made by arcpatch " +
                     header.made_by + "\n";
  if (!header.description.empty()) text += "description: " + header.description + "\n";
  text += header.carries_overwritten_data()
              ? "revertible: anywhere\n"
              : "revertible: only where it was applied (it leaves out the old data its movies "
                "overwrite)\n";
  text += "index    old size      new size  placement  coded size\n";
  for (const patch_file::patch_entry& entry : patch.entries) {
    // The widest row fits: 11 characters for a 32-bit index, 20 for each of the three sizes, 9 for
    // the placement, and 11 bytes of separators, newline and null, with the arrow taking three in
    // UTF-8: 91 in all.
    char line[96];
    std::snprintf(line, sizeof line, "%5d %11" PRId64 " \u2192 %11" PRId64 "  %-9s %11" PRId64 "\n",
                  entry.index, entry.old_size, entry.new_size, placement(entry), entry.coded_size);
    text += line;
  }
  std::size_t count = patch.entries.size();
  text += std::to_string(count) + (count == 1 ? " entry, " : " entries, ") +
          std::to_string(patch.length) + " bytes\n";
  return text;
}

}  // namespace arcpatch
