#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "patch_file/data_digest.hpp"
#include "patch_file/patch_reader.hpp"
#include "patch_run/replacements.hpp"
#include "platform/file.hpp"

// The old bytes that the movies of a patch without overwritten data go over, kept beside the
// archive by the apply that overwrites them, so that --revert on that copy can put them back.
// docs/patches.md says where the file lies, how large it gets and when it goes; its layout is in
// docs/patch-format.md.
namespace arcpatch::patch_file {

class frame_decoder;
struct overwritten_frame;

// What the name of a kept file ends with, before 16 hexadecimal digits of the patch's digest.
inline constexpr const char* KEPT_SUFFIX = ".arcpatch-kept-";

// Where the kept file of the patch file at `patch` lies, by the digest that the patch's last
// bytes state, unproven; none when the file cannot be read or is too short to end with one. For
// keeping the standard streams out of that file before the patch is read.
std::optional<std::filesystem::path> kept_old_data_path_of(const std::filesystem::path& archive,
                                                           const std::filesystem::path& patch);

// Where the apply of the patch whose digest is `patch` keeps the old data of `archive`: beside
// the archive as its journal is, one file for each patch.
std::filesystem::path kept_old_data_path(const std::filesystem::path& archive,
                                         const data_digest::value& patch);

// What a kept file belongs to: the patch, by the digest over its bytes, and the archive, by its
// entry count and fingerprint.
struct kept_owner {
  data_digest::value patch{};
  std::uint64_t archive_fingerprint = 0;
  std::uint32_t archive_entry_count = 0;
};

// A movie whose old bytes are kept: its place in the patch's entry table, where its slot lies in
// the archive, and the file its new data was decoded into.
struct kept_movie {
  std::size_t ordinal = 0;
  std::int64_t slot_offset = 0;
  std::filesystem::path new_data;
};

// A kept file just written, which goes again when the run that was to overwrite the movies ends
// with the archive as it was.
class kept_copy {
 public:
  kept_copy(std::filesystem::path path, platform::file_identity identity)
      : path_(std::move(path)), identity_(identity) {}
  // Takes the file away; one that cannot be taken away stays, and nothing uses it.
  void discard() const noexcept;

 private:
  std::filesystem::path path_;
  platform::file_identity identity_;
};

// Codes the first `new_size` bytes of each movie's slot, which its new data is to overwrite,
// against that new data, and writes them with their owner into the kept file, in place of one
// that an earlier apply of the same patch left; then makes the file and its name durable. The
// caller does this before the first byte inside the archive changes. `stop_if_requested` is
// asked between frames.
kept_copy keep_old_data(const std::filesystem::path& archive_path, platform::file& archive,
                        std::uint32_t permissions, const patch_summary& patch,
                        const kept_owner& owner, const std::vector<kept_movie>& movies,
                        const std::function<void()>& stop_if_requested);

// A kept file, proven before anything is decoded from it: every byte against the digest it ends
// with, its owner against the patch and the archive, every count and size against the limits,
// every entry against the patch's record of it. Each entry's old data is checked against the
// patch's old digest once it is decoded.
class kept_old_data {
 public:
  // The patch's kept file beside the archive; empty when there is none. Throws
  // arcpatch::failure naming the file when it is not sound, or not the owner's.
  static std::optional<kept_old_data> open(const std::filesystem::path& archive_path,
                                           const patch_summary& patch, const kept_owner& owner);
  ~kept_old_data();
  kept_old_data(kept_old_data&&) noexcept;
  kept_old_data& operator=(kept_old_data&&) noexcept;

  // Whether it holds the old bytes of the patch's entry at `ordinal`.
  bool holds(std::size_t ordinal) const;
  // The old data it holds of that entry, which is one release's of a patch for several.
  std::optional<release_old_data> old_data(std::size_t ordinal) const;
  // What the entry's new data overwrote, unchecked, as patch_reader::decode_overwritten_bytes
  // gives it: the caller proves it with the rest of the old data as the revert leaves it.
  void decode_overwritten_bytes(std::size_t ordinal, const reference_reader& new_data,
                                const data_sink& sink);
  // The same bytes as a stream that decodes them as it is read, with a decoder of its own (see
  // overwritten_bytes_stream); this must outlive it, and not be removed while it is read.
  std::unique_ptr<replacement_stream> stream_overwritten_bytes(std::size_t ordinal,
                                                               reference_reader new_data);
  // Once the revert that used it is complete and durable; a file that cannot be taken away
  // stays, and nothing uses it again. Nothing can be decoded afterwards.
  void remove() noexcept;

  struct entry;
  struct frame;

 private:
  kept_old_data(platform::file file, std::filesystem::path path);
  std::vector<overwritten_frame> frames_of(std::size_t ordinal) const;

  platform::file file_;
  std::filesystem::path path_;
  std::vector<entry> entries_;
  std::vector<frame> frames_;
  std::unique_ptr<frame_decoder> decoder_;
};

}  // namespace arcpatch::patch_file
