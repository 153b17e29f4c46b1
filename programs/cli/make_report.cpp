#include "cli/make_report.hpp"

#include "cli/output_refusal.hpp"
#include "cli/standard_output.hpp"

namespace arcpatch {

void make_report::archive_opened(const archive_files& files) {
  progress_.phase(progress_phase::checking);
  refuse_output_into(archive_name_, files);
}

// Each replacement found is read once, to be added or left out: the progress counts them.
void make_report::making_started(std::size_t replacements) {
  progress_.start(replacements);
  progress_.phase(progress_phase::making);
}

void make_report::left_out(const replacement& source) {
  if (show_left_out_) {
    write_out("entry " + std::to_string(source.index) + " (" + source.name +
              "): unchanged, left out\n");
  }
  progress_.placed();
}

void make_report::added(const replacement& source, bool in_place) {
  write_out("Adding " + source.name + "\n");
  if (in_place) write_out("ISMOV\n");
  progress_.placed();
}

// A script must not find a patch whose lines it never got: output that failed stops the making
// while nothing is in place yet.
void make_report::before_commit(const patch_file::made_patch& patch) {
  write_out("Writing " + patch.name + ": " + std::to_string(patch.entries) +
            (patch.entries == 1 ? " entry, " : " entries, ") + std::to_string(patch.bytes) +
            " bytes\n");
  check_output(archive_name_);
  progress_.phase(progress_phase::finishing);
}

}  // namespace arcpatch
