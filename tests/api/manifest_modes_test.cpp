/*
 * Records the state of one four-entry archive in manifests, changes the archive by patch runs, and
 * checks what the later modes tell of the difference. A manifest describes the archive as it is
 * when `made` runs, so the order of `made` and `edit` calls decides how far each manifest lies
 * from the final archive. Results are read in two ways: the status and failure from the result,
 * the events from the `call_log` handed to the request.
 */
#include <arcpatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/temp_dir.hpp"

// Make manifest, verify and status through the C API, as a caller reads the header: the events
// each tells, what its result says, and that the archive never changes.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();

class ApiManifestModes : public ::testing::Test {
 protected:
  ApiManifestModes() { write_file(archive_, original); }

  // The description comes back in brackets when the manifest is compared: "v1.0 (Steam store)" for
  // `v1.0.apm`.
  result_ptr made(const fs::path& manifest, call_log* log = nullptr) {
    request_ptr request = request_for(ARCPATCH_MODE_MAKE_MANIFEST, archive_, log);
    arcpatch_request_add_file(request.get(), manifest.string().c_str());
    arcpatch_request_set_description(request.get(), "Steam store");
    return run(request);
  }

  // Files are added in the order given, which is the order the verify test expects its releases
  // in. An empty list gives a request with no files, as the bad request test needs.
  result_ptr with_files(arcpatch_mode mode, const std::vector<fs::path>& files,
                        call_log* log = nullptr) {
    request_ptr request = request_for(mode, archive_, log);
    for (const fs::path& file : files)
      arcpatch_request_add_file(request.get(), file.string().c_str());
    return run(request);
  }

  // Entry `index` gets `data`, by a patch run of the folder `name`.
  void edit(std::int32_t index, const bytes& data, const std::string& name = "edits") {
    // An existing folder is no error and keeps its files, so a second edit under the same name
    // would patch the earlier entry again too.
    fs::create_directories(dir_ / name);
    write_file(dir_ / name / raw_name(index), data);
    request_ptr request = request_for(ARCPATCH_MODE_PATCH, archive_);
    arcpatch_request_set_directory(request.get(), (dir_ / name).string().c_str());
    // A failed ASSERT returns from `edit` alone; the test that called it goes on.
    ASSERT_EQ(arcpatch_result_status(run(request).get()), ARCPATCH_DONE);
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path manifest_ = dir_ / "v1.0.apm";
};

TEST_F(ApiManifestModes, MakeManifestTellsTheFileWrittenAndAStopLeavesNothing) {
  call_log stopped;
  // The answer to this event can still stop the run, and then no manifest may remain at its path.
  stopped.stop_kind = ARCPATCH_EVENT_MANIFEST_WRITTEN;
  stopped.answer = 5;
  result_ptr refused = made(manifest_, &stopped);
  EXPECT_EQ(arcpatch_result_status(refused.get()), ARCPATCH_STOPPED + 5);
  EXPECT_FALSE(fs::exists(manifest_));
  EXPECT_EQ(fs::directory_iterator(dir_.path())->path().filename(), "game.arc");

  call_log log;
  result_ptr done = made(manifest_, &log);
  ASSERT_EQ(arcpatch_result_status(done.get()), ARCPATCH_DONE) << failure_text(done.get());
  std::vector<told_event> written = log.of_kind(ARCPATCH_EVENT_MANIFEST_WRITTEN);
  ASSERT_EQ(written.size(), 1u);
  // The count is the archive's four entries; the size is that of the manifest file itself, not of
  // the archive.
  EXPECT_EQ(written[0].count, 4);
  EXPECT_EQ(written[0].size, static_cast<std::int64_t>(fs::file_size(manifest_)));
  EXPECT_TRUE(read_file(archive_) == original);
}

TEST_F(ApiManifestModes, VerifyTellsEachReleaseAndTheEntriesOfTheClosest) {
  ASSERT_EQ(arcpatch_result_status(made(manifest_).get()), ARCPATCH_DONE);
  edit(2, pattern(64, 4));
  fs::path later = dir_ / "v1.1.apm";
  ASSERT_EQ(arcpatch_result_status(made(later).get()), ARCPATCH_DONE);
  // By now `manifest_` holds the original and `later` the archive with entry 2 edited. After this
  // edit of entry 0, the archive differs from v1.0 in entries 0 and 2, and from v1.1 in entry 0
  // alone.
  edit(0, pattern(100, 5), "more");

  call_log log;
  result_ptr result = with_files(ARCPATCH_MODE_VERIFY, {manifest_, later}, &log);
  // Neither release matches the archive, so verify ends as refused, and the failure lists the
  // entry that differs from the closest one.
  EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_REFUSED);
  const arcpatch_failure* failure = arcpatch_result_failure(result.get());
  ASSERT_EQ(arcpatch_failure_entry_count(failure), 1u);
  EXPECT_EQ(arcpatch_failure_entry(failure, 0), 0);
  std::vector<told_event> releases = log.of_kind(ARCPATCH_EVENT_RELEASE_COMPARED);
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].text, "v1.0 (Steam store)");
  EXPECT_EQ(releases[0].count, 2);
  EXPECT_EQ(releases[1].count, 1);
  EXPECT_EQ(releases[1].archive_entries, 4);
  EXPECT_EQ(releases[1].flags, 0u);
  std::vector<told_event> differing = log.of_kind(ARCPATCH_EVENT_ENTRY_DIFFERS);
  // Entry 2 also differs from v1.0, but the entries are told for the closest release, v1.1, so one
  // event is left.
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_EQ(differing[0].entry, 0);
  // `size` is the entry in the archive now, the 100 bytes of the last edit; `old_size` is the 8
  // bytes the release has.
  EXPECT_EQ(differing[0].size, 100);
  EXPECT_EQ(differing[0].old_size, 8);
  std::vector<told_event> verified = log.of_kind(ARCPATCH_EVENT_ARCHIVE_VERIFIED);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].name, later.string());
  EXPECT_EQ(verified[0].count, 1);
  EXPECT_EQ(verified[0].flags & ARCPATCH_RELEASE_MATCHES, 0u);
}

TEST_F(ApiManifestModes, StatusTellsEachEntryThenEachPatch) {
  fs::create_directories(dir_ / "a");
  write_file(dir_ / "a" / raw_name(1), pattern(30, 1));
  fs::path patch = dir_ / "a.apf";
  // Making the patch does not apply it, so the archive still holds its own entry 1 when status is
  // asked.
  request_ptr making = request_for(ARCPATCH_MODE_MAKE_PATCH, archive_);
  arcpatch_request_set_directory(making.get(), (dir_ / "a").string().c_str());
  arcpatch_request_set_patch(making.get(), patch.string().c_str());
  ASSERT_EQ(arcpatch_result_status(run(making).get()), ARCPATCH_DONE);

  call_log log;
  result_ptr result = with_files(ARCPATCH_MODE_STATUS, {patch}, &log);
  ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE) << failure_text(result.get());
  std::vector<told_event> entries = log.of_kind(ARCPATCH_EVENT_STATUS_ENTRY);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry, 1);
  EXPECT_EQ(entries[0].verdict, ARCPATCH_STATE_NOT_APPLIED);
  EXPECT_EQ(entries[0].text, "not applied");
  // The size is the archive's present 8 bytes, not the 30 the patch would put there.
  EXPECT_EQ(entries[0].size, 8);
  std::vector<told_event> patches = log.of_kind(ARCPATCH_EVENT_PATCH_STATUS);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].verdict, ARCPATCH_PATCH_NOT_APPLIED);
  EXPECT_EQ(patches[0].count, 1);
  EXPECT_TRUE(read_file(archive_) == original);
}

TEST_F(ApiManifestModes, ARequestWithoutItsFilesIsABadRequest) {
  for (arcpatch_mode mode :
       {ARCPATCH_MODE_MAKE_MANIFEST, ARCPATCH_MODE_VERIFY, ARCPATCH_MODE_STATUS}) {
    SCOPED_TRACE(mode);
    result_ptr result = with_files(mode, {});
    EXPECT_EQ(arcpatch_result_status(result.get()), ARCPATCH_USAGE);
  }
  // Make manifest takes exactly one file: a second is refused before the first is written.
  result_ptr two = with_files(ARCPATCH_MODE_MAKE_MANIFEST, {manifest_, dir_ / "b.apm"});
  EXPECT_EQ(arcpatch_result_status(two.get()), ARCPATCH_USAGE);
  EXPECT_FALSE(fs::exists(manifest_));
  EXPECT_EQ(arcpatch_request_add_file(request_for(ARCPATCH_MODE_VERIFY, archive_).get(), nullptr),
            -1);
}

}  // namespace
}  // namespace arcpatch::testing
