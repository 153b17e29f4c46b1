#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/failure.hpp"
#include "patch_file/patch_maker.hpp"
#include "patch_file/patch_revert.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

class quiet_maker : public patch_file::make_observer {
 public:
  void archive_opened(const archive_files&) override {}
  void making_started(std::size_t) override {}
  void left_out(const replacement&) override {}
  void added(const replacement&, bool) override {}
  void before_commit(const patch_file::made_patch&) override {}
};

// Says nothing; only notes whether the patch run has begun.
class quiet_revert : public patch_file::revert_observer {
 public:
  bool run_begun = false;

  void archive_opened(const archive_files&) override {}
  void recovered(recovery_outcome) override {}
  void entry_refused(const patch_file::patch_entry&, const std::string&,
                     patch_file::revert_refusal) override {}
  void left_unreferenced(std::int64_t, std::size_t) override {}
  void record_restored(const patch_file::patch_entry&) override {}
  void run_started(std::size_t, std::optional<std::int64_t>) override { run_begun = true; }
  void replacement_opened(const replacement&, std::int64_t) override {}
  void comparing(const replacement&, std::int64_t) override {}
  void differs(const replacement&) override {}
  void unchanged(const replacement&) override {}
  void movie_entry(const replacement&, const in_place_plan&) override {}
  void appended(const replacement&, const append_plan&) override {}
  void before_commit() override {}
  void rewriting(const replacement&, const in_place_plan&) override {}
  void rewritten(const replacement&, const in_place_plan&) override {}
  void bytes_copied(std::int64_t) override {}
};

// A revert decodes a movie's old bytes before its run, into a staged file or, for a dry run, as
// its checks read them; either asks whether to stop between the pieces it decodes, so that a
// stop while it decodes a large movie ends the revert before the run has begun.
TEST(PatchRevert, IsAskedToStopWhileItDecodesAMoviesOldBytes) {
  constexpr std::int32_t slot = 9 * 1024 * 1024;
  temp_dir dir;
  bytes base = make_archive({{64, 128, 0}, {slot, 1024, 1}}, 1024 + slot);
  bytes film = movie(slot - 100, 3, 10);
  write_file(dir / "game.arc", base);
  std::filesystem::create_directory(dir / "edits");
  write_file(dir / "edits" / raw_name(1), film);
  patch_file::make_settings making{dir / "game.arc", dir / "edits", dir / "film.apf", "", "0.1.0"};
  making.revertible = true;
  quiet_maker maker;
  patch_file::make_patch(making, maker);
  const bytes applied = expected_patch(base, {{1, film}});
  write_file(dir / "game.arc", applied);

  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "a dry run" : "a revert");
    patch_file::revert_settings settings{dir / "film.apf", dir / "game.arc", dry_run};
    quiet_revert counting;
    int asked = 0;
    settings.stop_requested = [&] { return counting.run_begun ? 0 : (++asked, 0); };
    patch_file::revert_patch(settings, counting);
    // At least one question for each MiB of the movie.
    EXPECT_GE(asked, 9);
    write_file(dir / "game.arc", applied);

    int count = 0;
    settings.stop_requested = [&] { return ++count == asked - 1 ? 15 : 0; };
    quiet_revert stopped;
    try {
      patch_file::revert_patch(settings, stopped);
      ADD_FAILURE() << "the revert went on";
    } catch (const failure& error) {
      EXPECT_EQ(error.stop_signal(), 15);
    }
    EXPECT_FALSE(stopped.run_begun);
    EXPECT_TRUE(read_file(dir / "game.arc") == applied);
  }
}

}  // namespace
}  // namespace arcpatch
