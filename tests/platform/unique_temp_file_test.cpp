/*
 * Checks that each call creates an empty file with a new name, open to its owner alone, and
 * returns an empty path when the folder is missing or not given.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "platform/paths.h"
#include "platform/unique_temp_file.h"
#include "support/temp_dir.h"

namespace {

TEST(UniqueTempFile, MakesNewPrivateFilesWithTheShortPrefix) {
  TempDir dir;
  std::set<WString> made;
  for (int i = 0; i < 50; ++i) {
    const WString path = CreateUniqueTempFile(Utf8ToWide(dir.path()), u"zvfile");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(made.insert(path).second) << "a name was handed out twice";
    const std::string name = WideToUtf8(PathFileName(path));
    // Three letters of the prefix, four more characters and ".tmp" make 11, so "zvfile" is cut to
    // "zvf".
    EXPECT_EQ(name.size(), 11u) << name;
    EXPECT_EQ(name.substr(0, 3), "zvf");
    EXPECT_EQ(name.substr(7), ".tmp");
    struct stat st {};
    ASSERT_EQ(stat(WideToUtf8(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
}

TEST(UniqueTempFile, FailsForAMissingFolder) {
  TempDir dir;
  EXPECT_TRUE(CreateUniqueTempFile(Utf8ToWide(dir.File("missing")), u"zat").empty());
  EXPECT_TRUE(CreateUniqueTempFile(u"", u"zat").empty());
}

}  // namespace
