// Feeds arbitrary archive and replacement bytes through the real loader and run, on files in a
// temporary directory, and holds every input to the all-or-nothing promise: a run that succeeds
// leaves exactly what the single-pass model makes, a refused one leaves the original bytes.
//
// Input: the low two bits of the first byte give the number of replacement files, the next bit
// asks for a dry run, which must never change the archive, and the one after it leaves alone
// replacements that hold their entry's data (--skip-unchanged). Each file is one byte of entry
// index, a 16-bit little-endian length and that many bytes (fewer where the input ends). The rest
// of the input is the archive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "common/failure.hpp"
#include "patch_run/patch_archive.hpp"
#include "support/archive_model.hpp"

namespace {

using arcpatch::testing::bytes;
namespace fs = std::filesystem;

struct fuzz_input {
  bool dry_run = false;
  bool skip_unchanged = false;
  bytes archive;
  std::map<std::int32_t, bytes> replacements;
};

class reader {
 public:
  reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  std::size_t next(std::size_t most) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < most && left_ > 0; ++i) value |= std::size_t{take()} << (8 * i);
    return value;
  }
  bytes piece(std::size_t length) {
    bytes result;
    while (length-- > 0 && left_ > 0) result.push_back(std::byte{take()});
    return result;
  }
  bytes rest() { return piece(left_); }

 private:
  std::uint8_t take() {
    --left_;
    return *data_++;
  }
  const std::uint8_t* data_;
  std::size_t left_;
};

fuzz_input split(const std::uint8_t* data, std::size_t size) {
  reader in(data, size);
  fuzz_input result;
  std::size_t head = in.next(1);
  result.dry_run = (head & 4) != 0;
  result.skip_unchanged = (head & 8) != 0;
  std::size_t files = head & 3;
  for (std::size_t i = 0; i < files; ++i) {
    auto index = static_cast<std::int32_t>(in.next(1));
    std::size_t length = in.next(2);
    result.replacements[index] = in.piece(length);
  }
  result.archive = in.rest();
  return result;
}

class quiet_observer : public arcpatch::run_observer {
 public:
  void recovered(arcpatch::recovery_outcome) override {}
  void run_started(std::size_t, std::optional<std::int64_t>) override {}
  void replacement_opened(const arcpatch::replacement&, std::int64_t) override {}
  void comparing(const arcpatch::replacement&, std::int64_t) override {}
  void differs(const arcpatch::replacement&) override {}
  void unchanged(const arcpatch::replacement&) override {}
  void movie_entry(const arcpatch::replacement&, const arcpatch::in_place_plan&) override {}
  void appended(const arcpatch::replacement&, const arcpatch::append_plan&) override {}
  void before_commit() override {}
  void archive_opened(const arcpatch::archive_files&) override {}
  void rewriting(const arcpatch::replacement&, const arcpatch::in_place_plan&) override {}
  void rewritten(const arcpatch::replacement&, const arcpatch::in_place_plan&) override {}
  void bytes_copied(std::int64_t) override {}
};

struct workspace {
  arcpatch::testing::temp_dir dir;
  fs::path archive = dir / "game.arc";
  fs::path edits = dir / "edits";

  void lay_out(const fuzz_input& input) const {
    fs::remove_all(edits);
    fs::create_directory(edits);
    arcpatch::testing::write_file(archive, input.archive);
    for (const auto& [index, data] : input.replacements) {
      arcpatch::testing::write_file(edits / arcpatch::testing::raw_name(index), data);
    }
  }
};

// Only called once a run has accepted the archive, so its header is there and sound.
std::int64_t entry_count(const fuzz_input& input) {
  std::int64_t count = 0;
  for (std::size_t i = 4; i-- > 0;) {
    count = count << 8 | std::to_integer<std::int64_t>(input.archive.at(i));
  }
  return count;
}

// What a successful run must make of `input`: the model, given the replacements that a run looks
// at, those below the entry count, and of those the ones it puts in.
bytes single_pass_result(const fuzz_input& input) {
  std::int64_t count = entry_count(input);
  std::map<std::int32_t, bytes> used;
  for (const auto& [index, data] : input.replacements) {
    if (index < count) used[index] = data;
  }
  if (input.skip_unchanged) used = arcpatch::testing::changed_only(input.archive, used);
  return arcpatch::testing::expected_patch(input.archive, used);
}

// Inside the original bytes a run may change only the table and the old data of movie entries,
// with movie data no longer than the old data and lying wholly inside the data area.
bool wrote_only_table_and_movie_slots(const fuzz_input& input, const bytes& after) {
  const bytes& before = input.archive;
  std::int64_t count = entry_count(input);
  std::vector<bool> may_change(before.size(), false);
  for (std::int64_t at = 4 + 4 * count; at < 4 + 16 * count; ++at) {
    may_change[static_cast<std::size_t>(at)] = true;
  }
  for (const auto& [index, data] : input.replacements) {
    if (index >= count || !arcpatch::testing::is_movie(data)) continue;
    arcpatch::testing::record_spec slot = arcpatch::testing::record_at(before, index);
    auto size = static_cast<std::int64_t>(data.size());
    std::int64_t end = std::int64_t{slot.offset} + size;
    if (size > slot.size || slot.offset < 4 + 16 * count ||
        end > static_cast<std::int64_t>(before.size())) {
      continue;
    }
    for (std::int64_t at = slot.offset; at < end; ++at)
      may_change[static_cast<std::size_t>(at)] = true;
  }
  for (std::size_t at = 0; at < before.size(); ++at) {
    if (after.at(at) != before[at] && !may_change[at]) return false;
  }
  return true;
}

void require(bool holds, const char* broken) {
  if (holds) return;
  std::fprintf(stderr, "all or nothing broken: %s\n", broken);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const workspace space;
  fuzz_input input = split(data, size);
  space.lay_out(input);
  quiet_observer observer;
  try {
    arcpatch::run_settings settings;
    settings.archive = space.archive;
    settings.replacement_directory = space.edits;
    settings.dry_run = input.dry_run;
    settings.skip_unchanged = input.skip_unchanged;
    arcpatch::patch_archive(settings, observer);
    bytes after = arcpatch::testing::read_file(space.archive);
    if (input.dry_run) {
      require(after == input.archive, "a dry run changed the archive");
      return 0;
    }
    require(after == single_pass_result(input),
            "a run that succeeded left other bytes than the single pass");
    require(wrote_only_table_and_movie_slots(input, after),
            "a run that succeeded wrote outside the table and the movie slots");
  } catch (const arcpatch::failure& error) {
    require(error.state() == arcpatch::archive_state::unchanged,
            "a run without I/O errors said the archive may differ");
    require(arcpatch::testing::read_file(space.archive) == input.archive,
            "a refused run changed the archive");
  }
  return 0;
}
