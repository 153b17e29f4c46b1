#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The only door to the operating system. Each platform has its own implementation of this
// header; the build picks one. Every failure throws arcpatch::failure naming the file.
namespace arcpatch::platform {

// Tells whether a file is still the one that was looked at earlier.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::int64_t size = 0;
  // In the platform's own units, only compared: the last change of the data, which a user can
  // set back, and the last change of the data or the status, which nobody can.
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  // The same file, under whatever name, whether or not it has changed since.
  bool same_file(const file_identity& other) const {
    return device == other.device && number == other.number;
  }
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

struct file_info {
  bool regular = false;
  std::int64_t size = 0;
  file_identity identity;
  std::uint64_t links = 1;
  std::uint64_t owner = 0;        // the owning user; 0 where the platform has no such number
  std::uint32_t permissions = 0;  // the POSIX permission bits; 0 where there are none
};

// What one write puts down, one piece after the other as if they were one buffer: at most the
// three pieces of an append (zero fill, data, zero fill). Empty pieces are passed over.
using write_pieces = std::array<std::span<const std::byte>, 3>;

enum class open_mode {
  read,
  update,
  // Read only, but refused wherever an update would be: for looking at a file that is to be
  // changed later without changing it now.
  read_if_updatable,
};

// How a file that the tool keeps beside the archive (its journal) is opened.
enum class companion_access { read, update, create };

class file {
 public:
  // Opens an existing file, never creating or truncating it, and without waiting on devices or
  // pipes. Throws when it is missing or cannot be opened in that mode.
  static file open(const std::filesystem::path& path, open_mode mode);

  // Opens such a file without following a symbolic link in its last component and without
  // waiting on a FIFO. Empty when it does not exist and `access` is not create; when it is
  // created, `created` is set and it gets `permissions`.
  static std::optional<file> open_companion(const std::filesystem::path& path,
                                            companion_access access, std::uint32_t permissions,
                                            bool& created);

  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  ~file();

  const std::string& name() const { return name_; }
  file_info info() const;

  // One read from the current position; 0 only at the end of the file.
  std::size_t read_some(std::span<std::byte> into);
  // Fills `into` from `offset`; throws when the file ends first.
  void read_exact_at(std::int64_t offset, std::span<std::byte> into);
  void write_at(std::int64_t offset, const write_pieces& pieces);
  void truncate(std::int64_t length);
  // Makes the data written so far durable.
  void sync_data();
  // Starts writing the range out to the disk without waiting, so that sync_data finds less to do.
  void start_writeback(std::int64_t offset, std::int64_t length);
  // Takes an exclusive advisory lock for the life of this handle; false when another holds it.
  bool try_lock_exclusive();

 private:
  file(std::intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void close() noexcept;

  std::intptr_t handle_;
  std::string name_;
};

// The path with every symbolic link resolved, so that two names of one file give one path.
std::filesystem::path real_path(const std::filesystem::path& path);

// Makes the directory's entries durable: a file just created there survives a power cut.
void sync_directory(const std::filesystem::path& directory);

// A path from command-line text, which arrives as UTF-8 on every platform.
std::filesystem::path path_from_utf8(const std::string& text);

// How messages name a path: in UTF-8 on every platform.
std::string display_name(const std::filesystem::path& path);

// The names of the entries of a directory, in no particular order.
std::vector<std::string> list_directory(const std::filesystem::path& directory);

}  // namespace arcpatch::platform
