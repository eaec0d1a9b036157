/*
 * Checks how folders below the common data folder are named and created. Each test has a scoped
 * data folder, calls one of the path functions, and compares both the returned text and the
 * folders that then exist on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/data_paths.h"
#include "platform/paths.h"
#include "scoped_app_data.h"

namespace {

namespace fs = std::filesystem;

std::string AppData() { return WideToUtf8(GetCommonAppDataFolder()); }

TEST(DataPaths, CreateDirectoryRecursive) {
  ZScopedAppData appData;
  const std::string base = AppData();
  // The temporary stream closes at the end of this statement, so the file exists before the cases
  // run.
  std::ofstream(base + "/file") << "x";
  struct Case {
    const char* name;
    std::string path;
    int result;
    const char* created;  // folder that must exist afterwards
  };
  // The cases run in order in one folder: existing_folder relies on the "a" made by the first
  // case. A doubled separator counts as one, and a file in the way gives -1.
  const Case cases[] = {
      {"three_new_levels_trailing_separator", base + "/a/b/c/", 0, "/a/b/c"},
      {"existing_folder", base + "/a", 0, "/a"},
      {"doubled_separators", base + "/d//e", 0, "/d/e"},
      {"existing_file", base + "/file", -1, nullptr},
      {"below_a_file", base + "/file/sub", -1, nullptr},
      {"only_separators", "///", -1, nullptr},
      {"empty", "", -1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateDirectoryRecursive(Utf8ToWide(c.path)), c.result) << c.name;
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(base + c.created)) << c.name;
    }
  }
}

TEST(DataPaths, CommonAppDataPathBuildsAndCreatesTheFolders) {
  ZScopedAppData appData;
  WString out;
  ASSERT_TRUE(GetCommonAppDataPath(out, u"qip.che", u"qip"));
  EXPECT_EQ(WideToUtf8(out), AppData() + "/Harrowin/qip/qip.che");
  EXPECT_TRUE(fs::is_directory(AppData() + "/Harrowin/qip"));

  ASSERT_TRUE(GetCommonAppDataPath(out, u"f", u"zqbw", u"temp"));
  EXPECT_EQ(WideToUtf8(out), AppData() + "/Harrowin/zqbw/temp/f");

  // An absolute name is returned unchanged, and its parent folder is not created.
  ASSERT_TRUE(GetCommonAppDataPath(out, u"/elsewhere/x.che", u"qip"));
  EXPECT_EQ(out, u"/elsewhere/x.che");
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

TEST(DataPaths, QipCacheDirAndSuffixedDir) {
  ZScopedAppData appData;
  WString qip;
  ASSERT_TRUE(GetQipCacheDir(qip));
  // This path ends in a separator, so a file name can be appended directly; the suffixed paths
  // below have none.
  EXPECT_EQ(WideToUtf8(qip), AppData() + "/Harrowin/qip/");
  EXPECT_EQ(WideToUtf8(GetCommonAppDataDir(u"/Harrowin/ZEM")), AppData() + "/Harrowin/ZEM");
  EXPECT_EQ(WideToUtf8(GetCommonAppDataDir(u"")), AppData());
}

}  // namespace
