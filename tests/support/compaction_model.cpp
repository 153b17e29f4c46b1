/*
 * Judges a compacted archive against the one it came from, and makes noisy archives to try
 * compaction on. compaction_faults compares the header first, then each record with its old self
 * and with the others, and returns the first fault as text. Only when the records pass does
 * padding_faults look at the gaps between them and at the archive's end.
 */
#include "support/compaction_model.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/archive_model.hpp"

namespace arcpatch::testing {
namespace {

std::int32_t word_at(const bytes& archive, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, archive.data() + at, 4);
  return static_cast<std::int32_t>(value);
}

// The part of a record that lies in the data area: start and end are cut to it, while offset stays
// as the record gives it.
struct stretch {
  std::int64_t start;
  std::int64_t end;
  std::int64_t offset;  // of the record that begins the stretch
  bool pinned;          // its record lies partly outside the data area: it cannot move
};

// Counts how many times 2 divides the offset, up to 11: 48 gives 4, while 0 and 4096 both give 11.
int alignment_bits(std::int64_t offset) {
  int bits = 0;
  while (bits < 11 && offset % (std::int64_t{2} << bits) == 0) ++bits;
  return bits;
}

bool inside(const record_spec& r, std::int64_t data_start, std::int64_t length) {
  return r.size >= 0 && r.offset >= data_start && std::int64_t{r.offset} + r.size <= length;
}

// Every stretch of the data area that some record holds, and what lies between them.
std::string padding_faults(const std::vector<record_spec>& records, std::int64_t data_start,
                           std::int64_t length) {
  std::vector<stretch> held;
  for (const record_spec& r : records) {
    if (r.size < 0) continue;
    std::int64_t from = std::max<std::int64_t>(r.offset, data_start);
    std::int64_t to = std::min<std::int64_t>(std::int64_t{r.offset} + r.size, length);
    // An empty record is kept only when it lies inside, since it still brings an alignment and can
    // mark the end of the data.
    if (from <= to && (from < to || inside(r, data_start, length))) {
      held.push_back({from, to, r.offset, !inside(r, data_start, length)});
    }
  }
  std::sort(held.begin(), held.end(), [](const stretch& a, const stretch& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  // Runs of stretches that overlap, or touch where one is empty, move as one: the padding before
  // a run is shorter than the largest alignment of an offset in it.
  std::int64_t reached = data_start;
  std::int64_t last_end = data_start;
  for (std::size_t i = 0; i < held.size();) {
    std::int64_t gap_at = reached;
    std::int64_t run_start = held[i].start;
    std::int64_t run_end = held[i].end;
    bool pinned = false;
    int bits = 0;
    bool last_empty = false;
    std::size_t j = i;
    for (; j < held.size(); ++j) {
      const stretch& s = held[j];
      bool empty = s.start == s.end;
      // Two filled stretches that only touch, 100 to 120 and 120 to 140, stay separate runs; an
      // empty one at 120 sorts between them and joins all three.
      bool joins = j == i || s.start < run_end ||
                   (s.start == run_end && (empty || last_empty || run_start == run_end));
      if (!joins) break;
      run_end = std::max(run_end, s.end);
      pinned = pinned || s.pinned;
      if (!s.pinned) bits = std::max(bits, alignment_bits(s.offset));
      last_empty = empty;
    }
    // With an alignment of 16 a gap of 15 bytes passes and one of 16 fails, as the run could have
    // moved down by 16. A pinned record excuses the gap before its whole run.
    if (run_start > gap_at && !pinned && run_start - gap_at >= (std::int64_t{1} << bits)) {
      return std::to_string(run_start - gap_at) + " unreferenced bytes at offset " +
             std::to_string(gap_at) + ", more than padding";
    }
    reached = std::max(reached, run_end);
    last_end = std::max(last_end, run_end);
    i = j;
  }
  if (length != last_end) {
    return "the archive is " + std::to_string(length) + " bytes long, its data ends at " +
           std::to_string(last_end);
  }
  return "";
}

}  // namespace

bytes noise(std::size_t length, unsigned seed) {
  bytes data(length);
  // A 32-bit seed reaches only the low half, so the state starts nonzero; from zero the shifts
  // would give zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
  for (std::byte& b : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::byte>(state >> 24);
  }
  return data;
}

bytes noisy_archive(const std::vector<record_spec>& records, std::size_t length, unsigned seed) {
  bytes archive = make_archive(records, length);
  // `length` must reach at least this far, or the unsigned subtraction below wraps.
  std::size_t data_start = 4 + 16 * records.size();
  bytes data = noise(length - data_start, seed);
  std::copy(data.begin(), data.end(), archive.begin() + static_cast<std::ptrdiff_t>(data_start));
  return archive;
}

// For (0, 10) and (6, 20) the data area starts at 36, so the records lie at 36 and 52. A negative
// gap starts a record before the end of the last one.
std::vector<record_spec> spaced(const std::vector<std::pair<std::int32_t, std::int32_t>>& layout) {
  std::vector<record_spec> records;
  std::int32_t at = 4 + 16 * static_cast<std::int32_t>(layout.size());
  for (const auto& [gap, size] : layout) {
    at += gap;
    records.push_back({size, at, 0xA000u + static_cast<std::uint32_t>(records.size())});
    at += size;
  }
  return records;
}

std::string compaction_faults(const bytes& before, const bytes& after) {
  if (after.size() < 4 || before.size() < 4 || word_at(before, 0) != word_at(after, 0)) {
    return "the entry count changed";
  }
  std::int32_t count = word_at(before, 0);
  std::int64_t data_start = 4 + 16 * std::int64_t{count};
  // The size check comes first so that the comparison, and the reading of records below, find the
  // whole table in `after`.
  if (static_cast<std::int64_t>(after.size()) < data_start ||
      !std::equal(before.begin(), before.begin() + 4 + 4 * count, after.begin())) {
    return "the skip block changed";
  }
  auto length = static_cast<std::int64_t>(before.size());
  std::vector<record_spec> old_records;
  std::vector<record_spec> new_records;
  for (std::int32_t i = 0; i < count; ++i) {
    old_records.push_back(record_at(before, i));
    new_records.push_back(record_at(after, i));
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const record_spec& o = old_records[static_cast<std::size_t>(i)];
    const record_spec& n = new_records[static_cast<std::size_t>(i)];
    std::string entry = "entry " + std::to_string(i);
    if (o.size != n.size || o.opaque != n.opaque) return entry + ": its size or word changed";
    if (!inside(o, data_start, length)) {
      if (o.offset != n.offset) return entry + ": outside the data area, yet moved";
      continue;
    }
    if (n.offset < data_start || n.offset + std::int64_t{n.size} > std::ssize(after)) {
      return entry + ": its data lies outside the compacted archive";
    }
    if (entry_data(before, i) != entry_data(after, i)) return entry + ": its data changed";
    if (n.offset % (std::int64_t{1} << alignment_bits(o.offset)) != 0) {
      return entry + ": lost its alignment (" + std::to_string(o.offset) + " to " +
             std::to_string(n.offset) + ")";
    }
    for (std::int32_t j = 0; j < count; ++j) {
      const record_spec& oj = old_records[static_cast<std::size_t>(j)];
      const record_spec& nj = new_records[static_cast<std::size_t>(j)];
      if (!inside(oj, data_start, length)) continue;
      // Each pair of inside records is met both ways round, so testing one direction is enough;
      // equal new offsets pass.
      if (oj.offset < o.offset && nj.offset > n.offset) {
        return entry + " and entry " + std::to_string(j) + " changed their order";
      }
      // Ranges that only touch do not overlap, but an empty record strictly within another's data
      // does, so it has to keep its distance too.
      bool overlapped = oj.offset < o.offset + o.size && o.offset < oj.offset + oj.size;
      if (overlapped && nj.offset - n.offset != oj.offset - o.offset) {
        return entry + " and entry " + std::to_string(j) + " no longer share their data";
      }
    }
  }
  return padding_faults(new_records, data_start, std::ssize(after));
}

}  // namespace arcpatch::testing
