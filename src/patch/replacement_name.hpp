#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arcpatch {

// The file name that holds the replacement for entry `index`: "%.5d.raw", so 00042.raw for 42.
std::string replacement_name(std::int32_t index);

// The entry index that `name` is the replacement for, if it is exactly such a name: 42.raw,
// 000042.raw and 00042.RAW name no entry.
std::optional<std::int32_t> replacement_index(std::string_view name);

}  // namespace arcpatch
