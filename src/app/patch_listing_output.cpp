/*
 * Renders a patch summary that has already been read, either as a table for people or as one line
 * of JSON. Both forms walk the entries in the order the summary holds them and share the two
 * helpers, so a fingerprint and a placement are spelled alike in each. Nothing is printed here:
 * the caller gets a string that ends in a newline.
 */
#include "app/patch_listing_output.hpp"

#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace arcpatch {
namespace {

std::string fingerprint_hex(std::uint64_t fingerprint) {
  // Sixteen hex digits and the terminating null. The zero padding keeps the width fixed: 255
  // becomes 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, fingerprint);
  return text;
}

const char* placement(const package::patch_entry& entry) {
  return entry.in_place ? "in place" : "appended";
}

}  // namespace

std::string patch_listing_text(const package::patch_summary& patch) {
  const package::patch_header& header = patch.header;
  std::string text = "patch for " + header.archive_name + " (" +
                     std::to_string(header.archive_entry_count) + " entries, fingerprint " +
                     fingerprint_hex(header.archive_fingerprint) + "), made by arcpatch " +
                     header.made_by + "\n";
  if (!header.description.empty()) text += "description: " + header.description + "\n";
  text += "index    old size      new size  placement  coded size\n";
  for (const package::patch_entry& entry : patch.entries) {
    // The widest line fits: with a 32-bit index, 64-bit sizes of 20 characters and the arrow's
    // three UTF-8 bytes it comes to 90 bytes and the null. The column widths match the heading
    // above, so change both together.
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

std::string patch_listing_json(const package::patch_summary& patch) {
  const package::patch_header& header = patch.header;
  // Made an array explicitly, so that a patch without entries gives [] and not null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const package::patch_entry& entry : patch.entries) {
    entries.push_back({{"index", entry.index},
                       {"old_size", entry.old_size},
                       {"new_size", entry.new_size},
                       {"placement", placement(entry)},
                       {"coded_size", entry.coded_size},
                       {"solid", entry.solid}});
  }
  // The ordered type keeps the keys as written here. The fingerprint goes in as text, since many
  // JSON readers hold numbers as doubles and would round one above 2^53.
  nlohmann::ordered_json document = {
      {"patch", patch.file},
      {"length", patch.length},
      {"format_version", header.version},
      {"made_by", header.made_by},
      {"archive",
       {{"name", header.archive_name},
        {"entry_count", header.archive_entry_count},
        {"fingerprint", fingerprint_hex(header.archive_fingerprint)}}},
      {"description", header.description},
      {"entries", std::move(entries)}};
  // An indent of -1 puts everything on one line. The replace handler swaps invalid UTF-8, which a
  // name or description may hold, for U+FFFD; the default handler would throw.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace arcpatch
