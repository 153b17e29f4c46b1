/*
 * Parses the binary record of a run's file system calls into fs_call values and words a call for
 * messages. read_call_log moves one cursor through the file: each record is a fixed head followed
 * directly by the name, the other name and the data, whose sizes the head gives. A record cut
 * short or a call that cannot be replayed throws, so a caller gets the whole run or nothing.
 */
#include "powercut/call_log.hpp"

#include <stdio.h>

#include <cstring>
#include <stdexcept>

namespace arcpatch::testing {
namespace {

std::string kind_name(call_kind kind) {
  switch (kind) {
    case call_kind::create:
      return "create";
    case call_kind::write:
      return "write";
    case call_kind::truncate:
      return "truncate";
    case call_kind::fsync:
      return "fsync";
    case call_kind::fdatasync:
      return "fdatasync";
    case call_kind::rename:
      return "rename";
    case call_kind::unlink:
      return "unlink";
    case call_kind::link:
      return "link";
    case call_kind::sync_all:
      return "sync";
    case call_kind::extend:
      return "fallocate";
    case call_kind::unsupported:
      break;
  }
  return "unsupported call";
}

// The kind comes raw from the log, so this range test also refuses numbers that match no
// enumerator. It relies on the replayable kinds lying from create up to, but not including,
// unsupported.
bool replayable(call_kind kind) {
  return kind >= call_kind::create && kind < call_kind::unsupported;
}

std::string file_name(const std::string& name) { return name == "." ? "the folder" : name; }

}  // namespace

std::vector<fs_call> read_call_log(const std::filesystem::path& log) {
  bytes all = read_file(log);
  std::vector<fs_call> calls;
  std::size_t at = 0;
  auto take = [&](std::size_t count) {
    // `at` never passes the end, so this subtraction cannot wrap, while `at + count` could with a
    // huge count.
    if (all.size() - at < count) {
      throw std::runtime_error(log.string() + ": the record ends inside call " +
                               std::to_string(calls.size() + 1));
    }
    const std::byte* start = all.data() + at;
    at += count;
    return start;
  };
  while (at < all.size()) {
    call_record_head head{};
    // Names have any length, so a head can start at an unaligned address; copying it out avoids
    // reading it in place.
    std::memcpy(&head, take(sizeof head), sizeof head);
    fs_call call;
    call.kind = head.kind;
    call.flags = head.flags;
    call.inode = head.inode;
    call.offset = head.offset;
    const std::byte* name = take(head.name_length);
    call.name.assign(reinterpret_cast<const char*>(name), head.name_length);
    const std::byte* other = take(head.other_name_length);
    call.other_name.assign(reinterpret_cast<const char*>(other), head.other_name_length);
    const std::byte* data = take(static_cast<std::size_t>(head.length));
    call.data.assign(data, data + head.length);
    // Checked only after the names are read, so that the message can say which file the call was
    // for.
    if (!replayable(call.kind)) {
      throw std::runtime_error("call " + std::to_string(calls.size() + 1) + " of the run, " +
                               call.name + ", cannot be replayed by the power-cut harness");
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string describe(const fs_call& call) {
  std::string text = kind_name(call.kind) + " ";
  switch (call.kind) {
    case call_kind::write:
      return text + file_name(call.name) + " at " + std::to_string(call.offset) + ", " +
             std::to_string(call.data.size()) + " bytes";
    case call_kind::truncate:
      return text + file_name(call.name) + " to " + std::to_string(call.offset) + " bytes";
    case call_kind::extend:
      return text + file_name(call.name) + " up to " + std::to_string(call.offset) + " bytes";
    case call_kind::create:
      return text + file_name(call.name) +
             ((call.flags & CALL_FILE_EXISTED) != 0 ? " (it existed)" : "");
    case call_kind::rename:
      return text + file_name(call.name) + " to " + file_name(call.other_name) +
             ((call.flags & RENAME_EXCHANGE) != 0 ? ", exchanging them" : "");
    case call_kind::link:
      return text + file_name(call.name) + " to " + file_name(call.other_name);
    case call_kind::sync_all:
      return "sync";
    default:
      return text + file_name(call.name);
  }
}

}  // namespace arcpatch::testing
