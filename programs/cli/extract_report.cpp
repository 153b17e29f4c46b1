/*
 * Routes each event of an extraction either to the progress line or to a printed line; kinds
 * without a case are passed over.
 */
#include "cli/extract_report.hpp"

#include <string>

#include "cli/standard_output.hpp"

namespace arcpatch {

void extract_report::told(const arcpatch_event& event) {
  switch (event.kind) {
    case ARCPATCH_EVENT_EXTRACTION_STARTED:
      return progress_.start(static_cast<std::size_t>(event.count));
    case ARCPATCH_EVENT_EXTRACTING:
      return extracting(event);
    case ARCPATCH_EVENT_BYTES_COPIED:
      return progress_.copied(event.bytes);
    case ARCPATCH_EVENT_EXTRACTED:
      return progress_.placed();
    case ARCPATCH_EVENT_BEFORE_COMMIT:
      return before_commit();
    default:
      return;
  }
}

void extract_report::extracting(const arcpatch_event& entry) {
  std::string name = entry.name;
  print("Extracting " + name + "\n");
  if (show_source_) {
    // Entry 3 named a.bin, with 100 bytes at 2048, gives "entry 3 (a.bin): 100 bytes from offset
    // 2048".
    print("entry " + std::to_string(entry.entry) + " (" + name +
          "): " + std::to_string(entry.size_bytes) + " bytes from offset " +
          std::to_string(entry.offset) + "\n");
  }
}

void extract_report::before_commit() { check_output(archive_name_); }

void extract_report::print(const std::string& line) {
  // The progress line goes first, so that the text does not mix with it on a terminal.
  progress_.erase();
  write_out(line);
}

}  // namespace arcpatch
