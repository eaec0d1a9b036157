/*
 * Runs the record cache against real files and checks the bytes on disk as well as the returned
 * codes. The usual path is to write a raw file with the builders, load it into a cache, change
 * entries, save, and read the result back through a second cache or as bytes. Several tests
 * rewrite the file between load and save to play another process, so the order of those steps is
 * what they test. Saves that fail part-way run in child processes, because the limits and mounts
 * they need apply to a whole process.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <iostream>

#include <cstring>
#include <filesystem>
#include <string>

#include "che_test_files.h"
#include "common/che_cache.h"
#include "common/che_file.h"
#include "fifo_guard.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder named after its suite and test, so two tests can use the same file name
// without meeting each other's files. There is no TearDown: the folder stays behind after a run
// and is emptied by the next one.
class CheCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      // Names of parameterised tests contain slashes, as in Files/CheValidity, which would turn
      // the one folder into nested ones.
      if (c == '/') c = '_';
    }
    dir_ = WideToUtf8(GetCommonAppDataFolder()) + "/" + name;
    // Files of an earlier run must go first. A leftover directory such as folder.che would make a
    // later step fail or pass for the wrong reason.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  std::string Path(const char* file) const { return dir_ + "/" + file; }
  static WString W(const std::string& path) { return Utf8ToWide(path); }

  std::string dir_;
};

// --- Validity of stored files -------------------------------------------------------------

struct ValidityCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and consist
  // of letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture. The bytes are built when
  // the test runs, not when the table is initialised.
  std::vector<uint8_t> (*build)();
  bool valid;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const ValidityCase& c, std::ostream* out) { *out << c.name; }

std::vector<uint8_t> ThreeRecords() {
  return CheBody24({{1, CheValueAt(10)}, {2, CheValueAt(20)}, {3, CheValueAt(30)}});
}

// A valid file needs a body as well as a matching CRC: header_only carries the CRC of an empty
// body and is still refused. fifteen_bytes is one byte short of the 16-byte header. The valid
// cases all hold three whole records, which the size check in the test relies on.
const ValidityCase kValidityCases[] = {
    {"three_records", [] { return CheFileBytes(ThreeRecords(), 3); }, true},
    {"empty_file", [] { return std::vector<uint8_t>(); }, false},
    {"header_only", [] { return CheFileBytes({}, 0); }, false},
    {"fifteen_bytes", [] { return std::vector<uint8_t>(15, 0); }, false},
    {"flipped_record_byte",
     [] {
       auto file = CheFileBytes(ThreeRecords(), 3);
       // Byte 30 of the body is byte 6 of the second record (24 + 6), in the zero half after the
       // 4-byte key. The CRC therefore has to cover bytes that carry no data too.
       file[16 + 30] ^= 0x01;
       return file;
     },
     false},
    {"truncated_body",
     [] {
       auto file = CheFileBytes(ThreeRecords(), 3);
       // Leaves 67 of the 72 body bytes under a CRC made for 72.
       file.resize(file.size() - 5);
       return file;
     },
     false},
    {"zero_header_left_by_a_cut_write",
     [] {
       // The explicit third argument stores 0 as the CRC, where the two-argument form would
       // compute the right one. The body is intact, so the header alone makes this file invalid.
       auto file = CheFileBytes(ThreeRecords(), 0, 0);
       file[0] = 0;
       return file;
     },
     false},
    // Only the CRC guards the file: version, count and reserved are not tested.
    {"other_version_and_reserved",
     [] {
       auto file = CheFileBytes(ThreeRecords(), 3);
       file[0] = 7;
       file[12] = 9;
       return file;
     },
     true},
    {"count_larger_than_body", [] { return CheFileBytes(ThreeRecords(), 0xFFFFFFFF); }, true},
    {"trailing_bytes_under_the_crc",
     [] {
       auto body = ThreeRecords();
       // The CRC is computed after the extra byte is added, so it covers 73 bytes. The file
       // verifies, and the odd byte is too short to be a fourth record.
       body.push_back(0xAB);
       return CheFileBytes(body, 3);
     },
     true},
};

class CheValidity : public CheCacheTest, public testing::WithParamInterface<ValidityCase> {};

// Verification is called before Load because Load deletes a file that does not verify. Load
// answers S_OK either way: a damaged file is treated like a missing one and leaves the cache
// empty.
TEST_P(CheValidity, VerifiesByBodyCrcAndLoadsOrDeletes) {
  const std::string path = Path("v.che");
  WriteBytes(path, GetParam().build());
  CheHeader header;
  EXPECT_EQ(VerifyCacheFile24(W(path), header), GetParam().valid);

  ZCheCache24 cache;
  EXPECT_EQ(cache.Load(W(path)), S_OK);
  EXPECT_EQ(fs::exists(path), GetParam().valid) << "an invalid file is deleted at load";
  EXPECT_EQ(cache.size(), GetParam().valid ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, CheValidity, testing::ValuesIn(kValidityCases),
                         [](const auto& info) { return info.param.name; });

// --- Loading ------------------------------------------------------------------------------

TEST_F(CheCacheTest, RepeatedKeyKeepsTheFirstRecord) {
  // The tags 111 and 222 tell the two records of key 5 apart. Three records are read but only two
  // entries remain, with the first one's value.
  const std::string path = Path("dup.che");
  WriteBytes(path, CheFileBytes(CheBody24({{5, CheValueAt(1, 111)}, {5, CheValueAt(2, 222)}, {9, CheValueAt(3)}}), 3));
  ZCheCache24 cache;
  ASSERT_EQ(cache.Load(W(path)), S_OK);
  EXPECT_EQ(cache.size(), 2u);
  CheValue value{};
  ASSERT_EQ(cache.Find(5, value), S_OK);
  EXPECT_EQ(CheValueTag(value), 111u);
}

TEST_F(CheCacheTest, CountDecidesHowManyWholeRecordsAreRead) {
  struct Case {
    uint32_t count;
    size_t loaded;
  };
  // 400 records span three read batches; a count beyond the file never reads past its end.
  std::vector<std::pair<uint32_t, CheValue>> records;
  for (uint32_t i = 0; i < 400; ++i) records.emplace_back(i, CheValueAt(i));
  // The smaller of the stored count and the records present wins: 10 loads 10 of 400, 401 loads
  // 400. A count of 0 loads nothing although the body is there and its CRC matches.
  for (const Case c : {Case{400, 400}, Case{10, 10}, Case{0, 0}, Case{401, 400}, Case{0xFFFFFFFF, 400}}) {
    const std::string path = Path("count.che");
    WriteBytes(path, CheFileBytes(CheBody24(records), c.count));
    ZCheCache24 cache;
    ASSERT_EQ(cache.Load(W(path)), S_OK);
    EXPECT_EQ(cache.size(), c.loaded) << "count " << c.count;
  }
}

TEST_F(CheCacheTest, MissingFileLoadsEmptyAndUnreadableFileFails) {
  ZCheCache24 cache;
  EXPECT_EQ(cache.Load(W(Path("absent.che"))), S_OK);
  EXPECT_EQ(cache.size(), 0u);
  // Unlike a missing or damaged file, a path that exists but cannot be read is an error the caller
  // sees.
  fs::create_directory(Path("folder.che"));  // exists but cannot be read as a file
  EXPECT_EQ(cache.Load(W(Path("folder.che"))), E_FAIL);
}

// A FIFO put where the file belongs must not block the cache (and every process waiting for
// the file's mutex) until some writer opens it.
TEST_F(CheCacheTest, FifoAtThePathDoesNotBlock) {
  const std::string path = Path("fifo.che");
  struct Case {
    const char* name;
    HRESULT (*operation)(ZCheCache24&, const WString&);
  };
  const Case cases[] = {
      {"load", [](ZCheCache24& cache, const WString& p) { return cache.Load(p); }},
      {"reload", [](ZCheCache24& cache, const WString& p) { return cache.ReloadIfChanged(p); }},
      {"save_with_reload",
       [](ZCheCache24& cache, const WString& p) {
         // Gives the save something to write; with nothing pending, Save answers S_FALSE and
         // leaves the file alone.
         cache.Insert(1, CheValueAt(1));
         return cache.Save(p, true, nullptr);
       }},
  };
  for (const Case& c : cases) {
    // Clears whatever the previous case left at the path, since mkfifo fails when the name exists.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ZCheCache24 cache;
    // A marker that is replaced only when the operation returns. The last check thus proves that
    // the call completed; which result it gave is left open.
    HRESULT hr = E_UNEXPECTED;
    EXPECT_TRUE(FinishesWithoutAWriter(path, [&] { hr = c.operation(cache, W(path)); })) << c.name;
    EXPECT_NE(hr, E_UNEXPECTED) << c.name;
  }
}

// --- The stored layout ----------------------------------------------------------------------

TEST_F(CheCacheTest, WritesHeaderAndRecordsInKeyOrder) {
  const std::string path24 = Path("l24.che");
  ZCheCache24 cache24;
  // The larger key goes in first, so the order in the file must come from sorting. The order is
  // numeric: comparing the little-endian bytes would put 0x01000000 (00 00 00 01) before 2 (02 00
  // 00 00).
  ASSERT_EQ(cache24.Insert(0x01000000, CheValueAt(7, 0xA1)), S_OK);
  ASSERT_EQ(cache24.Insert(0x00000002, CheValueAt(-1, 0xA2)), S_OK);
  ASSERT_EQ(cache24.Save(W(path24), false, nullptr), S_OK);
  const auto bytes = ReadBytes(path24);
  ASSERT_EQ(bytes.size(), 16u + 2 * 24);
  const std::vector<uint8_t> body(bytes.begin() + 16, bytes.end());
  EXPECT_EQ(bytes, CheFileBytes(CheBody24({{2, CheValueAt(-1, 0xA2)}, {0x01000000, CheValueAt(7, 0xA1)}}), 2));

  // Digest keys sort by unsigned bytes: 0x80 after 0x7F.
  const std::string path32 = Path("l32.che");
  ZCheCache32 cache32;
  ASSERT_EQ(cache32.Insert(Md5KeyOf(0x80), CheValueAt(1)), S_OK);
  // The last byte 0xFF would put this key second if comparison began at the end. With signed bytes
  // 0x80 would be -128 and come first, so the expected order rules out both mistakes.
  ASSERT_EQ(cache32.Insert(Md5KeyOf(0x7F, 0xFF), CheValueAt(2)), S_OK);
  ASSERT_EQ(cache32.Save(W(path32), false, nullptr), S_OK);
  const auto bytes32 = ReadBytes(path32);
  // A record here is a 16-byte key and a 16-byte value, giving 16 + 64 = 80 bytes. The second
  // record starts at 48, and the first one's value at 32.
  ASSERT_EQ(bytes32.size(), 16u + 2 * 32);
  EXPECT_EQ(bytes32[16], 0x7F);
  EXPECT_EQ(bytes32[16 + 32], 0x80);
  EXPECT_EQ(bytes32[16 + 16], 2);  // the value follows its key
  CheHeader header;
  EXPECT_TRUE(VerifyCacheFile32(W(path32), header));
  EXPECT_EQ(header.count, 2u);

  ZCheCache32 reloaded;
  ASSERT_EQ(reloaded.Load(W(path32)), S_OK);
  CheValue value{};
  ASSERT_EQ(reloaded.Find(Md5KeyOf(0x7F, 0xFF), value), S_OK);
  EXPECT_EQ(CheValueTime(value), 2);
}

// Checks the comparator against fixed answers and against memcmp, which compares unsigned bytes
// from the first one on. Files are written in this order, so changing it would change the stored
// layout.
TEST(Md5KeyOrder, UnsignedBytesFromTheFirst) {
  auto key = [](size_t at, uint8_t value, size_t at2 = 0, uint8_t value2 = 0) {
    uint8_t bytes[16] = {};
    // The second byte is written first on purpose. With the defaults it writes 0 at index 0, which
    // in the reverse order would wipe the value of key(0, 0x7F).
    bytes[at2] = value2;
    bytes[at] = value;
    return Md5Key(bytes);
  };
  struct Case {
    const char* name;
    Md5Key a;
    Md5Key b;
    bool less;
  };
  // Bytes 7 and 8 lie on either side of the middle of the key, where a comparison by two 8-byte
  // words could go wrong. In across_the_word_boundary the 1 at byte 7 outweighs the 0xFF at byte
  // 8, so a is the greater key.
  const Case cases[] = {
      {"first_byte_unsigned", key(0, 0x7F), key(0, 0x80), true},
      {"earlier_byte_decides", key(0, 1), key(1, 0xFF), false},
      {"across_the_word_boundary", key(7, 1), key(8, 0xFF), false},
      {"last_byte", key(15, 1), key(15, 2), true},
      {"second_word_after_equal_first", key(8, 0x01, 3, 5), key(8, 0x02, 3, 5), true},
      {"equal", key(4, 9), key(4, 9), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5KeyLess()(c.a, c.b), c.less) << c.name;
    EXPECT_EQ(Md5KeyLess()(c.a, c.b), std::memcmp(c.a.bytes, c.b.bytes, 16) < 0) << c.name;
  }
  // A null pointer is accepted and gives the same key as the default constructor.
  EXPECT_EQ(Md5Key(nullptr), Md5Key());
}

TEST_F(CheCacheTest, BareFileNameGoesBelowTheVendorFolder) {
  ZCheCache24 cache;
  ASSERT_EQ(cache.Insert(1, CheValueAt(1)), S_OK);
  ASSERT_EQ(cache.Save(u"bare_name_test.che", false, nullptr), S_OK);
  const std::string expected = WideToUtf8(GetCommonAppDataFolder()) + "/Harrowin/bare_name_test.che";
  EXPECT_TRUE(fs::exists(expected));
  // This file lies outside the test's own folder, so SetUp of a later run would not remove it.
  fs::remove(expected);
}

// --- Changes and saves ----------------------------------------------------------------------

TEST_F(CheCacheTest, SetOfAnAbsentKeyNeedsAllowInsert) {
  ZCheCache24 cache;
  // A refused Set must leave no trace: neither an entry nor a logged change that a later save
  // would act on.
  EXPECT_EQ(cache.Set(4, CheValueAt(1), false), E_FAIL);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.pendingChanges(), 0u);
  EXPECT_EQ(cache.Set(4, CheValueAt(1), true), S_OK);
  EXPECT_EQ(cache.Set(4, CheValueAt(2), false), S_OK);
  CheValue value{};
  ASSERT_EQ(cache.Find(4, value), S_OK);
  EXPECT_EQ(CheValueTime(value), 2);
  EXPECT_EQ(cache.Find(5, value), E_FAIL);
}

TEST_F(CheCacheTest, SaveWithoutChangesLeavesTheFileAlone) {
  const std::string path = Path("idle.che");
  WriteBytes(path, CheFileBytes(ThreeRecords(), 3));
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ZCheCache24 cache;
  ASSERT_EQ(cache.Load(W(path)), S_OK);
  EXPECT_EQ(cache.Save(W(path), true, nullptr), S_FALSE);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A save goes through a temporary file, so a needless rewrite would show up as a new inode even
  // if the contents were the same.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // Saved changes are no longer pending.
  ASSERT_EQ(cache.Insert(8, CheValueAt(8)), S_OK);
  EXPECT_EQ(cache.Save(W(path), true, nullptr), S_OK);
  EXPECT_EQ(cache.Save(W(path), true, nullptr), S_FALSE);
}

// Two caches on one file stand for two processes: the merge keeps both sides' changes.
TEST_F(CheCacheTest, SaveMergesOwnChangesIntoAFileRewrittenElsewhere) {
  const std::string path = Path("merge.che");
  WriteBytes(path, CheFileBytes(CheBody24({{1, CheValueAt(1)}, {2, CheValueAt(2)}, {3, CheValueAt(3)}}), 3));
  ZCheCache24 a;
  ZCheCache24 b;
  ASSERT_EQ(a.Load(W(path)), S_OK);
  ASSERT_EQ(b.Load(W(path)), S_OK);

  // After this save the file holds 1, 2, 3 with time 33, and 10, while b still has time 3 for key
  // 3. When b saves, it must apply only its own two changes to the file's current contents;
  // writing its whole table would undo the 33 and lose key 10.
  ASSERT_EQ(a.Insert(10, CheValueAt(10)), S_OK);
  ASSERT_EQ(a.Set(3, CheValueAt(33), false), S_OK);
  ASSERT_EQ(a.Save(W(path), true, nullptr), S_OK);

  ASSERT_EQ(b.Insert(20, CheValueAt(20)), S_OK);
  ASSERT_EQ(b.Set(2, CheValueAt(22), false), S_OK);
  ASSERT_EQ(b.Save(W(path), true, nullptr), S_OK);

  ZCheCache24 check;
  ASSERT_EQ(check.Load(W(path)), S_OK);
  EXPECT_EQ(check.size(), 5u);
  CheValue value{};
  for (const auto& [key, time] : {std::pair{1u, 1}, {2u, 22}, {3u, 33}, {10u, 10}, {20u, 20}}) {
    ASSERT_EQ(check.Find(key, value), S_OK) << key;
    EXPECT_EQ(CheValueTime(value), time) << key;
  }
}

TEST_F(CheCacheTest, ModifiedKeyRemovedElsewhereStaysRemoved) {
  const std::string path = Path("modgone.che");
  WriteBytes(path, CheFileBytes(CheBody24({{1, CheValueAt(1)}, {2, CheValueAt(2)}}), 2));
  ZCheCache24 a;
  ASSERT_EQ(a.Load(W(path)), S_OK);
  // The change is logged as a modification, because key 2 came from the file. The merge applies a
  // modification only to a key the file still has, whereas an insert is added when the key is
  // absent.
  ASSERT_EQ(a.Set(2, CheValueAt(5), false), S_OK);
  WriteBytes(path, CheFileBytes(CheBody24({{1, CheValueAt(1)}}), 1));  // another process dropped key 2
  ASSERT_EQ(a.Save(W(path), true, nullptr), S_OK);
  ZCheCache24 check;
  ASSERT_EQ(check.Load(W(path)), S_OK);
  CheValue value{};
  EXPECT_EQ(check.Find(2, value), E_FAIL);
  EXPECT_EQ(check.size(), 1u);
}

// An insert followed by a change of the same key is still an insert: the merge must not drop
// a key that only this process has.
TEST_F(CheCacheTest, InsertThenSetSurvivesTheMerge) {
  const std::string path = Path("insset.che");
  ZCheCache24 a;
  // The file does not exist yet, so the cache starts empty and key 7 is known to this cache alone.
  // The file written below holds only key 1; if the Set turned the logged insert into a
  // modification, the merge would drop key 7.
  ASSERT_EQ(a.Load(W(path)), S_OK);
  ASSERT_EQ(a.Insert(7, CheValueAt(1)), S_OK);
  ASSERT_EQ(a.Set(7, CheValueAt(2), false), S_OK);
  WriteBytes(path, CheFileBytes(CheBody24({{1, CheValueAt(1)}}), 1));
  ASSERT_EQ(a.Save(W(path), true, nullptr), S_OK);
  ZCheCache24 check;
  ASSERT_EQ(check.Load(W(path)), S_OK);
  CheValue value{};
  ASSERT_EQ(check.Find(7, value), S_OK);
  EXPECT_EQ(CheValueTime(value), 2);
  EXPECT_EQ(check.size(), 2u);
}

TEST_F(CheCacheTest, ReloadIfChangedKeepsUnsavedChanges) {
  const std::string path = Path("reload.che");
  WriteBytes(path, CheFileBytes(CheBody24({{1, CheValueAt(1)}}), 1));
  ZCheCache24 a;
  ASSERT_EQ(a.Load(W(path)), S_OK);
  // E_FAIL here means that nothing was reloaded, because the file still matches the stamp taken at
  // load.
  EXPECT_EQ(a.ReloadIfChanged(W(path)), E_FAIL) << "unchanged file";
  ASSERT_EQ(a.Insert(50, CheValueAt(50)), S_OK);

  WriteBytes(path, CheFileBytes(CheBody24({{1, CheValueAt(1)}, {2, CheValueAt(2)}}), 2));
  ASSERT_EQ(a.ReloadIfChanged(W(path)), S_OK);
  // Two records from the file plus the unsaved key 50, which is applied again on top of the
  // reloaded entries.
  EXPECT_EQ(a.size(), 3u);
  // The stamp has to move with the reload; otherwise the next call would take the same file for a
  // changed one.
  EXPECT_EQ(a.stamp(), *ReadCacheFileStamp(W(path)));
  EXPECT_EQ(a.ReloadIfChanged(W(path)), E_FAIL);

  // The change is still pending, and the next save writes it.
  ASSERT_EQ(a.Save(W(path), true, nullptr), S_OK);
  ZCheCache24 check;
  ASSERT_EQ(check.Load(W(path)), S_OK);
  EXPECT_EQ(check.size(), 3u);
}

TEST_F(CheCacheTest, FailedWriteIsReportedAndKeepsFileAndChanges) {
  const std::string path = Path("fail.che");
  WriteBytes(path, CheFileBytes(ThreeRecords(), 3));
  const auto before = ReadBytes(path);
  ZCheCache24 cache;
  ASSERT_EQ(cache.Load(W(path)), S_OK);
  ASSERT_EQ(cache.Insert(9, CheValueAt(9)), S_OK);
  fs::create_directory(path + ".tmp");  // the temporary file cannot be made
  EXPECT_EQ(cache.Save(W(path), true, nullptr), E_FAIL);
  EXPECT_EQ(ReadBytes(path), before);
  // The log is cleared only by a save that succeeds. That is why the retry below, made without a
  // new Insert, can still write key 9 and reach 3 + 1 = 4 records.
  EXPECT_EQ(cache.pendingChanges(), 1u);

  fs::remove(path + ".tmp");
  EXPECT_EQ(cache.Save(W(path), true, nullptr), S_OK);
  ZCheCache24 check;
  ASSERT_EQ(check.Load(W(path)), S_OK);
  EXPECT_EQ(check.size(), 4u);
}

// --- Saves that fail part-way (each in a child process of its own) ------------------------------

constexpr int kSaveFailedAsExpected = 0;
// Shares the exit code with the failure bits. In the tmpfs modes those give 1 to 15, or 64, so 99
// cannot be a mix of them. In the fsize mode bits 1, 2, 32 and 64 do add up to 99, but there the
// parent rejects this code anyway.
constexpr int kNoPrivateMount = 99;  // the machine lets no test mount a tmpfs

// How the child makes the save fail: "fsize" limits the size of files it writes (a short write,
// then EFBIG), "full" puts the folder on a 16 KiB tmpfs (ENOSPC), "readonly" on a read-only one.
bool PrepareFailure(const std::string& mode, const std::string& folder) {
  if (mode == "fsize") {
    // The default action of SIGXFSZ ends the process; when it is ignored, the write returns EFBIG
    // and the save can report it.
    signal(SIGXFSZ, SIG_IGN);
    // The old file takes 16 + 3 * 24 = 88 bytes and the new one 16 + 2003 * 24 = 48088, well over
    // both 6000 bytes and 16 KiB. Only the soft limit is lowered, so the child can raise it again
    // later.
    const rlimit limit{6000, RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // The new mount namespace, made private from the root down, keeps the tmpfs from spreading to
  // the rest of the machine, and it goes away with the child. A refusal at any of the three steps
  // returns false.
  return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
}

// args: mode, folder. Saves 2000 new records over a file of three; the exit code is a bit for
// each expectation that failed, or kNoPrivateMount.
ZQBW_CHILD_ROUTINE(SaveThatFails) {
  const std::string& mode = args.at(0);
  const std::string path = args.at(1) + "/cache.che";
  const std::vector<uint8_t> before = CheFileBytes(ThreeRecords(), 3);
  if (mode == "fsize") WriteBytes(path, before);
  if (!PrepareFailure(mode, args.at(1))) return kNoPrivateMount;
  // Has to follow the mount, because a tmpfs hides what the folder held before. The read-only mode
  // starts with a writable mount for the same reason and is remounted once the old file is in
  // place.
  if (mode != "fsize") WriteBytes(path, before);
  if (mode == "readonly" && mount(nullptr, args.at(1).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return kNoPrivateMount;
  }
  ZCheCache24 cache;
  if (cache.Load(Utf8ToWide(path)) != S_OK) return 64;
  // Keys 100 to 2099 do not meet the file's keys 1 to 3, so exactly 2000 changes are pending and a
  // complete save holds 2003 records.
  for (uint32_t key = 100; key < 2100; ++key) cache.Insert(key, CheValueAt(key));
  int failed = 0;
  if (cache.Save(Utf8ToWide(path), true, nullptr) != E_FAIL) failed |= 1;
  if (ReadBytes(path) != before) failed |= 2;
  if (cache.pendingChanges() != 2000) failed |= 4;
  if (PathExists(path + ".tmp")) failed |= 8;
  if (mode == "fsize") {
    // The changes stayed pending: once the limit is gone the next save writes them all.
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ZCheCache24 check;
    if (setrlimit(RLIMIT_FSIZE, &none) != 0) failed |= 16;
    if (cache.Save(Utf8ToWide(path), true, nullptr) != S_OK) failed |= 32;
    if (check.Load(Utf8ToWide(path)) != S_OK || check.size() != 2003) failed |= 64;
  }
  return failed;
}

TEST_F(CheCacheTest, SaveThatFailsPartWayKeepsTheOldFileAndTheChanges) {
  for (const char* mode : {"fsize", "full", "readonly"}) {
    SCOPED_TRACE(mode);
    const std::string folder = Path(mode);
    fs::create_directories(folder);
    ChildProcess child;
    ASSERT_TRUE(child.Start("SaveThatFails", {mode, folder}));
    ASSERT_TRUE(child.WaitForExit(60000));
    if (child.exit_code() == kNoPrivateMount) {
      // The fsize mode needs no mount, so this code from it is a real failure and not a reason to
      // skip.
      ASSERT_STRNE(mode, "fsize");
      std::cerr << "no private tmpfs here: the " << mode << " case is not run\n";
      continue;
    }
    // Bits: 1 not reported as a failure, 2 old file changed, 4 changes lost, 8 temporary file
    // left; after the limit is lifted: 16 it could not be, 32 the next save failed, 64 the file
    // does not hold every change.
    EXPECT_EQ(child.exit_code(), kSaveFailedAsExpected);
  }
}

TEST_F(CheCacheTest, StaleTemporaryFileIsReplaced) {
  const std::string path = Path("stale.che");
  // The new file needs only 16 + 24 = 40 bytes. If the old temporary file were reused without
  // truncation, 60 bytes of 0xEE would stay behind the record and the CRC would no longer match.
  WriteBytes(path + ".tmp", std::vector<uint8_t>(100, 0xEE));
  ZCheCache24 cache;
  ASSERT_EQ(cache.Insert(1, CheValueAt(1)), S_OK);
  ASSERT_EQ(cache.Save(W(path), true, nullptr), S_OK);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  CheHeader header;
  EXPECT_TRUE(VerifyCacheFile24(W(path), header));
}

TEST_F(CheCacheTest, ClearEmptiesEntriesButKeepsTheChangeLog) {
  ZCheCache24 cache;
  ASSERT_EQ(cache.Insert(1, CheValueAt(1)), S_OK);
  EXPECT_EQ(cache.Clear(), S_OK);
  EXPECT_EQ(cache.size(), 0u);
  // The logged insert outlives Clear, so an empty cache is not the same as a cache with nothing to
  // save.
  EXPECT_EQ(cache.pendingChanges(), 1u);
}

// --- Expiry ---------------------------------------------------------------------------------

TEST(CheExpiry, Boundaries) {
  constexpr int64_t kNow = 1700000000;
  struct Case {
    const char* name;
    int64_t recordTime;
    bool expired;
  };
  // A record is kept while its time lies between now minus the maximum age and now, both ends
  // included: 1699395200 is kept and 1699395199 is expired. A time ahead of now counts as expired
  // too.
  const Case cases[] = {
      {"stored_now", kNow, false},
      {"exactly_max_age", kNow - 604800, false},
      {"one_second_older", kNow - 604801, true},
      {"one_second_ahead", kNow + 1, true},
      {"far_past_without_overflow", INT64_MIN, true},
      {"far_future", INT64_MAX, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRecordExpired({kNow, 604800}, c.recordTime), c.expired) << c.name;
  // A plain 64-bit subtraction would wrap here: INT64_MIN - INT64_MAX comes out as 1, which looks
  // like a record one second old. The line below sits exactly on the largest maximum age and is
  // kept.
  EXPECT_TRUE(IsRecordExpired({INT64_MIN, 0xFFFFFFFF}, INT64_MAX));
  EXPECT_FALSE(IsRecordExpired({INT64_MAX, 0xFFFFFFFF}, INT64_MAX - 0xFFFFFFFFLL));
}

TEST_F(CheCacheTest, SaveDropsExpiredEntries) {
  ZManualClock clock(0, 1700000000);
  const int64_t now = GetUnixTime();
  const std::string path = Path("expiry.che");
  ZCheCache24 cache;
  ASSERT_EQ(cache.Insert(1, CheValueAt(now - 604800)), S_OK);
  ASSERT_EQ(cache.Insert(2, CheValueAt(now - 604801)), S_OK);
  ASSERT_EQ(cache.Insert(3, CheValueAt(now + 1)), S_OK);
  ASSERT_EQ(cache.Insert(4, CheValueAt(now)), S_OK);
  // The time is read a second time here and must equal the first reading. One second later, key 1
  // would be too old and key 3 no longer ahead of the clock.
  const CheExpiry expiry{GetUnixTime(), 604800};
  ASSERT_EQ(cache.Save(W(path), true, &expiry), S_OK);
  ZCheCache24 check;
  ASSERT_EQ(check.Load(W(path)), S_OK);
  CheValue value{};
  EXPECT_EQ(check.Find(1, value), S_OK);
  EXPECT_EQ(check.Find(2, value), E_FAIL);
  EXPECT_EQ(check.Find(3, value), E_FAIL);
  EXPECT_EQ(check.Find(4, value), S_OK);
}

}  // namespace
