#pragma once

#include <cstdint>
#include <string>

#include "archive/entry_record.hpp"
#include "archive/entry_table.hpp"

namespace arcpatch {

// Why a record's data does not lie wholly inside the data area of its archive, checked in this
// order; none when it does.
enum class record_problem { none, negative_size, negative_offset, before_data_area, past_end };

record_problem problem_of(const entry_record& record, const archive_layout& layout,
                          std::int64_t archive_length);

// A short name of the problem, as a listing shows it: "before the data area".
const char* problem_name(record_problem problem);

// Why the data of entry `index` cannot be read, with the numbers that show it.
std::string problem_message(std::int32_t index, const entry_record& record,
                            const archive_layout& layout, std::int64_t archive_length);

}  // namespace arcpatch
