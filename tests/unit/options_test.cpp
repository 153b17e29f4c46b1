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

options archive(const std::string& name) {
  options chosen;
  chosen.archive = name;
  return chosen;
}

options with_directory(const std::string& directory) {
  options chosen = archive("a.arc");
  chosen.directory = directory;
  return chosen;
}

options verbose() {
  options chosen = archive("a.arc");
  chosen.verbose = true;
  return chosen;
}

options dry_verbose() {
  options chosen = archive("a.arc");
  chosen.dry_run = true;
  chosen.verbose = true;
  return chosen;
}

options without_progress() {
  options chosen = archive("a.arc");
  chosen.progress = false;
  return chosen;
}

options skipping_unchanged() {
  options chosen = archive("a.arc");
  chosen.skip_unchanged = true;
  return chosen;
}

options help() {
  options chosen;
  chosen.help = true;
  return chosen;
}

options version() {
  options chosen;
  chosen.version = true;
  return chosen;
}

TEST(ParseOptions, ReadsEachCommandLineAfresh) {
  const command_case cases[] = {
      {"an unknown option after a long one, with more letters behind it",
       {"--verbose", "-qn", "a.arc"},
       "unknown option '-q'"},
      {"the next call after a word left half read", {"-v", "a.arc"}, "", verbose()},
      {"short options together", {"-nv", "a.arc"}, "", dry_verbose()},
      {"long options after the archive", {"a.arc", "--dry-run", "--verbose"}, "", dry_verbose()},
      {"abbreviated long options", {"--dry", "--verb", "a.arc"}, "", dry_verbose()},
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
       "option '--d' is ambiguous: '--directory', '--dry-run' or '--description'"},
      {"an unknown long option with a value", {"--bogus=1", "a.arc"}, "unknown option '--bogus'"},
      {"a long option without a name", {"--=1", "a.arc"}, "unknown option '--'"},
      {"an unknown short option last in its word", {"-nq", "a.arc"}, "unknown option '-q'"},
      {"the directory in the next word", {"-C", "edits", "a.arc"}, "", with_directory("edits")},
      {"the directory in the same word", {"-Cedits", "a.arc"}, "", with_directory("edits")},
      {"the directory after =", {"a.arc", "--directory=edits"}, "", with_directory("edits")},
      {"an abbreviated directory option", {"--dir", "edits", "a.arc"}, "", with_directory("edits")},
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
      {"no progress", {"--no-p", "a.arc"}, "", without_progress()},
      {"skip unchanged, abbreviated", {"a.arc", "--skip"}, "", skipping_unchanged()},
      {"skip unchanged with a listing",
       {"--skip-unchanged", "-t", "a.arc"},
       "option '--skip-unchanged' does not go with '--list'"},
      {"skip unchanged with an extraction",
       {"-x", "a.arc", "--skip-unchanged"},
       "option '--skip-unchanged' does not go with '--extract'"},
      {"skip unchanged with an undo",
       {"--undo", "--skip-unchanged", "a.arc"},
       "option '--skip-unchanged' does not go with '--undo'"},
      {"help, whatever follows", {"-h", "--bogus"}, "", help()},
      {"an abbreviated version", {"--vers"}, "", version()},
      {"the first operand is the archive", {"a.arc", "b.arc"}, "", archive("a.arc")},
      {"-- ends the options", {"--", "-v"}, "", archive("-v")},
      {"a lone dash is an operand", {"-"}, "", archive("-")},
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

options making(const std::string& patch) {
  options chosen = archive("a.arc");
  chosen.mode = run_mode::make_patch;
  chosen.patch_file = patch;
  return chosen;
}

options making_everything() {
  options chosen = making("p.arcpatch");
  chosen.directory = "edits";
  chosen.description = "Deutsch";
  chosen.force = true;
  chosen.verbose = true;
  return chosen;
}

TEST(ParseOptions, MakesAPatchWithItsOwnOptionsOnly) {
  const command_case cases[] = {
      {"the patch after =", {"--make-patch=p.arcpatch", "a.arc"}, "", making("p.arcpatch")},
      {"abbreviated, the patch in the next word", {"a.arc", "--make", "p"}, "", making("p")},
      {"every option that goes with it",
       {"--make-patch", "p.arcpatch", "-C", "edits", "--desc=Deutsch", "--force", "-v", "a.arc"},
       "",
       making_everything()},
      {"an empty patch name",
       {"--make-patch=", "a.arc"},
       "option '--make-patch' needs a file name, not an empty name"},
      {"a missing patch name",
       {"a.arc", "--make-patch"},
       "option '--make-patch' needs an argument"},
      {"with a listing",
       {"--make-patch=p", "-t", "a.arc"},
       "'--make-patch' and '--list' cannot be used together"},
      {"with an undo",
       {"--undo", "--make-patch=p", "a.arc"},
       "'--undo' and '--make-patch' cannot be used together"},
      {"with a dry run",
       {"--make-patch=p", "-n", "a.arc"},
       "option '--dry-run' does not go with '--make-patch'"},
      {"without progress",
       {"--make-patch=p", "--no-progress", "a.arc"},
       "option '--no-progress' does not go with '--make-patch'"},
      {"without the journal",
       {"--make-patch=p", "--no-journal", "a.arc"},
       "option '--no-journal' does not go with '--make-patch'"},
      {"skipping unchanged, which it always does",
       {"--make-patch=p", "--skip-unchanged", "a.arc"},
       "option '--skip-unchanged' does not go with '--make-patch'"},
      {"json", {"--make-patch=p", "--json", "a.arc"}, "option '--json' needs '--list'"},
      {"a description alone",
       {"--description=x", "a.arc"},
       "option '--description' needs '--make-patch'"},
      {"force alone", {"--force", "a.arc"}, "option '--force' needs '--extract' or '--make-patch'"},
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
