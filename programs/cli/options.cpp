#include "cli/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <bitset>
#include <iterator>
#include <string_view>
#include <variant>

#include "cli/option_table.hpp"

namespace arcpatch {
namespace {

constexpr std::size_t row_count = std::size(option_table);

// What getopt_long returns for a row: its letter, or past every character its place in the table.
constexpr int first_long_only_code = 256;

int code_of(std::size_t row) {
  char letter = option_table[row].letter;
  return letter != '\0' ? letter : first_long_only_code + static_cast<int>(row);
}

// The place in the table of the row that getopt_long returned `code` for, or none for an
// unknown option or a missing argument.
std::optional<std::size_t> row_of(int code) {
  for (std::size_t row = 0; row < row_count; ++row) {
    if (code_of(row) == code) return row;
  }
  return std::nullopt;
}

std::vector<option> getopt_long_options() {
  std::vector<option> longs;
  for (std::size_t row = 0; row < row_count; ++row) {
    const option_row& known = option_table[row];
    longs.push_back(option{known.name, known.value != nullptr ? required_argument : no_argument,
                           nullptr, code_of(row)});
  }
  longs.push_back(option{nullptr, 0, nullptr, 0});
  return longs;
}

// A leading '-' hands operands back in order, so options may follow the archive whatever the
// environment says; ':' reports a missing argument apart from an unknown option.
std::string getopt_short_options() {
  std::string shorts = "-:";
  for (const option_row& known : option_table) {
    if (known.letter == '\0') continue;
    shorts += known.letter;
    if (known.value != nullptr) shorts += ':';
  }
  return shorts;
}

// The rows a long name stands for, as getopt_long matches them: the one with exactly that
// name, or else every one whose name begins with it.
std::vector<const option_row*> rows_named(const std::string& name) {
  std::vector<const option_row*> found;
  if (name.empty()) return found;
  for (const option_row& known : option_table) {
    std::string_view full = known.name;
    if (full == name) return {&known};
    if (full.starts_with(name)) found.push_back(&known);
  }
  return found;
}

std::string quoted_long(const option_row* known) { return std::string("'--") + known->name + "'"; }

// 'a', 'b' or 'c'
std::string listed(const std::vector<const option_row*>& rows) {
  std::string names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) names += i + 1 == rows.size() ? " or " : ", ";
    names += quoted_long(rows[i]);
  }
  return names;
}

bool is_long_word(const std::string& word) { return word.size() > 2 && word.starts_with("--"); }

// The name of a long option as written, before any "=VALUE".
std::string long_name_in(const std::string& word) { return word.substr(2, word.find('=') - 2); }

// Messages name a long option by its full name, so that an abbreviation shows which option it
// was taken for.
std::string long_problem(const std::string& word) {
  std::string name = long_name_in(word);
  std::vector<const option_row*> found = rows_named(name);
  if (found.empty()) return "unknown option '--" + name + "'";
  if (found.size() > 1) return "option '--" + name + "' is ambiguous: " + listed(found);
  return "option " + quoted_long(found.front()) +
         (found.front()->value == nullptr ? " takes no argument" : " needs an argument");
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
    std::vector<const option_row*> found = rows_named(long_name_in(word));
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

// The row that selects `mode`; the default mode has none.
const option_row* row_selecting(cli_mode mode) {
  for (const option_row& known : option_table) {
    if (known.selects == mode) return &known;
  }
  return nullptr;
}

// Why `known` does not go with `mode`: an option that the default mode does not take needs one
// of the modes that take it; any other is wrong only with the mode given.
std::string misplaced(const option_row& known, cli_mode mode) {
  std::string option_name = "option " + quoted_long(&known);
  if (known.modes.has(cli_mode::patch)) {
    return option_name + " does not go with " + quoted_long(row_selecting(mode));
  }
  std::vector<const option_row*> its_modes;
  for (const option_row& other : option_table) {
    if (other.selects && known.modes.has(*other.selects)) its_modes.push_back(&other);
  }
  return option_name + " needs " + listed(its_modes);
}

// The mode of the rows given, when they name one at most.
std::optional<cli_mode> mode_named(const std::bitset<row_count>& given) {
  std::optional<cli_mode> mode = cli_mode::patch;
  bool named = false;
  for (std::size_t row = 0; row < row_count; ++row) {
    if (!given[row] || !option_table[row].selects) continue;
    if (named) return std::nullopt;
    mode = option_table[row].selects;
    named = true;
  }
  return mode;
}

// The mode that the rows given ask for, or the usage error of rows that do not go together:
// one mode at most, and each option only with the modes it changes. The first row in the table
// that is wrong is the one named.
std::variant<cli_mode, std::string> chosen_mode(const std::bitset<row_count>& given) {
  std::vector<const option_row*> modes;
  for (std::size_t row = 0; row < row_count; ++row) {
    if (given[row] && option_table[row].selects) modes.push_back(&option_table[row]);
  }
  if (modes.size() > 1) {
    return quoted_long(modes[0]) + " and " + quoted_long(modes[1]) + " cannot be used together";
  }
  cli_mode mode = modes.empty() ? cli_mode::patch : *modes.front()->selects;
  for (std::size_t row = 0; row < row_count; ++row) {
    const option_row& known = option_table[row];
    if (given[row] && !known.selects && !known.modes.has(mode)) return misplaced(known, mode);
  }
  return mode;
}

// The archive and, for an extraction, the entries named after it. Any other mode takes the
// archive alone: a word after it (`arcpatch game.arc fix.apf`) was meant for something, and
// doing nothing with it would pass for success.
std::string take_operands(const std::vector<std::string>& operands, options& chosen) {
  if (operands.empty()) return "missing archive operand";
  chosen.archive = operands.front();
  if (chosen.mode != cli_mode::extract) {
    if (operands.size() == 1) return {};
    return "unexpected operand '" + operands[1] + "' after the archive '" + operands.front() +
           "': only -x takes more (the entries to extract)";
  }
  for (std::size_t i = 1; i < operands.size(); ++i) {
    auto index = entry_index(operands[i]);
    if (!index) return "'" + operands[i] + "' is not an entry index (0 to 65535)";
    chosen.entries.push_back(*index);
  }
  return {};
}

constexpr std::size_t help_column = 23;

// "  -C, --directory=DIR"
std::string label_of(const option_row& row) {
  std::string label = row.letter != '\0' ? std::string("  -") + row.letter + ", " : "      ";
  label += std::string("--") + row.name;
  if (row.value != nullptr) label += std::string("=") + row.value;
  return label;
}

const char* const SUMMARY =
    R"(Put edited entries back into ARCHIVE, in place; list its entries (-t),
write them out as files to edit (-x), take back the last run (--undo),
write the edits into a patch file that others can apply (--make-patch),
apply one to any copy of the archive whose entries it touches match
(--apply), take an applied one back out (--revert), or give back the
space that old data no entry points to takes (--compact). Write what a
release of the archive holds into a manifest (--make-manifest), compare
the archive with releases (--verify), or see which patches are on it
(--status).

Entry N's replacement is the file named N in five digits and ".raw"
(00042.raw for entry 42), looked up in the working directory. Its data is
appended at the end of the archive on a 256-byte boundary and the entry is
pointed at it; movie data (it holds the marker ENIC) is written over the
entry's old data instead. Then the entry table is written back. Every
replacement is applied, or none is and the archive stays as it was; a
journal beside the archive (ARCHIVE.arcpatch-journal) lets the next run
take back a run cut off at any moment, even by a power cut.
)";

const char* const EXIT_STATUS = R"(Exit status (the name is the status_name of --json):
  0      done: the mode did what was asked; a patch run: every replacement
         found is in the archive
  1      refused: nothing stood; the archive (and with -x the directory) is as
         it was
  2      usage: the command line was wrong, or -x named an entry the archive
         lacks; nothing was changed
  3      may_differ: an I/O error struck after the archive had begun to change
         in place (or -x --force had replaced files); the message says what
  128+N  stopped: signal N (130 for Ctrl-C) stopped it; the archive is byte for
         byte as it was
)";

}  // namespace

parsed_options parse_options(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  const std::vector<option> longs = getopt_long_options();
  const std::string shorts = getopt_short_options();

  options chosen;
  std::vector<std::string> operands;
  auto refused = [&](std::string why) {
    parsed_options wrong{.error = std::move(why), .read = chosen, .named_files = operands};
    if (!chosen.patch_file.empty()) wrong.named_files.push_back(chosen.patch_file);
    wrong.named_files.insert(wrong.named_files.end(), chosen.files.begin(), chosen.files.end());
    return wrong;
  };
  std::bitset<row_count> given;
  std::string problem;  // the first one met
  opterr = 0;
  // 0 makes glibc and the MinGW runtime alike start over, forgetting any word that an earlier
  // call left half read; 1 would only move back to the first word.
  optind = 0;
  for (;;) {
    // The word getopt_long reads next, or goes on reading: optind moves past a word of several
    // short options only once its last one is read.
    std::size_t at = optind == 0 ? 1 : static_cast<std::size_t>(optind);
    int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    std::string word = argv[at];
    if (c == 1) {
      operands.emplace_back(optarg);
      continue;
    }
    std::optional<std::size_t> row = row_of(c);
    if (!row) {
      if (problem.empty()) problem = usage_problem(word, c == ':', optopt);
      continue;
    }
    const option_row& known = option_table[*row];
    given[*row] = true;
    if (known.apply != nullptr) {
      if (const char* why = known.apply(chosen, optarg); why && problem.empty()) {
        problem = "option " + option_named_in(word, known.letter) + " " + why;
      }
    }
    if (known.ends_reading && problem.empty()) return {.chosen = chosen, .read = chosen};
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (!problem.empty()) return refused(problem);
  std::optional<std::string> archive;
  if (!operands.empty()) archive = operands.front();
  std::variant<cli_mode, std::string> mode = chosen_mode(given);
  if (auto* unclear = std::get_if<std::string>(&mode)) {
    parsed_options wrong = refused(*unclear);
    wrong.mode = mode_named(given);
    wrong.archive = archive;
    return wrong;
  }
  chosen.mode = std::get<cli_mode>(mode);
  if (std::string misplaced = take_operands(operands, chosen); !misplaced.empty()) {
    parsed_options wrong = refused(misplaced);
    wrong.mode = chosen.mode;
    wrong.archive = archive;
    if (chosen.mode != cli_mode::extract && operands.size() > 1) wrong.stray_operand = operands[1];
    return wrong;
  }
  return {.chosen = chosen, .read = chosen};
}

bool asks_for_machine_output(const parsed_options& parsed) {
  return parsed.read.json || parsed.read.progress == progress_lines::json;
}

std::string help_entry(const option_row& row) {
  std::string text = label_of(row);
  const std::string indent(help_column, ' ');
  text += text.size() < help_column ? std::string(help_column - text.size(), ' ') : "\n" + indent;
  std::string_view lines = row.help;
  for (std::size_t end = lines.find('\n'); end != std::string_view::npos; end = lines.find('\n')) {
    text += std::string(lines.substr(0, end + 1)) + indent;
    lines.remove_prefix(end + 1);
  }
  return text + std::string(lines) + "\n";
}

const char* const USAGE_LINE = "usage: arcpatch [OPTION]... ARCHIVE";

std::string help_text() {
  std::string text = std::string(USAGE_LINE) + "\n";
  for (const option_row& row : option_table) {
    if (row.usage != nullptr) text += std::string("  or:  arcpatch ") + row.usage + "\n";
  }
  text += SUMMARY;
  for (const option_row& row : option_table) {
    if (row.heading != nullptr) text += std::string("\n") + row.heading + ":\n";
    text += help_entry(row);
  }
  return text + "\n" + EXIT_STATUS;
}

}  // namespace arcpatch
