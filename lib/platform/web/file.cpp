/*
 * Carries file and path operations over to the synchronous arcpatch_store_ calls, for a build that
 * runs as WebAssembly in a browser. A file owns one store handle and keeps a display name for its
 * failures; a negative answer from the store is worded by reason() and thrown as the failure that
 * fits the operation. Questions about a path go through status_at and give an empty answer instead
 * of throwing. The same file_identity form comes from handles and from paths, so the two can be
 * compared.
 */
#include "platform/file.hpp"

#include "platform/file_failure.hpp"
#include "platform/web/store.hpp"

namespace arcpatch::platform {

namespace web {

std::string reason(std::int32_t error) {
  switch (error) {
    case missing:
      return "No such file or directory";
    case exists:
      return "File exists";
    case read_only:
      return "Read-only file system";
    case no_space:
      return "No space left on device";
    case is_directory:
      return "Is a directory";
    case not_empty:
      return "Directory not empty";
    case not_directory:
      return "Not a directory";
    // input_output ends up here, as does a number outside store_error, so a caller can pass on
    // whatever negative answer it got. Zero would also read as an error: ask only after a refusal.
    default:
      return "Input/output error";
  }
}

}  // namespace web

namespace {

using web::reason;

// The device is a constant because there is only one store, which leaves the number to tell files
// apart; output_directory::status_of fills in the same 1 and must stay in step. The store reports
// a single time, so it serves as both modified and changed.
file_identity identity_of(const web::store_status& status) {
  file_identity identity;
  identity.device = 1;
  identity.number = static_cast<std::uint64_t>(status.number);
  identity.size = static_cast<std::int64_t>(status.size);
  identity.modified = static_cast<std::int64_t>(status.modified);
  identity.changed = identity.modified;
  return identity;
}

// A refused call and a name with nothing there (kind 0) look the same to callers: both are
// nullopt.
std::optional<web::store_status> status_at(const std::filesystem::path& path) {
  web::store_status status;
  if (arcpatch_store_status(path.c_str(), &status) != 0 || status.kind == 0) return std::nullopt;
  return status;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) { return text; }

std::string display_name(const std::filesystem::path& path) { return path.string(); }

// The store keeps every picked file open for update where the library may write it (the archive,
// through its overlay): a file it holds only for reading (the patch) refuses an update.
file file::open(const std::filesystem::path& path, open_mode mode) {
  std::int32_t how = mode == open_mode::read ? web::for_reading : web::for_update;
  std::int32_t handle = arcpatch_store_open(path.c_str(), how);
  // Handles start at 0 and errors are below it, so one number carries either; 0 must not be taken
  // for a failure.
  if (handle < 0) throw open_failure(path.string(), mode, reason(handle));
  return file(handle, path.string());
}

// An absent companion is nullopt unless the caller asked to create it. With create on an absent
// name, the first open answers missing (-1), the second asks for create_new, and a handle such as
// 3 sets created to true. A file that was already there leaves created false.
std::optional<file> file::open_companion(const std::filesystem::path& path, companion_access access,
                                         std::uint32_t, bool& created) {
  created = false;
  std::int32_t how = access == companion_access::read ? web::for_reading : web::for_update;
  std::int32_t handle = arcpatch_store_open(path.c_str(), how);
  if (handle == web::missing && access == companion_access::create) {
    handle = arcpatch_store_open(path.c_str(), web::create_new);
    created = handle >= 0;
  }
  // With create, missing can still come from the second open; that is a failure and is thrown
  // below, not reported as an absent companion.
  if (handle == web::missing && access != companion_access::create) return std::nullopt;
  if (handle < 0) throw open_failure(path.string(), access, reason(handle));
  return file(handle, path.string());
}

file::file(file&& other) noexcept : handle_(other.handle_), name_(std::move(other.name_)) {
  // Without this both objects would close the same handle.
  other.handle_ = -1;
}

file& file::operator=(file&& other) noexcept {
  // Assigning a file to itself would otherwise close the handle it is meant to keep.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    name_ = std::move(other.name_);
    other.handle_ = -1;
  }
  return *this;
}

file::~file() { close(); }

void file::close() noexcept {
  if (handle_ >= 0) arcpatch_store_close(static_cast<std::int32_t>(handle_));
  // The -1 makes a repeated close do nothing, which new_file relies on: it closes its data before
  // publishing and again in its destructor.
  handle_ = -1;
}

file_info file::info() const {
  web::store_status status;
  std::int32_t error = arcpatch_store_handle_status(static_cast<std::int32_t>(handle_), &status);
  if (error != 0) throw status_failure(name_, reason(error));
  file_info result;
  result.regular = status.kind == 1;
  result.size = static_cast<std::int64_t>(status.size);
  result.identity = identity_of(status);
  result.permissions = 0600;
  return result;
}

// Nothing in the store waits: a read is never one to give up.
std::size_t file::read_some(std::span<std::byte> into, when_stopped) {
  // Offset -1 reads at the handle's own position and moves it on, so successive calls run through
  // the file. The count comes back as a double, and a negative one is a store_error.
  double got =
      arcpatch_store_read(static_cast<std::int32_t>(handle_), -1, into.data(), into.size());
  if (got < 0) throw read_failure(name_, reason(static_cast<std::int32_t>(got)));
  return static_cast<std::size_t>(got);
}

// Repeats short reads until the span is full. For 10 bytes at offset 100, a first read of 6 leaves
// 4 to read at 106; an answer of 0 there means the file ended, and the failure names 106 as the
// end. An empty span makes no call.
void file::read_exact_at(std::int64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    double got = arcpatch_store_read(static_cast<std::int32_t>(handle_),
                                     static_cast<double>(offset + static_cast<std::int64_t>(done)),
                                     into.data() + done, into.size() - done);
    if (got < 0) {
      throw read_at_failure(name_, offset, into.size(), reason(static_cast<std::int32_t>(got)));
    }
    if (got == 0) {
      throw ended_failure(name_, offset, into.size(), offset + static_cast<std::int64_t>(done));
    }
    done += static_cast<std::size_t>(got);
  }
}

// Lays the pieces end to end: pieces of 4, 0 and 8 bytes at offset 100 are written at 100 and 104,
// the empty one being skipped. The total is summed first so that a failure describes the whole
// write; pieces put before the refused one stay written.
void file::write_at(std::int64_t offset, const write_pieces& pieces) {
  std::size_t total = 0;
  for (auto piece : pieces) total += piece.size();
  std::int64_t at = offset;
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    double put = arcpatch_store_write(static_cast<std::int32_t>(handle_), static_cast<double>(at),
                                      piece.data(), piece.size());
    if (put < 0) throw write_failure(name_, offset, total, reason(static_cast<std::int32_t>(put)));
    at += static_cast<std::int64_t>(piece.size());
  }
}

void file::truncate(std::int64_t length) {
  std::int32_t error =
      arcpatch_store_truncate(static_cast<std::int32_t>(handle_), static_cast<double>(length));
  if (error != 0) throw truncate_failure(name_, length, reason(error));
}

void file::sync_data() {
  std::int32_t error = arcpatch_store_flush(static_cast<std::int32_t>(handle_));
  if (error != 0) throw flush_failure(name_, reason(error));
}

// The store has no write-back of its own to start: a flush does everything.
void file::start_writeback(std::int64_t, std::int64_t) {}

// The lock call answers nonzero when the lock was taken, the reverse of the calls where 0 means
// success.
bool file::try_lock_exclusive() {
  return arcpatch_store_lock(static_cast<std::int32_t>(handle_), 1) != 0;
}

bool file::try_lock_shared() {
  return arcpatch_store_lock(static_cast<std::int32_t>(handle_), 0) != 0;
}

// The caller's handles are the worker's, never files of the store.
std::optional<file_identity> identity_of_handle(std::intptr_t) { return std::nullopt; }

std::uint64_t current_user() { return 0; }

// The store has no links: a path is its own real path once made absolute and normal.
std::filesystem::path real_path(const std::filesystem::path& path) {
  if (!status_at(path)) throw real_path_failure(path.string(), reason(web::missing));
  // Joining onto "/" changes only relative paths: "a/../b" becomes "/b", while an absolute path
  // replaces the "/".
  return (std::filesystem::path("/") / path).lexically_normal();
}

// The store's folders are names in its table, which a write changes at once: nothing to flush.
void sync_directory(const std::filesystem::path&) {}

std::size_t longest_name(const std::filesystem::path&) { return 255; }

// The browser says how much it allows the site only asynchronously, which a call cannot wait for.
std::optional<std::int64_t> free_space(const std::filesystem::path&) { return std::nullopt; }

std::optional<file_identity> identity_at(const std::filesystem::path& path) {
  std::optional<web::store_status> status = status_at(path);
  if (!status) return std::nullopt;
  return identity_of(*status);
}

std::optional<std::int64_t> size_at(const std::filesystem::path& path) {
  std::optional<web::store_status> status = status_at(path);
  if (!status) return std::nullopt;
  return static_cast<std::int64_t>(status->size);
}

// A name that is gone, or that now belongs to another file, is left alone without a failure.
void remove_if_same_file(const std::filesystem::path& path, const file_identity& identity) {
  std::optional<file_identity> there = identity_at(path);
  if (!there || !there->same_file(identity)) return;
  std::int32_t error = arcpatch_store_remove(path.c_str());
  if (error != 0 && error != web::missing) throw remove_failure(path.string(), reason(error));
}

std::vector<numbered_name> list_directory_numbered(
    const std::filesystem::path& directory, const std::function<bool(const numbered_name&)>& keep) {
  std::string path = directory.empty() ? std::string(".") : directory.string();
  std::string names(4096, '\0');
  std::int32_t length = 0;
  // The store gives the length it needs even when the names do not fit. A listing of 5000 bytes
  // against 4096 grows the buffer to 5000 and asks again, and the loop goes on until an answer
  // fits.
  for (;;) {
    length =
        arcpatch_store_list(path.c_str(), names.data(), static_cast<std::int32_t>(names.size()));
    if (length < 0) throw listing_failure(path, reason(length));
    if (static_cast<std::size_t>(length) <= names.size()) break;
    names.resize(static_cast<std::size_t>(length));
  }
  std::vector<numbered_name> kept;
  // Each name ends in a zero byte: for "a" and "bc" the length is 5, the names start at 0 and 2,
  // and the walk stops at 5. The number is 0 because the store lists names alone.
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    std::size_t end = names.find('\0', at);
    numbered_name listed{names.substr(at, end - at), 0};
    if (keep(listed)) kept.push_back(std::move(listed));
    at = end + 1;
  }
  return kept;
}

std::vector<std::string> list_directory(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  list_directory_numbered(directory, [&](const numbered_name& listed) {
    names.push_back(listed.name);
    // The name is already copied out, so refusing it spares building a second list.
    return false;
  });
  return names;
}

bool own_directory_at(const std::filesystem::path& path) {
  std::optional<web::store_status> status = status_at(path);
  return status && status->kind == 2;
}

void remove_empty_directory(const std::filesystem::path& path) {
  std::int32_t error = arcpatch_store_remove_folder(path.c_str());
  if (error != 0) throw remove_failure(path.string(), reason(error));
}

}  // namespace arcpatch::platform
