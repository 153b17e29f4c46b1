/*
 * Models a folder in memory, so that recorded calls can be replayed on it, compared with other
 * folders and written out to disk. Names map to file numbers and the numbers to contents, so hard
 * links are names sharing a number. A file that loses its last name stays among the files, where
 * calls on its number still reach it, but laying out, digests and comparisons start from the names
 * and pass it over. File numbers differ between equal folders, so comparisons renumber the files
 * by name order first.
 */
#include "powercut/folder_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace arcpatch::testing {
namespace {

constexpr std::int64_t SECTOR = 512;

// std::hash is only sure to repeat within one run of the program, so digests must not be stored or
// compared across runs.
std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t hash_of(const bytes& data) {
  return hash_of(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// splitmix64's finaliser: the order of the parts counts.
std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15u + value;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Each file numbered by where its first name comes in name order: equal folders number alike.
std::map<file_id, std::size_t> canonical_numbers(const folder_state& state) {
  std::map<file_id, std::size_t> numbers;
  // emplace keeps the number a file already has. Names a, b and c with files 7, 3 and 7 give 7 the
  // number 0 and 3 the number 1.
  for (const auto& [name, id] : state.names) numbers.emplace(id, numbers.size());
  return numbers;
}

// A write that starts past the end leaves a gap, which resize fills with zeros as a file system
// does for a hole.
void write_into(bytes& file, std::int64_t at, const std::byte* data, std::int64_t count) {
  auto end = static_cast<std::size_t>(at + count);
  if (file.size() < end) file.resize(end);
  std::copy(data, data + count, file.begin() + at);
}

}  // namespace

// Whole blocks go through memcmp, then the block that differs is walked byte by byte. For a first
// difference at 5000, the first loop stops at 4096 and the second goes on to 5000. If one input is
// the start of the other, the result is the shorter size.
std::size_t common_prefix(const bytes& a, const bytes& b) {
  constexpr std::size_t STEP = 4096;
  std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at < common) {
    std::size_t step = std::min(STEP, common - at);
    if (std::memcmp(a.data() + at, b.data() + at, step) != 0) break;
    at += step;
  }
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

bool same_bytes(const bytes& a, const bytes& b) {
  // The data pointer of an empty vector may be null, which memcmp does not allow even for a length
  // of zero.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

folder_state folder_state::from(const std::map<std::string, bytes>& contents) {
  folder_state state;
  for (const auto& [name, data] : contents) {
    // Numbers start at 1, since 0 is FOLDER.
    file_id id = state.files.size() + 1;
    state.names[name] = id;
    state.files[id] = data;
  }
  return state;
}

void folder_state::lay_out(const std::filesystem::path& directory) const {
  std::map<file_id, std::filesystem::path> written;
  for (const auto& [name, id] : names) {
    auto first = written.find(id);
    if (first != written.end()) {
      // A second name becomes a hard link, not a copy, so that a program run in the folder finds
      // the link structure the model holds.
      std::filesystem::create_hard_link(first->second, directory / name);
      continue;
    }
    std::filesystem::create_directories((directory / name).parent_path());
    write_file(directory / name, files.at(id));
    written[id] = directory / name;
  }
}

std::optional<bytes> folder_state::contents(const std::string& name) const {
  auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return files.at(found->second);
}

std::map<std::string, bytes> folder_state::contents() const {
  std::map<std::string, bytes> result;
  for (const auto& [name, id] : names) result[name] = files.at(id);
  return result;
}

// Folders that same_as calls equal have equal digests, but equal digests do not prove equal
// folders; same_as has to settle it. Contents are hashed only at a file's first name, since later
// names add just its number.
std::uint64_t folder_state::digest() const {
  std::uint64_t digest = mix(0, names.size());
  std::map<file_id, std::size_t> numbers;
  for (const auto& [name, id] : names) {
    auto [number, first] = numbers.emplace(id, numbers.size());
    digest = mix(digest, hash_of(name));
    digest = mix(digest, number->second);
    if (first) {
      const bytes& data = files.at(id);
      digest = mix(mix(digest, data.size()), hash_of(data));
    }
  }
  return digest;
}

bool folder_state::same_as(const folder_state& other) const {
  // Equal counts, together with every name being found in the other folder, prove that the sets of
  // names are equal.
  if (names.size() != other.names.size()) return false;
  auto mine = canonical_numbers(*this);
  auto theirs = canonical_numbers(other);
  for (const auto& [name, id] : names) {
    auto found = other.names.find(name);
    // The order matters: the lookup must have succeeded before `found` is used, and the cheap test
    // of the links comes before comparing contents.
    if (found == other.names.end() || mine.at(id) != theirs.at(found->second) ||
        !same_bytes(files.at(id), other.files.at(found->second))) {
      return false;
    }
  }
  return true;
}

// `other` is the expected folder, as the wording of the messages assumes. Missing names are
// reported first, then the first name in order that is extra or differs.
std::string folder_state::difference_from(const folder_state& other) const {
  for (const auto& [name, id] : other.names) {
    if (names.count(name) == 0) return name + " is missing";
  }
  auto mine = canonical_numbers(*this);
  auto theirs = canonical_numbers(other);
  for (const auto& [name, id] : names) {
    auto found = other.names.find(name);
    if (found == other.names.end()) return name + " should not be there";
    const bytes& a = files.at(id);
    const bytes& b = other.files.at(found->second);
    if (a.size() != b.size()) {
      return name + " has " + std::to_string(a.size()) + " bytes instead of " +
             std::to_string(b.size());
    }
    if (!same_bytes(a, b)) {
      return name + " differs first at offset " + std::to_string(common_prefix(a, b));
    }
    // Reached only with equal contents: two separate files with the same bytes where one file with
    // two names was expected, or the reverse.
    if (mine.at(id) != theirs.at(found->second)) return name + " is linked differently";
  }
  return "no difference";
}

folder_state read_folder(const std::filesystem::path& directory, std::map<ino_t, file_id>* inodes) {
  folder_state state;
  std::map<ino_t, file_id> numbers;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    std::string name = entry.path().lexically_relative(directory).string();
    struct stat st {};
    // lstat does not follow symbolic links, so they are refused below. If it fails, the zeroed
    // mode is not a regular file either and the same error is thrown. Directories leave no entry
    // of their own, so empty ones are not part of the model.
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      throw std::runtime_error(entry.path().string() +
                               ": the power-cut harness models regular files only");
    }
    // The numbers follow the order of the directory walk, which is unspecified. Only the inode is
    // the key, so the folder has to lie on a single file system.
    auto [number, first] = numbers.emplace(st.st_ino, numbers.size() + 1);
    state.names[name] = number->second;
    if (first) state.files[number->second] = read_file(entry.path());
  }
  if (inodes != nullptr) *inodes = numbers;
  return state;
}

// Splits a range at multiples of SECTOR, so the first and last pieces may be short: offset 500 and
// length 600 give 500 to 512, 512 to 1024 and 1024 to 1100. A length of 0 gives no pieces.
std::vector<std::pair<std::int64_t, std::int64_t>> sector_pieces(std::int64_t offset,
                                                                 std::int64_t length) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  for (std::int64_t at = offset, end = offset + length; at < end;) {
    std::int64_t next = std::min(end, (at / SECTOR + 1) * SECTOR);
    pieces.emplace_back(at, next);
    at = next;
  }
  return pieces;
}

// Has to cope with earlier calls having been lost. If a create was dropped, a later write still
// fills the file's number, but no name leads to it, and a rename, link or unlink of the name does
// nothing. Only writes look at kept_sectors; null means the whole write arrived.
void apply(folder_state& state, const fs_call& call, const std::vector<bool>* kept_sectors) {
  switch (call.kind) {
    case call_kind::create:
      if ((call.flags & CALL_FILE_EXISTED) == 0) {
        state.names[call.name] = call.file;
        // The lookup alone adds an empty file under this number.
        state.files[call.file];
      }
      return;
    case call_kind::write: {
      bytes& file = state.files[call.file];
      auto count = static_cast<std::int64_t>(call.data.size());
      if (kept_sectors == nullptr) {
        write_into(file, call.offset, call.data.data(), count);
        return;
      }
      auto pieces = sector_pieces(call.offset, count);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A dropped piece leaves the old bytes, or zeros if a later piece makes the file grow past
        // it. Dropping the last pieces can leave the file shorter than the whole write would.
        if (!(*kept_sectors)[i]) continue;
        auto [start, end] = pieces[i];
        write_into(file, start, call.data.data() + (start - call.offset), end - start);
      }
      return;
    }
    case call_kind::truncate:
      state.files[call.file].resize(static_cast<std::size_t>(call.offset));
      return;
    case call_kind::extend: {
      bytes& file = state.files[call.file];
      // Unlike truncate, this never shortens a file.
      if (file.size() < static_cast<std::size_t>(call.offset)) {
        file.resize(static_cast<std::size_t>(call.offset));
      }
      return;
    }
    case call_kind::rename: {
      auto from = state.names.find(call.name);
      if (from == state.names.end() || call.name == call.other_name) return;
      auto to = state.names.find(call.other_name);
      if ((call.flags & RENAME_EXCHANGE) != 0) {
        // Only the numbers change places; contents stay with their files. With no second name
        // nothing happens, as an exchange needs both.
        if (to != state.names.end()) std::swap(from->second, to->second);
        return;
      }
      if ((call.flags & RENAME_NOREPLACE) != 0 && to != state.names.end()) return;
      // Copied first, because erasing the entry invalidates `from`. Any file that held the new
      // name loses it there but keeps its contents under its number.
      file_id id = from->second;
      state.names.erase(from);
      state.names[call.other_name] = id;
      return;
    }
    case call_kind::unlink:
      // Only the name goes, so other links and calls on the file's number keep working.
      state.names.erase(call.name);
      return;
    case call_kind::link: {
      auto from = state.names.find(call.name);
      // emplace leaves an existing name alone, just as a real link call does not replace one.
      if (from != state.names.end()) state.names.emplace(call.other_name, from->second);
      return;
    }
    // Flushes alter no contents; their effect lies in which calls durable_at lets a state keep.
    case call_kind::fsync:
    case call_kind::fdatasync:
    case call_kind::sync_all:
    case call_kind::unsupported:
      return;
  }
}

}  // namespace arcpatch::testing
