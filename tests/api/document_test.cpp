/*
 * Holds the library's JSON text to the program's, character for character, in a folder that is
 * rebuilt between the two runs. Each row of the case table describes one run twice, as settings
 * for the API request and as words for the command line, and the two must say the same. The
 * fixture lays out the files, runs the request, lays them out again and runs the program; the API
 * run leaves its status and the document's opening in members for the test to compare. Two further
 * tests cover a dry run set on modes that ignore it and the names of the modes.
 */
#include <arcpatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_support.hpp"
#include "support/archive_model.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

// The document that arcpatch_result_document gives is the one the command line's --json writes
// for the same files: each mode is run twice from the same start, once through the API and once
// through the built program, and the two texts compared.
namespace arcpatch::testing {
namespace {

namespace fs = std::filesystem;

const bytes original = four_small_entries();
const std::map<std::int32_t, bytes> edits = {{1, pattern(300, 1)}, {2, movie(60, 2, 3)}};

// The options are the command line's side of a case and the fields after them mostly the API's, so
// a change to one needs its twin: dry_run goes with "-n", for example. The defaults let a row name
// only what differs, in the order of declaration, as designated initializers require.
struct document_case {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  arcpatch_mode mode;
  std::vector<std::string> options{};  // before the archive, with the paths below filled in
  bool patch_first = false;            // the patch is made before, and applied when `applied`
  bool applied = false;
  bool edited_table = false;  // entry 1's record changed: an apply refuses
  std::vector<std::int32_t> entries{};
  bool dry_run = false;
  bool force = false;
  bool patch_as_file = false;  // the patch is given with arcpatch_request_add_file
};

class ApiDocument : public ::testing::TestWithParam<document_case> {
 protected:
  // The same start for both runs: the files the case needs, and nothing else.
  void start() {
    // Empties the folder but keeps it, so that both runs see the same paths and no path in the two
    // texts can differ. On the second start this clears away what the API run wrote.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      fs::remove_all(entry.path());
    }
    write_file(archive_, original);
    fs::create_directory(edits_dir_);
    fs::create_directory(out_);
    lay_out(edits_dir_, edits);
    const document_case& c = GetParam();
    // The program makes the patch for both runs, from the untouched archive. The steps below rely
    // on this order: a patch can be applied only once made, and the table is edited only after the
    // patch was made for the old one.
    if (c.patch_first) {
      ASSERT_EQ(run_tool(dir_.path(), {"--make-patch=" + patch_.string(), "-C", edits_dir_.string(),
                                       archive_.string()})
                    .exit_status,
                0);
    }
    if (c.applied) {
      ASSERT_EQ(
          run_tool(dir_.path(), {"--apply=" + patch_.string(), archive_.string()}).exit_status, 0);
    }
    if (c.edited_table) {
      bytes other = original;
      set_record(other, 1, {12, 70, 2});
      write_file(archive_, other);
    }
    // An undo needs a run to take back, so the edits are patched in first.
    if (c.mode == ARCPATCH_MODE_UNDO) {
      ASSERT_EQ(run_tool(dir_.path(), {"-C", edits_dir_.string(), archive_.string()}).exit_status,
                0);
    }
  }

  std::string through_the_api() {
    const document_case& c = GetParam();
    // ListPatch lists the patch file itself in the archive's place; through_the_program makes the
    // same choice for its last path.
    request_ptr request =
        request_for(c.mode, c.mode == ARCPATCH_MODE_LIST && c.patch_first ? patch_ : archive_);
    arcpatch_request_set_document(request.get(), 1);
    arcpatch_request_set_directory(
        request.get(), (c.mode == ARCPATCH_MODE_EXTRACT ? out_ : edits_dir_).string().c_str());
    // Other modes get the patch path even where their command line names none, as in the Patch
    // case; the texts must be equal all the same.
    if (c.mode != ARCPATCH_MODE_LIST)
      arcpatch_request_set_patch(request.get(), patch_.string().c_str());
    arcpatch_request_set_entries(request.get(), c.entries.data(), c.entries.size());
    arcpatch_request_set_dry_run(request.get(), c.dry_run);
    arcpatch_request_set_force(request.get(), c.force);
    if (c.patch_as_file) arcpatch_request_add_file(request.get(), patch_.string().c_str());
    // Asked for before the run, as the test is about what can be known by then, and copied at once
    // into a string of its own.
    const char* opening = arcpatch_request_document_opening(request.get());
    EXPECT_NE(opening, nullptr);
    opening_ = opening == nullptr ? "" : opening;
    result_ptr result = run(request);
    status_ = arcpatch_result_status(result.get());
    const char* text = arcpatch_result_document(result.get());
    EXPECT_NE(text, nullptr);
    // EXPECT_NE does not stop the function, and a std::string must not be built from a null
    // pointer.
    return text == nullptr ? "" : text;
  }

  std::string through_the_program() {
    const document_case& c = GetParam();
    std::vector<std::string> arguments = {"--json"};
    for (std::string option : c.options) {
      // Puts the real path in place of a mark inside the option: "--apply=PATCH" becomes
      // "--apply=" and the path of edits.arcpatch. The search minds case, so the "patch" in
      // "--make-patch=" is left alone. Only the first pair is spelled out, to give the list its
      // type.
      for (auto [mark, path] : {std::pair{"EDITS", edits_dir_}, {"OUT", out_}, {"PATCH", patch_}}) {
        if (auto at = option.find(mark); at != std::string::npos) {
          option.replace(at, std::string(mark).size(), path.string());
        }
      }
      arguments.push_back(option);
    }
    arguments.push_back(c.mode == ARCPATCH_MODE_LIST && c.patch_first ? patch_.string()
                                                                      : archive_.string());
    // Entry numbers follow the archive, so the Extract case runs as --json -x -C, the out folder,
    // the archive, 0 2.
    for (std::int32_t index : c.entries) arguments.push_back(std::to_string(index));
    // Only the text is handed back; the status is checked through the document's own "status" key.
    return run_tool(dir_.path(), arguments).out;
  }

  temp_dir dir_;
  fs::path archive_ = dir_ / "game.arc";
  fs::path edits_dir_ = dir_ / "edits";
  fs::path out_ = dir_ / "out";
  fs::path patch_ = dir_ / "edits.arcpatch";
  int status_ = -1;
  std::string opening_;
};

TEST_P(ApiDocument, IsTheCommandLinesDocument) {
  start();
  std::string api = through_the_api();
  // The API run may have changed the archive or written files, and the program must not start from
  // those.
  start();
  std::string program = through_the_program();
  // Compared as text before any parsing, so the order of keys and the spacing count too.
  EXPECT_EQ(api, program);
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(api);
  EXPECT_EQ(parsed["schema"], 1);
  EXPECT_EQ(parsed["status"], status_);
  // How the document begins, known before the call, whatever its outcome: every key up to the
  // archive's, the object left open.
  EXPECT_EQ(api.substr(0, opening_.size()), opening_);
  EXPECT_EQ(opening_.find("\"archive\""), std::string::npos) << opening_;
  // One closing brace must make the opening a whole object, so it has to end after a complete
  // value: the parser takes no trailing comma.
  nlohmann::ordered_json opened = nlohmann::ordered_json::parse(opening_ + "}");
  EXPECT_EQ(opened["mode"], parsed["mode"]);
  EXPECT_EQ(opened["dry_run"], GetParam().dry_run);
  EXPECT_EQ(parsed["mode"], arcpatch_mode_name(GetParam().mode));
}

// A dry run set on a mode that does not read it (docs/library.md lists the modes that do) is no
// dry run: the making writes its file, and the document, from its opening on, says what the
// command line's says of the same mode, which has no -n.
TEST(ApiDocumentDryRun, IsFalseWhereTheModeDoesNotReadIt) {
  struct unread_case {
    arcpatch_mode mode;
    std::vector<std::string> options;
    bool writes_output;
  };
  const std::vector<unread_case> cases = {
      {ARCPATCH_MODE_MAKE_PATCH, {"--make-patch=OUTPUT", "-C", "EDITS"}, true},
      {ARCPATCH_MODE_MAKE_MANIFEST, {"--make-manifest=OUTPUT"}, true},
      {ARCPATCH_MODE_LIST, {"-t"}, false},
  };
  for (const unread_case& c : cases) {
    SCOPED_TRACE(arcpatch_mode_name(c.mode));
    temp_dir dir;
    const fs::path archive = dir / "game.arc";
    const fs::path edits_dir = dir / "edits";
    const fs::path output = dir / "made";
    auto begin = [&] {
      // Removed before each run, so that the check for the file speaks of the API run alone and
      // the program finds none in its way.
      fs::remove(output);
      write_file(archive, original);
      fs::create_directories(edits_dir);
      lay_out(edits_dir, edits);
    };
    begin();
    request_ptr request = request_for(c.mode, archive);
    arcpatch_request_set_document(request.get(), 1);
    arcpatch_request_set_dry_run(request.get(), 1);
    arcpatch_request_set_directory(request.get(), edits_dir.string().c_str());
    // The one output path is set as the patch for every mode, and as an added file for the
    // manifest, which takes its output that way.
    arcpatch_request_set_patch(request.get(), output.string().c_str());
    if (c.mode == ARCPATCH_MODE_MAKE_MANIFEST)
      arcpatch_request_add_file(request.get(), output.string().c_str());
    const std::string opening = arcpatch_request_document_opening(request.get());
    result_ptr result = run(request);
    // An ASSERT, since the string below is built from the document's pointer without a check for
    // null.
    ASSERT_EQ(arcpatch_result_status(result.get()), ARCPATCH_DONE);
    const std::string api = arcpatch_result_document(result.get());
    EXPECT_EQ(fs::exists(output), c.writes_output);
    EXPECT_EQ(read_file(archive), original);
    // The request was given 1, yet the opening must already say false before the run.
    EXPECT_EQ(nlohmann::ordered_json::parse(opening + "}")["dry_run"], false) << opening;

    begin();
    std::vector<std::string> arguments = {"--json"};
    for (std::string option : c.options) {
      for (auto [mark, path] : {std::pair{"EDITS", edits_dir}, {"OUTPUT", output}}) {
        if (auto at = option.find(mark); at != std::string::npos)
          option.replace(at, std::string(mark).size(), path.string());
      }
      arguments.push_back(option);
    }
    arguments.push_back(archive.string());
    EXPECT_EQ(api, run_tool(dir.path(), arguments).out);
  }
}

// The names docs/programs.md gives the modes, which the progress lines carry too.
TEST(ApiModeName, IsTheDocumentsNameOfEachModeAndEmptyForAnyOtherNumber) {
  // The first of each pair is a plain int, so that numbers without a mode can stand beside the
  // enumerators. A new mode that took 11 would have to replace that row.
  const std::vector<std::pair<int, std::string>> names = {
      {ARCPATCH_MODE_PATCH, "patch"},
      {ARCPATCH_MODE_LIST, "list"},
      {ARCPATCH_MODE_EXTRACT, "extract"},
      {ARCPATCH_MODE_UNDO, "undo"},
      {ARCPATCH_MODE_MAKE_PATCH, "make-patch"},
      {ARCPATCH_MODE_APPLY, "apply"},
      {ARCPATCH_MODE_REVERT, "revert"},
      {ARCPATCH_MODE_MAKE_MANIFEST, "make-manifest"},
      {ARCPATCH_MODE_VERIFY, "verify"},
      {ARCPATCH_MODE_STATUS, "status"},
      {ARCPATCH_MODE_COMPACT, "compact"},
      {11, ""},
      {-1, ""},
      {ARCPATCH_MODE_MAX_ENUM, ""},
  };
  for (const auto& [mode, name] : names) EXPECT_EQ(arcpatch_mode_name(mode), name) << mode;
}

// In ApplyRefused the record is changed after the patch was made, and in RevertRefused the patch
// is made but not applied. MakeManifest borrows the patch's path for the manifest it writes, which
// is why it sets patch_as_file without patch_first. The function at the end gives each test its
// row's name, such as EveryMode/ApiDocument.IsTheCommandLinesDocument/Patch.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, ApiDocument,
    ::testing::Values(
        document_case{.name = "Patch", .mode = ARCPATCH_MODE_PATCH, .options = {"-C", "EDITS"}},
        document_case{.name = "PatchDryRun",
                      .mode = ARCPATCH_MODE_PATCH,
                      .options = {"-n", "-C", "EDITS"},
                      .dry_run = true},
        document_case{.name = "ListArchive", .mode = ARCPATCH_MODE_LIST, .options = {"-t"}},
        document_case{.name = "ListPatch",
                      .mode = ARCPATCH_MODE_LIST,
                      .options = {"-t"},
                      .patch_first = true},
        document_case{.name = "Extract",
                      .mode = ARCPATCH_MODE_EXTRACT,
                      .options = {"-x", "-C", "OUT"},
                      .entries = {0, 2}},
        document_case{.name = "Undo", .mode = ARCPATCH_MODE_UNDO, .options = {"--undo"}},
        document_case{.name = "MakePatch",
                      .mode = ARCPATCH_MODE_MAKE_PATCH,
                      .options = {"--make-patch=PATCH", "-C", "EDITS"}},
        document_case{.name = "Apply",
                      .mode = ARCPATCH_MODE_APPLY,
                      .options = {"--apply=PATCH"},
                      .patch_first = true},
        document_case{.name = "ApplyRefused",
                      .mode = ARCPATCH_MODE_APPLY,
                      .options = {"--apply=PATCH"},
                      .patch_first = true,
                      .edited_table = true},
        document_case{.name = "Revert",
                      .mode = ARCPATCH_MODE_REVERT,
                      .options = {"--revert=PATCH"},
                      .patch_first = true,
                      .applied = true},
        document_case{.name = "RevertRefused",
                      .mode = ARCPATCH_MODE_REVERT,
                      .options = {"--revert=PATCH"},
                      .patch_first = true},
        document_case{.name = "Status",
                      .mode = ARCPATCH_MODE_STATUS,
                      .options = {"--status=PATCH"},
                      .patch_first = true,
                      .applied = true,
                      .patch_as_file = true},
        document_case{.name = "VerifyOfAPatchWithoutAManifest",
                      .mode = ARCPATCH_MODE_VERIFY,
                      .options = {"--verify=PATCH"},
                      .patch_first = true,
                      .patch_as_file = true},
        document_case{.name = "MakeManifest",
                      .mode = ARCPATCH_MODE_MAKE_MANIFEST,
                      .options = {"--make-manifest=PATCH"},
                      .patch_as_file = true},
        document_case{.name = "Compact",
                      .mode = ARCPATCH_MODE_COMPACT,
                      .options = {"--compact"},
                      .patch_first = true,
                      .applied = true},
        document_case{.name = "CompactDryRun",
                      .mode = ARCPATCH_MODE_COMPACT,
                      .options = {"--compact", "-n"},
                      .patch_first = true,
                      .applied = true,
                      .dry_run = true}),
    [](const ::testing::TestParamInfo<document_case>& info) { return info.param.name; });

}  // namespace
}  // namespace arcpatch::testing
