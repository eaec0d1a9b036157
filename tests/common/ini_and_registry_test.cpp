/*
 * Checks the INI text functions, the profile-string calls that apply them to files, and the
 * registry store, whose values must come back exactly as written. The text functions are tested on
 * strings in memory; the others run under a ZScopedAppData. Two cases need special means: a write
 * that fails half-way runs in a child process, because its file-size limit would hamper the test
 * program, and the read of a FIFO runs under a guard that ends the wait.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fifo_guard.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "scoped_app_data.h"
#include "support/child_process.h"

namespace {

TEST(IniFile, FindsValuesAsProfileStringsDo) {
  const std::string content =
      "; comment\r\n"
      "orphan=before any section\r\n"
      "[Other]\r\n"
      "idex=wrong section\r\n"
      "[ ID ]\r\n"
      "  IdEx =  spaced value  \r\n"
      "quoted=\"  kept  \"\r\n"
      "single='x'\r\n"
      "half=\"open\r\n"
      "empty=\r\n"
      "idex=second copy\r\n"
      "[id]\r\n"
      "late=second section of the same name\r\n";
  // nullopt means that the key was not found, while an empty string is a key that is present
  // without a value; callers fall back only on the first.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"id", "idex", "spaced value"},  // names without regard to case or blanks; the first key wins
      {"id", "quoted", "  kept  "},    // one pair of quotes is removed
      {"id", "single", "x"},
      {"id", "half", "\"open"},
      {"id", "empty", ""},
      {"id", "late", std::nullopt},  // only the first section of a name is read
      {"other", "idex", "wrong section"},
      {"id", "orphan", std::nullopt},
      {"none", "idex", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindIniValue(content, c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(IniFile, SetReplacesAppendsAndRefusesLineBreaks) {
  std::string content = "[a]\nx=1\n\n[b]\ny=2\n";
  // A replaced line stays in its place but takes the key's new spelling, x=1 to X=10, while the
  // section header keeps its own.
  ASSERT_TRUE(SetIniValue(content, "A", "X", "10"));
  // A new key goes behind the last entry of its section, before the blank line that separates it
  // from the next. A new section is put at the end of the text.
  ASSERT_TRUE(SetIniValue(content, "a", "z", "3"));
  ASSERT_TRUE(SetIniValue(content, "c", "w", "4"));
  EXPECT_EQ(content, "[a]\nX=10\nz=3\n\n[b]\ny=2\n[c]\nw=4\n");
  // Each of these would change the structure of the file: a line break starts a new line, "]" ends
  // the section name early, "=" ends the key early, and a blank key could never be found.
  for (const auto& [section, key, value] :
       {std::tuple{"a", "k", "v\n[evil]"}, {"a\r", "k", "v"}, {"a", "k=j", "v"}, {"a]", "k", "v"}, {"a", " ", "v"}}) {
    // Works on a copy, so that a refused call that had already edited part of the text would be
    // noticed.
    std::string unchanged = content;
    EXPECT_FALSE(SetIniValue(unchanged, section, key, value)) << section << "/" << key;
    EXPECT_EQ(unchanged, content);
  }
}

TEST(IniFile, FileRoundTripAndBufferCut) {
  ZScopedAppData appData;
  const WString path = PathJoin(GetCommonAppDataFolder(), u"roundtrip.ini");
  // The file does not exist yet, which is no error for the reader: it gets the fallback.
  EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"fallback", path, 260), u"fallback");
  ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"\u4E2D value", path));
  ASSERT_TRUE(WritePrivateProfileString(u"s", u"k2", u"abcdef", path));
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", path, 260), u"\u4E2D value");
  // The size includes the terminator, so 4 leaves room for three characters.
  EXPECT_EQ(GetPrivateProfileString(u"s", u"k2", u"", path, 4), u"abc");
  EXPECT_FALSE(std::filesystem::exists(WideToUtf8(path) + ".tmp"));
}

// Binary mode keeps line ends as they are, so two results can be compared byte for byte.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// args: the INI file. Under a file-size limit the rewrite stops part-way (a short write, then
// EFBIG); the exit code is a bit for each expectation that failed.
ZQBW_CHILD_ROUTINE(IniWriteThatFails) {
  const WString path = Utf8ToWide(args.at(0));
  const std::string before = FileText(args.at(0));
  // By default the signal for exceeding the limit ends the process. Ignored, it lets the write
  // return EFBIG, which is the failure to be tested.
  signal(SIGXFSZ, SIG_IGN);
  // The value is 5000 bytes long, so about 3000 fit before the write fails.
  const rlimit limit{3000, RLIM_INFINITY};
  // 64 lies outside the three bits used below, so a failed set-up cannot be taken for a failed
  // expectation.
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 64;
  int failed = 0;
  if (WritePrivateProfileString(u"s", u"big", WString(5000, u'x'), path)) failed |= 1;
  if (FileText(args.at(0)) != before) failed |= 2;
  if (std::filesystem::exists(args.at(0) + ".tmp")) failed |= 4;
  return failed;
}

TEST(IniFile, WriteThatFailsPartWayKeepsTheOldFile) {
  ZScopedAppData appData;
  const WString path = PathJoin(GetCommonAppDataFolder(), u"short-write.ini");
  ASSERT_TRUE(WritePrivateProfileString(u"s", u"k", u"old", path));
  ChildProcess child;
  ASSERT_TRUE(child.Start("IniWriteThatFails", {WideToUtf8(path)}));
  ASSERT_TRUE(child.WaitForExit(30000));
  // Bits: 1 reported as written, 2 old file changed, 4 temporary file left.
  EXPECT_EQ(child.exit_code(), 0);
  // Read again by the parent, which has no size limit: the old value is still usable, not just the
  // bytes unchanged.
  EXPECT_EQ(GetPrivateProfileString(u"s", u"k", u"", path, 260), u"old");
}

// The id file is shared with other products; a FIFO in its place must give the fallback, not
// block every caller of the client id.
TEST(IniFile, FifoInPlaceOfTheFileGivesTheFallback) {
  ZScopedAppData appData;
  const std::string fifo = appData.folder() + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Written on the guard's thread. The guard returns only after the operation has ended, in both
  // outcomes, so reading it afterwards is no race.
  WString value;
  EXPECT_TRUE(FinishesWithoutAWriter(
      fifo, [&] { value = GetPrivateProfileString(u"s", u"k", u"fallback", Utf8ToWide(fifo), 260); }));
  EXPECT_EQ(value, u"fallback");
}

TEST(RegistryStore, KeepsValuesWholeAndRefusesTooLongOnes) {
  ZScopedAppData appData;
  constexpr char16_t kKey[] = u"Software\\Test";
  EXPECT_EQ(RegistryReadString(RegistryRoot::kLocalMachine, kKey, u"v"), std::nullopt);
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::kLocalMachine, kKey, u"v", u"  padded \"quoted\"  "));
  // Key path and value name are matched without regard to case. Outer blanks and quotes, which an
  // INI value would lose, must survive here.
  EXPECT_EQ(RegistryReadString(RegistryRoot::kLocalMachine, u"SOFTWARE\\test", u"V"), u"  padded \"quoted\"  ");
  EXPECT_EQ(RegistryReadString(RegistryRoot::kClassesRoot, kKey, u"v"), std::nullopt) << "roots are apart";

  // 260 characters can be written but not read back: the read gives nothing rather than a
  // shortened value. 259 characters and a terminator just fill 260, and that value is returned
  // whole.
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::kLocalMachine, kKey, u"long", WString(260, u'a')));
  EXPECT_EQ(RegistryReadString(RegistryRoot::kLocalMachine, kKey, u"long"), std::nullopt);
  ASSERT_TRUE(RegistryWriteString(RegistryRoot::kLocalMachine, kKey, u"long", WString(259, u'a')));
  EXPECT_EQ(RegistryReadString(RegistryRoot::kLocalMachine, kKey, u"long"), WString(259, u'a'));
  EXPECT_FALSE(RegistryWriteString(RegistryRoot::kLocalMachine, kKey, u"v", u"two\nlines"));
}

}  // namespace
