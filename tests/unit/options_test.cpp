#include "app/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The command line as parse_options reads it, in one process: each case runs after the one
// before it, so a call that forgot where an earlier one stopped would misread the next.
namespace arcpatch {
namespace {

struct command_case {
  const char* what;
  std::vector<std::string> words;  // after the program name
  std::string error;               // empty: the words are valid and give `chosen`
  options chosen;
};

TEST(ParseOptions, ReadsEachCommandLineAfresh) {
  const command_case cases[] = {
      {"an unknown option after a long one, with more letters behind it",
       {"--verbose", "-qn", "a.arc"},
       "unknown option '-q'"},
      {"the next call after a word left half read",
       {"-v", "a.arc"},
       "",
       {.archive = "a.arc", .verbose = true}},
      {"short options together",
       {"-nv", "a.arc"},
       "",
       {.archive = "a.arc", .dry_run = true, .verbose = true}},
      {"long options after the archive",
       {"a.arc", "--dry-run", "--verbose"},
       "",
       {.archive = "a.arc", .dry_run = true, .verbose = true}},
      {"abbreviated long options",
       {"--dry", "--verb", "a.arc"},
       "",
       {.archive = "a.arc", .dry_run = true, .verbose = true}},
      {"an abbreviation with a value it cannot take",
       {"--dry=1", "a.arc"},
       "option '--dry-run' takes no argument"},
      {"a full name with a value it cannot take",
       {"--no-progress=yes", "a.arc"},
       "option '--no-progress' takes no argument"},
      {"an abbreviation shared by two options",
       {"--ver", "a.arc"},
       "option '--ver' is ambiguous: '--verbose' or '--version'"},
      {"the shortest shared abbreviation",
       {"--d", "a.arc"},
       "option '--d' is ambiguous: '--directory' or '--dry-run'"},
      {"an unknown long option with a value", {"--bogus=1", "a.arc"}, "unknown option '--bogus'"},
      {"a long option without a name", {"--=1", "a.arc"}, "unknown option '--'"},
      {"an unknown short option last in its word", {"-nq", "a.arc"}, "unknown option '-q'"},
      {"the directory in the next word",
       {"-C", "edits", "a.arc"},
       "",
       {.archive = "a.arc", .directory = "edits"}},
      {"the directory in the same word",
       {"-Cedits", "a.arc"},
       "",
       {.archive = "a.arc", .directory = "edits"}},
      {"the directory after =",
       {"a.arc", "--directory=edits"},
       "",
       {.archive = "a.arc", .directory = "edits"}},
      {"an abbreviated directory option",
       {"--dir", "edits", "a.arc"},
       "",
       {.archive = "a.arc", .directory = "edits"}},
      {"an empty directory after =",
       {"--directory=", "a.arc"},
       "option '--directory' needs a directory, not an empty name"},
      {"an empty directory after an abbreviation",
       {"--direc=", "a.arc"},
       "option '--directory' needs a directory, not an empty name"},
      {"an empty directory in the next word",
       {"-C", "", "a.arc"},
       "option '-C' needs a directory, not an empty name"},
      {"an empty directory after other short options",
       {"-nC", "", "a.arc"},
       "option '-C' needs a directory, not an empty name"},
      {"a missing directory", {"a.arc", "-C"}, "option '-C' needs an argument"},
      {"a missing directory after other short options",
       {"a.arc", "-vC"},
       "option '-C' needs an argument"},
      {"a missing long directory",
       {"a.arc", "--directory"},
       "option '--directory' needs an argument"},
      {"a missing directory after an abbreviation",
       {"a.arc", "--dire"},
       "option '--directory' needs an argument"},
      {"no progress", {"--no-p", "a.arc"}, "", {.archive = "a.arc", .progress = false}},
      {"skip unchanged, abbreviated",
       {"a.arc", "--skip"},
       "",
       {.archive = "a.arc", .skip_unchanged = true}},
      {"skip unchanged with a listing",
       {"--skip-unchanged", "-t", "a.arc"},
       "option '--skip-unchanged' does not go with '--list'"},
      {"skip unchanged with an extraction",
       {"-x", "a.arc", "--skip-unchanged"},
       "option '--skip-unchanged' does not go with '--extract'"},
      {"skip unchanged with an undo",
       {"--undo", "--skip-unchanged", "a.arc"},
       "option '--skip-unchanged' does not go with '--undo'"},
      {"help, whatever follows", {"-h", "--bogus"}, "", {.help = true}},
      {"an abbreviated version", {"--vers"}, "", {.version = true}},
      {"the first operand is the archive", {"a.arc", "b.arc"}, "", {.archive = "a.arc"}},
      {"-- ends the options", {"--", "-v"}, "", {.archive = "-v"}},
      {"a lone dash is an operand", {"-"}, "", {.archive = "-"}},
      {"no archive", {"-v"}, "missing archive operand"},
      {"nothing at all", {}, "missing archive operand"},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{"arcpatch"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    parsed_options parsed = parse_options(arguments);
    EXPECT_EQ(parsed.error, c.error);
    ASSERT_EQ(parsed.chosen.has_value(), c.error.empty());
    if (parsed.chosen) {
      EXPECT_TRUE(*parsed.chosen == c.chosen);
    }
  }
}

}  // namespace
}  // namespace arcpatch
