#pragma once

#include <cstdint>
#include <vector>

#include "archive/entry_table.hpp"
#include "patch_run/replacements.hpp"

namespace arcpatch {

// The rule of --skip-unchanged, which a run from files, a patch made from those files and that
// patch's apply all follow, so that the three place the same entries and give the same archive.
// A replacement is compared with its entry's data, and left alone when it holds it already, only
// when it is as long as that data, which lies inside the data area and shares no byte with
// another replaced entry's. Data that two replaced records share could change under one of them
// when the other turns out to be a movie written over it, so either is placed even when its
// replacement holds its data already.
class unchanged_rule {
 public:
  // `replaced`: the entries that have a replacement in the run. The table must outlive the rule.
  unchanged_rule(const entry_table& table, std::int64_t archive_length,
                 const std::vector<std::int32_t>& replaced);

  bool may_be_unchanged(std::int32_t index, std::int64_t size) const;

 private:
  const entry_table& table_;
  std::int64_t archive_length_;
  std::vector<bool> shares_data_;  // by entry
};

// The entries that the replacements are for.
std::vector<std::int32_t> replaced_entries(const std::vector<replacement>& replacements);

}  // namespace arcpatch
