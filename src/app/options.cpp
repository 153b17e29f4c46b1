#include "app/options.hpp"

#include <getopt.h>

#include <string_view>
#include <utility>

namespace arcpatch {
namespace {

enum long_only : int {
  no_progress_option = 256,
  json_option,
  force_option,
  undo_option,
  no_journal_option,
  skip_unchanged_option,
  make_patch_option,
  description_option
};

const option long_options[] = {{"directory", required_argument, nullptr, 'C'},
                               {"dry-run", no_argument, nullptr, 'n'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"no-progress", no_argument, nullptr, no_progress_option},
                               {"list", no_argument, nullptr, 't'},
                               {"json", no_argument, nullptr, json_option},
                               {"extract", no_argument, nullptr, 'x'},
                               {"force", no_argument, nullptr, force_option},
                               {"undo", no_argument, nullptr, undo_option},
                               {"no-journal", no_argument, nullptr, no_journal_option},
                               {"skip-unchanged", no_argument, nullptr, skip_unchanged_option},
                               {"make-patch", required_argument, nullptr, make_patch_option},
                               {"description", required_argument, nullptr, description_option},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {nullptr, 0, nullptr, 0}};

// A leading '-' hands operands back in order, so options may follow the archive whatever the
// environment says; ':' reports a missing argument apart from an unknown option.
constexpr const char* short_options = "-:C:nvtxhV";

// The long options a name stands for, as getopt_long matches them: the one with exactly that
// name, or else every one whose name begins with it.
std::vector<const option*> long_options_named(const std::string& name) {
  std::vector<const option*> found;
  if (name.empty()) return found;
  for (const option* known = long_options; known->name != nullptr; ++known) {
    std::string_view full = known->name;
    if (full == name) return {known};
    if (full.starts_with(name)) found.push_back(known);
  }
  return found;
}

bool is_long_word(const std::string& word) { return word.size() > 2 && word.starts_with("--"); }

// The name of a long option as written, before any "=VALUE".
std::string long_name_in(const std::string& word) { return word.substr(2, word.find('=') - 2); }

std::string quoted_long(const option* known) { return std::string("'--") + known->name + "'"; }

// Messages name a long option by its full name, so that an abbreviation shows which option it
// was taken for.
std::string long_problem(const std::string& word) {
  std::string name = long_name_in(word);
  std::vector<const option*> found = long_options_named(name);
  if (found.empty()) return "unknown option '--" + name + "'";
  if (found.size() > 1) {
    std::string choices;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i > 0) choices += i + 1 == found.size() ? " or " : ", ";
      choices += quoted_long(found[i]);
    }
    return "option '--" + name + "' is ambiguous: " + choices;
  }
  return "option " + quoted_long(found.front()) +
         (found.front()->has_arg == no_argument ? " takes no argument" : " needs an argument");
}

// What getopt_long reports differs between C libraries, so the message is worked out from the
// word it stopped in: `missing` says getopt found an argument missing.
std::string usage_problem(const std::string& word, bool missing, int short_name) {
  if (is_long_word(word)) return long_problem(word);
  std::string option_name = std::string("'-") + static_cast<char>(short_name) + "'";
  return missing ? "option " + option_name + " needs an argument" : "unknown option " + option_name;
}

// How the option read from `word` is named in a message about its argument.
std::string option_named_in(const std::string& word, char short_name) {
  if (is_long_word(word)) {
    std::vector<const option*> found = long_options_named(long_name_in(word));
    if (found.size() == 1) return quoted_long(found.front());
  }
  return std::string("'-") + short_name + "'";
}

// An entry index as given after the archive: decimal digits, below the largest entry count.
std::optional<std::int32_t> entry_index(const std::string& word) {
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char digit : word) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  if (value >= 65536) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The options given, by the name messages call them, for the checks of what goes with what.
struct given {
  bool directory = false;
  bool dry_run = false;
  bool verbose = false;
  bool no_progress = false;
  bool list = false;
  bool extract = false;
  bool json = false;
  bool force = false;
  bool undo = false;
  bool no_journal = false;
  bool skip_unchanged = false;
  bool make_patch = false;
  bool description = false;
};

// The one mode that the options ask for, by the name messages give it; null for a patch run.
const char* mode_named(const given& seen) {
  if (seen.list) return "--list";
  if (seen.extract) return "--extract";
  if (seen.undo) return "--undo";
  if (seen.make_patch) return "--make-patch";
  return nullptr;
}

// Two modes asked for at once, as the message names them; empty when there are not.
std::string two_modes(const given& seen) {
  if (seen.list && seen.extract) return "'--list' and '--extract' cannot be used together";
  const std::pair<bool, const char*> modes[] = {{seen.undo, "--undo"},
                                                {seen.make_patch, "--make-patch"},
                                                {seen.list, "--list"},
                                                {seen.extract, "--extract"}};
  const char* first = nullptr;
  for (auto [used, name] : modes) {
    if (!used) continue;
    if (first != nullptr) {
      return std::string("'") + first + "' and '" + name + "' cannot be used together";
    }
    first = name;
  }
  return {};
}

// The options of the mode that makes a patch file: it reads like a patch run and writes one file.
std::string make_patch_problem(const given& seen) {
  const std::pair<bool, const char*> not_for_patch_files[] = {{seen.dry_run, "--dry-run"},
                                                              {seen.no_progress, "--no-progress"}};
  for (auto [used, name] : not_for_patch_files) {
    if (used) return std::string("option '") + name + "' does not go with '--make-patch'";
  }
  return {};
}

// The mode the options ask for, or the usage error of options that do not go together: one mode
// at most, and each option only with the modes it changes.
std::string mode_problem(const given& seen) {
  if (std::string problem = two_modes(seen); !problem.empty()) return problem;
  if (const char* mode = mode_named(seen)) {
    const std::pair<bool, const char*> patch_run_only[] = {
        {seen.no_journal, "--no-journal"}, {seen.skip_unchanged, "--skip-unchanged"}};
    for (auto [used, name] : patch_run_only) {
      if (used) return std::string("option '") + name + "' does not go with '" + mode + "'";
    }
  }
  if (seen.undo) {
    const std::pair<bool, const char*> patching[] = {{seen.directory, "--directory"},
                                                     {seen.verbose, "--verbose"}};
    for (auto [used, name] : patching) {
      if (used) return std::string("option '") + name + "' does not go with '--undo'";
    }
  }
  if (seen.json && !seen.list) return "option '--json' needs '--list'";
  if (seen.force && !seen.extract && !seen.make_patch) {
    return "option '--force' needs '--extract' or '--make-patch'";
  }
  if (seen.description && !seen.make_patch) return "option '--description' needs '--make-patch'";
  if (seen.make_patch) return make_patch_problem(seen);
  if (seen.list) {
    const std::pair<bool, const char*> patching[] = {{seen.directory, "--directory"},
                                                     {seen.dry_run, "--dry-run"},
                                                     {seen.verbose, "--verbose"},
                                                     {seen.no_progress, "--no-progress"}};
    for (auto [used, name] : patching) {
      if (used) return std::string("option '") + name + "' does not go with '--list'";
    }
  }
  return {};
}

}  // namespace

parsed_options parse_options(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  options chosen;
  given seen;
  std::vector<std::string> operands;
  opterr = 0;
  // 0 makes glibc and the MinGW runtime alike start over, forgetting any word that an earlier
  // call left half read; 1 would only move back to the first word.
  optind = 0;
  for (;;) {
    // The word getopt_long reads next, or goes on reading: optind moves past a word of several
    // short options only once its last one is read.
    std::size_t at = optind == 0 ? 1 : static_cast<std::size_t>(optind);
    int c = getopt_long(argc, argv.data(), short_options, long_options, nullptr);
    if (c == -1) break;
    std::string word = argv[at];
    switch (c) {
      case 1:
        operands.emplace_back(optarg);
        break;
      case 'C':
        if (*optarg == '\0') {
          return {std::nullopt,
                  "option " + option_named_in(word, 'C') + " needs a directory, not an empty name"};
        }
        chosen.directory = optarg;
        seen.directory = true;
        break;
      case 'n':
        chosen.dry_run = seen.dry_run = true;
        break;
      case 'v':
        chosen.verbose = seen.verbose = true;
        break;
      case no_progress_option:
        chosen.progress = false;
        seen.no_progress = true;
        break;
      case 't':
        seen.list = true;
        chosen.mode = run_mode::list;
        break;
      case 'x':
        seen.extract = true;
        chosen.mode = run_mode::extract;
        break;
      case json_option:
        chosen.json = seen.json = true;
        break;
      case force_option:
        chosen.force = seen.force = true;
        break;
      case undo_option:
        seen.undo = true;
        chosen.mode = run_mode::undo;
        break;
      case no_journal_option:
        chosen.journal = false;
        seen.no_journal = true;
        break;
      case skip_unchanged_option:
        chosen.skip_unchanged = seen.skip_unchanged = true;
        break;
      case make_patch_option:
        if (*optarg == '\0') {
          return {std::nullopt, "option '--make-patch' needs a file name, not an empty name"};
        }
        chosen.patch_file = optarg;
        chosen.mode = run_mode::make_patch;
        seen.make_patch = true;
        break;
      case description_option:
        chosen.description = optarg;
        seen.description = true;
        break;
      case 'h':
        chosen.help = true;
        return {chosen, {}};
      case 'V':
        chosen.version = true;
        return {chosen, {}};
      default:
        return {std::nullopt, usage_problem(word, c == ':', optopt)};
    }
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (std::string problem = mode_problem(seen); !problem.empty()) return {std::nullopt, problem};
  if (operands.empty()) return {std::nullopt, "missing archive operand"};
  chosen.archive = operands.front();
  if (chosen.mode == run_mode::extract) {
    for (std::size_t i = 1; i < operands.size(); ++i) {
      auto index = entry_index(operands[i]);
      if (!index) {
        return {std::nullopt, "'" + operands[i] + "' is not an entry index (0 to 65535)"};
      }
      chosen.entries.push_back(*index);
    }
  }
  return {chosen, {}};
}

const char* const USAGE_LINE = "usage: arcpatch [OPTION]... ARCHIVE";

const char* const HELP_TEXT = R"(usage: arcpatch [OPTION]... ARCHIVE
  or:  arcpatch -t [--json] ARCHIVE|PATCH
  or:  arcpatch -x [OPTION]... ARCHIVE [INDEX]...
  or:  arcpatch --undo [-n] ARCHIVE
  or:  arcpatch --make-patch=PATCH [OPTION]... ARCHIVE
Put edited entries back into ARCHIVE, in place; list its entries (-t),
write them out as files to edit (-x), take back the last run (--undo), or
write the edits into a patch file that others can apply (--make-patch).

Entry N's replacement is the file named N in five digits and ".raw"
(00042.raw for entry 42), looked up in the working directory. Its data is
appended at the end of the archive on a 256-byte boundary and the entry is
pointed at it; movie data (it holds the marker ENIC) is written over the
entry's old data instead. Then the entry table is written back. Every
replacement is applied, or none is and the archive stays as it was; a
journal beside the archive (ARCHIVE.arcpatch-journal) lets the next run
take back a run cut off at any moment, even by a power cut.

Modes:
  -t, --list           show each entry's offset, size and opaque word, and
                       mark a record whose data lies outside the data area;
                       for a patch file, what it was made for and each
                       entry it changes
      --json           with -t: one JSON document instead
  -x, --extract        write the data of every entry, or of each INDEX
                       given, to its replacement file; every file is
                       written, or none is
      --force          with -x: replace files that exist already; with
                       --make-patch: replace PATCH
      --undo           take back the last run, while the archive is exactly
                       as that run left it
      --make-patch=PATCH
                       write each replacement file that differs from its
                       entry into the patch file PATCH, coded against the
                       entry's data; ARCHIVE does not change
      --description=TEXT
                       with --make-patch: a line that says what the patch
                       is, which -t shows

Options:
  -C, --directory=DIR  look for the replacement files in DIR, or write them
                       there with -x
  -n, --dry-run        check everything and show where each replacement
                       would go, or which files -x would write; nothing is
                       changed
  -v, --verbose        show where each replacement goes, or where each
                       extracted entry's data lies; with --make-patch, each
                       replacement left out as it holds its entry's data
      --no-progress    never show a progress line on the terminal
      --no-journal     keep no journal of this run: then a run cut off while
                       it writes in place is repaired only by running it
                       again with the same files, and it cannot be undone
      --skip-unchanged leave alone each replacement that holds its entry's
                       data already, byte for byte: nothing is appended or
                       written for it; with -v it is shown as unchanged
  -h, --help           show this help and exit
  -V, --version        show the version and exit

Exit status:
  0  every replacement found was applied, or the listing, extraction or
     patch file is complete
  1  refused or failed; the archive (and with -x the directory) is as it was
  2  the command line was wrong, or -x named an entry the archive lacks
  3  an I/O error struck after the archive had begun to change in place
     (or -x --force had replaced files); the message says what is affected
  128+N  stopped by signal N (130 for Ctrl-C) and undone; the archive is
     byte for byte as it was
)";

}  // namespace arcpatch
