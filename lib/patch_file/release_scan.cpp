#include "patch_file/release_scan.hpp"

#include <algorithm>

#include "archive/record_extent.hpp"
#include "common/copy_buffer.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "common/read_in_pieces.hpp"
#include "journal/journal_guard.hpp"
#include "patch_file/data_digest.hpp"
#include "patch_run/placement.hpp"

namespace arcpatch::patch_file {
namespace {

constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 20;

std::string release_of(const std::string& name) { return "release " + name; }

void check_name(const release_source& source, const std::vector<opened_release>& earlier,
                const std::string& shown) {
  if (source.name.empty() || source.name.size() > MAX_RELEASE_NAME_BYTES ||
      !printable_utf8(source.name)) {
    throw failure::bad_request(shown, "a release's name must be printable UTF-8 text of 1 to " +
                                          std::to_string(MAX_RELEASE_NAME_BYTES) + " bytes");
  }
  for (const opened_release& release : earlier) {
    if (release.name == source.name) {
      throw failure::bad_request(shown, "two releases are named " + source.name);
    }
  }
}

data_digest::value digest_of(platform::file& archive, const entry_record& record,
                             copy_buffer& buffer, const std::function<void()>& stop) {
  data_digest digest;
  read_in_pieces(
      record.offset(), record.size(), buffer.bytes(),
      [&](std::int64_t at, std::span<std::byte> piece) {
        stop();
        archive.read_exact_at(at, piece);
      },
      [&](std::span<const std::byte> piece) { digest.add(piece); });
  return digest.result();
}

std::uint64_t fingerprint_of(platform::file& archive, const entry_table& table,
                             const std::vector<release_old_data>& old_data) {
  std::vector<std::byte> records(static_cast<std::size_t>(table.layout().table_bytes()));
  archive.read_exact_at(table.layout().table_offset(), records);
  digest fingerprint;
  fingerprint.add(records);
  for (const release_old_data& old : old_data) fingerprint.add(old.old_digest);
  return fingerprint.value();
}

}  // namespace

std::vector<opened_release> open_releases(const std::vector<release_source>& sources,
                                          const entry_table& table,
                                          const archive_identity& identity,
                                          const std::string& archive_name, output_guard& guard) {
  if (sources.size() + 1 > MAX_RELEASES) {
    throw failure::bad_request(archive_name, "a patch is made for at most " +
                                                 std::to_string(MAX_RELEASES) +
                                                 " releases, the archive and " +
                                                 std::to_string(MAX_RELEASES - 1) + " others");
  }
  std::vector<opened_release> opened;
  for (const release_source& source : sources) {
    std::string shown = platform::display_name(source.path);
    check_name(source, opened, shown);
    archive_file archive = open_archive(source.path, archive_access::read, guard);
    refuse_while_unfinished(archive);
    entry_table loaded = load_entry_table(archive.file, archive.info.size);
    const char* same = ": a patch for several releases needs the same entry count and skip block";
    if (loaded.entry_count() != table.entry_count()) {
      throw failure(shown, release_of(source.name) + " has " +
                               std::to_string(loaded.entry_count()) + " entries, " + archive_name +
                               " " + std::to_string(table.entry_count()) + same);
    }
    if (identify_archive(archive.file, loaded).fingerprint != identity.fingerprint) {
      throw failure(
          shown, release_of(source.name) + " has another skip block than " + archive_name + same);
    }
    opened.push_back({source.name, std::move(archive), std::move(loaded)});
  }
  return opened;
}

std::vector<release_fields> record_releases(platform::file& archive, const entry_table& table,
                                            std::string archive_name,
                                            std::vector<opened_release>& releases,
                                            std::vector<changed_entry>& changed,
                                            const std::function<void()>& stop_if_requested) {
  std::vector<release_fields> fields;
  fields.push_back({0, archive_name, archive_name, {}});
  copy_buffer buffer(BUFFER_BYTES);
  // Each entry's old data in every release so far, to find the ones they share.
  std::vector<std::vector<release_old_data>> of_entry(changed.size());
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const entry_record_fields& record = changed[i].record;
    of_entry[i].push_back({record.old_size, record.old_offset, record.old_digest});
  }
  std::vector<release_old_data> first;
  for (const std::vector<release_old_data>& olds : of_entry) first.push_back(olds.front());
  fields.front().fingerprint = fingerprint_of(archive, table, first);
  fields.front().old_data = std::move(first);
  for (opened_release& release : releases) {
    std::string shown = release.archive.file.name();
    release_fields& added = fields.emplace_back();
    added.name = release.name;
    added.description = platform::display_name(release.archive.paths.archive.filename());
    for (std::size_t i = 0; i < changed.size(); ++i) {
      std::int32_t index = changed[i].source.index;
      const entry_record& record = release.table[index];
      if (problem_of(record, release.table.layout(), release.archive.info.size) !=
          record_problem::none) {
        throw failure(
            shown,
            release_of(release.name) + ": " +
                problem_message(index, record, release.table.layout(), release.archive.info.size) +
                ": a patch must name the old data that " + changed[i].source.name + " replaces");
      }
      if ((changed[i].record.flags & entry_in_place) != 0) {
        if (auto misfit =
                movie_misfit(index, record, changed[i].record.new_size,
                             release.table.layout().data_area_start(), release.archive.info.size)) {
          throw failure(changed[i].source.name, release_of(release.name) + ": " + *misfit);
        }
      }
      release_old_data old{static_cast<std::uint32_t>(record.size()),
                           static_cast<std::uint32_t>(record.offset()),
                           digest_of(release.archive.file, record, buffer, stop_if_requested)};
      added.old_data.push_back(old);
      of_entry[i].push_back(old);
      std::vector<std::uint8_t> variants = release_variants(of_entry[i]);
      if (variants.back() > changed[i].variants.size()) {
        changed[i].variants.push_back({&release.archive.file, record.offset(), record.size()});
      }
    }
    added.fingerprint = fingerprint_of(release.archive.file, release.table, added.old_data);
  }
  return fields;
}

}  // namespace arcpatch::patch_file
