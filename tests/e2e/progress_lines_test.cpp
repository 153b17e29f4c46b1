/*
 * Runs arcpatch with --progress=json in its various modes and checks what arrives on standard
 * error. Each test passes that text to check_lines, which sorts the lines into progress objects
 * and messages, checks each object's form, and checks that the first phase is starting and the
 * last is done. The tests then look at what depends on the mode: the totals reached, the bytes
 * counted, and where the message of a failure stands. The last two cover a usage error, which
 * gives no progress at all, and a terminal, where the same lines must appear instead of the line
 * that redraws itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_model.hpp"
#include "support/run_tool.hpp"

// --progress=json: what a program that runs arcpatch reads on its standard error. Every line is
// a progress object or one of the messages a person reads; the first says the mode is starting
// and the last that it is done, whatever the outcome.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The order counts as well as the names: ordered_json keeps keys as they were written, where the
// plain json type would sort them. A missing, extra or moved key fails the line.
const std::vector<std::string> contract_keys = {
    "progress", "mode", "phase", "done", "total", "bytes_done", "bytes_total", "rate", "eta"};

// Every phase name that a line may carry, whatever its mode. A new phase in the tool has to be
// added here.
const std::set<std::string> phases = {"starting",         "recovering", "checking", "placing",
                                      "writing_in_place", "extracting", "making",   "undoing",
                                      "finishing",        "done"};

// getline drops the line ends, so a text that ends in a newline gives no empty line at the end,
// and one without it gives the same result. An empty line in the middle is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Checks every line of `err` and gives the progress objects in order, and the messages.
struct read_lines {
  std::vector<json> progress;
  std::vector<std::string> messages;
  std::vector<bool> is_message;  // line by line
};

// Reports problems without stopping, since gtest's ASSERT macros cannot be used in a function that
// returns a value. Callers must therefore be ready for an empty list of progress objects.
read_lines check_lines(const std::string& err, const std::string& mode) {
  read_lines read;
  // Checked on the raw text, because splitting it into lines hides whether the last one was ended.
  EXPECT_TRUE(err.empty() || err.back() == '\n') << "the last line is not ended";
  for (const std::string& line : lines_of(err)) {
    // Messages are known by this prefix alone; any other line has to be a JSON object.
    if (line.starts_with("arcpatch: ")) {
      read.messages.push_back(line);
      read.is_message.push_back(true);
      continue;
    }
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // is no object and so is reported below with the line itself.
    json object = json::parse(line, nullptr, false);
    if (!object.is_object()) {
      ADD_FAILURE() << "neither a progress object nor a message: " << line;
      continue;
    }
    // Lines that are neither kind are left out of is_message, so its positions count accepted
    // lines only.
    read.is_message.push_back(false);
    EXPECT_EQ(keys_of(object), contract_keys) << line;
    EXPECT_EQ(object["progress"], 1) << line;
    EXPECT_EQ(object["mode"], mode) << line;
    EXPECT_TRUE(phases.contains(object["phase"].get<std::string>())) << line;
    EXPECT_TRUE(object["done"].is_number_integer()) << line;
    // A total that is not known is null, but its key must still be there.
    EXPECT_TRUE(object["total"].is_null() || object["total"].is_number_integer()) << line;
    EXPECT_TRUE(object["bytes_done"].is_number_integer()) << line;
    EXPECT_TRUE(object["bytes_total"].is_null() || object["bytes_total"].is_number_integer())
        << line;
    EXPECT_TRUE(object["rate"].is_number()) << line;
    EXPECT_TRUE(object["eta"].is_null() || object["eta"].is_number()) << line;
    read.progress.push_back(object);
  }
  // Leaves here because front() and back() below need at least one element.
  if (read.progress.empty()) {
    ADD_FAILURE() << "no progress line";
    return read;
  }
  EXPECT_EQ(read.progress.front()["phase"], "starting");
  // Nothing has been measured at the start, so the rate is zero and there is no estimate of the
  // time left.
  EXPECT_EQ(read.progress.front()["rate"], 0.0);
  EXPECT_TRUE(read.progress.front()["eta"].is_null());
  EXPECT_FALSE(read.is_message.back()) << "a message after the done line";
  EXPECT_EQ(read.progress.back()["phase"], "done");
  int done_lines = 0;
  // Each comparison adds 0 or 1. Exactly one done line is allowed, so a reader may stop at the
  // first.
  for (const json& object : read.progress) done_lines += object["phase"] == "done";
  EXPECT_EQ(done_lines, 1);
  return read;
}

struct mode_case {
  const char* what;
  std::vector<std::string> arguments;
  const char* mode;
  // If false, either total may be null; a total that is given must still be reached.
  bool totals_known;  // both totals, units and bytes
};

// One after the other on one archive: a run, its undo, and the modes that read or change the
// archive as it then is.
TEST(ProgressLines, EveryModeWritesOnlyProgressObjectsAndMessagesAndReachesItsTotals) {
  temp_dir dir;
  write_file(dir / "game.arc", four_small_entries());
  fs::create_directories(dir / "edits");
  // Entry 1 gets no replacement, so the modes also meet an entry they have to leave alone.
  write_file(dir / "edits" / raw_name(0), pattern(3000, 1));
  write_file(dir / "edits" / raw_name(2), movie(60, 2, 10));
  write_file(dir / "edits" / raw_name(3), pattern(20, 3));
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "dry");

  // The order matters. The undo needs the run before it, and puts the archive back so that the
  // patch can be made and applied. The patch file must exist before it is listed, applied or
  // reverted, and the revert needs the apply. Each dry run comes before its real run and must
  // leave the archive ready for it.
  const mode_case cases[] = {
      {"a dry run", {"-n", "-C", "edits", "game.arc"}, "patch", true},
      {"a run", {"-C", "edits", "game.arc"}, "patch", true},
      {"an undo's dry run", {"-n", "--undo", "game.arc"}, "undo", true},
      {"an undo", {"--undo", "game.arc"}, "undo", true},
      {"a listing", {"-t", "game.arc"}, "list", false},
      {"an extraction's dry run", {"-x", "-n", "-C", "dry", "game.arc"}, "extract", true},
      {"an extraction", {"-x", "-C", "out", "game.arc", "0", "2"}, "extract", true},
      {"making a patch", {"--make-patch=p.patch", "-C", "edits", "game.arc"}, "make-patch", false},
      {"a patch's listing", {"-t", "p.patch"}, "list", false},
      {"an apply's dry run", {"-n", "--apply=p.patch", "game.arc"}, "apply", true},
      {"an apply", {"--apply=p.patch", "game.arc"}, "apply", true},
      {"a revert's dry run", {"-n", "--revert=p.patch", "game.arc"}, "revert", true},
      {"a revert", {"--revert=p.patch", "game.arc"}, "revert", true},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "--progress=json");
    tool_result result = run_tool(dir.path(), arguments);
    // Fatal, so that the later cases do not run on an archive in the wrong state.
    ASSERT_EQ(result.exit_status, 0) << "out: " << result.out << "\nerr: " << result.err;
    read_lines read = check_lines(result.err, c.mode);
    // The streamed part is evaluated only when the check fails, that is when there is a first
    // message to show.
    EXPECT_TRUE(read.messages.empty()) << read.messages.front();
    if (read.progress.empty()) continue;
    // The done line, whose counts are the final ones.
    const json& last = read.progress.back();
    if (c.totals_known) {
      ASSERT_TRUE(last["total"].is_number_integer()) << last.dump();
      ASSERT_TRUE(last["bytes_total"].is_number_integer()) << last.dump();
    }
    if (last["total"].is_number_integer()) {
      EXPECT_EQ(last["done"], last["total"]);
    }
    if (last["bytes_total"].is_number_integer()) {
      EXPECT_EQ(last["bytes_done"], last["bytes_total"]);
    }
  }
}

// The replacements hold the bytes that a run reads: each once, and a movie once more for its
// rewrite.
TEST(ProgressLines, ARunCountsTheBytesOfItsReplacements) {
  temp_dir dir;
  write_file(dir / "game.arc", four_small_entries());
  write_file(dir / raw_name(0), pattern(3000, 1));
  write_file(dir / raw_name(2), movie(60, 2, 10));
  tool_result result = run_tool(dir.path(), {"--progress=json", "game.arc"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  read_lines read = check_lines(result.err, "patch");
  ASSERT_FALSE(read.progress.empty());
  // The movie is read twice but counts as one unit, so two replacements give a total of 2 beside
  // 3000 + 60 + 60 = 3120 bytes.
  EXPECT_EQ(read.progress.back()["total"], 2);
  EXPECT_EQ(read.progress.back()["done"], 2);
  EXPECT_EQ(read.progress.back()["bytes_total"], 3000 + 60 + 60);
  EXPECT_EQ(read.progress.back()["bytes_done"], 3000 + 60 + 60);
}

// The messages stay as a person reads them, and the done line comes after the one that says why
// the mode failed.
TEST(ProgressLines, AFailedModeEndsWithItsMessageThenTheDoneLine) {
  temp_dir dir;
  bytes original = four_small_entries();
  write_file(dir / "game.arc", original);
  // A directory with the name of a replacement, for the second case below. It can stay for the
  // others, which fail for reasons of their own.
  fs::create_directories(dir / raw_name(1));
  struct failure_case {
    const char* what;
    std::vector<std::string> arguments;
    const char* mode;
    // An entry number that the archive lacks gives 2, as a usage error does, but it is found only
    // once the archive's count is known. By then the mode has begun, so progress lines are
    // expected here too.
    int exit_status;
    std::string message;
  };
  const failure_case cases[] = {
      {"no archive",
       {"missing.arc"},
       "patch",
       1,
       "arcpatch: missing.arc: cannot open for update: No such file or directory"},
      {"a replacement that is a folder",
       {"game.arc"},
       "patch",
       1,
       "arcpatch: 00001.raw: not a regular file"},
      {"an entry the archive lacks",
       {"-x", "-C", ".", "--force", "game.arc", "9"},
       "extract",
       2,
       "arcpatch: game.arc: there is no entry 9: the archive has 4 entries"},
      {"no run to undo",
       {"--undo", "game.arc"},
       "undo",
       1,
       "arcpatch: game.arc: there is no run to undo: it has no journal"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "--progress=json");
    tool_result result = run_tool(dir.path(), arguments);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    read_lines read = check_lines(result.err, c.mode);
    // Exactly one message, compared whole: a second one would fail the case as well.
    EXPECT_EQ(read.messages, std::vector<std::string>{c.message});
    // Keeps the unsigned size() - 2 below from wrapping.
    ASSERT_GE(read.is_message.size(), 2u);
    // check_lines has already made sure that the last line is the done line, so the one before it
    // must be the message.
    EXPECT_TRUE(read.is_message[read.is_message.size() - 2]) << "the message is not just before "
                                                                "the done line";
    // One archive serves all the cases, so each of them must leave it as it was.
    EXPECT_TRUE(read_file(dir / "game.arc") == original) << "the archive changed";
  }
}

// A usage error comes before any mode, and so before any progress line.
TEST(ProgressLines, NoneForAUsageError) {
  temp_dir dir;
  tool_result result = run_tool(dir.path(), {"--progress=json"});
  EXPECT_EQ(result.exit_status, 2);
  // The whole text is compared, which leaves no room for a progress object before or after the
  // message.
  EXPECT_EQ(result.err, "arcpatch: missing archive operand\nusage: arcpatch [OPTION]... ARCHIVE\n");
}

// On a terminal the lines are what they are in a pipe: never the self-updating line.
TEST(ProgressLines, NeverTheTerminalLine) {
  if (tool_runs_under_wine()) GTEST_SKIP() << "Wine stands between the tool and the terminal";
  temp_dir dir;
  // The number of replacements that makes a plain run on a terminal draw its line, so the absence
  // of that line below is due to the option.
  constexpr std::int32_t count = 1001;
  std::vector<record_spec> records(count, {1, 0, 0});
  write_file(dir / "game.arc", make_archive(records, 4 + 16 * count));
  for (std::int32_t i = 0; i < count; ++i) {
    write_file(dir / raw_name(i), pattern(3, static_cast<unsigned>(i)));
  }
  tool_result result = run_tool_on_terminal(dir.path(), {"--progress=json", "game.arc"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // This sequence erases a line on the terminal, so it would betray the self-updating line.
  EXPECT_EQ(result.err.find("\033[K"), std::string::npos) << result.err;
  // The terminal ends each line with a carriage return and a newline.
  std::string err;
  for (char c : result.err) {
    // With the carriage returns gone, check_lines gets the text that a pipe would have carried.
    if (c != '\r') err += c;
  }
  read_lines read = check_lines(err, "patch");
  ASSERT_FALSE(read.progress.empty());
  // The final count covers all 1001 replacements, however few lines were written on the way.
  EXPECT_EQ(read.progress.back()["done"], count);
}

}  // namespace
}  // namespace arcpatch::testing
