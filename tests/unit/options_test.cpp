/*
 * Checks that parse_options turns a command line into the right options or the right message, and
 * that the option table, the mode rules and the help text agree. Most tests walk a table of word
 * lists, put the program name in front, parse, and compare the error and the chosen options, which
 * must be present exactly when the error is empty. Two further tables, one of modes and one of
 * options, are crossed to try each option with each mode. The remaining tests build the expected
 * help from the option table and ask whether a command line wants machine output.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/option_table.hpp"

// The command line as parse_options reads it, in one process: each case runs after the one
// before it, so a call that forgot where an earlier one stopped would misread the next.
namespace arcpatch {
namespace {

// One command line and its outcome. The options in `chosen` are compared as a whole, so a member
// left out of the initializer must still have its default after parsing; that is how a case also
// shows that nothing else was switched on. With an error set, `chosen` is not looked at.
struct command_case {
  const char* what;
  std::vector<std::string> words;  // after the program name
  std::string error;               // empty: the words are valid and give `chosen`
  options chosen;
};

// Covers the forms a word can take: short options joined in one word, abbreviated long options,
// values in the same or the next word, options after the archive, and the `--` that ends them.
// Where reading fails, the message is compared in full, so a change of wording in the parser must
// be made here too.
TEST(ParseOptions, ReadsEachCommandLineAfresh) {
  // The first two cases belong together in this order. Reading stops at the q of `-qn` with the n
  // still unread; the next call must start at its own `-v`, and a leftover n would show as dry_run
  // set. Messages give a long option its full name even when it was abbreviated (`--dire` gives
  // '--directory'), but keep a short one as typed (`-nC` gives '-C'). The value is left out of an
  // unknown name: `--bogus=1` gives '--bogus'. The first thing that settles the outcome wins:
  // `--bogus --help` is an error, `-h --bogus` is help.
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
       "option '--ver' is ambiguous: '--verify', '--verbose' or '--version'"},
      {"the shortest shared abbreviation",
       {"--d", "a.arc"},
       "option '--d' is ambiguous: '--description', '--directory' or '--dry-run'"},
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
      {"no progress",
       {"--no-p", "a.arc"},
       "",
       {.archive = "a.arc", .progress = progress_lines::none}},
      {"progress as none",
       {"--progress", "none", "a.arc"},
       "",
       {.archive = "a.arc", .progress = progress_lines::none}},
      {"progress lines abbreviated",
       {"--prog=json", "a.arc"},
       "",
       {.archive = "a.arc", .progress = progress_lines::json}},
      {"the last progress given counts",
       {"--progress=json", "--progress=auto", "a.arc"},
       "",
       {.archive = "a.arc"}},
      {"no progress after progress lines",
       {"--progress=json", "--no-progress", "a.arc"},
       "",
       {.archive = "a.arc", .progress = progress_lines::none}},
      {"progress of an unknown kind",
       {"--progress=yes", "a.arc"},
       "option '--progress' needs auto, none or json"},
      {"progress of no kind",
       {"--progress=", "a.arc"},
       "option '--progress' needs auto, none or json"},
      {"an unknown option, then help", {"--bogus", "--help"}, "unknown option '--bogus'"},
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
      {"an operand after the archive",
       {"a.arc", "b.arc"},
       "unexpected operand 'b.arc' after the archive 'a.arc': only -x takes more (the entries "
       "to extract)"},
      {"an operand after the archive of an undo",
       {"--undo", "a.arc", "--", "-v"},
       "unexpected operand '-v' after the archive 'a.arc': only -x takes more (the entries to "
       "extract)"},
      {"-- ends the options", {"--", "-v"}, "", {.archive = "-v"}},
      {"a lone dash is an operand", {"-"}, "", {.archive = "-"}},
      {"no archive", {"-v"}, "missing archive operand"},
      {"nothing at all", {}, "missing archive operand"},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first element stands for the program name, as in argv, so the words under test start at
    // index 1.
    std::vector<std::string> arguments{"arcpatch"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    parsed_options parsed = parse_options(arguments);
    EXPECT_EQ(parsed.error, c.error);
    // A result must come with an empty error and be absent otherwise. As an ASSERT it leaves the
    // whole test on a mismatch, so the cases after it do not run.
    ASSERT_EQ(parsed.chosen.has_value(), c.error.empty());
    if (parsed.chosen) {
      EXPECT_TRUE(*parsed.chosen == c.chosen);
    }
  }
}

// The modes as a user asks for them; the option that names each is looked up in the table.
struct mode_given {
  cli_mode mode;
  const char* option;  // nullptr: the default mode, which no option names
};

// A mode whose option needs a value has it joined with `=`, which keeps the option a single word
// in the matrix test. The values are fixed: "p" for the modes that take a patch file and "m" for
// those that take a manifest, and the matrix test expects exactly these back.
const mode_given modes_given[] = {{cli_mode::patch, nullptr},
                                  {cli_mode::list, "--list"},
                                  {cli_mode::extract, "--extract"},
                                  {cli_mode::undo, "--undo"},
                                  {cli_mode::make_patch, "--make-patch=p"},
                                  {cli_mode::apply, "--apply=p"},
                                  {cli_mode::revert, "--revert=p"},
                                  {cli_mode::make_manifest, "--make-manifest=m"},
                                  {cli_mode::verify, "--verify=m"},
                                  {cli_mode::status, "--status=m"},
                                  {cli_mode::compact, "--compact"}};

// Which options each mode takes, as the messages tell a user who mixes them.
struct mode_rule {
  const char* option;  // as given on the command line
  options effect;      // what it changes, without the mode and the archive
  // The message with each mode, after "option '--NAME' "; empty: the mode takes it.
  const char* patch;
  // The rows of mode_rules fill these members by position, so their order here is the order of the
  // strings there. Since they share one type, a swapped pair would compile and put the messages
  // under the wrong modes. A new mode needs a member here, a string in each row, a case in
  // refusal_with and an entry in modes_given.
  const char* list;
  const char* extract;
  const char* undo;
  const char* make_patch;
  const char* apply;
  const char* revert;
  const char* make_manifest;
  const char* verify;
  const char* status;
  const char* compact;
};

// Two kinds of refusal appear. "needs ..." names the modes that do take the option and reads the
// same in each refusing column; "does not go with ..." names the mode that was asked for, so it
// differs from column to column. In the `--force` row the empty strings are the third, fifth and
// eighth, which are extract, make_patch and make_manifest, the same three its message lists.
// `--no-progress` and `--progress=json` set the same member but have separate rows, because
// listing, for one, takes the second and refuses the first.
const mode_rule mode_rules[] = {
    {"--json", {.json = true}, "", "", "", "", "", "", "", "", "", "", ""},
    {"--force",
     {.force = true},
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "",
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "",
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "",
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "needs '--extract', '--make-patch' or '--make-manifest'",
     "needs '--extract', '--make-patch' or '--make-manifest'"},
    {"--description=Deutsch",
     {.description = "Deutsch"},
     "needs '--make-patch' or '--make-manifest'",
     "needs '--make-patch' or '--make-manifest'",
     "needs '--make-patch' or '--make-manifest'",
     "needs '--make-patch' or '--make-manifest'",
     "",
     "needs '--make-patch' or '--make-manifest'",
     "needs '--make-patch' or '--make-manifest'",
     "",
     "needs '--make-patch' or '--make-manifest'",
     "needs '--make-patch' or '--make-manifest'",
     "needs '--make-patch' or '--make-manifest'"},
    {"--release=v1.1=steam/game.arc",
     {.releases = {{"v1.1", "steam/game.arc"}}},
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'"},
    {"--with-manifest",
     {.with_manifest = true},
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'"},
    {"--revertible",
     {.revertible = true},
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'",
     "needs '--make-patch'"},
    {"--directory=edits",
     {.directory = "edits"},
     "",
     "does not go with '--list'",
     "",
     "does not go with '--undo'",
     "",
     "does not go with '--apply'",
     "does not go with '--revert'",
     "does not go with '--make-manifest'",
     "does not go with '--verify'",
     "does not go with '--status'",
     "does not go with '--compact'"},
    {"--dry-run",
     {.dry_run = true},
     "",
     "does not go with '--list'",
     "",
     "",
     "does not go with '--make-patch'",
     "",
     "",
     "does not go with '--make-manifest'",
     "does not go with '--verify'",
     "does not go with '--status'",
     ""},
    {"--verbose",
     {.verbose = true},
     "",
     "does not go with '--list'",
     "",
     "does not go with '--undo'",
     "",
     "",
     "",
     "does not go with '--make-manifest'",
     "does not go with '--verify'",
     "does not go with '--status'",
     ""},
    {"--no-progress",
     {.progress = progress_lines::none},
     "",
     "does not go with '--list'",
     "",
     "",
     "does not go with '--make-patch'",
     "",
     "",
     "does not go with '--make-manifest'",
     "does not go with '--verify'",
     "does not go with '--status'",
     ""},
    {"--progress=json",
     {.progress = progress_lines::json},
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    {"--no-journal",
     {.journal = false},
     "",
     "does not go with '--list'",
     "does not go with '--extract'",
     "does not go with '--undo'",
     "does not go with '--make-patch'",
     "does not go with '--apply'",
     "does not go with '--revert'",
     "does not go with '--make-manifest'",
     "does not go with '--verify'",
     "does not go with '--status'",
     "does not go with '--compact'"},
    {"--skip-unchanged",
     {.skip_unchanged = true},
     "",
     "does not go with '--list'",
     "does not go with '--extract'",
     "does not go with '--undo'",
     "does not go with '--make-patch'",
     "does not go with '--apply'",
     "does not go with '--revert'",
     "does not go with '--make-manifest'",
     "does not go with '--verify'",
     "does not go with '--status'",
     "does not go with '--compact'"},
    {"--output=new.arc",
     {.output = "new.arc"},
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     "needs '--compact'",
     ""},
};

// Picks the rule's column for a mode; an empty result means that the mode takes the option. The
// column must not be null, because a std::string cannot be built from a null pointer, so a row has
// to fill all eleven strings.
std::string refusal_with(const mode_rule& rule, cli_mode mode) {
  switch (mode) {
    case cli_mode::patch:
      return rule.patch;
    case cli_mode::list:
      return rule.list;
    case cli_mode::extract:
      return rule.extract;
    case cli_mode::undo:
      return rule.undo;
    case cli_mode::make_patch:
      return rule.make_patch;
    case cli_mode::apply:
      return rule.apply;
    case cli_mode::revert:
      return rule.revert;
    case cli_mode::make_manifest:
      return rule.make_manifest;
    case cli_mode::verify:
      return rule.verify;
    case cli_mode::status:
      return rule.status;
    case cli_mode::compact:
      return rule.compact;
  }
  // Reached only by a value that no case names. The text is not empty, so the matrix test would
  // expect a refusal with these words and fail, rather than take the unknown mode for one that
  // accepts the option.
  return "no such mode";
}

// Strips the two dashes and whatever follows the first `=`. For "--release=v1.1=steam/game.arc"
// the first `=` is at 9, so 7 characters from index 2 give "release". Without an `=`, npos - 2 is
// still a huge count, which substr cuts at the end of the string: "--json" gives "json". The
// option must have at least two characters, or substr throws.
std::string long_name_of(const std::string& option) {
  return option.substr(2, option.find('=') - 2);
}

// Takes the words by value because it puts the program name in front of them; the caller's table
// stays as it is.
parsed_options parsed(std::vector<std::string> words) {
  words.insert(words.begin(), "arcpatch");
  return parse_options(words);
}

// Ties the tables of this test to the real one: a row added to option_table without a matching
// entry here fails, so a new option cannot slip past the matrix below. The check runs in that
// direction only; an entry here that has no row is not noticed by this test.
TEST(OptionTable, EveryModeAndEveryOptionHasItsRules) {
  for (const option_row& row : option_table) {
    SCOPED_TRACE(row.name);
    // Rows that end the reading are not required in either table, as they are not crossed with the
    // modes.
    if (row.ends_reading) continue;
    const std::string long_name = std::string("--") + row.name;
    if (row.selects) {
      EXPECT_TRUE(std::ranges::any_of(modes_given, [&](const mode_given& given) {
        // The null check comes first because the default mode has no option, and long_name_of
        // needs a real string. Name and mode must both match, so an option that selects the wrong
        // mode fails too.
        return given.option != nullptr && long_name_of(given.option) == row.name &&
               given.mode == *row.selects;
      }));
    } else {
      EXPECT_TRUE(std::ranges::any_of(mode_rules, [&](const mode_rule& rule) {
        // The name alone is compared, so one rule with a sample value, such as `--progress=json`,
        // covers the row whatever other values the option takes.
        return long_name_of(rule.option) == row.name;
      }));
    }
  }
}

// Crosses the 14 rules with the 11 modes, which makes 154 command lines. Each has the mode's
// option if there is one, then the option under test, then the archive, for example `--apply=p
// --verbose a.arc`. The rule says which of the two outcomes below is expected.
TEST(ParseOptions, EachModeTakesItsOptionsOnly) {
  for (const mode_rule& rule : mode_rules) {
    for (const mode_given& given : modes_given) {
      SCOPED_TRACE(std::string(rule.option) + " with " + (given.option ? given.option : "no mode"));
      std::vector<std::string> words;
      if (given.option != nullptr) words.emplace_back(given.option);
      words.insert(words.end(), {rule.option, "a.arc"});
      parsed_options result = parsed(words);
      std::string refusal = refusal_with(rule, given.mode);
      if (refusal.empty()) {
        // The expected options are the rule's effect with the mode, the archive and the mode's own
        // value added. Comparing the whole struct shows that the option changed its own setting
        // and left the others at their defaults.
        options expected = rule.effect;
        expected.mode = given.mode;
        expected.archive = "a.arc";
        // These modes were given "p" as their value, which lands in patch_file.
        if (given.mode == cli_mode::make_patch || given.mode == cli_mode::apply ||
            given.mode == cli_mode::revert) {
          expected.patch_file = "p";
        }
        // The manifest modes hand their "m" over in the list of files, not in patch_file.
        if (given.mode == cli_mode::make_manifest || given.mode == cli_mode::verify ||
            given.mode == cli_mode::status) {
          expected.files = {"m"};
        }
        EXPECT_EQ(result.error, "");
        ASSERT_TRUE(result.chosen.has_value());
        EXPECT_TRUE(*result.chosen == expected);
      } else {
        // The message uses the long name without its value: `--release=v1.1=steam/game.arc` with
        // `--list` must give "option '--release' needs '--make-patch'".
        EXPECT_EQ(result.error, "option '--" + long_name_of(rule.option) + "' " + refusal);
        EXPECT_FALSE(result.chosen.has_value());
      }
    }
  }
}

// What the mode matrix above cannot say: the patch file's name as getopt hands it over.
TEST(ParseOptions, MakesAPatchNamedAsGiven) {
  // What a plain `--make-patch p a.arc` should give. The first case must yield just this although
  // the option is abbreviated and comes after the archive; the longer case adds the effects of the
  // other options to the same mode, archive and patch name.
  const options making{.mode = cli_mode::make_patch, .archive = "a.arc", .patch_file = "p"};
  const command_case cases[] = {
      {"abbreviated, the patch in the next word", {"a.arc", "--make-p", "p"}, "", making},
      {"every option that goes with it",
       {"--make-patch", "p", "-C", "edits", "--desc=Deutsch", "--force", "-v", "a.arc"},
       "",
       {.mode = cli_mode::make_patch,
        .archive = "a.arc",
        .directory = "edits",
        .patch_file = "p",
        .description = "Deutsch",
        .verbose = true,
        .force = true}},
      {"an empty patch name",
       {"--make-patch=", "a.arc"},
       "option '--make-patch' needs a file name, not an empty name"},
      {"a missing patch name",
       {"a.arc", "--make-patch"},
       "option '--make-patch' needs an argument"},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.what);
    parsed_options result = parsed(c.words);
    EXPECT_EQ(result.error, c.error);
    ASSERT_EQ(result.chosen.has_value(), c.error.empty());
    if (result.chosen) {
      EXPECT_TRUE(*result.chosen == c.chosen);
    }
  }
}

// The message names the two modes in a fixed order, not in the order typed: `--undo -t` and `-t
// --undo` would both have '--list' first. In these cases the order is list, extract, undo,
// make-patch. With three modes given, the first two of that order are named, so `--undo -x -t`
// complains of '--list' and '--extract'. Giving the same mode twice, short and long, is no
// conflict.
TEST(ParseOptions, OneModeAtMost) {
  const command_case cases[] = {
      {"list and extract",
       {"-t", "-x", "a.arc"},
       "'--list' and '--extract' cannot be used together"},
      {"extract and list",
       {"-x", "a.arc", "-t"},
       "'--list' and '--extract' cannot be used together"},
      {"undo and list", {"--undo", "-t", "a.arc"}, "'--list' and '--undo' cannot be used together"},
      {"extract and undo",
       {"-x", "--undo", "a.arc"},
       "'--extract' and '--undo' cannot be used together"},
      {"a patch to make and an undo",
       {"--undo", "--make-patch=p", "a.arc"},
       "'--undo' and '--make-patch' cannot be used together"},
      {"a patch to make and a listing",
       {"--make-patch=p", "-t", "a.arc"},
       "'--list' and '--make-patch' cannot be used together"},
      {"all three",
       {"--undo", "-x", "-t", "a.arc"},
       "'--list' and '--extract' cannot be used together"},
      {"one mode twice",
       {"-t", "--list", "a.arc"},
       "",
       {.mode = cli_mode::list, .archive = "a.arc"}},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.what);
    parsed_options result = parsed(c.words);
    EXPECT_EQ(result.error, c.error);
    ASSERT_EQ(result.chosen.has_value(), c.error.empty());
    if (result.chosen) {
      EXPECT_TRUE(*result.chosen == c.chosen);
    }
  }
}

// The help must show every row of the table, as its names and then its lines at one column, and
// each mode's usage line.
TEST(OptionTable, EveryRowIsInTheHelp) {
  // The expected text is rebuilt here from each row, without calling help_entry, so the layout is
  // stated a second time: a change to the column or the indent must be made in both places.
  const std::string help = help_text();
  for (const option_row& row : option_table) {
    SCOPED_TRACE(row.name);
    // "  -x, " is six characters wide, so a row without a letter gets six spaces and the long
    // names line up.
    std::string names = row.letter != '\0' ? std::string("  -") + row.letter + ", --" + row.name
                                           : std::string("      --") + row.name;
    if (row.value != nullptr) names += std::string("=") + row.value;
    const std::string column(23, ' ');
    std::string lines = row.help;
    // Indents the continuation lines of the help. The search must go on behind the newline and the
    // 23 spaces just put in; without that step it would find the same newline again and not end.
    for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at)) {
      lines.insert(at + 1, column);
      at += 1 + column.size();
    }
    // Names shorter than 23 characters are padded to the column, so 12 characters get 11 spaces.
    // At 23 or more no space would be left between name and help, and the help moves to a new
    // line.
    std::string gap = names.size() < column.size() ? std::string(column.size() - names.size(), ' ')
                                                   : "\n" + column;
    // The newlines at both ends make the match cover whole lines, so a row cannot be found as part
    // of a longer one.
    std::string entry = "\n" + names + gap + lines + "\n";
    EXPECT_NE(help.find(entry), std::string::npos) << entry;
    if (row.usage != nullptr) {
      EXPECT_NE(help.find(std::string("\n  or:  arcpatch ") + row.usage + "\n"), std::string::npos);
    }
    if (row.heading != nullptr) {
      // A row with a heading opens its group: a blank line, the heading with a colon, then this
      // row directly below, since `entry` itself begins with the newline that ends the heading's
      // line.
      EXPECT_NE(help.find(std::string("\n\n") + row.heading + ":" + entry), std::string::npos);
    }
  }
}

// A name too long for the column puts the help on the next line, where the rest of the help is.
TEST(OptionTable, ALongNameHasItsHelpOnTheNextLine) {
  // A row made for this test, so it does not depend on how long the real names are. "
  // --description=TEXT" is 24 characters, one more than the column of 23. The expected text takes
  // nothing from `modes` or `apply`.
  const option_row row{.name = "description",
                       .value = "TEXT",
                       .modes = {cli_mode::patch},
                       .apply = turn_on<&options::verbose>,
                       .help = "the first line\nthe second"};
  EXPECT_EQ(help_entry(row),
            "      --description=TEXT\n"
            "                       the first line\n"
            "                       the second\n");
}

// Decided by what the command line means, not by the words in it: a file named --json is no
// option, and an option is read even past a mistake elsewhere on the line.
TEST(ParseOptions, TellsWhetherAProgramAskedForJson) {
  struct machine_case {
    const char* what;
    std::vector<std::string> words;
    bool asked;
  };
  // Several of these lines are refused, for a missing archive, an unknown option or a missing
  // argument, and still expect true. The answer therefore cannot rest on the chosen options alone,
  // which a refused line does not have. For progress the last value counts, so `auto` after `json`
  // gives false, and `jsonl` is a different word, not a longer form of `json`. Words behind `--`
  // are operands, whatever they look like.
  const machine_case cases[] = {
      {"a listing in JSON", {"-t", "--json", "a.arc"}, true},
      {"progress lines", {"--progress=json", "a.arc"}, true},
      {"progress lines, abbreviated", {"--prog", "json", "-x", "a.arc"}, true},
      {"a plain run", {"a.arc"}, false},
      {"progress lines taken back", {"--progress=json", "--progress=auto", "a.arc"}, false},
      {"progress lines with no archive", {"--progress=json"}, true},
      {"JSON with a mode it does not go with", {"--json", "--undo", "a.arc"}, true},
      {"JSON after an unknown option", {"--bogus", "--json", "-t", "a.arc"}, true},
      {"JSON before an option that lacks its argument", {"--json", "-t", "a.arc", "-C"}, true},
      {"progress of an unknown kind", {"--progress=jsonl", "a.arc"}, false},
      {"an archive named --json", {"--", "--json"}, false},
      {"an entry index after the archive", {"-x", "a.arc", "--", "--progress=json"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole parse result is passed on, with or without an error, because a refused command
    // line must be answered too.
    EXPECT_EQ(asks_for_machine_output(parsed(c.words)), c.asked);
  }
}

}  // namespace
}  // namespace arcpatch
