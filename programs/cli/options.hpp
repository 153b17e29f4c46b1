#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_mode.hpp"

namespace arcpatch {

// How a run shows its progress on standard error: a self-updating line when that is a terminal
// (auto), not at all, or as JSON Lines for a program that runs the tool.
enum class progress_lines { automatic, none, json };

struct options {
  cli_mode mode = cli_mode::patch;
  std::string archive;
  std::vector<std::int32_t> entries;  // the indexes after the archive to extract; empty: all
  std::string directory;              // empty: the working directory
  std::string patch_file;             // --make-patch FILE, --apply FILE, --revert FILE
  std::string description;            // --description TEXT
  // --make-manifest FILE; each --verify MANIFEST and --status PATCH, in order
  std::vector<std::string> files;
  // --release=[NAME=]PATH, each in the order given: the name (empty: the file's) and the path.
  std::vector<std::pair<std::string, std::string>> releases;
  std::string output;  // --output NEW: where --compact writes a compacted copy
  bool dry_run = false;
  bool verbose = false;
  progress_lines progress = progress_lines::automatic;
  bool journal = true;  // false: --no-journal
  bool skip_unchanged = false;
  bool json = false;
  bool force = false;
  bool revertible = false;     // --revertible
  bool with_manifest = false;  // --with-manifest
  bool help = false;
  bool version = false;

  friend bool operator==(const options&, const options&) = default;
};

// Either the options or the one-line message of a usage error, with what could be told of the
// command line nonetheless: whether --json is on it, and the mode and the archive once every
// option was read.
struct parsed_options {
  std::optional<options> chosen{};
  std::string error{};
  // Every option that was valid in itself, read to the end of the command line even past a
  // usage error: whether a program asked for JSON, to be answered in JSON and never waited on.
  options read{};
  std::optional<cli_mode> mode{};
  std::optional<std::string> archive{};
  // Of a usage error: every operand, whichever of them would have been the archive, and the
  // PATCH given: the files its message and its document must not be written into.
  std::vector<std::string> named_files{};
  // The first operand after the archive where the mode takes none: what the usage error is about.
  std::optional<std::string> stray_operand{};
};

// Whether the command line asks for what a program reads: --json or --progress=json.
bool asks_for_machine_output(const parsed_options& parsed);

// GNU-style options, which may come before or after the archive; `--` ends them, and a long
// option may be shortened to any beginning that no other long option shares. Operands after the
// archive are the entries to extract, and a usage error in the other modes. Each call reads its
// arguments afresh.
parsed_options parse_options(const std::vector<std::string>& arguments);

extern const char* const USAGE_LINE;

// What --help shows.
std::string help_text();

}  // namespace arcpatch
