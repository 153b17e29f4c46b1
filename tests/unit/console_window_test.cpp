/*
 * Checks how a console window is kept open until its text can be read. A table test hands facts
 * about the program's start to what_to_do_before_exit and compares the decision; the other tests
 * hand a decision to keep_console_readable and look at what it printed and how much input it took.
 * For those, console_files puts real files in place of the console's streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/console_window.hpp"
#include "support/temp_dir.hpp"

namespace arcpatch {
namespace {

TEST(ConsoleWindow, WaitsOnlyInAWindowOfItsOwnWhereEnterCanBePressed) {
  struct decision_case {
    const char* what;
    console_start start;
    before_exit expected;
  };
  // The flags stand, in order, for a console of its own, input from a keyboard, arguments given
  // and JSON asked for; rows with three flags leave the last at its default. Waiting needs the
  // first two and no JSON: {true, false, false} leaves, since nobody could press Enter.
  const decision_case cases[] = {
      {"started from Explorer with an archive", {true, true, true}, before_exit::wait},
      {"double-clicked", {true, true, false}, before_exit::explain_and_wait},
      {"from a command prompt", {false, true, true}, before_exit::leave},
      {"from a command prompt, without arguments", {false, true, false}, before_exit::leave},
      {"a console of its own, input from a file", {true, false, true}, before_exit::leave},
      {"a console of its own, input from a pipe, no arguments",
       {true, false, false},
       before_exit::leave},
      {"a script with its input redirected", {false, false, true}, before_exit::leave},
      {"a script, no arguments, input redirected", {false, false, false}, before_exit::leave},
      {"a program's own console, asking for JSON", {true, true, true, true}, before_exit::leave},
      {"from a command prompt, asking for JSON", {false, true, true, true}, before_exit::leave},
      {"a program's own console, JSON, input from a pipe",
       {true, false, true, true},
       before_exit::leave},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(what_to_do_before_exit(c.start), c.expected) << c.what;
  }
}

// Standard input and standard error stand-ins, in files.
class console_files {
 public:
  explicit console_files(const std::string& typed)
      : in_(std::fopen((dir_ / "in").string().c_str(), "w+b")),
        out_(std::fopen((dir_ / "out").string().c_str(), "w+b")) {
    std::fputs(typed.c_str(), in_);
    // A stream open for both writing and reading must be repositioned between the two; this also
    // puts the first read at the start of the typed text.
    std::rewind(in_);
  }
  ~console_files() {
    std::fclose(in_);
    std::fclose(out_);
  }
  console_files(const console_files&) = delete;
  console_files& operator=(const console_files&) = delete;

  std::FILE* in() { return in_; }
  std::FILE* out() { return out_; }
  std::string written() {
    std::rewind(out_);
    std::string text;
    for (int c = std::fgetc(out_); c != EOF; c = std::fgetc(out_)) text += static_cast<char>(c);
    return text;
  }
  // Unlike written(), this does not rewind: it goes on from where the code under test stopped, so
  // it returns just what that code did not take.
  std::string left_unread() {
    std::string text;
    for (int c = std::fgetc(in_); c != EOF; c = std::fgetc(in_)) text += static_cast<char>(c);
    return text;
  }

 private:
  // Declared before the streams because their initialisers build paths from it. It is also
  // destroyed after the destructor's body has closed both files.
  arcpatch::testing::temp_dir dir_;
  std::FILE* in_;
  std::FILE* out_;
};

const std::string prompt = "\nPress Enter to close this window.";

TEST(ConsoleWindow, LeavingPrintsNothingAndReadsNothing) {
  console_files console("\n");
  keep_console_readable(before_exit::leave, console.in(), console.out());
  EXPECT_EQ(console.written(), "");
  EXPECT_EQ(console.left_unread(), "\n");
}

TEST(ConsoleWindow, WaitingAsksForEnterAndTakesOneLine) {
  console_files console("ok\nnext line\n");
  keep_console_readable(before_exit::wait, console.in(), console.out());
  EXPECT_EQ(console.written(), prompt);
  EXPECT_EQ(console.left_unread(), "next line\n");
}

TEST(ConsoleWindow, WaitingEndsWhenTheInputEnds) {
  console_files console("");
  keep_console_readable(before_exit::wait, console.in(), console.out());
  EXPECT_EQ(console.written(), prompt);
}

TEST(ConsoleWindow, ExplainingSaysInTwoLinesHowToRunItThenWaits) {
  console_files console("\n");
  keep_console_readable(before_exit::explain_and_wait, console.in(), console.out());
  std::string written = console.written();
  // Fatal, because the subtraction below is unsigned and would wrap around for a text shorter than
  // the prompt.
  ASSERT_GE(written.size(), prompt.size());
  std::string explanation = written.substr(0, written.size() - prompt.size());
  EXPECT_EQ(written.substr(explanation.size()), prompt);
  EXPECT_NE(explanation.find("open a command prompt in the folder of the replacement files"),
            std::string::npos)
      << explanation;
  EXPECT_NE(explanation.find("arcpatch path\\to\\game.arc"), std::string::npos) << explanation;
  EXPECT_EQ(std::count(explanation.begin(), explanation.end(), '\n'), 2) << explanation;
  EXPECT_EQ(explanation.back(), '\n');
  // Windows' older consoles are 80 columns wide: a longer line would wrap.
  for (std::size_t start = 0, end; (end = explanation.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LT(end - start, 80u) << explanation.substr(start, end - start);
  }
  EXPECT_EQ(console.left_unread(), "");
}

}  // namespace
}  // namespace arcpatch
