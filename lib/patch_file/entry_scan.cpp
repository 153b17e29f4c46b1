/*
 * Turns replacements into the changed entries of a patch, with comparison, digest and movie search
 * sharing one pass over each file. Placement is tried in list order, since each append moves the
 * end from which the next is planned. Once all entries are collected, movies are compared in pairs
 * by reading the overlapping parts of their files again. A scan object serves one run, as run()
 * moves its result out.
 */
#include "patch_file/entry_scan.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "archive/record_extent.hpp"
#include "common/copy_buffer.hpp"
#include "common/failure.hpp"
#include "common/read_in_pieces.hpp"
#include "patch_file/data_digest.hpp"
#include "patch_file/patch_maker.hpp"
#include "patch_run/movie_marker.hpp"
#include "patch_run/placement.hpp"
#include "patch_run/replacement_reader.hpp"
#include "patch_run/shared_data.hpp"

namespace arcpatch::patch_file {
namespace {

// Both buffers have this size: same_as_entry cuts a chunk's length from the second one, so that
// must not be smaller than the one the chunk was read into.
constexpr std::size_t COPY_BUFFER_BYTES = std::size_t{1} << 20;

class scan {
 public:
  scan(platform::file& archive, const platform::file_info& info, const entry_table& table,
       const std::vector<replacement>& replacements, make_observer& observer,
       const std::function<void()>& stop_if_requested)
      : archive_(archive),
        info_(info),
        table_(table),
        observer_(observer),
        stop_if_requested_(stop_if_requested),
        unchanged_(table, info.size, replaced_entries(replacements)),
        end_(info.size) {}

  std::vector<changed_entry> run(const std::vector<replacement>& replacements) {
    for (const replacement& source : replacements) {
      for_entry(source.index, [&] { read_replacement(source); });
    }
    refuse_disagreeing_movies();
    return std::move(changed_);
  }

 private:
  void read_replacement(const replacement& source) {
    stop_if_requested_();
    replacement_reader reader(source);
    // Comparing identities also catches the archive when it is reached by another path.
    if (reader.identity().same_file(info_.identity)) {
      throw failure(source.name, "is the archive itself");
    }
    // Index and size decide whether a comparison is worth starting. From the first chunk that
    // differs, `compared` stays false and the archive is not read for the later chunks.
    bool compared = unchanged_.may_be_unchanged(source.index, reader.size());
    const entry_record& record = table_[source.index];
    movie_marker_scanner scanner(reader.size());
    data_digest digest;
    std::span<std::byte> buffer = buffer_.bytes();
    for (auto chunk = reader.next(buffer); !chunk.empty(); chunk = reader.next(buffer)) {
      stop_if_requested_();
      // consumed() already counts this chunk: with 3 MiB consumed and a chunk of 1 MiB, the chunk
      // starts at 2 MiB.
      std::int64_t at = reader.consumed() - static_cast<std::int64_t>(chunk.size());
      if (compared) compared = same_as_entry(record, at, chunk);
      // These are fed even while the data still equals the entry's, because a later chunk may
      // differ and the front is not read again.
      scanner.feed(chunk);
      digest.add(chunk);
    }
    // An unchanged replacement leaves before place(), so it takes no room at the end of the
    // archive.
    if (compared) {
      observer_.left_out(source);
      return;
    }
    // The record must be sound before old_digest() reads the range it names and before its offset
    // and size are narrowed to 32 bits.
    if (problem_of(record, table_.layout(), info_.size) != record_problem::none) {
      throw failure(archive_.name(),
                    problem_message(source.index, record, table_.layout(), info_.size) +
                        ": a patch must name the old data that " + source.name + " replaces");
    }
    // Placement comes before the old data is digested, so a replacement that cannot be placed is
    // refused without that read.
    place(source, reader.size(), scanner.found());
    // The old data gets a pass of its own for its digest, since the comparison may have stopped
    // early or never begun. The entry is flagged as in place exactly when the scanner found a
    // movie, and refuse_disagreeing_movies() relies on that flag.
    changed_.push_back(
        {source,
         reader.identity(),
         record.offset(),
         {static_cast<std::uint32_t>(source.index),
          scanner.found() ? std::uint32_t{entry_in_place} : 0,
          static_cast<std::uint32_t>(record.size()), static_cast<std::uint32_t>(reader.size()),
          old_digest(record), digest.result(), static_cast<std::uint32_t>(record.offset())},
         {}});
    observer_.added(source, scanner.found());
  }

  // `at` counts from the start of the entry's data. The chunk must fit in compare_buffer_.
  bool same_as_entry(const entry_record& record, std::int64_t at,
                     std::span<const std::byte> chunk) {
    std::span<std::byte> old = compare_buffer_.bytes().first(chunk.size());
    archive_.read_exact_at(record.offset() + at, old);
    return std::memcmp(old.data(), chunk.data(), chunk.size()) == 0;
  }

  // Where the run would put it: over its old data if it is a movie that fits there, else at the
  // end, which must stay below 2 GiB.
  void place(const replacement& source, std::int64_t size, bool movie) {
    if (movie) {
      if (auto misfit = movie_misfit(source.index, table_[source.index], size,
                                     table_.layout().data_area_start(), info_.size)) {
        throw failure(source.name, *misfit);
      }
      // A movie goes over its old data, so end_ stays as it is.
      return;
    }
    auto plan = plan_append(end_, size);
    if (!plan) {
      throw failure(source.name, past_offset_limit(size, end_));
    }
    // Moving the end makes the limit hold for all appends together: two that would each fit alone
    // can still be refused as a pair.
    end_ = plan->new_end;
  }

  // Reuses compare_buffer_, which is free once the comparison with the entry is over.
  data_digest::value old_digest(const entry_record& record) {
    data_digest digest;
    read_in_pieces(
        record.offset(), record.size(), compare_buffer_.bytes(),
        [&](std::int64_t at, std::span<std::byte> piece) {
          stop_if_requested_();
          archive_.read_exact_at(at, piece);
        },
        [&](std::span<const std::byte> piece) { digest.add(piece); });
    return digest.result();
  }

  // Movies whose slots overlap are written one after the other by the run, which refuses them
  // where they differ on a byte they share; the patch would carry the same conflict.
  void refuse_disagreeing_movies() {
    // Takes each pair once, the later movie against those before it: three movies give (1, 0), (2,
    // 0) and (2, 1).
    for (std::size_t later = 0; later < changed_.size(); ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (is_movie(later) && is_movie(earlier)) compare_movies(earlier, later);
      }
    }
  }

  bool is_movie(std::size_t i) const { return (changed_[i].record.flags & entry_in_place) != 0; }

  void compare_movies(std::size_t earlier, std::size_t later) {
    const changed_entry& a = changed_[earlier];
    const changed_entry& b = changed_[later];
    // The overlap is in archive offsets and uses the new sizes, as those bytes are what gets
    // written. With a at 1000 for 500 bytes and b at 1200 for 600, it runs from 1200 to 1500: b is
    // read from its byte 0 and a from its byte 200.
    std::int64_t from = std::max(a.old_offset, b.old_offset);
    std::int64_t to = std::min(a.old_offset + a.record.new_size, b.old_offset + b.record.new_size);
    if (from >= to) return;
    replacement_reader mine(b.source);
    replacement_reader theirs(a.source);
    std::span<std::byte> buffer = buffer_.bytes();
    // One buffer serves both files. If its size is odd, the right half is the longer one, so a
    // step that fits the left fits both.
    std::span<std::byte> left = buffer.first(buffer.size() / 2);
    std::span<std::byte> right = buffer.subspan(left.size());
    for (std::int64_t at = from; at < to;) {
      stop_if_requested_();
      auto step = static_cast<std::size_t>(
          std::min<std::int64_t>(to - at, static_cast<std::int64_t>(left.size())));
      mine.read_at(at - b.old_offset, left.first(step));
      theirs.read_at(at - a.old_offset, right.first(step));
      auto [differs, against] = std::mismatch(
          left.begin(), left.begin() + static_cast<std::ptrdiff_t>(step), right.begin());
      // Reaching the end of the step means no difference. Otherwise the distance from the start of
      // `left`, added to `at`, gives the archive offset of the first differing byte.
      if (differs != left.begin() + static_cast<std::ptrdiff_t>(step)) {
        throw failure(b.source.name,
                      "movie data of entry " + std::to_string(b.record.index) +
                          " differs from that of entry " + std::to_string(a.record.index) +
                          " at offset " + std::to_string(at + (differs - left.begin())) +
                          " of the archive, where both are written",
                      {a.source.index, b.source.index});
      }
      at += static_cast<std::int64_t>(step);
    }
  }

  // The references are borrowed from the caller and must stay valid until run() returns.
  platform::file& archive_;
  const platform::file_info& info_;
  const entry_table& table_;
  make_observer& observer_;
  const std::function<void()>& stop_if_requested_;
  unchanged_rule unchanged_;  // the rule of --skip-unchanged
  std::int64_t end_;          // the archive's length with the appends so far
  std::vector<changed_entry> changed_;
  // Holds the replacement's chunk during the first pass, and both movies' pieces, half each, when
  // overlaps are compared.
  copy_buffer buffer_{COPY_BUFFER_BYTES};
  copy_buffer compare_buffer_{COPY_BUFFER_BYTES};
};

}  // namespace

std::vector<changed_entry> scan_replacements(platform::file& archive,
                                             const platform::file_info& archive_info,
                                             const entry_table& table,
                                             const std::vector<replacement>& replacements,
                                             make_observer& observer,
                                             const std::function<void()>& stop_if_requested) {
  return scan(archive, archive_info, table, replacements, observer, stop_if_requested)
      .run(replacements);
}

}  // namespace arcpatch::patch_file
