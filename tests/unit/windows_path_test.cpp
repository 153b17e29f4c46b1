#include "platform/windows/win32_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/file.hpp"
#include "platform/windows/win32.hpp"
#include "support/temp_dir.hpp"

// The names the Windows file layer gives Windows: every path in the \\?\ form, so that none is
// held to MAX_PATH, tidied beforehand as Windows tidies no path of that form.
namespace arcpatch {
namespace {

using platform::windows::win32_path;
using testing::bytes;
using testing::pattern;
using testing::temp_dir;

std::wstring current_directory() {
  std::wstring buffer(::GetCurrentDirectoryW(0, nullptr), L'\0');
  buffer.resize(::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  return buffer;
}

// Runs in `directory` until it ends, then goes back to where the test was.
class working_in {
 public:
  explicit working_in(const std::filesystem::path& directory) : before_(current_directory()) {
    EXPECT_TRUE(::SetCurrentDirectoryW(directory.c_str()));
  }
  ~working_in() { ::SetCurrentDirectoryW(before_.c_str()); }
  working_in(const working_in&) = delete;
  working_in& operator=(const working_in&) = delete;

 private:
  std::wstring before_;
};

struct path_case {
  const wchar_t* given;
  const wchar_t* expected;
};

TEST(WindowsPath, GivesAbsolutePathsTheExtendedFormTidiedFirst) {
  const path_case cases[] = {
      {L"C:\\games\\data\\game.arc", L"\\\\?\\C:\\games\\data\\game.arc"},
      {L"C:\\games\\.\\mods\\..\\data/game.arc", L"\\\\?\\C:\\games\\data\\game.arc"},
      {L"C:/games/data/game.arc", L"\\\\?\\C:\\games\\data\\game.arc"},
      {L"\\\\server\\share\\mods\\..\\game.arc", L"\\\\?\\UNC\\server\\share\\game.arc"},
      {L"//server/share/data/game.arc", L"\\\\?\\UNC\\server\\share\\data\\game.arc"},
      // Already in a form that Windows reads as it is: `..` there is a name like any other.
      {L"\\\\?\\C:\\games\\..\\game.arc", L"\\\\?\\C:\\games\\..\\game.arc"},
      {L"\\\\?\\UNC\\server\\share\\game.arc", L"\\\\?\\UNC\\server\\share\\game.arc"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
      // A device's name is its own form, which no prefix may turn into a file's.
      {L"NUL", L"\\\\.\\NUL"},
      {L"", L""},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(platform::display_name(c.given));
    EXPECT_EQ(win32_path(c.given), c.expected);
  }
}

TEST(WindowsPath, MakesRelativePathsAbsoluteAgainstTheCurrentDirectory) {
  temp_dir dir;
  working_in here(dir.path());
  const std::wstring folder = current_directory();
  const std::wstring drive = folder.substr(0, 2);
  // Past MAX_PATH once joined to the folder: the answer is longer than a first guess holds.
  std::wstring deep;
  for (int level = 0; level < 8; ++level)
    deep += L"folder-" + std::to_wstring(level) + L"-" + std::wstring(30, L'x') + L"\\";
  const path_case cases[] = {
      {L"game.arc", L"\\game.arc"},
      {L"edits\\..\\game.arc", L"\\game.arc"},
      {L"./mods/00001.raw", L"\\mods\\00001.raw"},
      {L".", L""},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(platform::display_name(c.given));
    EXPECT_EQ(win32_path(c.given), L"\\\\?\\" + folder + c.expected);
  }
  EXPECT_EQ(win32_path(deep + L"game.arc"), L"\\\\?\\" + folder + L"\\" + deep + L"game.arc");
  EXPECT_EQ(win32_path(L"\\games\\game.arc"), L"\\\\?\\" + drive + L"\\games\\game.arc");
}

// Every call of the file layer on a folder nested deeper than MAX_PATH allows, and messages that
// name the files as they were given.
TEST(WindowsPath, TheFileLayerWorksInAFolderPastMaxPath) {
  temp_dir dir;
  std::filesystem::path folder = dir.path();
  std::vector<std::filesystem::path> made;
  while (folder.native().size() <= 300) {
    folder = platform::create_private_directory(folder, std::string(40, 'd'));
    made.push_back(folder);
  }
  ASSERT_TRUE(platform::own_directory_at(folder));
  const bytes data = pattern(100, 1);
  {
    auto output = platform::output_directory::open(folder);
    platform::new_file created = output.create("00001.raw", false);
    created.write_at(0, data);
    created.publish();
    EXPECT_EQ(output.status_of("00001.raw").kind, platform::entry_kind::other);
    EXPECT_EQ(output.display("00001.raw"), platform::display_name(folder / "00001.raw"));
  }
  const std::filesystem::path file_path = folder / "00001.raw";
  {
    platform::file opened = platform::file::open(file_path, platform::open_mode::update);
    EXPECT_EQ(opened.name(), platform::display_name(file_path));
    bytes back(data.size());
    opened.read_exact_at(0, back);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(opened.info().size, 100);
  }
  EXPECT_EQ(platform::real_path(file_path),
            platform::real_path(dir.path()) / file_path.lexically_relative(dir.path()));
  std::vector<std::string> names = platform::list_directory(folder);
  EXPECT_NE(std::find(names.begin(), names.end(), "00001.raw"), names.end());
  try {
    platform::file::open(folder / "00002.raw", platform::open_mode::read);
    ADD_FAILURE() << "a missing file opened";
  } catch (const failure& error) {
    EXPECT_EQ(error.file(), platform::display_name(folder / "00002.raw"));
  }

  std::optional<platform::file_identity> identity = platform::identity_at(file_path);
  ASSERT_TRUE(identity);
  platform::remove_if_same_file(file_path, *identity);
  EXPECT_FALSE(platform::identity_at(file_path));
  for (auto at = made.rbegin(); at != made.rend(); ++at) platform::remove_empty_directory(*at);
  EXPECT_FALSE(platform::own_directory_at(made.front()));
}

}  // namespace
}  // namespace arcpatch
