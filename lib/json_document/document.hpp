#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/run_mode.hpp"
#include "journal/rollback_journal.hpp"

namespace arcpatch::json {

// Ordered, so that the keys come in the order a reader expects.
using value = nlohmann::ordered_json;

// The one document that --json writes on standard output: the envelope, the mode's keys as its
// recorder fills them in while the mode runs, and the failure that ended it.
class document {
 public:
  // `mode` and `archive` are empty only for a usage error that could not tell them; `patch` is
  // the PATCH operand of --apply and --revert.
  document(std::optional<run_mode> mode, bool dry_run, std::optional<std::string> archive,
           const std::string& patch = "");

  // The mode's keys, in their order, each with its empty value until the mode reports it.
  value& keys() { return keys_; }

  void recovered(recovery_outcome outcome);
  // The mode has planned a change that stands once it succeeds: data put into the archive or
  // taken out of it, or files written. A document lost after such a mode leaves its caller
  // with a change it was never told of.
  void note_change() { changes_ = true; }
  bool changes() const { return changes_; }
  // Never throws: the failure's message and status come first. A failure that cannot be recorded
  // for want of memory leaves a document that cannot be written either.
  void failed(const failure& error) noexcept;
  // A usage error: its first line.
  void failed(const std::string& usage_problem);

  // The document for a run that ended with `status`, on one line and valid UTF-8 whatever the
  // names in it hold. Throws std::bad_alloc, also when its failure could not be recorded.
  std::string text(int status) const;
  // How text() begins whatever the mode's outcome: the keys known from the command line.
  std::string opening() const;

 private:
  std::optional<run_mode> mode_;
  bool dry_run_;
  std::optional<std::string> archive_;
  value recovery_ = nullptr;
  value keys_;
  value error_ = nullptr;
  bool error_lost_ = false;
  bool changes_ = false;

  value opening_keys() const;
};

// How the document writes an archive's fingerprint: 16 hexadecimal digits.
std::string fingerprint_hex(std::uint64_t fingerprint);

}  // namespace arcpatch::json
