#include "support/archive_model.hpp"

#include <algorithm>
#include <string_view>

namespace arcpatch::testing {
namespace {

void put32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::byte>(v >> (8 * i));
}

std::uint32_t get32(const bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

// With four entries, record 2 starts at 4 + 16 + 24 = 44. The index must be below the stored
// count.
std::size_t record_position(const bytes& archive, std::int32_t index) {
  auto count = static_cast<std::size_t>(get32(archive, 0));
  return 4 + 4 * count + 12 * static_cast<std::size_t>(index);
}

}  // namespace

// A marker counts when it starts at 0 to n - 5, so when it lies within all but the last byte.
bool is_movie(const bytes& data) {
  // Without this, size() - 1 would wrap round to a huge length.
  if (data.empty()) return false;
  std::string_view all_but_last(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  return all_but_last.find("ENIC") != std::string_view::npos;
}

std::string raw_name(std::int32_t index) {
  std::string digits = std::to_string(index);
  // The min keeps the unsigned subtraction from wrapping, so a number of six digits is kept whole.
  return std::string(5 - std::min<std::size_t>(5, digits.size()), '0') + digits + ".raw";
}

bytes make_archive(const std::vector<record_spec>& records, std::size_t length) {
  std::size_t count = records.size();
  // The pattern goes in first, so whatever the header and table do not overwrite stays
  // recognisable.
  bytes archive = pattern(length, 7);
  put32(archive, 0, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i)
    put32(archive, 4 + 4 * i, 0xA5A50000u + static_cast<std::uint32_t>(i));
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 4 + 4 * count + 12 * i;
    put32(archive, at, static_cast<std::uint32_t>(records[i].size));
    put32(archive, at + 4, static_cast<std::uint32_t>(records[i].offset));
    put32(archive, at + 8, records[i].opaque);
  }
  return archive;
}

// The table of four entries ends at 4 + 16 * 4 = 68, just before the first data at 70.
bytes four_small_entries(std::size_t length) {
  return make_archive({{8, 70, 1}, {8, 80, 2}, {64, 100, 3}, {8, 90, 4}}, length);
}

bytes with_entry_count(std::uint32_t count, std::size_t length) {
  bytes b = pattern(length, 1);
  for (std::size_t i = 0; i < 4 && i < length; ++i) b[i] = std::byte(count >> (8 * i));
  return b;
}

record_spec record_at(const bytes& archive, std::int32_t index) {
  std::size_t at = record_position(archive, index);
  return {static_cast<std::int32_t>(get32(archive, at)),
          static_cast<std::int32_t>(get32(archive, at + 4)), get32(archive, at + 8)};
}

bytes entry_data(const bytes& archive, std::int32_t index) {
  record_spec record = record_at(archive, index);
  return bytes(archive.begin() + record.offset, archive.begin() + record.offset + record.size);
}

void set_record(bytes& archive, std::int32_t index, const record_spec& record) {
  std::size_t at = record_position(archive, index);
  put32(archive, at, static_cast<std::uint32_t>(record.size));
  put32(archive, at + 4, static_cast<std::uint32_t>(record.offset));
  put32(archive, at + 8, record.opaque);
}

bytes expected_patch(bytes archive, const std::map<std::int32_t, bytes>& replacements) {
  for (const auto& [index, data] : replacements) {
    std::size_t at = record_position(archive, index);
    put32(archive, at, static_cast<std::uint32_t>(data.size()));
    // A movie overwrites the archive at its entry's existing offset, which stays as it was, and
    // must fit before the end.
    if (is_movie(data)) {
      auto offset = static_cast<std::size_t>(get32(archive, at + 4));
      std::copy(data.begin(), data.end(), archive.begin() + static_cast<std::ptrdiff_t>(offset));
      continue;
    }
    while (archive.size() % 256 != 0) archive.push_back(std::byte{0});
    // The offset is taken after padding and before the insert. In a 700-byte archive, 8 new bytes
    // go at 768 and the end is padded to 1024.
    put32(archive, at + 4, static_cast<std::uint32_t>(archive.size()));
    archive.insert(archive.end(), data.begin(), data.end());
    while (archive.size() % 256 != 0) archive.push_back(std::byte{0});
  }
  return archive;
}

std::optional<movie_conflict> first_movie_conflict(
    const bytes& archive, const std::map<std::int32_t, bytes>& replacements) {
  // Which movie last wrote each byte, and what.
  std::vector<std::int32_t> writer(archive.size(), -1);
  bytes written(archive.size());
  for (const auto& [index, data] : replacements) {
    if (!is_movie(data)) continue;
    auto offset = static_cast<std::size_t>(record_at(archive, index).offset);
    for (std::size_t i = 0; i < data.size(); ++i) {
      std::size_t at = offset + i;
      if (writer[at] >= 0 && written[at] != data[i]) {
        return movie_conflict{index, writer[at], static_cast<std::int64_t>(at)};
      }
      // Equal bytes pass and the later movie takes over as writer, so a conflict names the nearest
      // earlier one.
      writer[at] = index;
      written[at] = data[i];
    }
  }
  return std::nullopt;
}

std::map<std::int32_t, bytes> changed_only(const bytes& archive,
                                           const std::map<std::int32_t, bytes>& replacements) {
  auto count = static_cast<std::int64_t>(get32(archive, 0));
  std::int64_t data_area = 4 + 16 * count;
  auto length = static_cast<std::int64_t>(archive.size());
  auto inside = [&](const record_spec& r) {
    return r.size >= 0 && r.offset >= data_area && std::int64_t{r.offset} + r.size <= length;
  };
  // How many replaced entries' records cover each byte.
  std::vector<int> covered(archive.size());
  // Coverage is counted for all replacements before any is compared, since a record with a higher
  // index may overlap a lower one.
  for (const auto& [index, data] : replacements) {
    record_spec r = record_at(archive, index);
    if (!inside(r)) continue;
    for (std::int32_t i = 0; i < r.size; ++i) ++covered[static_cast<std::size_t>(r.offset + i)];
  }
  std::map<std::int32_t, bytes> changed;
  for (const auto& [index, data] : replacements) {
    record_spec r = record_at(archive, index);
    bool same = inside(r) && static_cast<std::size_t>(r.size) == data.size();
    for (std::int32_t i = 0; same && i < r.size; ++i) {
      auto at = static_cast<std::size_t>(r.offset + i);
      // A count of 1 means that only this entry's own record covers the byte. An empty record
      // inside the data area with empty data compares nothing and counts as unchanged.
      same = covered[at] == 1 && archive[at] == data[static_cast<std::size_t>(i)];
    }
    if (!same) changed[index] = data;
  }
  return changed;
}

}  // namespace arcpatch::testing
