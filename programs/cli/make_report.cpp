/*
 * Turns the events of making a patch into lines on standard output, keeping no state between them;
 * the last step also checks that the output went through.
 */
#include "cli/make_report.hpp"

#include "cli/standard_output.hpp"

namespace arcpatch {

void make_report::told(const arcpatch_event& event) const {
  switch (event.kind) {
    case ARCPATCH_EVENT_LEFT_OUT:
      // The option silences only these lines; the entry is left out of the patch either way.
      if (show_left_out_) {
        write_out("entry " + std::to_string(event.entry) + " (" + event.name +
                  "): unchanged, left out\n");
      }
      return;
    case ARCPATCH_EVENT_ADDED:
      write_out(std::string("Adding ") + event.name + "\n");
      if ((event.flags & ARCPATCH_ENTRY_IN_PLACE) != 0) write_out("ISMOV\n");
      return;
    case ARCPATCH_EVENT_RELEASE_RECORDED:
      write_out(std::string("Release ") + event.name + " (" + event.text +
                "): " + std::to_string(event.count) +
                (event.count == 1 ? " entry holds" : " entries hold") + " other old data\n");
      return;
    case ARCPATCH_EVENT_PATCH_WRITTEN:
      return written(event);
    default:
      return;
  }
}

void make_report::written(const arcpatch_event& patch) const {
  write_out(std::string("Writing ") + patch.name + ": " + std::to_string(patch.count) +
            (patch.count == 1 ? " entry, " : " entries, ") + std::to_string(patch.size_bytes) +
            " bytes\n");
  // Checked after the line above is written, so that a failure of that line counts too. One entry
  // of 300 bytes reads "1 entry, 300 bytes".
  check_output(archive_name_);
}

}  // namespace arcpatch
