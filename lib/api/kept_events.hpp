#pragma once

#include <arcpatch.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace arcpatch::api {

// The events a call keeps in its result (arcpatch_request_keep_events): each a copy of the
// structure as told, its strings and digest copied into blocks that never move, so that every
// pointer stays valid as more events come and the result is moved. A shortage of memory stops the
// keeping, not the call: the mode may be writing inside the archive by then.
class kept_events {
 public:
  void keep(const arcpatch_event& event) noexcept;

  std::size_t count() const { return events_.size(); }
  const arcpatch_event* at(std::size_t index) const;
  bool complete() const { return complete_; }

 private:
  const char* copy(const char* text);
  const unsigned char* copy(const unsigned char* bytes, std::size_t count);
  char* room(std::size_t bytes);

  std::vector<arcpatch_event> events_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
  bool complete_ = true;
};

}  // namespace arcpatch::api
