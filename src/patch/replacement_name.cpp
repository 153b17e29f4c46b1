/*
 * Turns entry indices into replacement file names and back, keeping no state.
 */
#include "patch/replacement_name.hpp"

#include <cstdio>

namespace arcpatch {

std::string replacement_name(std::int32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "%.5d.raw", index);
  return name;
}

std::optional<std::int32_t> replacement_index(std::string_view name) {
  // Every index below MAX_ENTRIES formats to exactly five digits.
  constexpr std::string_view suffix = ".raw";
  // The length is tested first because substr(5) throws on a name shorter than five characters.
  if (name.size() != 5 + suffix.size() || name.substr(5) != suffix) return std::nullopt;
  std::int32_t index = 0;
  for (char digit : name.substr(0, 5)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    // Five digits reach 99999 at most, so this cannot overflow.
    index = index * 10 + (digit - '0');
  }
  return index;
}

}  // namespace arcpatch
