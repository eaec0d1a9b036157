/*
 * Checks a cache that keeps verdicts and ZQS levels by MD5 and application types by number, in
 * memory and in three .che files. Entries go in with an explicit store time, reach the disk on
 * Flush or UnInit, and come back when an object is initialised on the same folder. Verdicts and
 * levels have a short limit that decides whether a lookup hands the value out; a longer limit
 * decides whether an entry survives a reload. The last test has two processes save to one folder
 * and expects the entries of both.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

#include "common/test_files.h"
#include "result_cache_fixture.h"
#include "support/child_process.h"
#include "zqbw/net_detect.h"

namespace {

// One stored entry and what a lookup must report for it. Age does not affect the found flag, so
// freshness shows in the status and the type code.
struct VerdictCase {
  const char* name;
  uint32_t resultKind;
  int64_t age;  // seconds before now the entry was stored; negative: in the future
  uint32_t fileKind;
  uint32_t expectedStatus;
  uint8_t expectedTypeCode;  // kUntouched when the record must stay as it was
};
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

constexpr uint8_t kUntouched = 0x77;

// A white verdict counts up to 43199 seconds and is stale at 43200 (12 hours); a gray one counts
// up to 29 and is stale at 30. A fresh gray verdict still reports kNetStatusNotAnswered, so the
// type code tells it from a stale one: 23 against untouched. File kinds are translated, 0 to 9 and
// 10 to 22, while 42 gives 255. A store time in the future or result kind 3 is treated like a
// stale entry.
const VerdictCase kVerdictCases[] = {
    {"white_just_fresh", ZQBW_RESULT_KIND_WHITE, 43199, 0, kNetStatusWhite, 9},
    {"white_at_validity", ZQBW_RESULT_KIND_WHITE, 43200, 0, kNetStatusNotAnswered, kUntouched},
    {"gray_fresh_fallback_kind", ZQBW_RESULT_KIND_GRAY, 29, 9, kNetStatusNotAnswered, 23},
    {"gray_at_validity", ZQBW_RESULT_KIND_GRAY, 30, 9, kNetStatusNotAnswered, kUntouched},
    {"white_symbian_kind", ZQBW_RESULT_KIND_WHITE, 0, 10, kNetStatusWhite, 22},
    {"white_kind_outside_table", ZQBW_RESULT_KIND_WHITE, 5, 42, kNetStatusWhite, 255},
    {"white_from_the_future", ZQBW_RESULT_KIND_WHITE, -1, 0, kNetStatusNotAnswered, kUntouched},
    {"unknown_result_kind", 3, 0, 0, kNetStatusNotAnswered, kUntouched},
};

class CachedVerdict : public ResultCacheTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(CachedVerdict, IsReportedOnlyWhileFresh) {
  const VerdictCase& c = GetParam();
  auto cache = NewCache();
  uint8_t md5[16];
  ASSERT_EQ(cache->SetCachedResult(Md5Of(1, md5), kTestNow - c.age, c.fileKind, c.resultKind), S_OK);
  NetDetectResult result{};
  // No row expects 99: even a stale entry must overwrite the status, though it must leave the type
  // code alone.
  result.status = 99;
  result.fileTypeCode = kUntouched;
  uint8_t found = 0;
  ASSERT_EQ(cache->GetCachedResult(md5, &result, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(result.status, c.expectedStatus);
  EXPECT_EQ(result.fileTypeCode, c.expectedTypeCode);
}
INSTANTIATE_TEST_SUITE_P(Table, CachedVerdict, testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A miss is a success with found cleared. The status is reset too, so a reused result record does
// not carry its old answer over.
TEST_F(ResultCacheTest, AnUnknownMd5IsNotFound) {
  auto cache = NewCache();
  uint8_t md5[16];
  NetDetectResult result{};
  result.status = 3;
  uint8_t found = 1;
  EXPECT_EQ(cache->GetCachedResult(Md5Of(9, md5), &result, &found), S_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(result.status, kNetStatusNotAnswered);
}

// At 30 seconds the call still succeeds and sets found to 1 but leaves the caller's 7 in place, so
// found alone does not mean that a level was written.
TEST_F(ResultCacheTest, ZqsLevelIsGivenWhileYoungerThanItsValidity) {
  auto cache = NewCache();
  uint8_t fresh[16], stale[16];
  ASSERT_EQ(cache->SetZQSLevel(Md5Of(1, fresh), 0x20005, kTestNow - 29), S_OK);
  ASSERT_EQ(cache->SetZQSLevel(Md5Of(2, stale), 0x10003, kTestNow - 30), S_OK);
  uint32_t level = 0;
  uint8_t found = 0;
  EXPECT_EQ(cache->GetZQSLevelByCache(fresh, &level, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(level, 0x20005u);
  level = 7;
  EXPECT_EQ(cache->GetZQSLevelByCache(stale, &level, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(level, 7u);
  EXPECT_EQ(cache->GetZQSLevelByCache(fresh, nullptr, &found), S_OK);
  uint8_t unknown[16];
  EXPECT_EQ(cache->GetZQSLevelByCache(Md5Of(3, unknown), &level, &found), S_OK);
  EXPECT_EQ(found, 0);
}

// Storing under number 0, or storing type 0, succeeds but reads back as 0, the same answer as for
// a dropped entry. A year-old entry is still returned by the object that holds it; age counts for
// these once they are saved and reloaded.
TEST_F(ResultCacheTest, ApplicationTypesIgnoreZeroAndHaveNoAgeCheck) {
  auto cache = NewCache();
  EXPECT_EQ(cache->SetAppType(0, 5, kTestNow), S_OK);
  EXPECT_EQ(cache->SetAppType(7, 0, kTestNow), S_OK);
  EXPECT_EQ(cache->SetAppType(8, 12, kTestNow - 365 * 86400), S_OK);
  uint32_t type = 99;
  EXPECT_EQ(cache->GetAppType(0, &type), S_OK);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(cache->GetAppType(7, &type), S_OK);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(cache->GetAppType(8, &type), S_OK);
  EXPECT_EQ(type, 12u);
  EXPECT_EQ(cache->GetAppType(8, nullptr), E_FAIL);
}

// Created directly, because NewCache returns an object that is already initialised.
TEST_F(ResultCacheTest, EveryOperationRefusesBeforeInit) {
  ZRefPtr<IZQBWResultCache> cache;
  ASSERT_EQ(CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache.put_void()), S_OK);
  uint8_t md5[16];
  NetDetectResult result{};
  uint8_t found = 0;
  uint32_t value = 0;
  EXPECT_EQ(cache->GetCachedResult(Md5Of(1, md5), &result, &found), E_FAIL);
  EXPECT_EQ(cache->GetZQSLevelByCache(md5, &value, &found), E_FAIL);
  EXPECT_EQ(cache->SetCachedResult(md5, kTestNow, 0, 1), E_FAIL);
  EXPECT_EQ(cache->SetAppType(1, 2, kTestNow), E_FAIL);
  EXPECT_EQ(cache->GetAppType(1, &value), E_FAIL);
  EXPECT_EQ(cache->Flush(), E_FAIL);
  EXPECT_EQ(cache->UnInit(), S_FALSE);
  EXPECT_EQ(cache->Init(nullptr), E_POINTER);
  EXPECT_EQ(cache->Reserved7(nullptr, nullptr), E_NOTIMPL);
}

TEST_F(ResultCacheTest, InitWithoutAnApplicationTypeFileResetsTheStoredVersion) {
  auto first = NewCache();
  EXPECT_EQ(container_.atVersionSets, std::vector<uint32_t>{0});
  // Gives UnInit something to save. Without an entry there might be no file for the second object
  // to find, and the version could be reset again.
  ASSERT_EQ(first->SetAppType(3, 4, kTestNow), S_OK);
  ASSERT_EQ(first->UnInit(), S_OK);
  auto second = NewCache();
  EXPECT_EQ(container_.atVersionSets.size(), 1u) << "the file exists now";
  EXPECT_EQ(second->Init(&site_), S_FALSE);
}

// The reload limits are inclusive: a verdict survives at 604800 seconds (7 days) and is gone at
// 604801, an application type survives at 7776000 (90 days) and is gone at 7776001. The kept
// verdict is long past its 12 hours of validity, so its presence is checked and not its status.
TEST_F(ResultCacheTest, SavedEntriesComeBackAndOldOnesAreDroppedAtTheirAgeLimits) {
  uint8_t kept[16], weekOld[16], future[16];
  {
    auto cache = NewCache();
    ASSERT_EQ(cache->SetCachedResult(Md5Of(1, kept), kTestNow - 604800, 0, ZQBW_RESULT_KIND_WHITE), S_OK);
    ASSERT_EQ(cache->SetCachedResult(Md5Of(2, weekOld), kTestNow - 604801, 0, ZQBW_RESULT_KIND_WHITE), S_OK);
    ASSERT_EQ(cache->SetCachedResult(Md5Of(3, future), kTestNow + 10, 0, ZQBW_RESULT_KIND_WHITE), S_OK);
    ASSERT_EQ(cache->SetZQSLevel(weekOld, 0x20001, kTestNow - 604801), S_OK);
    ASSERT_EQ(cache->SetAppType(1, 1, kTestNow - 7776000), S_OK);
    ASSERT_EQ(cache->SetAppType(2, 2, kTestNow - 7776001), S_OK);
    ASSERT_EQ(cache->Flush(), S_OK);
    EXPECT_EQ(cache->Flush(), S_FALSE) << "nothing left to save";
  }
  auto reloaded = NewCache();
  uint8_t found = 0;
  NetDetectResult result{};
  uint32_t value = 0;
  EXPECT_EQ(reloaded->GetCachedResult(kept, &result, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(reloaded->GetCachedResult(weekOld, &result, &found), S_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(reloaded->GetCachedResult(future, &result, &found), S_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(reloaded->GetZQSLevelByCache(weekOld, &value, &found), S_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(reloaded->GetAppType(1, &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(reloaded->GetAppType(2, &value), S_OK);
  EXPECT_EQ(value, 0u);
}

// Reads a little-endian number of up to 8 bytes from the highest byte down: 03 00 01 00 gives 0,
// 1, 0x100 and then 0x10003. Testing i before the decrement lets the unsigned index reach 0 and
// stop there.
uint64_t Le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes.at(at + i);
  return value;
}

// The records of a saved cache file as every process reads it: a 16-byte header (version 1, the
// CRC-32 of what follows, the count, 0), then the records back to back.
std::vector<std::vector<uint8_t>> CheRecords(const std::string& path, size_t recordSize) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_GT(bytes.size(), 16u);
  // The expectation above does not leave the function. For a shorter file the header reads would
  // throw and size minus 16 would wrap around.
  if (bytes.size() <= 16) return {};
  EXPECT_EQ(Le(bytes, 0, 4), 1u);
  EXPECT_EQ(Le(bytes, 4, 4), crc32(0, bytes.data() + 16, static_cast<uInt>(bytes.size() - 16)));
  EXPECT_EQ(Le(bytes, 12, 4), 0u);
  const uint64_t count = Le(bytes, 8, 4);
  EXPECT_EQ(bytes.size(), 16 + count * recordSize);
  std::vector<std::vector<uint8_t>> records;
  // Bounded by the real size and not by the stored count, so a wrong count fails the check above
  // without leading the copy outside the buffer.
  for (size_t at = 16; at + recordSize <= bytes.size(); at += recordSize)
    records.emplace_back(bytes.begin() + at, bytes.begin() + at + recordSize);
  return records;
}

// Pins the layout on disk. A digest record has the MD5 at 0, the time at 16 and two words at 24
// and 28; an application type record has the number at 0, a zero word at 4, the time at 8, the
// type at 16 and a zero word at 20.
TEST_F(ResultCacheTest, SavedFilesHoldEachValueAsTimeThenItsTwoWords) {
  uint8_t md5[16];
  auto cache = NewCache();
  ASSERT_EQ(cache->SetCachedResult(Md5Of(0x40, md5), kTestNow - 5, 9, ZQBW_RESULT_KIND_WHITE), S_OK);
  ASSERT_EQ(cache->SetZQSLevel(md5, 0x10003, kTestNow - 6), S_OK);
  ASSERT_EQ(cache->SetAppType(0x01020304, 77, kTestNow - 7), S_OK);
  ASSERT_EQ(cache->Flush(), S_OK);

  // A verdict's words are the file kind and the result kind; a level fills the first word and
  // leaves 0 in the second. The kind is saved as given, 9, not as the type code 23 that a lookup
  // reports.
  struct Expected {
    const char* file;
    uint64_t word1;
    uint64_t word2;
    int64_t time;
  } digestFiles[] = {{"zqbw_gwmd5.che", 9, ZQBW_RESULT_KIND_WHITE, kTestNow - 5},
                     {"zqbw_zqsg.che", 0x10003, 0, kTestNow - 6}};
  for (const Expected& e : digestFiles) {
    SCOPED_TRACE(e.file);
    const auto records = CheRecords(File(e.file), 32);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(records[0].begin(), records[0].begin() + 16), std::vector<uint8_t>(md5, md5 + 16));
    EXPECT_EQ(static_cast<int64_t>(Le(records[0], 16, 8)), e.time);
    EXPECT_EQ(Le(records[0], 24, 4), e.word1);
    EXPECT_EQ(Le(records[0], 28, 4), e.word2);
  }
  const auto types = CheRecords(File("zqbw_appt.che"), 24);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(Le(types[0], 0, 4), 0x01020304u);
  EXPECT_EQ(Le(types[0], 4, 4), 0u);
  EXPECT_EQ(static_cast<int64_t>(Le(types[0], 8, 8)), kTestNow - 7);
  EXPECT_EQ(Le(types[0], 16, 4), 77u);
  EXPECT_EQ(Le(types[0], 20, 4), 0u);
}

TEST_F(ResultCacheTest, UnInitSavesAndAReinitialisedObjectReloads) {
  auto cache = NewCache();
  uint8_t md5[16];
  ASSERT_EQ(cache->SetCachedResult(Md5Of(5, md5), kTestNow, 3, ZQBW_RESULT_KIND_WHITE), S_OK);
  // No Flush comes before this, so UnInit itself has to write the pending verdict.
  ASSERT_EQ(cache->UnInit(), S_OK);
  ASSERT_EQ(cache->Init(&site_), S_OK);
  NetDetectResult result{};
  uint8_t found = 0;
  EXPECT_EQ(cache->GetCachedResult(md5, &result, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(result.fileTypeCode, 16);
}

// One failing file makes Flush return E_FAIL but does not end it early. The retry returns S_OK,
// where S_FALSE would mean that the verdict had been forgotten.
TEST_F(ResultCacheTest, FlushReportsAFailureOfTheFirstCacheAndStillSavesTheOthers) {
  auto cache = NewCache();
  uint8_t md5[16];
  ASSERT_EQ(cache->SetCachedResult(Md5Of(1, md5), kTestNow, 0, ZQBW_RESULT_KIND_GRAY), S_OK);
  ASSERT_EQ(cache->SetZQSLevel(md5, 0x20001, kTestNow), S_OK);
  // A folder where the verdict file belongs: that save fails, the others go through.
  std::filesystem::create_directories(File("zqbw_gwmd5.che"));
  EXPECT_EQ(cache->Flush(), E_FAIL);
  EXPECT_TRUE(std::filesystem::is_regular_file(File("zqbw_zqsg.che")));
  std::filesystem::remove(File("zqbw_gwmd5.che"));
  EXPECT_EQ(cache->Flush(), S_OK) << "the verdict stayed pending";
  EXPECT_TRUE(std::filesystem::is_regular_file(File("zqbw_gwmd5.che")));
}

// The 40 bytes are long enough for a header but hold 0x5A5A5A5A where version 1 belongs. Damage
// may cost the old entries, but storing and saving must still work.
TEST_F(ResultCacheTest, DamagedCacheFilesLeaveEmptyUsableCaches) {
  for (const char* name : {"zqbw_gwmd5.che", "zqbw_zqsg.che", "zqbw_appt.che"}) {
    std::ofstream(File(name), std::ios::binary) << std::string(40, '\x5A');
  }
  auto cache = NewCache();
  uint8_t md5[16];
  NetDetectResult result{};
  uint8_t found = 1;
  EXPECT_EQ(cache->GetCachedResult(Md5Of(1, md5), &result, &found), S_OK);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(cache->SetCachedResult(md5, kTestNow, 0, ZQBW_RESULT_KIND_WHITE), S_OK);
  EXPECT_EQ(cache->Flush(), S_OK);
  EXPECT_EQ(cache->GetCachedResult(md5, &result, &found), S_OK);
  EXPECT_EQ(result.status, kNetStatusWhite);
}

// --- Across processes ------------------------------------------------------------------------

ZQBW_CHILD_ROUTINE(StoreVerdicts) {
  // The child shares no objects with the parent's fixture, so it builds its own clock and site.
  // The cache is declared after them and is therefore released before they are destroyed. Exit
  // codes 1 to 6 tell which step failed.
  ZManualClock clock(kTestTick, kTestNow);
  FakeConfig config;
  config.UseDataFolder(Utf8ToWide(args.at(0)));
  FakeDataContainer container;
  FakeComponentSite site;
  site.Add(IID_IZQbwdtCfg, &config);
  site.Add(IID_IZQBWDataContainer, &container);
  ZRefPtr<IZQBWResultCache> cache;
  if (CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache.put_void()) != S_OK) return 1;
  if (cache->Init(&site) != S_OK) return 2;
  const uint8_t first = static_cast<uint8_t>(std::stoi(args.at(1)));
  uint8_t md5[16];
  for (uint8_t i = 0; i < 50; ++i) {
    if (cache->SetCachedResult(Md5Of(static_cast<uint8_t>(first + i), md5), kTestNow, 0, ZQBW_RESULT_KIND_WHITE) !=
        S_OK)
      return 3;
  }
  // Adding 1 avoids number 0, which would not be kept: the children store type 40 under 1 and type
  // 140 under 101.
  if (cache->SetAppType(first + 1u, 40u + first, kTestNow) != S_OK) return 4;
  // Report, wait, then save: while the parent holds both children here, each has its entries in
  // memory and neither has saved them. The later save must then merge with the file, or it would
  // wipe out the other's entries.
  SendToParent("stored");
  if (!ReadFromParent(10000)) return 5;
  return cache->UnInit() == S_OK ? 0 : 6;
}

TEST_F(ResultCacheTest, TwoProcessesSavingTheSameFilesKeepEachOthersEntries) {
  ChildProcess a, b;
  ASSERT_TRUE(a.Start("StoreVerdicts", {folder_, "0"}));
  ASSERT_TRUE(b.Start("StoreVerdicts", {folder_, "100"}));
  ASSERT_TRUE(RunTogether(a, b, "stored", 10000));

  auto cache = NewCache();
  uint8_t md5[16];
  NetDetectResult result{};
  uint8_t found = 0;
  for (int first : {0, 100}) {
    for (uint8_t i = 0; i < 50; ++i) {
      ASSERT_EQ(cache->GetCachedResult(Md5Of(static_cast<uint8_t>(first + i), md5), &result, &found), S_OK);
      EXPECT_EQ(found, 1) << first + i;
      EXPECT_EQ(result.status, kNetStatusWhite);
    }
    uint32_t type = 0;
    EXPECT_EQ(cache->GetAppType(first + 1, &type), S_OK);
    EXPECT_EQ(type, 40u + first);
  }
}

}  // namespace
