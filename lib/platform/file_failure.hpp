#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "platform/file.hpp"

// Every failure of the platform layer is made here, so that each is worded once for both
// platforms: the end-to-end tests and users' scripts read them. `file` is the name as messages
// show it; `reason` is the system's, in the words POSIX uses for it (posix::reason gives them for
// an errno, windows::error_text for a Windows error).
namespace arcpatch::platform {

failure open_failure(std::string file, open_mode mode, std::string_view reason);
failure open_failure(std::string file, companion_access access, std::string_view reason);
// Opened for no use of its own: the null device that stands in for a closed standard stream.
failure open_failure(std::string file, std::string_view reason);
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
failure directory_open_failure(std::string directory, std::string_view reason);
failure real_path_failure(std::string file, std::string_view reason);
failure permissions_failure(std::string file, std::string_view reason);
failure create_failure(std::string file, std::string_view reason);
failure remove_failure(std::string file, std::string_view reason);
failure put_in_place_failure(std::string file, std::string_view reason);
// The file that a new one was to replace could not be looked at once it had been moved aside.
failure replaced_status_failure(std::string file, std::string_view reason);
// The file that `file` replaced could not get its name back; it is left under the name `kept`.
failure put_back_failure(std::string file, std::string_view reason, std::string_view kept);
// `reason` is what the system said, when it said anything.
failure random_failure(std::string_view reason);
failure random_failure();

// Failures with no system's reason behind them.
failure symbolic_link_failure(std::string file);
failure standard_streams_failure(std::string device);
// `text` is the path as it came, which could not be made a path.
failure encoding_failure(std::string text);

}  // namespace arcpatch::platform
