#include "patch_run/patch_archive.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "archive/archive_file.hpp"
#include "archive/archive_identity.hpp"
#include "archive/entry_table.hpp"
#include "archive/table_runs.hpp"
#include "common/copy_buffer.hpp"
#include "common/digest.hpp"
#include "common/failure.hpp"
#include "journal/journal_blocks.hpp"
#include "journal/journal_guard.hpp"
#include "patch_run/archive_writer.hpp"
#include "patch_run/block_digests.hpp"
#include "patch_run/movie_job.hpp"
#include "patch_run/movie_overlap.hpp"
#include "patch_run/placement_state.hpp"
#include "patch_run/replacement_reader.hpp"
#include "patch_run/replacements.hpp"
#include "patch_run/stop_check.hpp"
#include "patch_run/unchanged_check.hpp"
#include "platform/file.hpp"

namespace arcpatch {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = std::size_t{1} << 20;

const std::array<std::byte, BLOCK_ALIGNMENT> zero_fill{};

std::span<const std::byte> zeros(std::int64_t count) {
  return std::span(zero_fill).first(static_cast<std::size_t>(count));
}

static_assert(std::is_nothrow_move_constructible_v<failure>,
              "a prepared failure is thrown when memory has run out");

std::string entry_list(const std::vector<std::int32_t>& indexes) {
  std::string list = indexes.size() == 1 ? "entry " : "entries ";
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(indexes[i]);
  }
  return list;
}

// The run has two stages so that a failure can always be undone up to the last one. First every
// replacement is read; plain data is appended past the original end, where nothing refers to it
// until the table is stored, so truncating undoes it. Movie data and the table are the only
// writes inside the original bytes, and they come last, after the appends are on the disk.
class patch_run {
 public:
  patch_run(const run_settings& settings, run_observer& observer, archive_file archive,
            std::optional<rollback_journal> journal, copy_buffer buffer)
      : observer_(observer),
        archive_(std::move(archive.file)),
        stop_(settings.stop_requested, archive_),
        archive_file_identity_(archive.info.identity),
        original_length_(archive.info.size),
        loaded_(load_entry_table(archive_, original_length_)),
        journal_(archive.paths.journal, archive_, std::move(journal), journal_choice_of(settings)),
        writer_(archive_, original_length_, settings.dry_run, journal_,
                identify_archive(archive_, loaded_)),
        table_(loaded_),
        replacements_(replacements_of(settings, loaded_.entry_count())),
        in_place_(settings.in_place),
        restored_(settings.restored),
        cut_to_(settings.journal ? settings.cut_to : std::nullopt),
        measure_replacements_(settings.measure_replacements),
        end_(original_length_),
        out_of_memory_(archive_.name(), "out of memory"),
        buffer_(std::move(buffer)) {
    if (settings.skip_unchanged) {
      unchanged_.emplace(archive_, loaded_, original_length_, replacements_, COPY_BUFFER_BYTES,
                         stop_);
    }
  }

  void execute() {
    observer_.run_started(replacements_.size(), measure_replacements_
                                                    ? std::optional(replacement_bytes())
                                                    : std::nullopt);
    try {
      for (const replacement& source : replacements_) {
        for_entry(source.index, [&] { insert_replacement(source); });
      }
      for (const restored_record& record : restored_) restore(record);
      refuse_disagreeing_movies(movies_, buffer_.bytes(), stop_);
      observer_.finishing();
      writer_.finish_appends(end_);
      recheck_movies();
      stop_.if_requested();
      observer_.before_commit();
      write_in_place();
    } catch (failure& error) {
      roll_back(error);
      throw;
    } catch (const std::bad_alloc&) {
      // Made up front: building it now could run out of memory again.
      roll_back(out_of_memory_);
      throw std::move(out_of_memory_);
    }
  }

 private:
  // For the caller's progress only: a file that cannot be looked at now is refused when it is
  // opened.
  std::int64_t replacement_bytes() const {
    std::int64_t bytes = 0;
    for (const replacement& source : replacements_) {
      // Anything longer is refused, and the sum stays far from overflowing.
      std::int64_t size =
          source.streamed ? source.streamed->size : platform::size_at(source.path).value_or(0);
      bytes += std::min(size, POSITION_LIMIT);
    }
    return bytes;
  }

  static std::vector<replacement> replacements_of(const run_settings& settings,
                                                  std::int32_t entry_count) {
    if (settings.replacements) return *settings.replacements;
    return find_replacements(settings.replacement_directory, entry_count,
                             settings.replacement_source);
  }

  static journal_choice journal_choice_of(const run_settings& settings) {
    if (settings.dry_run) return journal_choice::none;
    return settings.journal ? journal_choice::keep : journal_choice::without;
  }

  void insert_replacement(const replacement& source) {
    stop_.if_requested();
    // Nothing has been written in place yet: a read that a stop signal interrupts is given up.
    replacement_reader reader(source, platform::when_stopped::give_up);
    // Read while the run appends to it, it would only seem to grow.
    if (reader.identity().same_file(archive_file_identity_)) {
      throw failure(source.name, "is the archive itself");
    }
    if (std::binary_search(in_place_.begin(), in_place_.end(), source.index)) {
      return insert_in_place(source, reader);
    }
    // While it holds the entry's data so far, nothing of it is written: a run whose replacements
    // all turn out unchanged writes nothing at all.
    bool compared = unchanged_ && unchanged_->may_be_unchanged(source.index, reader.size());
    if (compared) {
      observer_.comparing(source, reader.size());
    } else {
      observer_.replacement_opened(source, reader.size());
    }
    table_[source.index].set_size(static_cast<std::int32_t>(reader.size()));

    // Data is written as it is read, on the guess that it is no movie. A marker found later
    // leaves bytes past the end that nothing refers to; finish_appends cuts them off. Data that
    // cannot go there (the archive would reach 2 GiB, or a write fails on a full disk or at the
    // file size limit) stops the run only once it has turned out to be no movie.
    placement_state state(reader.size(), compared);
    auto plan = plan_append(end_, reader.size());
    if (!plan) {
      state.hold(failure(source.name, past_offset_limit(reader.size(), end_)));
    }
    // Any block may turn out to belong to a movie, whose rewrite checks every block against it.
    block_digests digests;
    std::int64_t slot = slot_of(source.index);
    for (auto chunk = next_chunk(reader, slot); !chunk.empty(); chunk = next_chunk(reader, slot)) {
      stop_.if_requested();
      digests.add(chunk);
      std::int64_t data_position = reader.consumed() - static_cast<std::int64_t>(chunk.size());
      if (state.compared() && !unchanged_->same_as_entry(source.index, data_position, chunk)) {
        observer_.differs(source);
        state.differs();
        if (state.appending()) {
          state.append([&] { append_matched(*plan, source.index, data_position); });
        }
      }
      state.scan(chunk);
      if (state.movie_to_place()) state.place(place_movie(source, reader.size()));
      if (state.appending()) {
        state.append([&] { write_appended(*plan, data_position, chunk, reader.all_read()); });
      }
      observer_.bytes_copied(static_cast<std::int64_t>(chunk.size()));
    }
    if (state.compared()) {
      observer_.unchanged(source);
      return;
    }
    if (state.movie()) {
      movies_.push_back({source, reader.identity(), *state.movie(), std::move(digests)});
      return;
    }
    if (state.refused()) throw state.take_held();
    if (reader.size() == 0) write_appended(*plan, 0, {}, true);
    table_[source.index].set_offset(static_cast<std::int32_t>(plan->data_offset));
    end_ = plan->new_end;
    writer_.settle_appends(end_);
    observer_.appended(source, *plan);
  }

  // Read once for the digests that its rewrite checks; it goes where a movie goes.
  void insert_in_place(const replacement& source, replacement_reader& reader) {
    observer_.replacement_opened(source, reader.size());
    in_place_plan plan = place_movie(source, reader.size());
    table_[source.index].set_size(static_cast<std::int32_t>(reader.size()));
    block_digests digests;
    for (auto chunk = next_chunk(reader, plan.offset); !chunk.empty();
         chunk = next_chunk(reader, plan.offset)) {
      stop_.if_requested();
      digests.add(chunk);
      observer_.bytes_copied(static_cast<std::int64_t>(chunk.size()));
    }
    movies_.push_back({source, reader.identity(), plan, std::move(digests)});
  }

  void restore(const restored_record& record) {
    if (record.index < 0 || record.index >= loaded_.entry_count()) {
      throw failure(archive_.name(),
                    "has no entry " + std::to_string(record.index) + " to restore: it has " +
                        std::to_string(loaded_.entry_count()) + " entries",
                    {record.index});
    }
    table_[record.index].set_size(record.size);
    table_[record.index].set_offset(record.offset);
  }

  // The buffer for the next read of data that lies, as a movie, at `slot` in the archive: each
  // read ends where a sector of the archive does, as the journal cuts its blocks, so that the
  // rewrite checks each piece whole before it writes it, in one write. The last read asks for a
  // byte more, which a file that grew gives.
  std::span<std::byte> read_buffer(std::int64_t slot, const replacement_reader& reader) const {
    std::span<std::byte> buffer = buffer_.bytes();
    std::int64_t at = slot + reader.consumed();
    std::int64_t end = slot + reader.size();
    std::int64_t to = piece_end(at, end, buffer.size());
    auto room = static_cast<std::size_t>(to - at + (to == end ? 1 : 0));
    return buffer.first(std::min(buffer.size(), room));
  }

  // A read that a stop signal gave up stops the run as the signal does, and says so for the
  // archive, as every stop does.
  std::span<const std::byte> next_chunk(replacement_reader& reader, std::int64_t slot) const {
    try {
      return reader.next(read_buffer(slot, reader));
    } catch (const failure& error) {
      if (error.stop_signal() == 0) throw;
      throw failure::interrupted(archive_.name(), error.stop_signal());
    }
  }

  void append_matched(const append_plan& plan, std::int32_t index, std::int64_t length) {
    unchanged_->copy_matched(index, length, [&](std::int64_t at, std::span<const std::byte> piece) {
      write_appended(plan, at, piece, false);
    });
  }

  // One write per chunk: the zero fill before the data goes with the first chunk and the fill
  // after it with the last.
  void write_appended(const append_plan& plan, std::int64_t data_position,
                      std::span<const std::byte> chunk, bool last) {
    bool first = data_position == 0;
    writer_.append(
        first ? plan.end : plan.data_offset + data_position,
        {zeros(first ? plan.fill_before() : 0), chunk, zeros(last ? plan.fill_after() : 0)});
  }

  // Refuses a movie that does not fit its slot as soon as its marker is seen; the rest of its data
  // is still read, for the digests that its rewrite checks.
  in_place_plan place_movie(const replacement& source, std::int64_t size) {
    const entry_record& loaded = loaded_[source.index];
    if (auto misfit = movie_misfit(source.index, loaded, size, loaded_.layout().data_area_start(),
                                   original_length_)) {
      throw failure(source.name, *misfit);
    }
    in_place_plan plan{loaded.offset(), size, loaded.size()};
    observer_.movie_entry(source, plan);
    return plan;
  }

  // Where the entry's data lies in the archive, as far as the cuts of its reads need it: a movie's
  // slot is proven to lie in the data area before it is written; other data goes elsewhere.
  std::int64_t slot_of(std::int32_t index) const {
    return std::max<std::int64_t>(0, loaded_[index].offset());
  }

  // Movie files are read again for their rewrite, long after they were first read. Each is looked
  // at once more before the first byte is written in place, so that one edited meanwhile refuses
  // the run while it can still be undone; rewrite_movie looks again for the short time between,
  // and checks each block against its first read before writing it. The change time is part of
  // the identity, so an edit whose modification time was set back is seen here as well.
  void recheck_movies() const {
    for (const movie_job& movie : movies_) {
      for_entry(movie.source.index, [&] { open_unchanged(movie); });
    }
  }

  // Everything is decided and checked, and every append is on the disk: only from here on do
  // bytes inside the original archive change, and only in the ranges named first.
  void write_in_place() {
    table_runs_ = changed_table_runs(loaded_, table_);
    // Its nonce seeds the checksums of the ranges.
    if (!table_runs_.empty() || !movies_.empty() || cut_to_) writer_.begin_changes();
    writer_.plan_overwrites(overwrites(), cut_to_.value_or(end_), buffer_.bytes());
    rewritten_.reserve(movies_.size());
    for (const movie_job& movie : movies_) {
      for_entry(movie.source.index, [&] { rewrite_movie(movie); });
    }
    if (!movies_.empty()) observer_.finishing();
    table_written_ = !table_runs_.empty();
    for (const byte_range& run : table_runs_)
      writer_.overwrite(run.offset, table_run_bytes(table_, run));
    if (cut_to_) writer_.cut_tail(*cut_to_);
    writer_.finish_overwrites();
  }

  // Movies that share bytes have overlapping ranges, each planned with the digests of its own
  // data, and a completed run is told by every range holding what was planned for it. That holds
  // after all the writes: refuse_disagreeing_movies let through only movies that agree on every
  // byte they share, so whichever of them is written last over a byte leaves there what each of
  // the others planned as well. Each range's old bytes are read before the first write, so the
  // journal holds the original bytes for each, and putting them back in any order restores them.
  std::vector<planned_range> overwrites() {
    std::vector<byte_range> spans;
    for (const movie_job& movie : movies_) spans.push_back({movie.plan.offset, movie.plan.size});
    spans.insert(spans.end(), table_runs_.begin(), table_runs_.end());
    if (cut_to_) spans.push_back({*cut_to_, original_length_ - *cut_to_});
    std::vector<std::int64_t> ends = range_ends(spans);
    std::vector<planned_range> ranges;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      byte_range span = spans[i];
      std::span<const std::int64_t> inner = inner_cuts(ends, span);
      std::vector<std::int64_t> cuts(inner.begin(), inner.end());
      if (i < movies_.size()) {
        const movie_job& movie = movies_[i];
        ranges.push_back({span.offset, span.length, [this, &movie, cuts](const block_sink& take) {
                            give_movie_blocks(movie, cuts, take);
                          }});
      } else if (i < movies_.size() + table_runs_.size()) {
        ranges.push_back({span.offset, span.length, [this, span, cuts](const block_sink& take) {
                            for (std::uint64_t digest :
                                 block_digests_of(span, cuts, table_run_bytes(table_, span))) {
                              take(digest);
                            }
                          }});
      } else {
        ranges.push_back({span.offset, span.length, [this, span, cuts](const block_sink& take) {
                            give_tail_blocks(span, cuts, take);
                          }});
      }
    }
    return ranges;
  }

  // The tail that the run cuts off keeps its bytes until the cut, and the cut leaves none of
  // its blocks: what it holds now is all it may hold while the run is under way.
  void give_tail_blocks(const byte_range& tail, std::span<const std::int64_t> cuts,
                        const block_sink& take) {
    std::vector<std::byte> piece(std::size_t{64} * 1024);
    std::int64_t end = tail.offset + tail.length;
    for (std::int64_t at = tail.offset; at < end;) {
      std::int64_t to = piece_end(at, end, piece.size());
      auto bytes = std::span(piece).first(static_cast<std::size_t>(to - at));
      archive_.read_exact_at(at, bytes);
      for (std::uint64_t digest : block_digests_of({at, to - at}, cuts, bytes)) take(digest);
      at = to;
    }
  }

  // Reads the movie once more, for the digests of its blocks that the journal keeps (see
  // journal_blocks.hpp). It is opened as the file first read; an edit while it is read moves its
  // change time on, and the rewrite, which opens it again as that file, refuses it before it
  // writes a byte of it. It comes after the run's last look for a stop, as the rewrite does, and
  // its reads are not given up for one.
  void give_movie_blocks(const movie_job& movie, std::span<const std::int64_t> cuts,
                         const block_sink& take) const {
    replacement_reader reader = open_unchanged(movie);
    std::int64_t at = movie.plan.offset;
    for (auto chunk = reader.next(read_buffer(movie.plan.offset, reader)); !chunk.empty();
         chunk = reader.next(read_buffer(movie.plan.offset, reader))) {
      for_each_block({at, static_cast<std::int64_t>(chunk.size())}, cuts,
                     [&](std::int64_t from, std::int64_t length) {
                       take(block_digest(chunk.subspan(static_cast<std::size_t>(from - at),
                                                       static_cast<std::size_t>(length))));
                     });
      at += static_cast<std::int64_t>(chunk.size());
    }
  }

  void rewrite_movie(const movie_job& movie) {
    replacement_reader reader = open_unchanged(movie);
    observer_.rewriting(movie.source, movie.plan);
    std::int64_t at = movie.plan.offset;
    std::size_t index = 0;
    for (auto chunk = reader.next(read_buffer(movie.plan.offset, reader)); !chunk.empty();
         chunk = reader.next(read_buffer(movie.plan.offset, reader)), ++index) {
      if (!movie.digests.matches(index, chunk)) {
        throw failure(movie.source.name, "changed while the run was going on: its " +
                                             std::to_string(chunk.size()) + " bytes at offset " +
                                             std::to_string(at - movie.plan.offset) +
                                             " differ from its first read");
      }
      if (at == movie.plan.offset) note_rewrite(movie.source.index);
      writer_.overwrite(at, chunk);
      at += static_cast<std::int64_t>(chunk.size());
      observer_.bytes_copied(static_cast<std::int64_t>(chunk.size()));
    }
    observer_.rewritten(movie.source, movie.plan);
  }

  // What the failure will say if the run stops during this rewrite or a later one, made before
  // its first byte is written: the undo must not need memory that may have run out.
  void note_rewrite(std::int32_t index) {
    rewritten_.push_back(index);
    rewrite_damage_ = entry_list(rewritten_) + " may hold partly written data";
  }

  // Builds no text and allocates nothing: it may run because memory has run out.
  void roll_back(failure& error) noexcept {
    if (writer_.sealed()) return take_back_from_journal(error);
    const char* step = "";
    try {
      step = "the entry table could not be restored";
      if (table_written_) {
        for (const byte_range& run : table_runs_) {
          writer_.overwrite(run.offset, table_run_bytes(loaded_, run));
        }
      }
      step = "the archive's length could not be restored";
      writer_.cut_back();
      step = "the restored entry table could not be flushed";
      if (table_written_) writer_.finish_overwrites();
      if (rewritten_.empty()) writer_.undone();
    } catch (const failure& undo) {
      if (rewritten_.empty()) error.mark_undo_failed(step, &undo);
    } catch (...) {
      // The undo failed, and even the words for why could not be had.
      if (rewritten_.empty()) error.mark_undo_failed(step, nullptr);
    }
    if (writer_.overwrote() && !rewritten_.empty()) {
      error.mark_may_differ(std::move(rewrite_damage_), std::move(rewritten_));
    }
  }

  // The journal holds the old bytes of everything written in place: the archive goes back to
  // exactly what it was. Where even that fails, the journal stays as it is on the disk for the
  // next run, which takes the run back before it does anything else.
  void take_back_from_journal(failure& error) noexcept {
    try {
      writer_.take_back(buffer_.bytes());
    } catch (const failure& undo) {
      error.mark_undo_failed(
          "the old bytes could not be put back from the journal, which the "
          "next run of arcpatch plays back first",
          &undo);
    } catch (...) {
      error.mark_undo_failed(
          "the old bytes could not be put back from the journal, which the "
          "next run of arcpatch plays back first",
          nullptr);
    }
  }

  run_observer& observer_;
  platform::file archive_;
  stop_check stop_;
  platform::file_identity archive_file_identity_;
  std::int64_t original_length_;
  entry_table loaded_;
  run_journal journal_;
  archive_writer writer_;
  entry_table table_;
  std::vector<replacement> replacements_;
  std::vector<std::int32_t> in_place_;
  std::vector<restored_record> restored_;
  std::optional<std::int64_t> cut_to_;
  bool measure_replacements_;
  std::int64_t end_;  // the archive's length with the appends so far
  std::vector<movie_job> movies_;
  std::vector<std::int32_t> rewritten_;  // movie entries whose rewrite has begun
  std::vector<byte_range> table_runs_;   // the stretches of the table that the run rewrites
  std::string rewrite_damage_;
  bool table_written_ = false;
  failure out_of_memory_;
  copy_buffer buffer_;
  std::optional<unchanged_check> unchanged_;  // with skip_unchanged only
};

}  // namespace

void patch_archive(const run_settings& settings, run_observer& observer) {
  copy_buffer buffer(COPY_BUFFER_BYTES);
  guarded_archive opened = open_and_recover(settings.archive, settings.dry_run, observer,
                                            buffer.bytes(), settings.stop_requested);
  after_recovery(opened.recovered, [&] {
    patch_run(settings, observer, std::move(opened.archive), std::move(opened.journal),
              std::move(buffer))
        .execute();
  });
}

void patch_guarded_archive(const run_settings& settings, run_observer& observer,
                           guarded_archive opened) {
  copy_buffer buffer(COPY_BUFFER_BYTES);
  patch_run(settings, observer, std::move(opened.archive), std::move(opened.journal),
            std::move(buffer))
      .execute();
}

}  // namespace arcpatch
