/*
 * Holds the command line's options as data: one table from which options.cpp builds what
 * getopt_long is given, checks which options go together and writes the help. As each option is
 * read, its row's handler stores the value in the options struct or returns why it is refused, and
 * the row is marked as given. The mode is worked out only after the last word, from the marked
 * rows, so a handler cannot rely on the chosen mode. Each row that does not select a mode is then
 * checked against it through its set of modes. A compile-time check over the table stops the build
 * on rows that clash or do nothing.
 */
#pragma once

#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/options.hpp"

namespace arcpatch {

// The modes that an option goes with.
class mode_set {
 public:
  // The empty set, which has no mode in it. Rows that select a mode keep it, and so do --help and
  // --version, which end the reading before any mode is checked.
  constexpr mode_set() = default;
  constexpr mode_set(std::initializer_list<cli_mode> modes) {
    // Each mode is OR-ed in, so the order of the list does not matter and a mode listed twice
    // counts once.
    for (cli_mode mode : modes) bits_ |= bit(mode);
  }
  constexpr bool has(cli_mode mode) const { return (bits_ & bit(mode)) != 0; }

 private:
  // The mode's enumerator value is the place of its bit: a value of 3 gives the mask 8. Values
  // must stay below the number of bits in unsigned, as a longer shift is undefined and would not
  // compile in the constant table.
  static constexpr unsigned bit(cli_mode mode) { return 1U << static_cast<unsigned>(mode); }
  unsigned bits_ = 0;
};

// What an option does to the options chosen, given its value (nullptr when it takes none).
// Returns why the value is refused, to follow "option '--NAME' ", or nullptr.
using option_handler = const char* (*)(options& chosen, const char* value);

// The member is a template argument, not a parameter, so that each instance is a plain function
// with the signature of option_handler and can stand in a constant row. The value is ignored:
// these rows take none, and getopt_long leaves it null.
template <bool options::*setting>
const char* turn_on(options& chosen, const char*) {
  chosen.*setting = true;
  return nullptr;
}

// For settings that are on unless an option says otherwise, such as the journal with --no-journal.
template <bool options::*setting>
const char* turn_off(options& chosen, const char*) {
  chosen.*setting = false;
  return nullptr;
}

// Shared by --make-patch, --apply and --revert. Two of them together write the same field, but
// chosen_mode refuses that pair before the field is used. The value can be read without a null
// check because a row with an argument name is registered as required_argument.
inline const char* take_patch_file(options& chosen, const char* value) {
  // "--apply=" reaches here as an empty string, which getopt_long accepts as an argument. The
  // caller puts the option's name before this text: "option '--apply' needs a file name, not an
  // empty name".
  if (*value == '\0') return "needs a file name, not an empty name";
  chosen.patch_file = value;
  return nullptr;
}

// Appends where take_patch_file overwrites, so --verify and --status may be given again. The files
// keep the order of the command line, and looking_request hands them on in that order.
inline const char* take_file(options& chosen, const char* value) {
  if (*value == '\0') return "needs a file name, not an empty name";
  chosen.files.emplace_back(value);
  return nullptr;
}

// Any text is taken, an empty one included; given twice, the last one stands.
inline const char* take_description(options& chosen, const char* value) {
  chosen.description = value;
  return nullptr;
}

// NAME=PATH, or a PATH without '=' named by its file: releases usually share one file name in
// folders of their own, and a path seldom holds '='.
inline const char* take_release(options& chosen, const char* value) {
  // "1.2=old/game.arc" gives the name "1.2" and the path "old/game.arc"; "old/game.arc" gives an
  // empty name and the whole word as path. Only the first '=' splits, so "a=b=c" is the path "b=c"
  // named "a", and a path that holds '=' needs a name before it.
  std::string_view given = value;
  std::size_t split = given.find('=');
  std::string_view name =
      split == std::string_view::npos ? std::string_view() : given.substr(0, split);
  std::string_view path = split == std::string_view::npos ? given : given.substr(split + 1);
  // Looked at before the name, so a lone "=" is refused for its missing archive.
  if (path.empty()) return "needs an archive, as NAME=PATH or PATH";
  // Without this, "=PATH" would pass as a release with an empty name, which below means that no
  // name was given.
  if (split == 0) return "needs a name before '=', as NAME=PATH";
  chosen.releases.emplace_back(name, path);
  return nullptr;
}

// An empty name must be refused here: compact takes an empty output to mean that --output was not
// given, and would then work on the archive in place.
inline const char* take_output(options& chosen, const char* value) {
  if (*value == '\0') return "needs a file name, not an empty name";
  chosen.output = value;
  return nullptr;
}

// An empty directory likewise counts as none given: the modes pass the directory on only when it
// is not empty, so "-C ''" would be dropped without a word.
inline const char* take_directory(options& chosen, const char* value) {
  if (*value == '\0') return "needs a directory, not an empty name";
  chosen.directory = value;
  return nullptr;
}

// The words must match exactly, without abbreviations. The last setting read stands, and a refused
// word leaves the earlier one as it was.
inline const char* take_progress(options& chosen, const char* value) {
  std::string_view kind = value;
  if (kind == "auto") {
    chosen.progress = progress_lines::automatic;
  } else if (kind == "none") {
    chosen.progress = progress_lines::none;
  } else if (kind == "json") {
    chosen.progress = progress_lines::json;
  } else {
    return "needs auto, none or json";
  }
  return nullptr;
}

// Writes the same field as --progress, so the later of the two wins: "--no-progress
// --progress=json" gives the JSON lines.
inline const char* take_no_progress(options& chosen, const char*) {
  chosen.progress = progress_lines::none;
  return nullptr;
}

// One option: how it is written, what it does, which modes it goes with and its lines in the
// help. Either it selects a mode or it has a handler, or both for a mode that takes a value; a
// mode needs its run in run_chosen_mode (modes.cpp) too.
struct option_row {
  // Only the first row of a group carries it; the rows below belong to that group until the next
  // heading.
  const char* heading = nullptr;  // starts a group of the help: "Modes"
  // getopt_long also takes a unique beginning of a name, so a new row can make an abbreviation
  // ambiguous. A full name wins over longer ones: --revert is not confused with --revertible.
  const char* name;               // the long name, without "--"
  // Also the code by which getopt_long reports the row. A row without a letter gets 256 plus its
  // place in the table, which no letter reaches.
  char letter = '\0';             // the short name, or none
  // Being set is what makes the argument required, in the long and the short form alike.
  const char* value = nullptr;    // the name of its argument in the help, or nullptr: it takes none
  // The default mode, patch, has no row that selects it: it is what remains when no such row is
  // given.
  std::optional<cli_mode> selects{};
  // Whether patch is in the set also picks the message: with it, the option "does not go with" the
  // mode given; without it, the option "needs" one of its modes.
  mode_set modes{};  // the other modes are a usage error with it; unused when it selects a mode
  // Runs once for each time the option is given, in command-line order.
  option_handler apply = nullptr;
  // Nothing after it is read and no mode rule applies: the run only shows the help or version.
  bool ends_reading = false;
  const char* usage = nullptr;  // a mode's line after "  or:  arcpatch "
  // Lines are parted by '\n' with none at the end, as help_entry indents after each one and adds
  // the last itself. A label of 23 characters or more, such as that of --release, puts the text on
  // the next line.
  const char* help;             // its lines, after the column of names
};

// The order shows: the help prints the rows as they stand, and when several are wrong together the
// first in the table is named, whatever the order on the command line. Fields must follow the
// order of their declaration, as designated initializers require.
inline constexpr option_row option_table[] = {
    {.heading = "Modes",
     .name = "list",
     .letter = 't',
     .selects = cli_mode::list,
     .usage = "-t [--json] ARCHIVE|PATCH",
     .help = "show each entry's offset, size and opaque word, and\n"
             "mark a record whose data lies outside the data area;\n"
             "for a patch file, what it was made for and each\n"
             "entry it changes"},
    {.name = "extract",
     .letter = 'x',
     .selects = cli_mode::extract,
     .usage = "-x [OPTION]... ARCHIVE [INDEX]...",
     .help = "write the data of every entry, or of each INDEX\n"
             "given, to its replacement file; every file is\n"
             "written, or none is"},
    {.name = "force",
     .modes = {cli_mode::extract, cli_mode::make_patch, cli_mode::make_manifest},
     .apply = turn_on<&options::force>,
     .help = "with -x: replace files that exist already; with\n"
             "--make-patch or --make-manifest: replace its file"},
    {.name = "undo",
     .selects = cli_mode::undo,
     .usage = "--undo [-n] ARCHIVE",
     .help = "take back the last run, while the archive is exactly\n"
             "as that run left it"},
    {.name = "make-patch",
     .value = "PATCH",
     .selects = cli_mode::make_patch,
     .apply = take_patch_file,
     .usage = "--make-patch=PATCH [OPTION]... ARCHIVE",
     .help = "write each replacement file that differs from its\n"
             "entry into the patch file PATCH, coded against the\n"
             "entry's data; ARCHIVE does not change"},
    {.name = "apply",
     .value = "PATCH",
     .selects = cli_mode::apply,
     .apply = take_patch_file,
     .usage = "--apply=PATCH [-n] [-v] ARCHIVE",
     .help = "put the patch file PATCH into ARCHIVE in one run, once\n"
             "each of its entries holds the data the patch was made\n"
             "from or its new data already; otherwise nothing\n"
             "changes"},
    {.name = "revert",
     .value = "PATCH",
     .selects = cli_mode::revert,
     .apply = take_patch_file,
     .usage = "--revert=PATCH [-n] [-v] ARCHIVE",
     .help = "take the patch file PATCH back out of ARCHIVE in one\n"
             "run, once each of its entries holds the patch's new\n"
             "data and its old data is still there; otherwise\n"
             "nothing changes"},
    {.name = "make-manifest",
     .value = "FILE",
     .selects = cli_mode::make_manifest,
     .apply = take_file,
     .usage = "--make-manifest=FILE [--description=TEXT] ARCHIVE",
     .help = "write the manifest FILE of ARCHIVE: what it is, and\n"
             "each entry's size and digest, for --verify"},
    {.name = "verify",
     .value = "MANIFEST",
     .selects = cli_mode::verify,
     .apply = take_file,
     .usage = "--verify=MANIFEST [--verify=MANIFEST]... ARCHIVE",
     .help = "compare ARCHIVE with the release of MANIFEST, every\n"
             "entry read once: name each entry that differs and\n"
             "count the bytes no entry points to; exit 0 when\n"
             "every entry matches, else 1; given more than once,\n"
             "name the release ARCHIVE is, or the closest one"},
    {.name = "status",
     .value = "PATCH",
     .selects = cli_mode::status,
     .apply = take_file,
     .usage = "--status=PATCH [--status=PATCH]... ARCHIVE",
     .help = "say of each patch file PATCH whether it is applied,\n"
             "not applied, partly applied or conflicting with\n"
             "another PATCH given, and on which entries; exit 0\n"
             "whatever it finds, unless a file cannot be read"},
    {.name = "compact",
     .selects = cli_mode::compact,
     .usage = "--compact [-n] [-v] [--output=NEW] ARCHIVE",
     .help = "move the entries' data toward the start, so that no\n"
             "unreferenced bytes are left but alignment padding,\n"
             "and cut the archive at the end; each entry keeps its\n"
             "data, its order and its alignment; all or nothing,\n"
             "in place with a journal, and it cannot be undone"},
    {.name = "output",
     .value = "NEW",
     .modes = {cli_mode::compact},
     .apply = take_output,
     .help = "with --compact: write the compacted archive to the\n"
             "new file NEW and leave ARCHIVE as it is"},
    {.name = "description",
     .value = "TEXT",
     .modes = {cli_mode::make_patch, cli_mode::make_manifest},
     .apply = take_description,
     .help = "with --make-patch or --make-manifest: a line that\n"
             "says what the patch or the release is, which -t and\n"
             "--verify show"},
    {.name = "release",
     .value = "[NAME=]PATH",
     .modes = {cli_mode::make_patch},
     .apply = take_release,
     .help = "with --make-patch: make the patch for the release of\n"
             "the archive at PATH as well, named NAME (or its file's\n"
             "name); may be given again for more releases"},
    {.name = "revertible",
     .modes = {cli_mode::make_patch},
     .apply = turn_on<&options::revertible>,
     .help = "with --make-patch: carry the old data that movies\n"
             "overwrite, so that --revert takes the patch back on\n"
             "any copy; without it only the copy it was applied to\n"
             "can, from the old data kept beside that archive"},
    {.name = "with-manifest",
     .modes = {cli_mode::make_patch},
     .apply = turn_on<&options::with_manifest>,
     .help = "with --make-patch: carry the manifest of ARCHIVE, so\n"
             "that --verify=PATCH tells an archive unmodified but\n"
             "for the patch's entries"},
    {.heading = "Options",
     .name = "directory",
     .letter = 'C',
     .value = "DIR",
     .modes = {cli_mode::patch, cli_mode::extract, cli_mode::make_patch},
     .apply = take_directory,
     .help = "look for the replacement files in DIR, or write them\n"
             "there with -x"},
    {.name = "dry-run",
     .letter = 'n',
     .modes = {cli_mode::patch, cli_mode::extract, cli_mode::undo, cli_mode::apply,
               cli_mode::revert, cli_mode::compact},
     .apply = turn_on<&options::dry_run>,
     .help = "check everything and show where each replacement\n"
             "would go, or which files -x would write; nothing is\n"
             "changed"},
    {.name = "verbose",
     .letter = 'v',
     .modes = {cli_mode::patch, cli_mode::extract, cli_mode::make_patch, cli_mode::apply,
               cli_mode::revert, cli_mode::compact},
     .apply = turn_on<&options::verbose>,
     .help = "show where each replacement goes, or where each\n"
             "extracted entry's data lies; with --make-patch, each\n"
             "replacement left out as it holds its entry's data"},
    {.name = "no-progress",
     .modes = {cli_mode::patch, cli_mode::extract, cli_mode::undo, cli_mode::apply,
               cli_mode::revert, cli_mode::compact},
     .apply = take_no_progress,
     .help = "never show a progress line on the terminal; the\n"
             "same as --progress=none"},
    {.name = "progress",
     .value = "KIND",
     .modes = {cli_mode::patch, cli_mode::list, cli_mode::extract, cli_mode::undo,
               cli_mode::make_patch, cli_mode::apply, cli_mode::revert, cli_mode::make_manifest,
               cli_mode::verify, cli_mode::status, cli_mode::compact},
     .apply = take_progress,
     .help = "auto: a progress line on standard error when it is\n"
             "a terminal (the default); none: never; json: one\n"
             "JSON object a line on standard error, at least\n"
             "every second, for a program that runs arcpatch"},
    {.name = "no-journal",
     .modes = {cli_mode::patch},
     .apply = turn_off<&options::journal>,
     .help = "keep no journal of this run: then a run cut off while\n"
             "it writes in place is repaired only by running it\n"
             "again with the same files, and it cannot be undone"},
    {.name = "skip-unchanged",
     .modes = {cli_mode::patch},
     .apply = turn_on<&options::skip_unchanged>,
     .help = "leave alone each replacement that holds its entry's\n"
             "data already, byte for byte: nothing is appended or\n"
             "written for it; with -v it is shown as unchanged"},
    {.name = "json",
     .modes = {cli_mode::patch, cli_mode::list, cli_mode::extract, cli_mode::undo,
               cli_mode::make_patch, cli_mode::apply, cli_mode::revert, cli_mode::make_manifest,
               cli_mode::verify, cli_mode::status, cli_mode::compact},
     .apply = turn_on<&options::json>,
     .help = "write one JSON document on standard output, in\n"
             "place of the lines for people: what the mode did,\n"
             "or why it failed"},
    {.name = "help",
     .letter = 'h',
     .apply = turn_on<&options::help>,
     .ends_reading = true,
     .help = "show this help and exit"},
    {.name = "version",
     .letter = 'V',
     .apply = turn_on<&options::version>,
     .ends_reading = true,
     .help = "show the version and exit"},
};

// getopt would take the first of two rows with one name and never reach the other, and a row
// that neither selects a mode nor has a handler would do nothing.
constexpr bool rows_are_distinct_and_act(std::span<const option_row> rows) {
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    if (!row->selects && row->apply == nullptr) return false;
    // A handler on a mode's row is there to take the mode's value. Without an argument it would be
    // called with null, which take_patch_file and take_file read from.
    if (row->selects && row->apply != nullptr && row->value == nullptr) return false;
    // Starting after the row compares each pair once and never a row with itself.
    for (auto other = std::next(row); other != rows.end(); ++other) {
      // The string_view makes this compare the text; two bare pointers would compare addresses.
      if (std::string_view(row->name) == other->name) return false;
      // Rows without a letter all hold '\0', which must not count as a clash.
      if (row->letter != '\0' && row->letter == other->letter) return false;
    }
  }
  return true;
}
static_assert(rows_are_distinct_and_act(option_table));

// The lines of the help that describe `row`.
std::string help_entry(const option_row& row);

}  // namespace arcpatch
