/*
 * Gives an apply and a revert their common frame: the constructor opens the patch,
 * on_recovered_archive opens and recovers the archive and runs the caller's mode on it, and
 * run_patch passes a guarded archive on to one patch run. The one buffer made here serves the
 * recovery first and later the digests.
 */
#include "patch_file/staged_run.hpp"

#include <utility>

#include "journal/journal_guard.hpp"
#include "patch_file/range_digest.hpp"
#include "patch_run/patch_archive.hpp"
#include "patch_run/stop_check.hpp"

namespace arcpatch::patch_file {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = std::size_t{1} << 20;

}  // namespace

// Keeps references to `settings` and `observer`, not copies, so both must outlive this object.
staged_run::staged_run(const staged_run_settings& settings, run_observer& observer)
    : settings_(settings),
      patch_(platform::file::open(settings.patch, platform::open_mode::read)),
      patch_name_(platform::display_name(settings.patch)),
      buffer_(READ_BUFFER_BYTES),
      observer_(observer) {}

// `opened` belongs to this call, so the mode must not keep the reference; it may move the archive
// on, as run_patch takes it by rvalue.
void staged_run::on_recovered_archive(const std::function<void(guarded_archive&)>& mode) {
  guarded_archive opened = open_and_recover(settings_.archive, settings_.dry_run, observer_,
                                            buffer_.bytes(), settings_.stop_requested);
  after_recovery(opened.recovered, [&] { mode(opened); });
}

// Overwrites the fields set here, whatever the caller put in them; the rest of `run` is taken as
// the caller filled it.
void staged_run::run_patch(run_settings& run, guarded_archive&& opened) {
  run.archive = settings_.archive;
  run.replacement_source = patch_name_;
  run.dry_run = settings_.dry_run;
  run.stop_requested = settings_.stop_requested;
  // One decoded file or stream for each entry the run writes, few beside the decoding that made
  // them.
  run.measure_replacements = true;
  patch_guarded_archive(run, observer_, std::move(opened));
}

data_digest::value staged_run::digest_of(platform::file& archive, std::int64_t offset,
                                         std::int64_t size) {
  return digest_of_range(archive, offset, size, buffer_.bytes());
}

void staged_run::if_stop_requested(const platform::file& archive) const {
  stop_if_requested(settings_.stop_requested, archive);
}

}  // namespace arcpatch::patch_file
