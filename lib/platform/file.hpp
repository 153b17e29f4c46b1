#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/failure.hpp"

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

// What a call does once the caller has asked the run to stop (see stop_hook): goes on to its end,
// as the writes a run must complete do, or gives up where the run can stop instead of waiting on
// it, as a read of a replacement from a network share that no longer answers.
enum class when_stopped { go_on, give_up };

class file {
 public:
  // Opens an existing file, never creating or truncating it, and without waiting on devices or
  // pipes. Throws when it is missing or cannot be opened in that mode.
  static file open(const std::filesystem::path& path, open_mode mode);

  // Opens such a file without following a symbolic link in its last component and without
  // waiting on a FIFO. Empty when it does not exist, or cannot exist under that name (it is too
  // long), and `access` is not create; create never gives an empty one. When it is created,
  // `created` is set and it gets `permissions`.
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

  // One read from the current position; 0 only at the end of the file. With give_up, a read
  // that waits and is interrupted by a signal (on Windows, cancelled for the cancel flag) while
  // the caller asks for a stop (stop_asked) throws failure::interrupted with the stop's number.
  std::size_t read_some(std::span<std::byte> into, when_stopped stopped = when_stopped::go_on);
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
  // Takes a shared lock for the life of this handle: other shared ones may join it, an exclusive
  // one may not. False when another handle holds the exclusive lock.
  bool try_lock_shared();

 private:
  friend class output_directory;
  friend class new_file;

  file(std::intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void close() noexcept;

  std::intptr_t handle_;
  std::string name_;
};

// The path with every symbolic link resolved, so that two names of one file give one path.
std::filesystem::path real_path(const std::filesystem::path& path);

// Makes the directory's entries durable: a file just created there survives a power cut.
void sync_directory(const std::filesystem::path& directory);

// The longest name of a file that the directory can hold, counted in the units of the platform's
// paths (bytes on POSIX, UTF-16 units on Windows).
std::size_t longest_name(const std::filesystem::path& directory);

// The bytes that this user can still write on the file system that holds the directory; empty
// when the system does not say.
std::optional<std::int64_t> free_space(const std::filesystem::path& directory);

// The identity of what the name leads to, without following a symbolic link in its last
// component; empty when there is nothing there or it cannot be looked at.
std::optional<file_identity> identity_at(const std::filesystem::path& path);

// The size of the file that the name leads to, following symbolic links as an open does; empty
// when there is nothing there or it cannot be looked at. Only an estimate: the file may change
// before it is opened.
std::optional<std::int64_t> size_at(const std::filesystem::path& path);

// Takes the name away when it still leads to the file `identity`, without following a symbolic
// link in its last component; a name that leads to another file, or to none, is left alone.
// Throws when the name cannot be taken away.
void remove_if_same_file(const std::filesystem::path& path, const file_identity& identity);

// What a name in a directory is, without following a symbolic link.
enum class entry_kind { missing, directory, other };

struct entry_status {
  entry_kind kind = entry_kind::missing;
  file_identity identity;  // only the device and the file number; nothing when missing
};

class new_file;

// A directory that new files are written into, each as a whole or not at all: its data lies
// where no name leads until it is published under its own name.
//
// The files that have a name before they are published (see create) and the files they replace
// carry this directory's run token in their temporary names, and the token's lock file says
// whether the run is still alive, so that what a killed run left can be told from what a live
// one still needs (remove_leftovers).
class output_directory {
 public:
  // `path` empty: the working directory. Throws when it is not a directory that can be opened.
  static output_directory open(const std::filesystem::path& path);

  output_directory(output_directory&& other) noexcept;
  output_directory& operator=(output_directory&&) = delete;
  output_directory(const output_directory&) = delete;
  output_directory& operator=(const output_directory&) = delete;
  // Removes the run's lock file; every new_file of the directory must be gone by then.
  ~output_directory();

  entry_status status_of(const std::string& name) const;
  // A file for the data that becomes `name`, which no name planted beforehand can lead into.
  // Without `replace` it has no name at all where the platform allows that; otherwise it is
  // created, exclusively, under a temporary name that nobody can guess. Either way a file that
  // is never published leaves nothing behind. `replace`: its publication replaces a file of
  // that name.
  new_file create(const std::string& name, bool replace);
  void remove(const std::string& name);
  // Makes every file published here, and the names they got, durable.
  void sync();
  // Removes the temporary files and lock files that runs which never got to their end (killed,
  // cut off by a power cut) left here. Those of a run that is still alive stay, whichever
  // process it is, and so do the files in `keep` under whatever name; a file that cannot be
  // removed stays too.
  void remove_leftovers(const std::vector<file_identity>& keep);
  // How messages name the file `name` in this directory.
  std::string display(const std::string& name) const;

 private:
  friend class new_file;

  output_directory(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}

  // A temporary name of this run, which nobody can guess; the first one takes the run's lock.
  std::string temporary_name();
  void take_run_lock();

  std::intptr_t handle_;
  std::filesystem::path path_;
  bool unnamed_files_ = true;  // whether the platform and file system can make nameless files
  std::string token_;          // empty until the run's first temporary name
  std::intptr_t lock_ = -1;    // the run's lock file, held while it lives
};

class new_file {
 public:
  new_file(new_file&& other) noexcept
      : directory_(other.directory_),
        data_(std::move(other.data_)),
        name_(std::move(other.name_)),
        display_(std::move(other.display_)),
        temporary_(std::move(other.temporary_)),
        replaced_(std::move(other.replaced_)),
        replace_(other.replace_),
        published_(other.published_) {
    other.published_ = true;
    other.replaced_.clear();
  }
  new_file& operator=(new_file&&) = delete;
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;
  // Takes away the data of a file that was not published, and the file that a published one
  // replaced: from then on the publication is final.
  ~new_file();

  const std::string& name() const { return display_; }
  void write_at(std::int64_t offset, std::span<const std::byte> data);
  // Ends the writing of a file that has a temporary name, so that it holds no handle while it
  // waits to be published.
  void close_data();
  // Gives the data its name. Refused when the name exists, unless the file was made to replace:
  // then the file that had the name (never a directory, which is refused) is kept under a
  // temporary name until this is destroyed or taken back, and its identity is returned.
  std::optional<file_identity> publish();
  // Undoes the publication: the name goes back to the file it replaced, or away when it replaced
  // none. On failure the replaced file stays where it was kept, and the failure says where.
  void take_back();

 private:
  friend class output_directory;

  new_file(output_directory& directory, file data, std::string name, std::string temporary,
           bool replace)
      : directory_(&directory),
        data_(std::move(data)),
        name_(std::move(name)),
        display_(directory.display(name_)),
        temporary_(std::move(temporary)),
        replace_(replace) {}

  std::optional<file_identity> publish_replacing();
  void publish_new();
  std::optional<file_identity> look_at_replaced();
  // Throws `refused`, about this file, once the replaced file has been given its name back.
  [[noreturn]] void give_back(failure refused);

  output_directory* directory_;
  file data_;
  std::string name_;
  std::string display_;
  std::string temporary_;  // empty: the data has no name
  std::string replaced_;   // the name the file it replaced has until the publication is final
  bool replace_;
  bool published_ = false;
};

// Creates a directory in `parent` named `prefix` and random digits that nobody can guess, which
// only its owner can enter, and gives its path. Throws when it cannot be made.
std::filesystem::path create_private_directory(const std::filesystem::path& parent,
                                               const std::string& prefix);

// Whether the name leads to a directory of this user's own, without following a symbolic link.
bool own_directory_at(const std::filesystem::path& path);

// Takes away an empty directory; throws when it cannot.
void remove_empty_directory(const std::filesystem::path& path);

// A path from command-line text, which arrives as UTF-8 on every platform.
std::filesystem::path path_from_utf8(const std::string& text);

// How messages name a path: in UTF-8 on every platform.
std::string display_name(const std::filesystem::path& path);

// The names of the entries of a directory, in no particular order.
std::vector<std::string> list_directory(const std::filesystem::path& directory);

// A name of a directory and the number of its file on its device, where the listing gives it
// and the name is no symbolic link: a file is then told from another one by the listing alone,
// without a look of its own. 0 where the listing does not say (Windows, a file system without
// the entry's type, a symbolic link).
struct numbered_name {
  std::string name;
  std::uint64_t number = 0;
};
// Only the names that `keep` takes are held, so that a large directory costs no memory for
// the others.
std::vector<numbered_name> list_directory_numbered(
    const std::filesystem::path& directory, const std::function<bool(const numbered_name&)>& keep);

// The file that a descriptor the caller holds open (on Windows, a HANDLE) writes into, when it
// has one: none for anything but a regular file (a terminal, a pipe, a device), and for a
// descriptor that is not open. Only its device and number are sure to be filled in, which is
// what tells it is some file.
std::optional<file_identity> identity_of_handle(std::intptr_t handle);

// The user running the tool, comparable with file_info::owner.
std::uint64_t current_user();

}  // namespace arcpatch::platform
