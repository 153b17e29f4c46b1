#include "api/kept_events.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace arcpatch::api {
namespace {

// The blocks double from the first to the largest: a call that keeps a few short names (a
// listing's problem names, an extraction of one entry) takes little, a program may hold many
// such results, and a run of many thousand names still takes few allocations.
constexpr std::size_t first_text_block_bytes = 256;
constexpr std::size_t largest_text_block_bytes = 64 * 1024;
constexpr std::size_t digest_bytes = 16;

}  // namespace

void kept_events::keep(const arcpatch_event& event) noexcept {
  if (!complete_) return;
  try {
    arcpatch_event kept = event;
    kept.name = copy(event.name);
    kept.text = copy(event.text);
    kept.reason = copy(event.reason);
    kept.made_by = copy(event.made_by);
    kept.digest = copy(event.digest, digest_bytes);
    events_.push_back(kept);
  } catch (const std::bad_alloc&) {
    complete_ = false;
  }
}

const arcpatch_event* kept_events::at(std::size_t index) const {
  return index < events_.size() ? &events_[index] : nullptr;
}

const char* kept_events::copy(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t bytes = std::strlen(text) + 1;
  char* place = room(bytes);
  std::memcpy(place, text, bytes);
  return place;
}

const unsigned char* kept_events::copy(const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) return nullptr;
  auto* place = reinterpret_cast<unsigned char*>(room(count));
  std::memcpy(place, bytes, count);
  return place;
}

// A text longer than a block gets a block of its own size.
char* kept_events::room(std::size_t bytes) {
  if (blocks_.empty() || block_size_ - block_used_ < bytes) {
    std::size_t next = blocks_.empty() ? first_text_block_bytes
                                       : std::min(block_size_ * 2, largest_text_block_bytes);
    std::size_t size = std::max(bytes, next);
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::make_unique<char[]>(size));
    block_size_ = size;
    block_used_ = 0;
  }
  char* place = blocks_.back().get() + block_used_;
  block_used_ += bytes;
  return place;
}

}  // namespace arcpatch::api
