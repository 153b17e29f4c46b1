#include "cli/listing_output.hpp"

#include <cstdio>

namespace arcpatch {
namespace {

std::string counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string listing_text(const archive_listing& listing) {
  std::string text;
  // A line is at most about 60 bytes; 11 columns hold any 32-bit number with its sign.
  text.reserve(64 * (listing.entries.size() + 2));
  text += "index      offset        size      opaque  problem\n";
  for (const listed_entry& entry : listing.entries) {
    char line[64];
    std::snprintf(line, sizeof line, "%5d %11d %11d  0x%08x", entry.index, entry.offset, entry.size,
                  entry.opaque);
    text += line;
    if (entry.problem != record_problem::none) {
      text += "  ";
      text += problem_name(entry.problem);
    }
    text += '\n';
  }
  text += counted(listing.entry_count, "entry", "entries") + ", " +
          counted(listing.length, "byte", "bytes") + ", " +
          counted(listing.unreferenced, "byte", "bytes") + " that no entry points to\n";
  return text;
}

}  // namespace arcpatch
