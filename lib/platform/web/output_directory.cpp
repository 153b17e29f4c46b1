/*
 * Puts new files into a folder of the store by writing them under temporary names and renaming
 * them on publish. An output_directory makes its run's token and lock file when the first
 * temporary name is asked for, and removes the lock file when it is destroyed. A new_file goes
 * back to its directory for names, even in its destructor, so the directory must outlive it. A
 * replaced file stays under a temporary name until the new_file is destroyed, and until then
 * take_back can restore it.
 */
#include <array>
#include <cstdio>

#include "platform/file.hpp"
#include "platform/file_failure.hpp"
#include "platform/temporary_names.hpp"
#include "platform/web/store.hpp"

// As on POSIX, a run's lock file is locked (in the store) from before its first temporary file is
// made until its last one is gone, and a sweep removes only the files of a run whose lock it can
// take. The store has no nameless files: every new file has a temporary name until it is
// published.
namespace arcpatch::platform {
namespace {

using web::reason;

// 64 bits from the browser's random source.
std::string random_digits() {
  // Each byte gives two digits, so 8 bytes make the 16 of RANDOM_DIGITS. The padding in "%02x"
  // keeps that length fixed: 10 becomes "0a", not "a".
  std::array<unsigned char, RANDOM_DIGITS / 2> random{};
  arcpatch_store_random(random.data(), random.size());
  std::string digits;
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    digits += hex;
  }
  return digits;
}

std::string joined(const std::filesystem::path& directory, const std::string& name) {
  return directory.empty() ? name : (directory / name).string();
}

std::int32_t handle_of(std::intptr_t handle) { return static_cast<std::int32_t>(handle); }

// The lock of an ended run, taken here: -1 when it has no lock file. Empty while it is alive.
std::optional<std::int32_t> lock_of_ended_run(const std::string& lock_path) {
  std::int32_t lock = arcpatch_store_open(lock_path.c_str(), web::for_reading);
  if (lock == web::missing) return -1;
  // A lock file that cannot be opened for another reason counts as a live run, so its files stay.
  if (lock < 0) return std::nullopt;
  // The handle goes back still locked, and the caller has to close it.
  if (arcpatch_store_lock(lock, 1) != 0) return lock;
  arcpatch_store_close(lock);
  return std::nullopt;
}

void remove_unless_kept(const std::string& path, const std::vector<file_identity>& keep) {
  std::optional<file_identity> found = identity_at(path);
  if (!found) return;
  for (const file_identity& kept : keep) {
    if (found->same_file(kept)) return;
  }
  // The answer is ignored: a leftover that cannot be removed does not stop the sweep.
  arcpatch_store_remove(path.c_str());
}

}  // namespace

output_directory output_directory::open(const std::filesystem::path& path) {
  std::string name = path.empty() ? std::string(".") : path.string();
  web::store_status status;
  std::int32_t error = arcpatch_store_status(name.c_str(), &status);
  // The status call succeeds for an absent name and for a plain file too, so the kind has to be
  // turned into an error here.
  if (error == 0 && status.kind != 2) error = status.kind == 0 ? web::missing : web::not_directory;
  if (error != 0) throw directory_open_failure(name, reason(error));
  output_directory directory(0, path);
  directory.unnamed_files_ = false;
  return directory;
}

output_directory::output_directory(output_directory&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      unnamed_files_(other.unnamed_files_),
      token_(std::move(other.token_)),
      lock_(other.lock_) {
  // The duty to remove the lock file moves along with the handle; otherwise the moved-from object
  // would end the run's lock early.
  other.lock_ = -1;
}

output_directory::~output_directory() {
  if (lock_ < 0) return;
  // The name goes while the lock is still held. Closed first, the lock could be taken by a sweep
  // while the file is still listed.
  arcpatch_store_remove(joined(path_, lock_name(token_)).c_str());
  arcpatch_store_close(handle_of(lock_));
}

std::string output_directory::display(const std::string& name) const { return joined(path_, name); }

// Nothing under the name is an ordinary answer, a default entry_status, and not a failure. Only
// device and number of the identity are filled in.
entry_status output_directory::status_of(const std::string& name) const {
  web::store_status status;
  std::int32_t error = arcpatch_store_status(display(name).c_str(), &status);
  if (error != 0) throw status_failure(display(name), reason(error));
  if (status.kind == 0) return {};
  entry_status found;
  found.kind = status.kind == 2 ? entry_kind::directory : entry_kind::other;
  found.identity.device = 1;
  found.identity.number = static_cast<std::uint64_t>(status.number);
  return found;
}

void output_directory::take_run_lock() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string token = random_digits();
    // create_new refuses a name that exists, so two runs cannot end up with one token; a clash
    // draws new digits, up to 8 times.
    std::int32_t lock = arcpatch_store_open(display(lock_name(token)).c_str(), web::create_new);
    if (lock == web::exists) continue;
    if (lock < 0) throw create_failure(display(lock_name(token)), reason(lock));
    arcpatch_store_lock(lock, 1);
    // Set only once the lock file exists, so after a failure the token is still empty and the next
    // temporary_name tries again.
    token_ = token;
    lock_ = lock;
    return;
  }
  throw create_failure(display(lock_name(token_)), reason(web::exists));
}

std::string output_directory::temporary_name() {
  if (token_.empty()) take_run_lock();
  return platform::temporary_name(token_, random_digits());
}

new_file output_directory::create(const std::string& name, bool replace) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temporary = temporary_name();
    std::int32_t data = arcpatch_store_open(display(temporary).c_str(), web::create_new);
    // The data file carries the final name for display, so a failed write names the file the user
    // asked for and not the temporary one.
    if (data >= 0) return {*this, file(data, display(name)), name, temporary, replace};
    if (data != web::exists) throw create_failure(display(name), reason(data));
  }
  throw create_failure(display(name), reason(web::exists));
}

void output_directory::remove(const std::string& name) {
  std::int32_t error = arcpatch_store_remove(display(name).c_str());
  if (error != 0) throw remove_failure(display(name), reason(error));
}

// Nothing the store holds outlives the page's run: there is nothing to make durable.
void output_directory::sync() {}

void output_directory::remove_leftovers(const std::vector<file_identity>& keep) {
  for (const auto& [token, left] : leftovers_by_run(list_directory(path_))) {
    std::optional<std::int32_t> lock = lock_of_ended_run(display(lock_name(token)));
    if (!lock) continue;
    for (const std::string& name : left.temporaries) remove_unless_kept(display(name), keep);
    // The lock file goes last, after the temporaries it guards, and its handle is closed only
    // then. At -1 the run had no lock file and only its temporaries are removed.
    if (*lock >= 0) {
      remove_unless_kept(display(lock_name(token)), keep);
      arcpatch_store_close(*lock);
    }
  }
}

// An unpublished file is dropped with its temporary name. After a publish that replaced something,
// this is where the old file is finally deleted, so take_back has to come earlier.
new_file::~new_file() {
  data_.close();
  if (!published_ && !temporary_.empty()) {
    arcpatch_store_remove(directory_->display(temporary_).c_str());
  }
  if (!replaced_.empty()) arcpatch_store_remove(directory_->display(replaced_).c_str());
}

void new_file::write_at(std::int64_t offset, std::span<const std::byte> data) {
  data_.write_at(offset, {data});
}

void new_file::close_data() { data_.close(); }

std::optional<file_identity> new_file::publish() {
  data_.close();
  std::optional<file_identity> replaced = replace_ ? publish_replacing() : std::nullopt;
  if (!replace_) publish_new();
  // Reached only when the rename worked; after a throw the destructor still removes the temporary.
  published_ = true;
  return replaced;
}

void new_file::publish_new() {
  std::int32_t error =
      arcpatch_store_rename(directory_->display(temporary_).c_str(), display_.c_str());
  if (error != 0) throw put_in_place_failure(display_, reason(error));
}

// The store cannot swap two names in one step, so the old file is moved aside first, and back
// when the new one cannot take its place; between the two, nothing else runs in the store.
std::optional<file_identity> new_file::publish_replacing() {
  // The name carries this run's token, so the run's lock covers the old file while it is set
  // aside.
  std::string aside = directory_->temporary_name();
  std::int32_t moved = arcpatch_store_rename(display_.c_str(), directory_->display(aside).c_str());
  if (moved == web::missing) {
    publish_new();
    return std::nullopt;
  }
  if (moved != 0) throw put_in_place_failure(display_, reason(moved));
  // Recorded before anything else can fail, since give_back needs the name to restore the old
  // file.
  replaced_ = aside;
  std::optional<file_identity> identity = look_at_replaced();
  std::int32_t error =
      arcpatch_store_rename(directory_->display(temporary_).c_str(), display_.c_str());
  // give_back throws in each case, so the identity is returned only when the new file is in place.
  if (error != 0) give_back(put_in_place_failure(display_, reason(error)));
  return identity;
}

// Looks at the old entry after the move, so what is checked is what was really set aside. A folder
// is put back and refused.
std::optional<file_identity> new_file::look_at_replaced() {
  web::store_status status;
  std::int32_t error = arcpatch_store_status(directory_->display(replaced_).c_str(), &status);
  if (error != 0) give_back(replaced_status_failure(display_, reason(error)));
  if (status.kind == 2) give_back(put_in_place_failure(display_, reason(web::is_directory)));
  return identity_at(directory_->display(replaced_));
}

void new_file::give_back(failure refused) {
  std::int32_t back =
      arcpatch_store_rename(directory_->display(replaced_).c_str(), display_.c_str());
  if (back != 0) {
    failure lost = put_back_failure(display_, reason(back), directory_->display(replaced_));
    refused.mark_may_differ(lost.file() + ": " + lost.what());
  }
  // Cleared even when the move back failed: the destructor would otherwise delete the old file,
  // which then exists only under the aside name.
  replaced_.clear();
  throw refused;
}

// Undoes a publish: the new file is removed, then the old one, if any, gets its name back. The
// rename is tried only when the removal succeeded.
void new_file::take_back() {
  if (replaced_.empty()) {
    std::int32_t error = arcpatch_store_remove(display_.c_str());
    if (error != 0) throw remove_failure(display_, reason(error));
  } else {
    std::int32_t error = arcpatch_store_remove(display_.c_str());
    if (error == 0) {
      error = arcpatch_store_rename(directory_->display(replaced_).c_str(), display_.c_str());
    }
    if (error != 0) {
      std::string kept = directory_->display(replaced_);
      // As in give_back, forgetting the name keeps the destructor from deleting the old file; the
      // failure says where it is.
      replaced_.clear();
      throw put_back_failure(display_, reason(error), kept);
    }
  }
  replaced_.clear();
  // With published_ false again, a name left here would have the destructor remove a temporary
  // that was renamed away.
  temporary_.clear();
  published_ = false;
}

std::filesystem::path create_private_directory(const std::filesystem::path& parent,
                                               const std::string& prefix) {
  // Only a name already in use leads to another try with new digits; success means that this call
  // made the folder.
  for (;;) {
    std::filesystem::path path = parent / (prefix + random_digits());
    std::int32_t error = arcpatch_store_make_folder(path.c_str());
    if (error == 0) return path;
    if (error != web::exists) throw create_failure(path.string(), reason(error));
  }
}

}  // namespace arcpatch::platform
