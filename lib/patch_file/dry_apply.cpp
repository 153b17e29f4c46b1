/*
 * Handles the entries whose verdict is apply: check_new_data decodes them at once, while
 * streamed_new_data only notes how to open a decoder, which starts when the run opens the stream.
 * Old data is found by adding the entry's offset in the loaded table to the position the decoder
 * asks for. The streams share ownership of the archive file.
 */
#include "patch_file/dry_apply.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "archive/replacement_name.hpp"
#include "common/failure.hpp"
#include "patch_file/apply_room.hpp"
#include "patch_file/new_data_stream.hpp"
#include "patch_run/streamed_reader.hpp"

namespace arcpatch::patch_file {
namespace {

// The bytes of one stretch of a file, front to back.
class file_range_stream : public replacement_stream {
 public:
  file_range_stream(std::shared_ptr<platform::file> file, std::int64_t offset, std::int64_t size)
      : file_(std::move(file)), at_(offset), end_(offset + size) {}

  // Returns 0 once the stretch is used up. With 10 bytes left and room for 4, the calls give 4, 4,
  // 2 and then 0.
  std::size_t read(std::span<std::byte> into) override {
    auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(end_ - at_, static_cast<std::int64_t>(into.size())));
    file_->read_exact_at(at_, into.first(count));
    at_ += static_cast<std::int64_t>(count);
    return count;
  }

 private:
  std::shared_ptr<platform::file> file_;
  std::int64_t at_;
  std::int64_t end_;
};

}  // namespace

void check_new_data(patch_reader& patch, platform::file& archive, const entry_table& loaded,
                    const std::vector<entry_verdict>& verdicts,
                    const std::function<void()>& if_stop) {
  const std::vector<patch_entry>& entries = patch.summary().entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Verdicts are matched to entries by position in the patch, so there must be one for each
    // entry.
    if (verdicts[i] != entry_verdict::apply) continue;
    if_stop();
    // `i` counts entries of the patch; the table is looked up by the entry's own index in the
    // archive.
    std::int64_t offset = loaded[entries[i].index].offset();
    placement_claim claim(entries[i]);
    patch.decode_new_data(
        i,
        [&](std::int64_t at, std::span<std::byte> into) {
          archive.read_exact_at(offset + at, into);
        },
        [&](std::span<const std::byte> piece) {
          if_stop();
          claim.feed(piece);
        });
    // The claim can be judged only after the last piece has been fed to it.
    claim.check(patch.summary().file);
  }
}

std::shared_ptr<platform::file> reopen_for_streams(const platform::file& held,
                                                   const std::filesystem::path& archive_path) {
  auto reopened = std::make_shared<platform::file>(
      platform::file::open(archive_path, platform::open_mode::read));
  // The path may have come to lead to another file since `held` was opened, so identities are
  // compared, not names.
  if (!reopened->info().identity.same_file(held.info().identity)) {
    throw failure(held.name(), "is no longer the file its name leads to; it is unchanged");
  }
  return reopened;
}

std::vector<replacement> streamed_new_data(patch_reader& patch, const std::string& patch_name,
                                           const std::shared_ptr<platform::file>& archive,
                                           const entry_table& loaded,
                                           const std::vector<entry_verdict>& verdicts) {
  const std::vector<patch_entry>& entries = patch.summary().entries;
  std::vector<replacement> streamed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (verdicts[i] != entry_verdict::apply) continue;
    std::int64_t offset = loaded[entries[i].index].offset();
    auto data = std::make_shared<streamed_data>();
    data->size = entries[i].new_size;
    // The patch reader is held by reference and must outlive the replacements; the archive is kept
    // open by the shared pointer. Each call makes a new stream, which starts the entry's data
    // afresh.
    data->open = [&patch, i, offset, archive]() -> std::unique_ptr<replacement_stream> {
      return std::make_unique<new_data_stream>(
          patch, i, [offset, archive](std::int64_t at, std::span<std::byte> into) {
            archive->read_exact_at(offset + at, into);
          });
    };
    std::string name = replacement_name(entries[i].index);
    streamed.push_back({entries[i].index, patch_name + ":" + name, name, std::move(data)});
  }
  return streamed;
}

archive_after_run::source_reader read_streamed(const replacement& source) {
  // A std::function must be copyable, so the reader is shared: copies of the returned function use
  // the same one.
  auto reader = std::make_shared<streamed_reader>(source.streamed, source.name);
  return [reader](std::int64_t at, std::span<std::byte> into) { reader->read_at(at, into); };
}

replacement streamed_held_data(const std::string& patch_name,
                               const std::shared_ptr<platform::file>& archive,
                               const entry_table& loaded, std::int32_t index) {
  const entry_record& record = loaded[index];
  auto data = std::make_shared<streamed_data>();
  data->size = record.size();
  // Offset and size are copied out of the record, so the stream does not depend on `loaded` later.
  data->open = [archive, offset = record.offset(),
                size = record.size()]() -> std::unique_ptr<replacement_stream> {
    return std::make_unique<file_range_stream>(archive, offset, size);
  };
  std::string name = replacement_name(index);
  return {index, patch_name + ":" + name, name, std::move(data)};
}

}  // namespace arcpatch::patch_file
