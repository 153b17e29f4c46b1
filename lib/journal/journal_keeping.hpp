#pragma once

#include <filesystem>
#include <string>

#include "common/failure.hpp"
#include "platform/file.hpp"

// What every way of beginning a journal does when the journal cannot be kept.
namespace arcpatch {

// No journal, no run: a journal that cannot be written refuses the run before the archive
// changes, and the message says how to run without one.
[[noreturn]] inline void cannot_keep(const failure& error) {
  throw failure(error.file(),
                std::string(error.what()) +
                    "; a run keeps its journal there to take back a run cut off (--no-journal "
                    "runs without one)");
}

// Only the file this handle is open on: whatever else has come under its name stays. One that
// cannot be taken away is left to the run's undo, which marks it idle: the next run finds
// nothing to do in it.
inline void take_away(const platform::file& journal, const std::filesystem::path& path) noexcept {
  try {
    platform::remove_if_same_file(path, journal.info().identity);
  } catch (...) {
  }
}

}  // namespace arcpatch
