/*
 * Checks how object names are turned into global names and then into files in one folder. The name
 * rule is tested with the system flag passed in, which covers the old-system branch too, and once
 * more through the function that asks the system itself. The file tests need distinct names to
 * give distinct paths directly inside the folder, and the same name to give the same path again.
 */
#include "platform/object_names.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* label;
  WString name;
  bool nt5OrLater;
  WString expected;
};

// GoogleTest finds this by argument lookup and prints the label for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class GlobalObjectNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(GlobalObjectNameTest, PrefixesAndReplacesEveryBackslashOfTheName) {
  EXPECT_EQ(MakeGlobalObjectNameFor(GetParam().name, GetParam().nt5OrLater), GetParam().expected);
}

// Backslashes of the name become underscores but the one in the prefix stays: one\two\three gives
// Global\one_two_three. The labels end up in test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, GlobalObjectNameTest,
                         testing::Values(NameCase{"ThreeWords", u"one\\two\\three", true, u"Global\\one_two_three"},
                                         NameCase{"ThreeWordsOldSystem", u"one\\two\\three", false, u"one_two_three"},
                                         NameCase{"LeadingBackslash", u"\\lead", true, u"Global\\_lead"},
                                         NameCase{"PathWithSlashesKept", u"ZPERDATA_/var/lib/a.che", true,
                                                  u"Global\\ZPERDATA_/var/lib/a.che"},
                                         NameCase{"Empty", u"", true, u"Global\\"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST(ObjectNamesTest, TheGlobalRuleFollowsTheSystem) {
  EXPECT_TRUE(IsNt5OrLater());
  EXPECT_EQ(MakeGlobalObjectName(u"a\\b"), u"Global\\a_b");
}

TEST(ObjectNamesTest, FilesOfDifferentNamesDifferAndStayInTheObjectFolder) {
  const std::string folder = KernelObjectFolder();
  ASSERT_FALSE(folder.empty());
  const std::string first = KernelObjectFilePath(u"Global\\a/b", ".mutex");
  // Writing a slash as an underscore would give both names the same file, and two unrelated
  // objects would then share their state.
  const std::string second = KernelObjectFilePath(u"Global\\a_b", ".mutex");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(folder + "/", 0), 0u);
  EXPECT_EQ(first.find('/', folder.size() + 1), std::string::npos);  // no path part of the name leaks in
  EXPECT_EQ(KernelObjectFilePath(u"Global\\a/b", ".mutex"), first);
}

}  // namespace
