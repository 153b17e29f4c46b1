#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "platform/file.hpp"

// The failures of the file layer, worded alike on every platform: the end-to-end tests and users'
// scripts read them. `file` is the name as messages show it; `reason` is the system's, in the
// words POSIX uses for it.
namespace arcpatch::platform {

failure open_failure(std::string file, open_mode mode, std::string_view reason);
failure status_failure(std::string file, std::string_view reason);
failure read_failure(std::string file, std::string_view reason);
failure read_at_failure(std::string file, std::int64_t offset, std::size_t length,
                        std::string_view reason);
// The file ended at `end` before `length` bytes at `offset` could be read.
failure ended_failure(std::string file, std::int64_t offset, std::size_t length, std::int64_t end);
failure write_failure(std::string file, std::int64_t offset, std::size_t length,
                      std::string_view reason);
failure truncate_failure(std::string file, std::int64_t length, std::string_view reason);
failure flush_failure(std::string file, std::string_view reason);
failure writeback_failure(std::string file, std::int64_t offset, std::int64_t length,
                          std::string_view reason);
failure lock_failure(std::string file, std::string_view reason);
failure listing_failure(std::string directory, std::string_view reason);

}  // namespace arcpatch::platform
