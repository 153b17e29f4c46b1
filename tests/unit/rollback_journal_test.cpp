#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/byte_order.hpp"
#include "archive/journal_path.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "journal/journal_blocks.hpp"
#include "journal/rollback_journal.hpp"
#include "journal/undo_run.hpp"
#include "platform/file.hpp"
#include "support/archive_model.hpp"

namespace arcpatch {
namespace {

using namespace arcpatch::testing;
namespace fs = std::filesystem;
using platform::companion_access;

constexpr std::int64_t ORIGINAL_LENGTH = 4096;
constexpr std::int64_t NEW_LENGTH = 5120;

// A run as the patcher makes it, step by step: an append, then two ranges overwritten in place.
// `steps` says how many of its steps are taken before it stops, as a power cut or a kill would
// stop it; every step that is taken reaches the disk.
struct journal_run {
  temp_dir dir;
  fs::path archive = dir / "game.arc";
  fs::path journal = dir / "game.arc.arcpatch-journal";
  bytes original = four_small_entries(ORIGINAL_LENGTH);
  bytes appended = pattern(NEW_LENGTH - ORIGINAL_LENGTH, 2);
  std::vector<std::pair<std::int64_t, bytes>> writes = {{100, pattern(50, 3)},
                                                        {2000, pattern(700, 4)}};
  bytes buffer = bytes(4096);

  journal_run() { write_file(archive, original); }

  bytes expected_new() const {
    bytes result = original;
    for (const auto& [offset, data] : writes)
      std::copy(data.begin(), data.end(), result.begin() + offset);
    result.insert(result.end(), appended.begin(), appended.end());
    return result;
  }

  platform::file open_archive() const {
    return platform::file::open(archive, platform::open_mode::update);
  }
  rollback_journal open_journal(const platform::file& file,
                                companion_access access = companion_access::update) const {
    auto opened = rollback_journal::open(journal_path_for(archive), file.info(), access);
    if (!opened) throw std::runtime_error("no journal");
    return std::move(*opened);
  }

  static constexpr int ALL_STEPS = 6;
  void run(int steps) {
    platform::file file = open_archive();
    rollback_journal j = open_journal(file, companion_access::create);
    if (steps-- <= 0) return;
    j.begin(identity(file), ORIGINAL_LENGTH);
    if (steps-- <= 0) return;
    file.write_at(ORIGINAL_LENGTH, {appended});
    file.sync_data();
    if (steps-- <= 0) return;
    std::vector<byte_range> spans;
    for (const auto& [offset, data] : writes)
      spans.push_back({offset, static_cast<std::int64_t>(data.size())});
    std::vector<std::int64_t> ends = range_ends(spans);
    std::vector<planned_range> planned;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      std::vector<std::uint64_t> digests =
          block_digests_of(spans[i], inner_cuts(ends, spans[i]), writes[i].second);
      planned.push_back({spans[i].offset, spans[i].length, [digests](const block_sink& take) {
                           for (std::uint64_t digest : digests) take(digest);
                         }});
    }
    j.seal(file, planned, NEW_LENGTH, digest_of(appended, j.nonce()), buffer);
    for (const auto& [offset, data] : writes) {
      if (steps-- <= 0) return;
      file.write_at(offset, {data});
    }
    file.sync_data();
    if (steps-- <= 0) return;
    j.mark_finished(file.info().identity);
  }

  static archive_identity identity(platform::file& file) {
    return identify_archive(file, file.info().size);
  }
  recovery_outcome recover() {
    platform::file file = open_archive();
    return open_journal(file).recover(file, identity(file), buffer);
  }
};

TEST(RollbackJournal, ARunStoppedAtAnyStepComesBackExactlyOldOrNew) {
  const recovery_outcome outcomes[] = {recovery_outcome::nothing,   recovery_outcome::undid_run,
                                       recovery_outcome::undid_run, recovery_outcome::undid_run,
                                       recovery_outcome::undid_run, recovery_outcome::completed_run,
                                       recovery_outcome::nothing};
  for (int steps = 0; steps <= journal_run::ALL_STEPS; ++steps) {
    SCOPED_TRACE("stopped after " + std::to_string(steps) + " steps");
    journal_run r;
    r.run(steps);
    bool complete = steps >= journal_run::ALL_STEPS - 1;
    EXPECT_EQ(r.recover(), outcomes[steps]);
    EXPECT_TRUE(read_file(r.archive) == (complete ? r.expected_new() : r.original));
    // Played back once, the journal has nothing more to do.
    EXPECT_EQ(r.recover(), recovery_outcome::nothing);
  }
}

TEST(RollbackJournal, UndoesTheLastRunOnceWhileTheArchiveIsAsItLeftIt) {
  journal_run r;
  r.run(journal_run::ALL_STEPS);
  {
    platform::file file = r.open_archive();
    rollback_journal j = r.open_journal(file);
    undo_plan plan = j.plan_undo(file, journal_run::identity(file), r.buffer);
    EXPECT_EQ(plan.length, NEW_LENGTH);
    EXPECT_EQ(plan.original_length, ORIGINAL_LENGTH);
    EXPECT_EQ(plan.ranges.size(), 2u);
    j.undo(file, plan, r.buffer);
  }
  EXPECT_TRUE(read_file(r.archive) == r.original);
  platform::file file = r.open_archive();
  rollback_journal j = r.open_journal(file);
  try {
    j.plan_undo(file, journal_run::identity(file), r.buffer);
    ADD_FAILURE() << "undid twice";
  } catch (const failure& error) {
    EXPECT_EQ(error.what(), std::string("there is no run to undo"));
  }
}

class quiet_undo : public undo_observer {
 public:
  void archive_opened(const archive_files&) override {}
  void recovered(recovery_outcome) override {}
  void undo_planned(const undo_plan&) override {}
};

// An undo asks whether to stop at each point up to its first write, and never after: asked to
// stop at any of them, it leaves the archive and the journal as they were, and the run can still
// be undone.
TEST(UndoLastRun, StopsWhenAskedBeforeItWritesAndIsNeverAskedOnceItHas) {
  quiet_undo observer;
  int asked = 0;
  {
    journal_run r;
    r.run(journal_run::ALL_STEPS);
    const bytes journal = read_file(r.journal);
    undo_settings settings{r.archive};
    settings.stop_requested = [&] {
      EXPECT_TRUE(read_file(r.archive) == r.expected_new()) << "asked once the undo had written";
      EXPECT_TRUE(read_file(r.journal) == journal) << "asked once the undo had marked its journal";
      return ++asked, 0;
    };
    undo_last_run(settings, observer);
    EXPECT_TRUE(read_file(r.archive) == r.original);
  }
  ASSERT_GT(asked, 0);

  for (int stop_at = 1; stop_at <= asked; ++stop_at) {
    SCOPED_TRACE("stopped at request " + std::to_string(stop_at));
    journal_run r;
    r.run(journal_run::ALL_STEPS);
    const bytes journal = read_file(r.journal);
    int count = 0;
    undo_settings settings{r.archive};
    settings.stop_requested = [&] { return ++count == stop_at ? 2 : 0; };
    try {
      undo_last_run(settings, observer);
      ADD_FAILURE() << "the undo went on";
    } catch (const failure& error) {
      EXPECT_EQ(error.stop_signal(), 2);
      EXPECT_EQ(error.what(), std::string("interrupted; nothing was changed"));
    }
    EXPECT_TRUE(read_file(r.archive) == r.expected_new());
    EXPECT_TRUE(read_file(r.journal) == journal);
    undo_last_run(undo_settings{r.archive}, observer);
    EXPECT_TRUE(read_file(r.archive) == r.original) << "the run could not be undone after all";
  }
}

// The recovery that an undo makes first, and the undo's plan, read the journal and the archive
// piece by piece, and are asked at each piece whether to stop: asked to, they leave the archive
// and the journal as they were, and the undo after them does what it would have done.
TEST(UndoLastRun, StopsWhenAskedWhileItsRecoveryAndItsPlanRead) {
  quiet_undo observer;
  struct read_case {
    const char* what;
    int steps;             // of the run that the undo finds
    std::size_t at_least;  // asks while nothing is written: several for each range
  };
  const read_case cases[] = {
      {"a recovery of a run cut off while it wrote in place", 4, 6},
      {"the plan of an undo of a completed run", journal_run::ALL_STEPS, 5},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t asked = 0;
    {
      journal_run r;
      r.run(c.steps);
      const bytes archive = read_file(r.archive);
      const bytes journal = read_file(r.journal);
      undo_settings settings{r.archive};
      settings.stop_requested = [&] {
        if (read_file(r.archive) == archive && read_file(r.journal) == journal) ++asked;
        return 0;
      };
      try {
        undo_last_run(settings, observer);
      } catch (const failure& error) {
        EXPECT_EQ(error.what(), std::string("there is no run to undo"));  // after the recovery
      }
    }
    EXPECT_GE(asked, c.at_least);
    for (std::size_t stop_at = 1; stop_at <= asked; ++stop_at) {
      SCOPED_TRACE("stopped at request " + std::to_string(stop_at));
      journal_run r;
      r.run(c.steps);
      const bytes archive = read_file(r.archive);
      const bytes journal = read_file(r.journal);
      std::size_t count = 0;
      undo_settings settings{r.archive};
      settings.stop_requested = [&] { return ++count == stop_at ? 15 : 0; };
      try {
        undo_last_run(settings, observer);
        ADD_FAILURE() << "the undo went on";
      } catch (const failure& error) {
        EXPECT_EQ(error.stop_signal(), 15);
        EXPECT_EQ(error.what(), std::string("interrupted; nothing was changed"));
      }
      EXPECT_TRUE(read_file(r.archive) == archive);
      EXPECT_TRUE(read_file(r.journal) == journal);
      if (c.steps == journal_run::ALL_STEPS) {
        undo_last_run(undo_settings{r.archive}, observer);
      } else {
        EXPECT_EQ(r.recover(), recovery_outcome::undid_run);
      }
      EXPECT_TRUE(read_file(r.archive) == r.original);
    }
  }
}

// A stop that comes while the recovery writes waits for it; the mode then ends at once, and says
// that nothing was changed after the recovery, which changed the archive back.
TEST(UndoLastRun, StoppedOnceItsRecoveryWroteSaysNothingWasChangedAfterIt) {
  quiet_undo observer;
  journal_run r;
  r.run(4);
  const bytes archive = read_file(r.archive);
  undo_settings settings{r.archive};
  settings.stop_requested = [&] { return read_file(r.archive) == archive ? 0 : 2; };
  try {
    undo_last_run(settings, observer);
    ADD_FAILURE() << "the undo went on";
  } catch (const failure& error) {
    EXPECT_EQ(error.stop_signal(), 2);
    EXPECT_EQ(error.what(), std::string("interrupted; nothing was changed after the recovery"));
  }
  EXPECT_TRUE(read_file(r.archive) == r.original);
}

TEST(RollbackJournal, RefusesToUndoWhenTheArchiveChangedSince) {
  struct change_case {
    const char* what;
    std::function<void(bytes&)> change;
    std::string message;
  };
  const change_case cases[] = {
      {"appended to", [](bytes& b) { b.push_back(std::byte{1}); },
       "cannot undo the last run: the archive has changed since (that run left it 5120 bytes "
       "long, it has 5121 now)"},
      {"a byte the run wrote changed", [](bytes& b) { b[2100] ^= std::byte{1}; },
       "cannot undo the last run: the bytes it wrote in place have changed since"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal_run r;
    r.run(journal_run::ALL_STEPS);
    bytes changed = read_file(r.archive);
    c.change(changed);
    write_file(r.archive, changed);
    platform::file file = r.open_archive();
    rollback_journal j = r.open_journal(file);
    try {
      j.plan_undo(file, journal_run::identity(file), r.buffer);
      ADD_FAILURE() << "undone";
    } catch (const failure& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_TRUE(read_file(r.archive) == changed);
  }
}

// The journal's fields, where they lie: the header sector, then the records of the two ranges,
// the digests of their blocks (one for the 50 bytes at 100; three for the 700 at 2000, cut at
// 2048 and 2560), then their old bytes.
struct field {
  const char* name;
  std::size_t at;
  std::size_t length;
};
const field JOURNAL_FIELDS[] = {
    {"magic", 0, 8},
    {"version", 8, 4},
    {"state", 12, 4},
    {"nonce", 16, 8},
    {"archive fingerprint", 24, 8},
    {"original length", 32, 8},
    {"new length", 40, 8},
    {"range count", 48, 4},
    {"section length", 56, 8},
    {"section checksum", 64, 8},
    {"new digest", 72, 8},
    {"table digest", 80, 8},
    {"header checksum", 504, 8},
    {"first record", 512, 40},
    {"second record", 552, 40},
    {"first range's block digests", 592, 8},
    {"second range's block digests", 600, 24},
    {"first old bytes", 624, 50},
    {"second old bytes", 674, 700},
};

// Recovery of an interrupted run whose journal has been tampered with: it must refuse, naming
// the journal, and leave both files as they are.
void expect_refused(journal_run& r, const std::string& problem) {
  bytes archive_before = read_file(r.archive);
  bytes journal_before = read_file(r.journal);
  try {
    r.recover();
    ADD_FAILURE() << "played back";
  } catch (const failure& error) {
    EXPECT_EQ(fs::path(error.file()).filename(), "game.arc.arcpatch-journal");
    EXPECT_NE(std::string(error.what()).find(problem), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("it was not played back"), std::string::npos);
  }
  EXPECT_TRUE(read_file(r.archive) == archive_before);
  EXPECT_TRUE(read_file(r.journal) == journal_before);
}

// A run cut off while it wrote leaves each block of its ranges whole, old or new: the sectors
// that reached the disk. Recovery takes any such mix back; a block that holds part of each, or
// bytes of neither, is no state the run could have left, and the journal is refused.
TEST(RollbackJournal, PlaysBackOnlyRangesWhoseEveryBlockHoldsItsOldOrItsNewBytes) {
  struct mix_case {
    const char* what;
    // Where the new bytes of the second range (700 at 2000, cut at 2048 and 2560) lie.
    std::vector<std::pair<std::int64_t, std::int64_t>> written;
    std::int64_t refused_at;  // the block that holds neither, or 0
  };
  const mix_case cases[] = {
      {"its first block only", {{2000, 2048}}, 0},
      {"its middle sector only", {{2048, 2560}}, 0},
      {"its first and last blocks", {{2000, 2048}, {2560, 2700}}, 0},
      {"half of its first block", {{2000, 2024}}, 2000},
      {"half of its middle sector", {{2300, 2560}}, 2048},
  };
  for (const mix_case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_run r;
    r.run(4);  // sealed, the first range written
    bytes archive = read_file(r.archive);
    const bytes& data = r.writes[1].second;
    for (const auto& [from, to] : c.written) {
      std::copy(data.begin() + (from - 2000), data.begin() + (to - 2000), archive.begin() + from);
    }
    write_file(r.archive, archive);
    if (c.refused_at != 0) {
      expect_refused(r, "range 1 (700 bytes at offset 2000) holds at offset " +
                            std::to_string(c.refused_at) +
                            " neither what it held before the interrupted run nor what that run "
                            "wrote there");
      continue;
    }
    EXPECT_EQ(r.recover(), recovery_outcome::undid_run);
    EXPECT_TRUE(read_file(r.archive) == r.original);
  }
}

TEST(RollbackJournal, NeverPlaysBackADamagedJournal) {
  for (const field& f : JOURNAL_FIELDS) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (cut ? ": cut short inside it" : ": one bit flipped"));
      journal_run r;
      r.run(3);  // sealed, the first range rewritten: recovery needs every old byte
      bytes journal = read_file(r.journal);
      ASSERT_EQ(journal.size(), 1374u);
      if (cut) {
        journal.resize(f.at + f.length / 2);
      } else {
        journal[f.at + f.length - 1] ^= std::byte{0x10};
      }
      write_file(r.journal, journal);
      bool header = f.at < 512;
      std::string problem = f.at == 0        ? "not an arcpatch journal"
                            : header         ? "header is damaged"
                            : cut            ? "cut short"
                            : f.length == 40 ? "is damaged"
                            : f.at < 624     ? "block digests of range"
                                             : "old bytes of range";
      if (cut && header && f.at > 0) problem = "header is damaged";
      expect_refused(r, problem);
    }
  }
}

// A header whose checksum is right and whose version is another: computed here from the bytes,
// as another arcpatch would write them.
void set_version(journal_run& r, std::uint32_t version) {
  bytes journal = read_file(r.journal);
  store_le32(&journal[8], version);
  std::uint64_t sum = digest_of(std::span(journal).first(504), 0x6172637061746368);
  for (int i = 0; i < 8; ++i) journal[504 + i] = static_cast<std::byte>(sum >> (8 * i));
  write_file(r.journal, journal);
}

TEST(RollbackJournal, RefusesAJournalOfAnUnknownVersion) {
  journal_run r;
  r.run(3);
  set_version(r, 3);
  expect_refused(r, "format version 3, which this arcpatch does not know (it writes version 2)");
}

// An earlier arcpatch's journal, left by a run cut off: its appends are cut off as they always
// were, but its ranges have no block digests, so nothing proves what they hold now: it is
// refused, and no completed run of it is undone.
TEST(RollbackJournal, CutsOffTheAppendsOfAnEarlierVersionsJournalAndRefusesItsRanges) {
  {
    SCOPED_TRACE("cut off while appending");
    journal_run r;
    r.run(2);
    set_version(r, 1);
    EXPECT_EQ(r.recover(), recovery_outcome::undid_run);
    EXPECT_TRUE(read_file(r.archive) == r.original);
  }
  {
    SCOPED_TRACE("cut off while writing in place");
    journal_run r;
    r.run(4);
    set_version(r, 1);
    expect_refused(r, "journal format version 1, which keeps no digest of each block");
  }
  journal_run r;
  r.run(journal_run::ALL_STEPS);
  set_version(r, 1);
  platform::file file = r.open_archive();
  try {
    r.open_journal(file).plan_undo(file, journal_run::identity(file), r.buffer);
    ADD_FAILURE() << "undone";
  } catch (const failure& error) {
    EXPECT_NE(std::string(error.what()).find("journal format version 1"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(read_file(r.archive) == r.expected_new());
}

TEST(RollbackJournal, RefusesAJournalOfAnotherArchiveOrAnotherState) {
  {
    SCOPED_TRACE("another archive's journal");
    journal_run other;
    other.original = make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}}, ORIGINAL_LENGTH);
    write_file(other.archive, other.original);
    other.run(3);
    journal_run r;
    write_file(r.journal, read_file(other.journal));
    expect_refused(r, "belongs to another archive");
  }
  // The archive changed after the run was cut off. Cut off while appending, its table must be the
  // one the run started from; once the ranges may have changed, the table with their old bytes
  // laid over it must be: anything else is another archive, or another state of it. Nor may it
  // have grown shorter than it was before the run.
  struct changed_archive {
    const char* what;
    int steps;  // that the run took before it was cut off
    std::function<void(bytes&)> change;
    std::string problem;
  };
  const changed_archive changes[] = {
      {"the table changed since a run was cut off while appending", 2,
       [](bytes& archive) { archive[20] ^= std::byte{1}; },
       "entry table is not the one the interrupted run started from"},
      {"a sibling archive with the same count and skip block", 3,
       [](bytes& archive) { archive[4 + 16 + 12 * 3 + 8] ^= std::byte{0x40}; },
       "it was written for another state of the archive"},
      {"a later run's record outside the ranges, while writing in place", 4,
       [](bytes& archive) { store_le32(&archive[4 + 16 + 12], 4000); },
       "it was written for another state of the archive"},
      {"the archive was cut shorter since", 3,
       [](bytes& archive) { archive.resize(ORIGINAL_LENGTH - 1); },
       "shorter than the 4096 it had before the interrupted run"},
  };
  for (const changed_archive& c : changes) {
    SCOPED_TRACE(c.what);
    journal_run r;
    r.run(c.steps);
    bytes archive = read_file(r.archive);
    c.change(archive);
    write_file(r.archive, archive);
    expect_refused(r, c.problem);
  }
  {
    SCOPED_TRACE("an older run's journal, after a later run appended more");
    journal_run r;
    r.run(3);
    bytes older = read_file(r.journal);
    EXPECT_EQ(r.recover(), recovery_outcome::undid_run);
    r.appended = pattern(2000, 9);
    r.run(journal_run::ALL_STEPS);
    write_file(r.journal, older);
    expect_refused(r, "longer than the 5120 the interrupted run would have left");
  }
}

// Windows makes symbolic links only with a privilege, and Wine not at all: there the cases that
// need one are skipped, the others still run.
bool symlink_made(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return !error;
}

TEST(RollbackJournal, RefusesAnythingButItsOwnFileInTheJournalsPlace) {
  struct planted_case {
    const char* what;
    std::function<bool(const journal_run&)> plant;  // false: it cannot be planted here
    std::string message;
  };
  const planted_case cases[] = {
      {"a hard link",
       [](const journal_run& r) { return fs::create_hard_link(r.dir / "victim", r.journal), true; },
       "has 2 names"},
      {"a directory", [](const journal_run& r) { return fs::create_directory(r.journal); },
       "Is a directory"},
      {"a symbolic link",
       [](const journal_run& r) { return symlink_made(r.dir / "victim", r.journal); },
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal_run r;
    write_file(r.dir / "victim", pattern(10, 5));
    if (!c.plant(r)) GTEST_SKIP() << "no symbolic link can be made here";
    platform::file file = r.open_archive();
    try {
      rollback_journal::open(journal_path_for(r.archive), file.info(), companion_access::create);
      ADD_FAILURE() << "opened";
    } catch (const failure& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_TRUE(read_file(r.dir / "victim") == pattern(10, 5));
    EXPECT_TRUE(read_file(r.archive) == r.original);
  }
}

TEST(RollbackJournal, IsFoundBesideTheArchivesRealPath) {
  journal_run r;
  fs::create_directory(r.dir / "links");
  if (!symlink_made(r.archive, r.dir / "links" / "other.arc")) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  platform::file file =
      platform::file::open(r.dir / "links" / "other.arc", platform::open_mode::update);
  auto j = rollback_journal::open(journal_path_for(r.dir / "links" / "other.arc"), file.info(),
                                  companion_access::create);
  ASSERT_TRUE(j);
  EXPECT_TRUE(fs::exists(r.journal));
  EXPECT_FALSE(fs::exists(r.dir / "links" / "other.arc.arcpatch-journal"));
}

}  // namespace
}  // namespace arcpatch
