/*
 * Pins down the behaviour and the exact messages of platform::file, platform::output_directory and
 * platform::new_file, using real files in temporary folders. A new file is created through an open
 * output directory, written, closed and then published under its name; until its handle goes it
 * can be taken back. Inner scopes matter throughout, because destroying a handle is what releases
 * a lock, drops an unpublished file or lets go of a replaced one. The two failure_of overloads
 * turn an expected failure into text that can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/failure.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

// What every platform's file layer must do alike, down to the words of its messages, which the
// end-to-end tests and users' scripts read.
namespace arcpatch {
namespace {

using namespace arcpatch::testing;
using platform::open_mode;

// Gives the message of the failure, or "opened" if there was none, so that a comparison shows what
// happened in both cases. It also checks that the failure names the path as it was given.
std::string failure_of(const std::filesystem::path& path, open_mode mode) {
  try {
    platform::file::open(path, mode);
  } catch (const failure& error) {
    EXPECT_EQ(error.file(), path.string());
    return error.what();
  }
  return "opened";
}

TEST(FileLayer, SaysWhyAFileCannotBeOpened) {
  temp_dir dir;
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(failure_of(dir / "missing.arc", open_mode::update),
            "cannot open for update: No such file or directory");
  EXPECT_EQ(failure_of(dir / "missing.raw", open_mode::read),
            "cannot open for reading: No such file or directory");
  // A missing folder on the way gives the same words as a missing file.
  EXPECT_EQ(failure_of(dir / "gone" / "x.arc", open_mode::update),
            "cannot open for update: No such file or directory");
  EXPECT_EQ(failure_of(dir / "folder", open_mode::update),
            "cannot open for update: Is a directory");
  // Read as a replacement, a directory opens and shows itself for what it is.
  EXPECT_FALSE(platform::file::open(dir / "folder", open_mode::read).info().regular);
}

// The POSIX layer gathers the pieces of one write into an array of iovecs: the interface must not
// take more than it has room for.
template <typename file_type>
concept takes_four_pieces = requires(file_type file, std::span<const std::byte> piece) {
  // Only checked by the compiler, never run. The file type is a template parameter so that a call
  // that does not compile makes the concept false and is not an error in itself.
  file.write_at(0, {piece, piece, piece, piece});
};

TEST(FileLayer, WritesAtMostThePiecesOfAnAppendInOneCall) {
  static_assert(!takes_four_pieces<platform::file>, "write_at takes more pieces than it can hold");
  temp_dir dir;
  write_file(dir / "a.bin", {});
  auto file = platform::file::open(dir / "a.bin", open_mode::update);
  bytes before = pattern(100, 1), data = pattern(5000, 2), after = pattern(156, 3);
  // The pieces follow one another without a gap: 100 + 5000 + 156 = 5256 bytes from offset 0.
  file.write_at(0, {before, data, after});
  bytes expected = before;
  expected.insert(expected.end(), data.begin(), data.end());
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_TRUE(read_file(dir / "a.bin") == expected);
}

TEST(FileLayer, WritesPiecesAtAnOffsetAndReadsThemBack) {
  temp_dir dir;
  write_file(dir / "a.bin", pattern(10, 1));
  auto file = platform::file::open(dir / "a.bin", open_mode::update);
  bytes first = pattern(3, 2), second = pattern(300, 3);
  // Starts 10 bytes past the end of the file. The empty piece adds nothing, so the write covers 3
  // + 300 = 303 bytes and the file ends at 20 + 303 = 323.
  file.write_at(20, {first, {}, second});
  platform::file_info info = file.info();
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.size, 323);

  bytes back(303);
  file.read_exact_at(20, back);
  bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(back == expected);
  bytes gap = read_file(dir / "a.bin");
  // The bytes from 10 up to 20 were never written and must read as zeros.
  EXPECT_TRUE(std::all_of(gap.begin() + 10, gap.begin() + 20,
                          [](std::byte b) { return b == std::byte{0}; }));

  // Cuts the file inside that gap. Reading 4 bytes at 13 would need 17 bytes and there are 15,
  // which must fail and not return a shorter result.
  file.truncate(15);
  EXPECT_EQ(file.info().size, 15);
  try {
    bytes beyond(4);
    file.read_exact_at(13, beyond);
    ADD_FAILURE() << "read past the end";
  } catch (const failure& error) {
    EXPECT_STREQ(error.what(), "ends after 15 bytes while reading 4 bytes at offset 13");
  }
}

TEST(FileLayer, ReadsAFileFromItsStartToItsEnd) {
  temp_dir dir;
  bytes content = pattern(1000, 4);
  write_file(dir / "r.raw", content);
  auto file = platform::file::open(dir / "r.raw", open_mode::read);
  bytes got, buffer(300);
  // Each call goes on where the last one ended, and 0 means the end of the file. Only the first n
  // bytes of the buffer are new: 1000 bytes do not divide evenly by 300, so the last read leaves
  // older bytes behind them.
  for (std::size_t n; (n = file.read_some(buffer)) > 0;) {
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_TRUE(got == content);
}

TEST(FileLayer, OneHandleAtATimeHoldsTheLock) {
  temp_dir dir;
  write_file(dir / "a.arc", pattern(10, 1));
  {
    // The lock belongs to the handle and not to the process: a second handle in this same program
    // is refused, at once and without waiting. It is released when the holder is destroyed at the
    // end of this scope.
    auto holder = platform::file::open(dir / "a.arc", open_mode::update);
    ASSERT_TRUE(holder.try_lock_exclusive());
    auto other = platform::file::open(dir / "a.arc", open_mode::update);
    EXPECT_FALSE(other.try_lock_exclusive());
  }
  auto later = platform::file::open(dir / "a.arc", open_mode::update);
  EXPECT_TRUE(later.try_lock_exclusive());
}

TEST(FileLayer, TellsFilesApart) {
  temp_dir dir;
  write_file(dir / "a.raw", pattern(10, 1));
  // The same contents as a.raw, so the two can be told apart by identity alone.
  write_file(dir / "b.raw", pattern(10, 1));
  auto a = platform::file::open(dir / "a.raw", open_mode::read).info().identity;
  // The identity does not depend on the mode, and it can still be compared after the handle it
  // came from has closed.
  EXPECT_EQ(platform::file::open(dir / "a.raw", open_mode::update).info().identity, a);
  EXPECT_NE(platform::file::open(dir / "b.raw", open_mode::read).info().identity, a);
}

TEST(FileLayer, KeepsNamesInAnyScriptAsUtf8) {
  temp_dir dir;
  const std::string name = "Übersetzung ゲーム.raw";
  write_file(dir.path() / platform::path_from_utf8(name), pattern(5, 1));
  // The listing must give back the very bytes of the name, whatever the platform uses for names on
  // disk.
  std::vector<std::string> names = platform::list_directory(dir.path());
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());

  // Joined with a plain slash as text. name() must return this same string, without changing the
  // separator or the encoding.
  std::string path = dir.path().string() + "/" + name;
  auto file = platform::file::open(platform::path_from_utf8(path), open_mode::read);
  EXPECT_EQ(file.name(), path);
  EXPECT_EQ(file.info().size, 5);
}

TEST(FileLayer, ListsWhatADirectoryHolds) {
  temp_dir dir;
  write_file(dir / "00001.raw", {});
  write_file(dir / "00002.RAW", {});
  std::vector<std::string> names = platform::list_directory(dir.path());
  std::sort(names.begin(), names.end());
  // A listing may contain "." and "..", so they are taken out before the comparison. The order is
  // not fixed either, hence the sort.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"00001.raw", "00002.RAW"}));
  try {
    platform::list_directory(dir / "00001.raw");
    ADD_FAILURE() << "listed a file";
  } catch (const failure& error) {
    EXPECT_STREQ(error.what(), "cannot list directory: Not a directory");
  }
}

}  // namespace
}  // namespace arcpatch

namespace arcpatch {
namespace {

using namespace arcpatch::testing;

TEST(FileLayer, SharedLocksKeepTheExclusiveOneOutAndItThem) {
  temp_dir dir;
  write_file(dir / "a.arc", pattern(10, 1));
  {
    // Two readers hold the shared lock together and keep the writer out. Both let go at the end of
    // this scope, and only then can the next writer take the exclusive lock.
    auto reader = platform::file::open(dir / "a.arc", platform::open_mode::read);
    ASSERT_TRUE(reader.try_lock_shared());
    auto other_reader = platform::file::open(dir / "a.arc", platform::open_mode::read);
    EXPECT_TRUE(other_reader.try_lock_shared());
    auto writer = platform::file::open(dir / "a.arc", platform::open_mode::update);
    EXPECT_FALSE(writer.try_lock_exclusive());
  }
  auto writer = platform::file::open(dir / "a.arc", platform::open_mode::update);
  ASSERT_TRUE(writer.try_lock_exclusive());
  auto reader = platform::file::open(dir / "a.arc", platform::open_mode::read);
  // The other direction: while the exclusive lock is held, not even a shared one is given.
  EXPECT_FALSE(reader.try_lock_shared());
}

// Sorted, because the order in which a directory is walked is unspecified. A lock file or a
// temporary file that was left shows up here like any other name.
std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True for a name such as .arcpatch-0123.lock and false for .arcpatch-0123.tmp. The length is
// tested before 5 is subtracted from it, since size() is unsigned and would wrap around.
bool is_run_lock(const std::string& name) {
  return name.rfind(".arcpatch-", 0) == 0 && name.size() > 5 &&
         name.compare(name.size() - 5, 5, ".lock") == 0;
}

// The names while an output directory is open, without the lock file that its run holds there.
std::vector<std::string> names_beside_the_lock(const std::filesystem::path& directory) {
  std::vector<std::string> names = names_in(directory);
  names.erase(std::remove_if(names.begin(), names.end(), is_run_lock), names.end());
  return names;
}

// A new file appears whole under its name or not at all, and never over a file that is there,
// unless it was made to replace it.
TEST(FileLayer, NewFilesAppearWholeUnderTheirNamesOrNotAtAll) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "made to replace" : "a new name");
    temp_dir dir;
    // Held in an optional so that the test can close the directory before the end of the loop body
    // and look at what remains.
    std::optional<platform::output_directory> opened = platform::output_directory::open(dir.path());
    platform::output_directory& out = *opened;
    {
      // Written and closed but never published; its destructor at the end of this scope has to
      // remove it.
      platform::new_file abandoned = out.create("00001.raw", replace);
      abandoned.write_at(0, pattern(100, 1));
      abandoned.close_data();
    }
    EXPECT_TRUE(names_beside_the_lock(dir.path()).empty())
        << "an abandoned file left something behind";

    platform::new_file kept = out.create("00002.raw", replace);
    EXPECT_EQ(kept.name(), (dir / "00002.raw").string());
    // Two writes side by side, 10 bytes at 0 and 5 bytes at 10, make a file of 15 bytes. It is
    // published without a call to close_data.
    kept.write_at(0, pattern(10, 2));
    kept.write_at(10, pattern(5, 3));
    EXPECT_FALSE(std::filesystem::exists(dir / "00002.raw")) << "named before it was published";
    kept.publish();
    bytes expected = pattern(10, 2);
    bytes tail = pattern(5, 3);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(read_file(dir / "00002.raw") == expected);
    EXPECT_EQ(names_beside_the_lock(dir.path()), std::vector<std::string>{"00002.raw"});

    // Puts a file under the name before the new one is made. What publish does about it depends on
    // the replace flag given to create.
    write_file(dir / "00003.raw", pattern(4, 4));
    platform::new_file over = out.create("00003.raw", replace);
    over.write_at(0, pattern(6, 5));
    if (replace) {
      over.publish();
      EXPECT_TRUE(read_file(dir / "00003.raw") == pattern(6, 5));
    } else {
      try {
        over.publish();
        ADD_FAILURE() << "replaced a file";
      } catch (const failure& error) {
        EXPECT_EQ(error.file(), (dir / "00003.raw").string());
        EXPECT_STREQ(error.what(), "cannot put in place: File exists");
      }
      // The file that was there must still have its own 4 bytes after the refused publish.
      EXPECT_TRUE(read_file(dir / "00003.raw") == pattern(4, 4));
    }
    // The file that 00003.raw replaced goes with the new file's handle, the lock with the
    // directory.
    { platform::new_file final_one = std::move(over); }
    opened.reset();
    // Lists every name, the lock included, so a lock or temporary file that outlived the directory
    // would make this fail.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"00002.raw", "00003.raw"}));
  }
}

// A name too long for its folder leads to no file: looking for a journal there finds none, and
// only making one fails.
TEST(FileLayer, ACompanionUnderANameTooLongIsAbsent) {
  temp_dir dir;
  // 300 characters is more than the 255 that common file systems allow for one name.
  std::filesystem::path name = dir / std::string(300, 'j');
  bool created = false;
  // These two modes may find nothing and say so with an empty result. Create has no such way out
  // and throws, and created must stay false since no file was made.
  for (auto access : {platform::companion_access::read, platform::companion_access::update}) {
    EXPECT_FALSE(platform::file::open_companion(name, access, 0600, created));
  }
  EXPECT_THROW(
      platform::file::open_companion(name, platform::companion_access::create, 0600, created),
      failure);
  EXPECT_FALSE(created);
}

// A name is taken away only while it leads to the file it is asked for.
TEST(FileLayer, RemovesANameOnlyWhileItLeadsToTheSameFile) {
  temp_dir dir;
  write_file(dir / "a.tmp", pattern(3, 1));
  write_file(dir / "b.tmp", pattern(3, 2));
  std::optional<platform::file_identity> a = platform::identity_at(dir / "a.tmp");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->same_file(platform::file::open(dir / "a.tmp", open_mode::read).info().identity));
  EXPECT_FALSE(platform::identity_at(dir / "missing.tmp"));
  // The name leads to b.tmp while the identity is that of a.tmp, so nothing may be removed.
  platform::remove_if_same_file(dir / "b.tmp", *a);
  EXPECT_TRUE(std::filesystem::exists(dir / "b.tmp")) << "another file's name was taken away";
  platform::remove_if_same_file(dir / "a.tmp", *a);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
  // The name is gone by now. Asking again must do nothing and must not throw.
  platform::remove_if_same_file(dir / "a.tmp", *a);
}

// Opens the path just long enough to read its identity.
platform::file_identity identity_of(const std::filesystem::path& path) {
  return platform::file::open(path, open_mode::read).info().identity;
}

// A file made to replace keeps the one it replaced, under a temporary name, until it is
// destroyed: taken back before that, the name leads to the old file again.
TEST(FileLayer, AReplacedFileStaysUntilTheReplacementIsFinal) {
  temp_dir dir;
  write_file(dir / "00001.raw", pattern(4, 1));
  write_file(dir / "00002.raw", pattern(5, 2));
  platform::file_identity first = identity_of(dir / "00001.raw");
  platform::file_identity second = identity_of(dir / "00002.raw");
  {
    // Declared before the three new files and so destroyed after them: the directory is still open
    // while they clean up.
    auto out = platform::output_directory::open(dir.path());
    // The three cases in turn: a replacement that stays, one that is taken back, and one that
    // finds no file under its name.
    platform::new_file kept = out.create("00001.raw", true);
    platform::new_file taken_back = out.create("00002.raw", true);
    platform::new_file onto_nothing = out.create("00003.raw", true);
    kept.write_at(0, pattern(6, 3));
    taken_back.write_at(0, pattern(7, 4));
    onto_nothing.write_at(0, pattern(8, 5));
    for (platform::new_file* file : {&kept, &taken_back, &onto_nothing}) file->close_data();

    // Returns the identity of the file that had the name, or nothing if the name was free, as for
    // 00003.raw below.
    std::optional<platform::file_identity> replaced = kept.publish();
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(replaced->same_file(first)) << "publish named another file as the one replaced";
    replaced = taken_back.publish();
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(replaced->same_file(second));
    EXPECT_FALSE(onto_nothing.publish().has_value());
    EXPECT_TRUE(read_file(dir / "00001.raw") == pattern(6, 3));
    EXPECT_TRUE(read_file(dir / "00002.raw") == pattern(7, 4));
    EXPECT_TRUE(read_file(dir / "00003.raw") == pattern(8, 5));
    // Three new files and the two old ones, which are still there.
    EXPECT_EQ(names_beside_the_lock(dir.path()).size(), 5u);

    // Undoes a publish while the handle is alive. 00002.raw leads to the old file again, and
    // 00003.raw, which replaced nothing, goes away.
    taken_back.take_back();
    onto_nothing.take_back();
    EXPECT_TRUE(read_file(dir / "00002.raw") == pattern(5, 2));
    // Compares identities as well as bytes, so a fresh copy of the old contents would not pass.
    EXPECT_TRUE(identity_of(dir / "00002.raw").same_file(second));
    EXPECT_FALSE(std::filesystem::exists(dir / "00003.raw"));
  }
  // With the scope closed, the old file behind 00001.raw, the new one that was taken back and the
  // lock must all have gone.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"00001.raw", "00002.raw"}));
  EXPECT_TRUE(read_file(dir / "00001.raw") == pattern(6, 3));
}

TEST(FileLayer, NeverReplacesADirectory) {
  temp_dir dir;
  std::filesystem::create_directory(dir / "00001.raw");
  write_file(dir / "00001.raw" / "inside.txt", pattern(3, 1));
  {
    auto out = platform::output_directory::open(dir.path());
    // Made to replace, and still the directory wins: publish fails and leaves the archive state as
    // unchanged.
    platform::new_file file = out.create("00001.raw", true);
    file.write_at(0, pattern(6, 2));
    file.close_data();
    try {
      file.publish();
      ADD_FAILURE() << "replaced a directory";
    } catch (const failure& error) {
      EXPECT_EQ(error.file(), (dir / "00001.raw").string());
      EXPECT_STREQ(error.what(), "cannot put in place: Is a directory");
      EXPECT_EQ(error.state(), archive_state::unchanged);
    }
  }
  // Checked after the scope has ended, when the unpublished file and the lock have been cleaned
  // up.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"00001.raw"});
  EXPECT_TRUE(read_file(dir / "00001.raw" / "inside.txt") == pattern(3, 1));
}

TEST(FileLayer, TellsWhatANameInADirectoryIs) {
  temp_dir dir;
  write_file(dir / "file.raw", {});
  std::filesystem::create_directory(dir / "folder");
  auto out = platform::output_directory::open(dir.path());
  // An ordinary file counts as other; what is told apart here is a directory, a missing name and
  // the rest.
  EXPECT_EQ(out.status_of("file.raw").kind, platform::entry_kind::other);
  EXPECT_EQ(out.status_of("folder").kind, platform::entry_kind::directory);
  EXPECT_EQ(out.status_of("missing.raw").kind, platform::entry_kind::missing);
  out.remove("file.raw");
  EXPECT_EQ(out.status_of("file.raw").kind, platform::entry_kind::missing);
  try {
    platform::output_directory::open(dir / "missing");
    ADD_FAILURE() << "opened a missing directory";
  } catch (const failure& error) {
    EXPECT_STREQ(error.what(), "cannot open directory: No such file or directory");
  }
}

// A failure of the directory layer: what it names and what it says.
struct named_failure {
  std::string file;
  std::string message;
};

// Runs a call that should fail and returns the file and message of its failure. A call that goes
// through gives "did not fail", which matches none of the expected messages.
named_failure failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const failure& error) {
    return {error.file(), error.what()};
  }
  return {"", "did not fail"};
}

// The words of what fails in a folder and its files, which are those of the POSIX build on every
// platform. Each case starts from a folder that holds file.raw and the empty folder sub.
struct folder_failure_case {
  const char* what_fails;
  // Receives a new folder for each case, so it may remove or add names freely.
  std::function<void(const temp_dir&)> call;
  const char* file;  // in the folder; nullptr: a name the run chose
  const char* message;
};

TEST(FileLayer, SaysWhatWentWrongInAFolder) {
  namespace fs = std::filesystem;
  // The companion cases have to pass a variable for this and capture it by reference; its value is
  // not looked at in this test.
  bool created = false;
  const folder_failure_case cases[] = {
      {"the real path of a missing name",
       [](const temp_dir& dir) { platform::real_path(dir / "missing.raw"); }, "missing.raw",
       "cannot resolve its real path: No such file or directory"},
      {"a file opened as a folder",
       [](const temp_dir& dir) { platform::output_directory::open(dir / "file.raw"); }, "file.raw",
       "cannot open directory: Not a directory"},
      {"a missing name removed",
       [](const temp_dir& dir) { platform::output_directory::open(dir.path()).remove("x.raw"); },
       "x.raw", "cannot remove: No such file or directory"},
      {"a folder opened as a companion",
       [&](const temp_dir& dir) {
         platform::file::open_companion(dir / "sub", platform::companion_access::update, 0600,
                                        created);
       },
       "sub", "cannot open for update: Is a directory"},
      {"a replacement in a folder that has gone",
       [](const temp_dir& dir) {
         auto out = platform::output_directory::open(dir / "sub");
         // fs::remove takes a folder only when it is empty, so this case needs open to have put
         // nothing into sub yet. The failure then comes from create, when it finds the folder
         // gone.
         fs::remove(dir / "sub");
         out.create("00001.raw", true);
       },
       nullptr, "cannot create: No such file or directory"},
      {"a published file taken back after its name went",
       [](const temp_dir& dir) {
         auto out = platform::output_directory::open(dir.path());
         platform::new_file file = out.create("00001.raw", false);
         file.publish();
         // Removes the published name behind the handle's back, so take_back finds nothing to
         // remove and has to say so.
         fs::remove(dir / "00001.raw");
         file.take_back();
       },
       "00001.raw", "cannot remove: No such file or directory"},
#ifndef _WIN32
      // Windows finds nothing under a name below a file, and removes an empty folder.
      {"a name below a file looked at",
       [](const temp_dir& dir) {
         platform::output_directory::open(dir.path()).status_of("file.raw/x.raw");
       },
       "file.raw/x.raw", "cannot get status: Not a directory"},
      {"a folder removed as the same file",
       [](const temp_dir& dir) {
         // The identity matches, so the refusal is due to sub being a folder and not to a
         // different file under the name.
         platform::remove_if_same_file(dir / "sub", *platform::identity_at(dir / "sub"));
       },
       "sub", "cannot remove: Is a directory"},
      {"a companion made under a name too long",
       [&](const temp_dir& dir) {
         platform::file::open_companion(dir / std::string(300, 'j'),
                                        platform::companion_access::create, 0600, created);
       },
       nullptr, "cannot open for update: File name too long"},
#else
      // Elsewhere every name is bytes, and none is refused for its encoding.
      {"a name that is not UTF-8", [](const temp_dir&) { platform::path_from_utf8("bad\xff.raw"); },
       nullptr, "not valid UTF-8"},
#endif
  };
  for (const folder_failure_case& each : cases) {
    SCOPED_TRACE(each.what_fails);
    // Built anew for each case, since some of them change the folder.
    temp_dir dir;
    write_file(dir / "file.raw", pattern(3, 1));
    fs::create_directory(dir / "sub");
    named_failure got = failure_of([&] { each.call(dir); });
    EXPECT_EQ(got.message, each.message);
    // Without an expected file only the message is compared.
    if (each.file != nullptr) {
      EXPECT_EQ(got.file, (dir / each.file).string());
    }
  }
}

}  // namespace
}  // namespace arcpatch
