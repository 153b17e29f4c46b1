#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "journal/rollback_journal.hpp"
#include "platform/file.hpp"

namespace arcpatch {

// How a mode uses the archive's journal.
enum class journal_use {
  recover,    // play back an unfinished one
  look_only,  // change nothing: refuse while one is unfinished (dry runs, listing)
};

// Told what recovery did before the mode went on.
class recovery_observer {
 public:
  virtual ~recovery_observer() = default;
  virtual void recovered(recovery_outcome outcome) = 0;
};

// Looks, under the archive's lock, for a journal that a run cut off has left, and plays it back
// where the mode may write. `archive` must be locked and opened for update unless `use` is
// look_only. Gives the journal, if there is one.
std::optional<rollback_journal> guard_with_journal(const std::filesystem::path& archive_path,
                                                   platform::file& archive, journal_use use,
                                                   recovery_observer& observer,
                                                   std::span<std::byte> buffer);

// For the modes that only read the archive: refuses while a run cut off has left its journal
// unfinished, since the archive may then hold neither its old state nor its new one.
void refuse_while_unfinished(const std::filesystem::path& archive_path, platform::file& archive);

}  // namespace arcpatch
