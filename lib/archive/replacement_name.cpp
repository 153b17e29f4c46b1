/*
 * Pads an entry index to a five-digit file name and parses such a name back, each function undoing
 * the other for indexes 0 to 99999.
 */
#include "archive/replacement_name.hpp"

namespace arcpatch {

std::string replacement_name(std::int32_t index) {
  std::string digits = std::to_string(index);
  return std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits + ".raw";
}

std::optional<std::int32_t> replacement_index(std::string_view name) {
  // Every index below MAX_ENTRIES formats to exactly five digits.
  constexpr std::string_view suffix = ".raw";
  // The size is checked first, so substr(5) cannot throw on a short name.
  if (name.size() != 5 + suffix.size() || name.substr(5) != suffix) return std::nullopt;
  std::int32_t index = 0;
  for (char digit : name.substr(0, 5)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    index = index * 10 + (digit - '0');
  }
  return index;
}

}  // namespace arcpatch
