#include "app/listing_output.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace arcpatch {
namespace {

// Only 1 takes the singular: 0 gives "0 bytes".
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
    // With 32-bit values a row takes at most 11+1+11+1+11+2+10 = 47 characters and the closing
    // null; the problem's name is added outside this buffer.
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

std::string listing_json(const archive_listing& listing) {
  // Ordered, so that the keys come in the order a reader expects, and an array of small objects
  // costs less memory than with sorted maps.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const listed_entry& entry : listing.entries) {
    nlohmann::ordered_json problem = nullptr;
    if (entry.problem != record_problem::none) problem = problem_name(entry.problem);
    entries.push_back({{"index", entry.index},
                       {"offset", entry.offset},
                       {"size", entry.size},
                       {"opaque", entry.opaque},
                       {"problem", std::move(problem)}});
  }
  nlohmann::ordered_json document = {{"archive", listing.archive},
                                     {"length", listing.length},
                                     {"entry_count", listing.entry_count},
                                     {"unreferenced", listing.unreferenced},
                                     {"entries", std::move(entries)}};
  // A path that is not valid UTF-8 (POSIX allows it) is shown with U+FFFD where it breaks.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace arcpatch
