#include "platform/file_failure.hpp"

#include <utility>

namespace arcpatch::platform {
namespace {

failure because(std::string file, std::string what, std::string_view reason) {
  what += ": ";
  what += reason;
  return failure(std::move(file), what);
}

std::string bytes_at(std::size_t length, std::int64_t offset) {
  return std::to_string(length) + " bytes at offset " + std::to_string(offset);
}

}  // namespace

failure open_failure(std::string file, open_mode mode, std::string_view reason) {
  return because(std::move(file),
                 mode == open_mode::read ? "cannot open for reading" : "cannot open for update",
                 reason);
}

failure open_failure(std::string file, companion_access access, std::string_view reason) {
  return open_failure(std::move(file),
                      access == companion_access::read ? open_mode::read : open_mode::update,
                      reason);
}

failure open_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot open", reason);
}

failure status_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot get status", reason);
}

failure read_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot read", reason);
}

failure read_at_failure(std::string file, std::int64_t offset, std::size_t length,
                        std::string_view reason) {
  return because(std::move(file), "cannot read " + bytes_at(length, offset), reason);
}

failure ended_failure(std::string file, std::int64_t offset, std::size_t length, std::int64_t end) {
  return failure(std::move(file), "ends after " + std::to_string(end) + " bytes while reading " +
                                      bytes_at(length, offset));
}

failure write_failure(std::string file, std::int64_t offset, std::size_t length,
                      std::string_view reason) {
  return because(std::move(file), "cannot write " + bytes_at(length, offset), reason);
}

failure truncate_failure(std::string file, std::int64_t length, std::string_view reason) {
  return because(std::move(file), "cannot truncate to " + std::to_string(length) + " bytes",
                 reason);
}

failure flush_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot flush to disk", reason);
}

failure writeback_failure(std::string file, std::int64_t offset, std::int64_t length,
                          std::string_view reason) {
  return because(
      std::move(file),
      "cannot write out " + std::to_string(length) + " bytes at offset " + std::to_string(offset),
      reason);
}

failure lock_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot lock", reason);
}

failure listing_failure(std::string directory, std::string_view reason) {
  return because(std::move(directory), "cannot list directory", reason);
}

failure directory_open_failure(std::string directory, std::string_view reason) {
  return because(std::move(directory), "cannot open directory", reason);
}

failure real_path_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot resolve its real path", reason);
}

failure permissions_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot set permissions", reason);
}

failure create_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot create", reason);
}

failure remove_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot remove", reason);
}

failure put_in_place_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot put in place", reason);
}

failure replaced_status_failure(std::string file, std::string_view reason) {
  return because(std::move(file), "cannot get the status of the file it replaces", reason);
}

failure put_back_failure(std::string file, std::string_view reason, std::string_view kept) {
  std::string why(reason);
  why += "; that file is now ";
  why += kept;
  return because(std::move(file), "cannot put back the file it replaced", why);
}

failure random_failure(std::string_view reason) {
  return because("", "cannot get random bytes", reason);
}

failure random_failure() { return failure("", "cannot get random bytes"); }

failure symbolic_link_failure(std::string file) {
  return failure(std::move(file), "is a symbolic link");
}

failure standard_streams_failure(std::string device) {
  return failure(std::move(device), "cannot open for the standard streams");
}

failure encoding_failure(std::string text) { return failure(std::move(text), "not valid UTF-8"); }

}  // namespace arcpatch::platform
