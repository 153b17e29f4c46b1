// Feeds arbitrary journal bytes to the recovery that every run makes first, beside a sound
// archive, and holds it to its promise: a journal it refuses leaves the archive and the journal
// exactly as they were; one it plays back never makes the archive longer; and the undo that a
// journal seems to offer is refused or done on the same terms.
//
// Input: the low bit of the first byte asks for the journal's archive fingerprint and table
// digest to be set to this archive's, with the header checksum made right again, so that inputs
// get past those checks and reach the ranges; the rest is the journal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archive/journal_path.hpp"
#include "common/copy_buffer.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "journal/journal_guard.hpp"
#include "support/archive_model.hpp"

namespace {

using arcpatch::testing::bytes;
namespace fs = std::filesystem;

constexpr std::size_t ARCHIVE_LENGTH = 4096;
constexpr std::uint64_t HEADER_SEED = 0x6172637061746368;

class quiet_observer : public arcpatch::archive_observer {
 public:
  void archive_opened(const arcpatch::archive_files&) override {}
  void recovered(arcpatch::recovery_outcome) override {}
};

void put64(bytes& b, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::byte>(value >> (8 * i));
}

void require(bool holds, const char* broken) {
  if (holds) return;
  std::fprintf(stderr, "journal promise broken: %s\n", broken);
  std::abort();
}

struct workspace {
  arcpatch::testing::temp_dir dir;
  fs::path archive = dir / "game.arc";
  fs::path journal = dir / "game.arc.arcpatch-journal";
  bytes original = arcpatch::testing::four_small_entries(ARCHIVE_LENGTH);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const workspace space;
  static arcpatch::copy_buffer buffer(std::size_t{1} << 16);
  if (size == 0) return 0;
  bytes journal(reinterpret_cast<const std::byte*>(data + 1),
                reinterpret_cast<const std::byte*>(data + size));
  arcpatch::testing::write_file(space.archive, space.original);
  if ((data[0] & 1) != 0 && journal.size() >= 512) {
    auto archive =
        arcpatch::platform::file::open(space.archive, arcpatch::platform::open_mode::read);
    arcpatch::archive_identity identity =
        arcpatch::identify_archive(archive, static_cast<std::int64_t>(ARCHIVE_LENGTH));
    put64(journal, 24, identity.fingerprint);
    put64(journal, 80, identity.table_digest);
    put64(journal, 504, arcpatch::digest_of(std::span(journal).first(504), HEADER_SEED));
  }
  arcpatch::testing::write_file(space.journal, journal);

  quiet_observer observer;
  try {
    auto archive =
        arcpatch::platform::file::open(space.archive, arcpatch::platform::open_mode::update);
    auto kept =
        arcpatch::guard_with_journal(arcpatch::journal_path_for(space.archive), archive,
                                     arcpatch::journal_use::recover, observer, buffer.bytes());
    require(archive.info().size <= static_cast<std::int64_t>(ARCHIVE_LENGTH),
            "recovery made the archive longer");
    if (kept && kept->state() == arcpatch::journal_state::finished) {
      bytes before = arcpatch::testing::read_file(space.archive);
      try {
        auto identity = arcpatch::identify_archive(archive, archive.info().size);
        kept->undo(archive, kept->plan_undo(archive, identity, buffer.bytes()), buffer.bytes());
      } catch (const arcpatch::failure&) {
        require(arcpatch::testing::read_file(space.archive) == before,
                "a refused undo changed the archive");
      }
    }
  } catch (const arcpatch::failure&) {
    require(arcpatch::testing::read_file(space.archive) == space.original,
            "a refused journal changed the archive");
    require(arcpatch::testing::read_file(space.journal) == journal,
            "a refused journal was changed");
  }
  fs::remove(space.journal);
  return 0;
}
