// Upload records: the _key of the MD5 queue, the stored display name, moves that carry the done
// flag and the file reference, and the deletion rule for the engine's own sample copies.
#include "zqbw/upload_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/hex_digits.h"
#include "platform/paths.h"
#include "sqlite_test_support.h"
#include "storage/sample_copy.h"
#include "storage/upload_names.h"
#include "support/digest_oracle.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace {

// The bytes are kept in a std::string because it can hold the zero bytes that UTF-16 text is full
// of.
struct KeyCase {
  const char* name;
  std::u16string text;
  // The UTF-16LE bytes of the lowered text, written out by hand.
  std::string utf16le;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class UploadKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(UploadKeyTest, IsTheMd5OfTheLoweredUtf16LeBytes) {
  const KeyCase& c = GetParam();
  // The digest covers the text bytes alone, with no terminator or length, so the empty name gives
  // the MD5 of zero bytes.
  const std::array<uint8_t, 16> digest = TestMd5(std::vector<uint8_t>(c.utf16le.begin(), c.utf16le.end()));
  EXPECT_EQ(HexText(digest.data(), digest.size(), HexCase::kLower), UploadKey(c.text));
}

// The explicit lengths are needed because a plain literal would end at its first zero byte:
// "AbC.EXE" has 7 units and so 14 bytes. U+1F600 splits into the units D83D and DE00, stored as 3D
// D8 00 DE.
INSTANTIATE_TEST_SUITE_P(Names, UploadKeyTest,
                         testing::Values(KeyCase{"Empty", u"", std::string()},
                                         KeyCase{"AsciiLowered", u"AbC.EXE", std::string("a\0b\0c\0.\0e\0x\0e\0", 14)},
                                         // Only A-Z are lowered: the Cyrillic capital stays as it is.
                                         KeyCase{"Cyrillic", u"\u0416x", std::string("\x16\x04x\0", 4)},
                                         KeyCase{"Cjk", u"\u6587\u4EF6", std::string("\x87\x65\xF6\x4E", 4)},
                                         // A character outside the basic plane is two UTF-16 units, each little-endian.
                                         KeyCase{"Surrogates", u"\U0001F600", std::string("\x3D\xD8\x00\xDE", 4)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadRecord, DisplayNameLosesTheLongPathPrefixAndIsLoweredPathIsKept) {
  UploadRecord record(u"/Data/Sample.EXE", u"\\\\?\\C:\\Dir\\Sample.EXE", 5, kUploadWaiting, 0);
  EXPECT_EQ(u"c:\\dir\\sample.exe", record.realname);
  EXPECT_EQ(u"/Data/Sample.EXE", record.filename);
  record.ComputeKey();
  EXPECT_EQ(UploadKey(u"c:\\dir\\sample.exe"), record.key);
  // Without a display name the key comes from the lowered path, while filename itself keeps its
  // case.
  UploadRecord unnamed(u"/Data/Sample.EXE", u"", 5, kUploadWaiting, 0);
  unnamed.ComputeKey();
  EXPECT_EQ(UploadKey(u"/data/sample.exe"), unnamed.key);
  const NetDetectFileItem* item = record.FileItem();
  EXPECT_EQ(sizeof(NetDetectFileItem), item->size);
  // The item points into the record's own strings, so it must not be used after the record is
  // changed or destroyed.
  EXPECT_EQ(record.filename.c_str(), item->path);
  EXPECT_EQ(record.realname.c_str(), item->displayName);
}

// A copy made in the sample folder with the engine's name pattern.
std::string MakeSampleCopy(const std::string& name) {
  const std::string folder = ToFsPath(SampleFolder());
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  WriteBytes(path, "inverted bytes");
  return path;
}

TEST(UploadRecord, MoveCarriesTheDoneFlagSoTheCopyGoesOnce) {
  // The process id in the name keeps test processes that run at the same time from touching one
  // another's files.
  const std::string path = MakeSampleCopy("zvf" + std::to_string(getpid()) + "a.tmp");
  UploadRecordList list;
  {
    UploadRecord record(Utf8ToWide(path), u"", 0, kUploadDone, kUploadFileScrambledCopy);
    record.done = 1;
    list.push_back(std::move(record));
    // The move must clear the flag in its source. If both records kept done = 1, the end of this
    // block would delete the file while the list still holds its record.
    EXPECT_EQ(0, record.done);
  }
  EXPECT_TRUE(std::filesystem::exists(path));  // the moved-from record deleted nothing
  list.clear();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(UploadRecord, HoldsItsFileReferenceAndHandsItOnWithAMove) {
  auto* file = new MemoryFile(std::vector<uint8_t>{1});
  {
    UploadRecord record(u"/x", u"", 0, kUploadWaiting, 0);
    record.AttachFile(file);
    // One reference belongs to the test and one to the record. The move passes the second on
    // without raising the count, and the end of the block drops it, which leaves 1.
    EXPECT_EQ(2u, file->refs());
    UploadRecord moved(std::move(record));
    EXPECT_EQ(nullptr, record.file());
    EXPECT_EQ(file, moved.file());
    EXPECT_EQ(2u, file->refs());
  }
  EXPECT_EQ(1u, file->refs());
  file->Release();
}

struct CopyPathCase {
  const char* name;
  // The path is a function so that the file is created when its case runs, not when the cases are
  // registered at program start.
  std::function<std::string()> path;
  bool deleted;
  friend void PrintTo(const CopyPathCase& c, std::ostream* os) { *os << c.name; }
};

class SampleCopyRuleTest : public testing::TestWithParam<CopyPathCase> {};

// A done record with the copy bit deletes its file only when it is one of the engine's own copies.
TEST_P(SampleCopyRuleTest, DeletesOnlyTheEnginesOwnCopies) {
  const std::string path = GetParam().path();
  {
    UploadRecord record(Utf8ToWide(path), u"", 0, kUploadDone, kUploadFileScrambledCopy);
    record.done = 1;
  }
  EXPECT_EQ(GetParam().deleted, !std::filesystem::exists(path)) << path;
  // Removing a file that is already gone is no error, so this line serves both outcomes.
  std::filesystem::remove(path);
}

const TempDir kElsewhere;

INSTANTIATE_TEST_SUITE_P(
    Paths, SampleCopyRuleTest,
    testing::Values(CopyPathCase{"OwnCopy", [] { return MakeSampleCopy("zvf" + std::to_string(getpid()) + "b.tmp"); },
                                 true},
                    CopyPathCase{"OtherNameInSampleFolder",
                                 [] { return MakeSampleCopy("report" + std::to_string(getpid()) + ".doc"); }, false},
                    CopyPathCase{"PatternOutsideSampleFolder",
                                 [] {
                                   const std::string path = kElsewhere.File("zvf" + std::to_string(getpid()) + "c.tmp");
                                   WriteBytes(path, "host file");
                                   return path;
                                 },
                                 false},
                    CopyPathCase{"EscapeThroughDotDot",
                                 [] {
                                   const std::string name = "zvf" + std::to_string(getpid()) + "d.tmp";
                                   MakeSampleCopy(name);  // the folder exists
                                   WriteBytes(ToFsPath(PathParent(SampleFolder())) + "/" + name, "host file");
                                   // The text starts with the sample folder and the name fits the
                                   // pattern, yet the path leads to the parent folder. A rule that
                                   // compared only the text would delete the host file.
                                   return ToFsPath(SampleFolder()) + "/../" + name;
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The done flag alone is not enough: the file goes when the copy bit is set as well.
TEST(SampleCopyRule, ADoneRecordWithoutTheCopyBitDeletesNothing) {
  const std::string path = MakeSampleCopy("zvf" + std::to_string(getpid()) + "e.tmp");
  {
    UploadRecord record(Utf8ToWide(path), u"", 0, kUploadDone, 0);
    record.done = 1;
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

}  // namespace
