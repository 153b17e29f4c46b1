// Power cuts during a compaction, and during the recovery that carries a killed one forward.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "powercut/power_cut.hpp"
#include "powercut/run_sequence.hpp"
#include "support/archive_model.hpp"
#include "support/compaction_model.hpp"

namespace arcpatch::testing {
namespace {

constexpr std::int32_t KiB = 1024;
constexpr std::int32_t MiB = KiB * KiB;

command arcpatch(std::vector<std::string> arguments) { return {ARCPATCH_BINARY, arguments}; }

const command compact_run = arcpatch({"--compact", "game.arc"});
// Recovers, and puts nothing in: the folders beside a crash state's (../empty) and a recorded
// run's (../edits, with no edits) are empty.
const command empty_run = arcpatch({"-C", "../empty", "game.arc"});
const command recovering_run = arcpatch({"-C", "../edits", "game.arc"});

struct compaction_case {
  std::string name;
  std::string what;
  bytes archive;
};

void PrintTo(const compaction_case& c, std::ostream* out) { *out << c.what; }

bytes laid_out(const std::vector<std::pair<std::int32_t, std::int32_t>>& layout, std::size_t tail,
               unsigned seed) {
  std::vector<record_spec> records = spaced(layout);
  const record_spec& last = records.back();
  return noisy_archive(records, static_cast<std::size_t>(last.offset + last.size) + tail, seed);
}

// Each entry moves further than it is long: chunks never cover their own source, but later ones
// cover the sources of earlier ones, which must be on the disk first.
compaction_case wide_gaps() {
  return {
      "WideGaps", "gaps wider than the entries",
      laid_out({{300 * KiB, 200 * KiB}, {900 * KiB, MiB + 300 * KiB}, {2 * MiB, 5000}}, 7000, 1)};
}

// Gaps of a few bytes before entries of megabytes: every chunk covers its own source, and goes
// through the journal's stage first.
compaction_case narrow_gaps() {
  return {"NarrowGaps", "gaps smaller than the entries that move past them",
          laid_out({{300, 2 * MiB + 100}, {17, MiB / 2}}, 300, 2)};
}

// A duplicate and an overlap, and only the end to cut once a short entry moves.
compaction_case shared_data() {
  std::vector<record_spec> records = {
      {5000, 2000, 1}, {5000, 2000, 2}, {300 * KiB, 9000, 3}, {1000, 9000 + 300 * KiB - 10, 4}};
  return {"SharedData", "records that share and overlap data",
          noisy_archive(records, 9000 + 300 * KiB + 990 + 50 * KiB, 3)};
}

crash_check old_or_compacted(const recording& run, std::size_t finished_as) {
  crash_check check;
  check.target = "game.arc";
  check.follow_up = empty_run;
  check.acceptable = {{"old", run.before.contents("game.arc").value()},
                      {"compacted", run.after.contents("game.arc").value()}};
  check.finished_as = finished_as;
  return check;
}

class Compaction : public ::testing::TestWithParam<compaction_case> {};

// A power cut at any moment of a compaction, and a run after it, leaves the archive as it was or
// compacted; and compacted once the compaction had finished.
TEST_P(Compaction, LeavesTheOldOrTheCompactedArchive) {
  const compaction_case& c = GetParam();
  recording run = record_run({{{"game.arc", c.archive}}, {}}, compact_run);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  ASSERT_EQ(compaction_faults(c.archive, run.after.contents("game.arc").value()), "");
  crash_check check = old_or_compacted(run, 1);
  power_cut_report report = check_power_cuts(run, check);
  std::printf("power cut, a compaction with %s: %s\n", c.what.c_str(),
              report.summary(check).c_str());
  EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
}

INSTANTIATE_TEST_SUITE_P(PowerCut, Compaction,
                         ::testing::Values(wide_gaps(), narrow_gaps(), shared_data()),
                         [](const auto& info) { return info.param.name; });

// A compaction killed at any point: the next run finds the archive as it was (killed before the
// journal said the compaction had begun) or carries the compaction to its end, from what the
// killed run left in the page cache; a power cut during that recovery, or after it, still leaves
// one of the two, and the one the recovery made once it had finished.
TEST(PowerCutAfterAKill, TheRecoveryCarriesACompactionForward) {
  for (const compaction_case& c : {narrow_gaps(), wide_gaps()}) {
    SCOPED_TRACE(c.what);
    recording run = record_run({{{"game.arc", c.archive}}, {}}, compact_run);
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    const bytes compacted = run.after.contents("game.arc").value();
    std::size_t states = 0;
    bool moved_before_kill = false;
    for (std::size_t killed = 0; killed <= run.calls.size(); ++killed) {
      SCOPED_TRACE("killed after call " + std::to_string(killed));
      recording recovery = continue_run(run, killed, recovering_run);
      ASSERT_EQ(recovery.result.exit_status, 0) << recovery.result.err;
      const bytes made = recovery.after.contents("game.arc").value();
      bool came_back_compacted = same_bytes(made, compacted);
      ASSERT_TRUE(came_back_compacted || same_bytes(made, c.archive));
      // Once a byte of the archive has changed, only forward is left.
      if (killed > 0) {
        const fs_call& call = run.calls[killed - 1];
        moved_before_kill = moved_before_kill || (call.kind == call_kind::write &&
                                                  call.file == run.after.names.at("game.arc"));
      }
      if (moved_before_kill) {
        EXPECT_TRUE(came_back_compacted);
      }
      EXPECT_EQ(recovery.result.err,
                came_back_compacted && killed < run.calls.size()
                    ? "arcpatch: game.arc: completed an interrupted compaction\n"
                    : std::string());
      crash_check check = old_or_compacted(run, came_back_compacted ? 1 : 0);
      power_cut_report report = check_power_cuts(recovery, check);
      EXPECT_EQ(report.bad(), 0u) << report.failure_message(check);
      states += report.distinct;
    }
    EXPECT_TRUE(moved_before_kill);
    std::printf(
        "power cut during the recovery of %s after a kill at each of %zu points: %zu "
        "crash states\n",
        c.what.c_str(), run.calls.size() + 1, states);
  }
}

// The folder that a compaction cut off after its first move leaves, as the disk holds it: the
// journal says the compaction has begun, and the archive is neither old nor compacted.
std::map<std::string, bytes> cut_off_halfway(const recording& run) {
  crash_check check = old_or_compacted(run, 1);
  for (const crash_state& state : crash_states_of(run, check)) {
    if (state.kind != cut_kind::everything) continue;
    std::map<std::string, bytes> files = state.build(run).contents();
    const bytes& archive = files.at("game.arc");
    if (!same_bytes(archive, check.acceptable[0].contents) &&
        !same_bytes(archive, check.acceptable[1].contents)) {
      return files;
    }
  }
  throw std::runtime_error("no state of the compaction is cut off halfway");
}

struct hostile_case {
  const char* what;
  std::function<void(std::map<std::string, bytes>&)> change;
  const char* refusal;  // a part of the message; empty: carried forward
};

void flip(bytes& data, std::size_t at) { data.at(at) ^= std::byte{0x5A}; }

// Recovery carries a compaction forward only on the archive its journal was written for, in a
// state the compaction could have left; anything else it refuses, changing neither file.
TEST(CompactionJournal, IsCarriedForwardOnlyOnItsOwnArchive) {
  const compaction_case c = narrow_gaps();
  recording run = record_run({{{"game.arc", c.archive}}, {}}, compact_run);
  ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
  const bytes compacted = run.after.contents("game.arc").value();
  const std::map<std::string, bytes> halfway = cut_off_halfway(run);
  const std::size_t length = c.archive.size();
  const hostile_case cases[] = {
      {"as the compaction left it", [](std::map<std::string, bytes>&) {}, ""},
      {"a byte of its list of chunks damaged",
       [](std::map<std::string, bytes>& f) { flip(f.at("game.arc.arcpatch-journal"), 512 + 9); },
       "its list of chunks does not match the header's checksum"},
      {"a byte of data not yet moved changed",
       [&](std::map<std::string, bytes>& f) { flip(f.at("game.arc"), length - 400); },
       "is neither at its destination nor at its source, nor in the journal's stage"},
      {"a record's opaque word changed",
       [](std::map<std::string, bytes>& f) { flip(f.at("game.arc"), 4 + 4 * 2 + 8); },
       "the entry table is neither the one the interrupted compaction started from"},
      {"a byte appended to the archive",
       [](std::map<std::string, bytes>& f) { f.at("game.arc").push_back(std::byte{1}); },
       "it has changed since"},
  };
  for (const hostile_case& h : cases) {
    SCOPED_TRACE(h.what);
    std::map<std::string, bytes> files = halfway;
    h.change(files);
    temp_dir dir;
    for (const auto& [name, data] : files) write_file(dir / name, data);
    temp_dir capture;
    process_result result =
        run_process(arcpatch({"--compact", "game.arc"}), dir.path(), {}, capture.path());
    if (*h.refusal == 0) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.err, "arcpatch: game.arc: completed an interrupted compaction\n");
      EXPECT_TRUE(read_file(dir / "game.arc") == compacted);
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(h.refusal), std::string::npos) << result.err;
    for (const auto& [name, data] : files) EXPECT_TRUE(read_file(dir / name) == data) << name;
  }
}

}  // namespace
}  // namespace arcpatch::testing
