#include "patch_file/frame_plan.hpp"

#include <algorithm>
#include <utility>

#include "common/failure.hpp"
#include "patch_file/run_in_order.hpp"
#include "patch_run/replacement_reader.hpp"

namespace arcpatch::patch_file {
namespace {

// Up to this size an entry may go into the solid stream, where data without a useful
// reference (a translated text) is coded together with the rest of its kind.
constexpr std::int64_t SMALL_ENTRY = MIB;
// What larger entries are cut into: with 8 MiB of reference that fills 12 MiB of the window.
constexpr std::int64_t SEGMENT = 4 * MIB;
// A solid frame takes members up to this much content. Frames of their own are coded side by
// side; 2 MiB of text is enough for zstd to find what the texts share.
constexpr std::int64_t SOLID_FRAME = 2 * MIB;

// The trials are quick; their sizes only need to rank the choices. At the fast levels only
// long-distance matching finds matches far back in a large reference.
constexpr frame_coding TRIAL{3, true};
constexpr frame_coding QUICK_TRIAL{1, true};
constexpr frame_coding SOLID_CODING{19, false};
constexpr frame_coding SMALL_CODING{19, false};
// Long-distance matching finds the matches in 8 MiB of reference at a fraction of the time and
// memory of a high level, which gains little on large data that is mostly either matched or
// random (a re-encoded stretch of a movie).
constexpr frame_coding LARGE_CODING{9, true};

// A reference is useful where it halves the coded size: the solid stream codes a small entry
// far better than the entry alone, which the trial without a reference measures.
bool reference_useful(std::size_t with_reference, std::size_t without) {
  return with_reference * 2 < without;
}

bool solid_candidate(const changed_entry& entry) {
  return entry.record.new_size > 0 && entry.record.new_size <= SMALL_ENTRY;
}

// Whether the small entry's old data makes it much smaller.
bool trial(const changed_entry& entry, std::uint32_t ordinal, frame_sources& sources,
           const std::string& patch_name) {
  std::int64_t size = entry.record.new_size;
  auto [offset, length] = reference_window(0, size, entry.record.old_size);
  std::vector<std::byte> content = sources.new_data(ordinal, 0, size);
  std::vector<std::byte> reference = sources.old_data(ordinal, offset, length);
  frame_coder coder(patch_name);
  return reference_useful(coder.coded_size(content, reference, TRIAL),
                          coder.coded_size(content, {}, TRIAL));
}

void add_segments(std::vector<planned_frame>& plan, frame_kind kind, std::uint32_t entry,
                  std::int64_t size, std::optional<bool> with_reference, std::uint8_t variant = 0) {
  for (std::int64_t offset = 0; offset < size; offset += SEGMENT) {
    plan.push_back(
        {kind, {}, entry, offset, std::min(SEGMENT, size - offset), with_reference, variant});
  }
}

}  // namespace

// The reference's stretch for the target's stretch [offset, offset + size): all of it up to
// MAX_REFERENCE, else that much around the same place.
std::pair<std::int64_t, std::int64_t> reference_window(std::int64_t offset, std::int64_t size,
                                                       std::int64_t length) {
  if (length <= MAX_REFERENCE) return {0, length};
  std::int64_t start =
      std::clamp(offset + size / 2 - MAX_REFERENCE / 2, std::int64_t{0}, length - MAX_REFERENCE);
  return {start, MAX_REFERENCE};
}

std::vector<std::byte> frame_sources::old_data(std::uint32_t entry, std::int64_t offset,
                                               std::int64_t size, std::uint8_t variant) {
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  std::lock_guard lock(archive_reads_);
  if (variant == 0) {
    archive_.read_exact_at(entries_[entry].old_offset + offset, data);
  } else {
    const release_old_source& old = entries_[entry].variants.at(variant - 1u);
    old.archive->read_exact_at(old.offset + offset, data);
  }
  return data;
}

std::int64_t frame_sources::old_size(std::uint32_t entry, std::uint8_t variant) const {
  return variant == 0 ? entries_[entry].record.old_size
                      : entries_[entry].variants.at(variant - 1u).size;
}

std::vector<std::byte> frame_sources::new_data(std::uint32_t entry, std::int64_t offset,
                                               std::int64_t size) const {
  const changed_entry& changed = entries_[entry];
  replacement_reader reader(changed.source);
  if (reader.identity() != changed.identity) {
    throw failure(changed.source.name, "changed while the patch was being made",
                  {changed.source.index});
  }
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  reader.read_at(offset, data);
  return data;
}

void frame_sources::check_unchanged(std::uint32_t entry) const {
  const changed_entry& changed = entries_[entry];
  if (replacement_reader(changed.source).identity() != changed.identity) {
    throw failure(changed.source.name, "changed while the patch was being made",
                  {changed.source.index});
  }
}

std::vector<planned_frame> plan_frames(std::vector<changed_entry>& entries, frame_sources& sources,
                                       unsigned workers, bool with_overwritten_data,
                                       const std::string& patch_name,
                                       const std::function<void()>& stop_if_requested) {
  // Small entries with old data to refer to are tried both ways; those without any are solid.
  std::vector<std::uint32_t> tried;
  std::vector<bool> solid(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!solid_candidate(entries[i])) continue;
    if (entries[i].record.old_size > 0) {
      tried.push_back(i);
    } else {
      solid[i] = true;
    }
  }
  std::size_t next = 0;
  run_in_order<bool>(
      tried.size(), workers,
      [&](std::size_t t) { return trial(entries[tried[t]], tried[t], sources, patch_name); },
      [&](bool& useful) {
        stop_if_requested();
        solid[tried[next++]] = !useful;
      });

  // The solid entries, in table order, cut into frames.
  std::vector<std::vector<std::uint32_t>> groups;
  std::int64_t group_content = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!solid[i]) continue;
    std::int64_t size = entries[i].record.new_size;
    if (groups.empty() || group_content + size > SOLID_FRAME) {
      groups.emplace_back();
      group_content = 0;
    }
    groups.back().push_back(i);
    group_content += size;
    entries[i].record.flags |= entry_solid;
  }

  // The solid frames first, so that they are coded side by side, then each entry's own frames.
  std::vector<planned_frame> plan;
  for (std::vector<std::uint32_t>& members : groups) {
    plan.push_back({frame_kind::solid, std::move(members), 0, 0, 0, std::nullopt});
  }
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const entry_record_fields& record = entries[i].record;
    if (!solid[i]) {
      std::optional<bool> with_reference;
      if (solid_candidate(entries[i])) with_reference = true;
      add_segments(plan, frame_kind::new_data, i, record.new_size, with_reference);
    }
    if (with_overwritten_data && (record.flags & entry_in_place) != 0) {
      add_segments(plan, frame_kind::overwritten_data, i, record.new_size, std::nullopt);
    }
  }
  // The other releases' old data, each variant coded on its own: a solid entry refers to none.
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const entry_record_fields& record = entries[i].record;
    for (std::size_t v = 1; v <= entries[i].variants.size(); ++v) {
      auto variant = static_cast<std::uint8_t>(v);
      if (!solid[i]) {
        add_segments(plan, frame_kind::new_data, i, record.new_size, std::nullopt, variant);
      }
      if (with_overwritten_data && (record.flags & entry_in_place) != 0) {
        add_segments(plan, frame_kind::overwritten_data, i, record.new_size, std::nullopt, variant);
      }
    }
  }
  return plan;
}

namespace {

coded_frame_bytes code_solid(const planned_frame& plan, const std::vector<changed_entry>& entries,
                             frame_sources& sources, frame_coder& coder) {
  std::vector<std::byte> content;
  for (std::uint32_t member : plan.members) {
    std::vector<std::byte> data = sources.new_data(member, 0, entries[member].record.new_size);
    content.insert(content.end(), data.begin(), data.end());
  }
  std::vector<std::byte> coded = coder.code(content, {}, SOLID_CODING);
  frame_record_fields record{static_cast<std::uint8_t>(frame_kind::solid),
                             0,
                             {},
                             static_cast<std::uint32_t>(plan.members.size()),
                             static_cast<std::uint32_t>(content.size()),
                             static_cast<std::uint32_t>(coded.size()),
                             0,
                             0};
  return {record, std::move(coded), std::move(content)};
}

coded_frame_bytes code_own(const planned_frame& plan, const changed_entry& entry,
                           frame_sources& sources, frame_coder& coder) {
  bool overwritten = plan.kind == frame_kind::overwritten_data;
  // New data refers to the old data; the old data it overwrote refers to the new data.
  auto target = [&](std::int64_t offset, std::int64_t size) {
    return overwritten ? sources.old_data(plan.entry, offset, size, plan.variant)
                       : sources.new_data(plan.entry, offset, size);
  };
  auto referred = [&](std::int64_t offset, std::int64_t size) {
    return overwritten ? sources.new_data(plan.entry, offset, size)
                       : sources.old_data(plan.entry, offset, size, plan.variant);
  };
  std::int64_t reference_length =
      overwritten ? entry.record.new_size : sources.old_size(plan.entry, plan.variant);
  auto [offset, length] = reference_window(plan.offset, plan.size, reference_length);
  std::vector<std::byte> content = target(plan.offset, plan.size);
  std::vector<std::byte> reference =
      length > 0 ? referred(offset, length) : std::vector<std::byte>{};
  bool with_reference = length > 0 && (plan.with_reference.has_value()
                                           ? *plan.with_reference
                                           : coder.coded_size(content, reference, QUICK_TRIAL) <
                                                 coder.coded_size(content, {}, QUICK_TRIAL));
  if (!with_reference) reference.clear();
  frame_coding coding = plan.size > SMALL_ENTRY ? LARGE_CODING : SMALL_CODING;
  std::vector<std::byte> coded = coder.code(content, reference, coding);
  frame_record_fields record{static_cast<std::uint8_t>(plan.kind),
                             plan.variant,
                             {},
                             plan.entry,
                             static_cast<std::uint32_t>(plan.size),
                             static_cast<std::uint32_t>(coded.size()),
                             with_reference ? static_cast<std::uint32_t>(offset) : 0,
                             with_reference ? static_cast<std::uint32_t>(length) : 0};
  if (overwritten) content.clear();
  return {record, std::move(coded), std::move(content)};
}

}  // namespace

coded_frame_bytes code_frame(const planned_frame& plan, const std::vector<changed_entry>& entries,
                             frame_sources& sources, const std::string& patch_name) {
  frame_coder coder(patch_name);
  if (plan.kind == frame_kind::solid) return code_solid(plan, entries, sources, coder);
  return code_own(plan, entries[plan.entry], sources, coder);
}

}  // namespace arcpatch::patch_file
