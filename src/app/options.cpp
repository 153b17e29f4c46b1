#include "app/options.hpp"

#include <getopt.h>

namespace arcpatch {
namespace {

enum long_only : int { no_progress_option = 256 };

const option long_options[] = {{"directory", required_argument, nullptr, 'C'},
                               {"dry-run", no_argument, nullptr, 'n'},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"no-progress", no_argument, nullptr, no_progress_option},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {nullptr, 0, nullptr, 0}};

// A leading '-' hands operands back in order, so options may follow the archive whatever the
// environment says; ':' reports a missing argument apart from an unknown option.
constexpr const char* short_options = "-:C:nvhV";

bool is_long_option(const std::string& name) {
  for (const option* known = long_options; known->name != nullptr; ++known) {
    if (name == known->name) return true;
  }
  return false;
}

// What getopt_long reports differs between C libraries, so the message is worked out from the
// word on the command line: `missing` says getopt found an argument missing.
std::string usage_problem(const std::string& word, bool missing, int short_name) {
  if (word.rfind("--", 0) == 0) {
    std::size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    if (!is_long_option(name.substr(2))) return "unknown option '" + name + "'";
    return "option '" + name +
           (equals == std::string::npos ? "' needs an argument" : "' takes no argument");
  }
  std::string option_name = std::string("'-") + static_cast<char>(short_name) + "'";
  return missing ? "option " + option_name + " needs an argument" : "unknown option " + option_name;
}

}  // namespace

parsed_options parse_options(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  options chosen;
  std::vector<std::string> operands;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv.data(), short_options, long_options, nullptr)) != -1;) {
    std::string word = argv[optind - 1] ? argv[optind - 1] : "";
    switch (c) {
      case 1:
        operands.emplace_back(optarg);
        break;
      case 'C':
        if (*optarg == '\0')
          return {std::nullopt, "option '-C' needs a directory, not an empty name"};
        chosen.directory = optarg;
        break;
      case 'n':
        chosen.dry_run = true;
        break;
      case 'v':
        chosen.verbose = true;
        break;
      case no_progress_option:
        chosen.progress = false;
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
  if (operands.empty()) return {std::nullopt, "missing archive operand"};
  chosen.archive = operands.front();
  return {chosen, {}};
}

const char* const USAGE_LINE = "usage: arcpatch [OPTION]... ARCHIVE";

const char* const HELP_TEXT = R"(usage: arcpatch [OPTION]... ARCHIVE
Put edited entries back into ARCHIVE, in place.

Entry N's replacement is the file named N in five digits and ".raw"
(00042.raw for entry 42), looked up in the working directory. Its data is
appended at the end of the archive on a 256-byte boundary and the entry is
pointed at it; movie data (it holds the marker ENIC) is written over the
entry's old data instead. Then the entry table is written back. Every
replacement is applied, or none is and the archive stays as it was.

Options:
  -C, --directory=DIR  look for the replacement files in DIR
  -n, --dry-run        check everything and show where each replacement
                       would go; the archive is not changed
  -v, --verbose        show where each replacement goes
      --no-progress    never show a progress line on the terminal
  -h, --help           show this help and exit
  -V, --version        show the version and exit

Exit status:
  0  every replacement found was applied
  1  refused or failed; the archive is byte for byte as it was
  2  the command line was wrong
  3  an I/O error struck after the archive had begun to change in place;
     the message names the entries that may be affected
)";

}  // namespace arcpatch
