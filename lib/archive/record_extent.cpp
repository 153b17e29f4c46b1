/*
 * Checks whether an entry's bytes lie wholly inside the archive's data area, and puts the answer
 * into words. problem_of decides, problem_name gives a short label, and problem_message a full
 * sentence with the numbers. The last calls problem_of itself, so the sentence and the decision
 * cannot disagree.
 */
#include "archive/record_extent.hpp"

#include "common/checked_math.hpp"

namespace arcpatch {

// Gives the first problem found, so a record with several is reported by the earliest test. Empty
// entries are held to the same bounds.
record_problem problem_of(const entry_record& record, const archive_layout& layout,
                          std::int64_t archive_length) {
  if (record.size() < 0) return record_problem::negative_size;
  if (record.offset() < 0) return record_problem::negative_offset;
  // With 2 entries the data area starts at 4 + 8 + 24 = 36: offset 35 is refused, 36 is not.
  if (record.offset() < layout.data_area_start()) return record_problem::before_data_area;
  auto end = checked_add(record.offset(), record.size());
  // A sum that overflows counts as past the end. The end is exclusive: 100 bytes at offset 200 fit
  // an archive of 300 bytes, 101 do not.
  if (!end || *end > archive_length) return record_problem::past_end;
  return record_problem::none;
}

const char* problem_name(record_problem problem) {
  switch (problem) {
    case record_problem::none:
      return "";
    case record_problem::negative_size:
      return "negative size";
    case record_problem::negative_offset:
      return "negative offset";
    case record_problem::before_data_area:
      return "before the data area";
    case record_problem::past_end:
      return "past the end";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::string problem_message(std::int32_t index, const entry_record& record,
                            const archive_layout& layout, std::int64_t archive_length) {
  std::string entry = "entry " + std::to_string(index);
  std::string size = std::to_string(record.size());
  std::string offset = std::to_string(record.offset());
  // An empty string means that the record is sound.
  switch (problem_of(record, layout, archive_length)) {
    case record_problem::none:
      return "";
    case record_problem::negative_size:
      return entry + " has a negative size, " + size;
    case record_problem::negative_offset:
      return entry + " has a negative offset, " + offset;
    case record_problem::before_data_area:
      return entry + "'s offset " + offset + " lies before the data area, which starts at " +
             std::to_string(layout.data_area_start());
    case record_problem::past_end:
      return entry + "'s " + size + " bytes at offset " + offset +
             " run past the archive's end at " + std::to_string(archive_length);
  }
  return "";
}

}  // namespace arcpatch
