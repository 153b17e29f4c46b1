/*
 * Builds the names of a run's lock and temporary files, and sorts a directory listing back into
 * runs by the token in them. A change to the builders needs the same change in the parser.
 */
#include "platform/temporary_names.hpp"

#include <algorithm>
#include <string_view>

namespace arcpatch::platform {
namespace {

constexpr std::string_view PREFIX = ".arcpatch-";
constexpr std::string_view LOCK_SUFFIX = ".lock";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

bool random_part(std::string_view text) {
  return text.size() == RANDOM_DIGITS && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Leaves text as it was when the suffix is missing, so the caller can try another.
bool cut_suffix(std::string_view& text, std::string_view suffix) {
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
    return false;
  }
  text.remove_suffix(suffix.size());
  return true;
}

}  // namespace

std::string lock_name(const std::string& token) {
  return std::string(PREFIX) + token + std::string(LOCK_SUFFIX);
}

std::string temporary_name(const std::string& token, const std::string& random) {
  return std::string(PREFIX) + token + "-" + random + std::string(TEMPORARY_SUFFIX);
}

std::map<std::string, run_leftovers> leftovers_by_run(const std::vector<std::string>& names) {
  std::map<std::string, run_leftovers> runs;
  for (const std::string& name : names) {
    std::string_view rest = name;
    if (rest.substr(0, PREFIX.size()) != PREFIX) continue;
    rest.remove_prefix(PREFIX.size());
    if (cut_suffix(rest, LOCK_SUFFIX)) {
      // Makes an entry even for a run without temporaries, so a sweep finds a lone lock file.
      if (random_part(rest)) runs[std::string(rest)].lock = true;
    } else if (cut_suffix(rest, TEMPORARY_SUFFIX)) {
      std::string_view token = rest.substr(0, RANDOM_DIGITS);
      // Without the min, substr would throw for a rest shorter than a token.
      std::string_view random = rest.substr(std::min(rest.size(), RANDOM_DIGITS));
      // A token with nothing after it counts too; otherwise a dash and a full random part must
      // follow.
      bool own_run = random.empty() || (random[0] == '-' && random_part(random.substr(1)));
      if (random_part(token) && own_run) runs[std::string(token)].temporaries.push_back(name);
    }
  }
  return runs;
}

}  // namespace arcpatch::platform
