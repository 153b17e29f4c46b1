#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arcpatch {

// The name of entry `index`'s replacement file, as the patch run looks for it and the
// extraction writes it: "00042.raw" for 42.
std::string replacement_name(std::int32_t index);

// The entry index that `name` is the replacement for, if it is exactly its five digits and ".raw"
// (00042.raw for 42): 42.raw, 000042.raw and 00042.RAW name no entry.
std::optional<std::int32_t> replacement_index(std::string_view name);

}  // namespace arcpatch
