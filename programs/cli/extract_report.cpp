#include "cli/extract_report.hpp"

#include <string>

#include "cli/output_refusal.hpp"
#include "cli/standard_output.hpp"
#include "common/failure.hpp"

namespace arcpatch {

void extract_report::archive_opened(const archive_files& files) {
  progress_.phase(progress_phase::checking);
  refuse_output_into(archive_name_, files);
}

void extract_report::extraction_started(std::size_t entries, std::int64_t bytes) {
  progress_.start(entries, bytes);
  progress_.phase(progress_phase::extracting);
}

void extract_report::file_exists(std::int32_t, const platform::file_identity& file,
                                 const std::string& name) {
  refuse_output_into_extracted_file(name, file);
}

void extract_report::extracting(const entry_extraction& entry) {
  print("Extracting " + entry.name + "\n");
  if (show_source_) {
    print("entry " + std::to_string(entry.index) + " (" + entry.name + "): " +
          std::to_string(entry.size) + " bytes from offset " + std::to_string(entry.offset) + "\n");
  }
}

void extract_report::bytes_copied(std::int64_t count) { progress_.copied(count); }

void extract_report::extracted(const entry_extraction&) { progress_.placed(); }

// A script that reads the lines must not find files whose report it never saw: output that
// failed stops the extraction while its files can still be taken away.
void extract_report::before_commit() {
  check_output(archive_name_);
  progress_.phase(progress_phase::finishing);
}

void extract_report::print(const std::string& line) {
  progress_.erase();
  write_out(line);
}

}  // namespace arcpatch
