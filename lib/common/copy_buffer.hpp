#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace arcpatch {

// A buffer that file data is copied through, aligned to the page. The kernel copies
// file data into a buffer that starts off a cache line several times more slowly on some CPUs,
// and an allocation from the heap starts just past its header, off the line.
class copy_buffer {
 public:
  static constexpr std::size_t ALIGNMENT = 4096;

  explicit copy_buffer(std::size_t size)
      : bytes_(static_cast<std::byte*>(::operator new (size, std::align_val_t{ALIGNMENT}))),
        size_(size) {}

  std::span<std::byte> bytes() const { return {bytes_.get(), size_}; }

 private:
  struct release {
    void operator()(std::byte* bytes) const {
      ::operator delete (bytes, std::align_val_t{ALIGNMENT});
    }
  };

  std::unique_ptr<std::byte, release> bytes_;
  std::size_t size_;
};

}  // namespace arcpatch
