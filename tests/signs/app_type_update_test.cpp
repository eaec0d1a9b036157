/*
 * Checks how sign-to-type records reach the result cache, from the parsers up to whole updates. A
 * configuration document announces a version and the addresses of zipped lists; the update
 * downloads each list, merges its eight-byte records into the cache file and removes the
 * configuration. The update tests share the fixture's folder, configuration, manual clock and a
 * loopback server, and a reply and a configuration file must be in place before UpdateAppType
 * runs. The last test runs two child processes against one cache file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "result_cache_fixture.h"
#include "signs/app_type_list.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/zip_tool.h"

namespace {

namespace fs = std::filesystem;

// --- The configuration section ----------------------------------------------------------------

struct PlanCase {
  const char* name;
  const char* document;
  uint32_t currentVersion;
  HRESULT expected;
  // Checked on failure too: a document can fail after its version was read, as list_without_text
  // does with version 5, while one without a usable version leaves 0.
  uint32_t version;
  std::vector<std::string> urls;
};
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

// A cache at version 3 takes the two lists of the v="3" set; a cache at version 1 passes that set
// over and takes the full list under v="0".
constexpr char kTwoSets[] =
    "<conf><apptype><c v=\"5\"/><ss>"
    "<s v=\"3\"><l>http://a/1</l><l>http://a/2</l></s>"
    "<s v=\"0\"><l>http://a/full</l></s>"
    "</ss></apptype></conf>";

// No partial plan comes out of a failure: list_without_text has a good first address "u", yet its
// urls stay empty. A set without v is no failure but stops the search, so the v="0" set behind it
// is not reached and the result is S_OK with no lists.
const PlanCase kPlanCases[] = {
    {"delta_from_three", kTwoSets, 3, S_OK, 5, {"http://a/1", "http://a/2"}},
    {"full_from_one", kTwoSets, 1, S_OK, 5, {"http://a/full"}},
    {"already_current", kTwoSets, 5, S_OK, 5, {}},
    {"newer_than_announced", kTwoSets, 9, S_OK, 5, {}},
    {"set_without_version_ends_the_walk",
     "<conf><apptype><c v=\"5\"/><ss><s><l>u</l></s><s v=\"0\"><l>x</l></s></ss></apptype></conf>",
     1,
     S_OK,
     5,
     {}},
    {"list_without_text",
     "<conf><apptype><c v=\"5\"/><ss><s v=\"0\"><l>u</l><l/></s></ss></apptype></conf>",
     1,
     E_FAIL,
     5,
     {}},
    {"no_c_element", "<conf><apptype><ss/></apptype></conf>", 1, E_FAIL, 0, {}},
    {"version_not_decimal", "<conf><apptype><c v=\"5x\"/></apptype></conf>", 1, E_FAIL, 0, {}},
    {"not_xml", "PK\x03\x04 garbage", 1, E_FAIL, 0, {}},
};

class AppTypePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(AppTypePlan, NamesTheListsThatBringTheCacheUpToDate) {
  const PlanCase& c = GetParam();
  AppTypeListPlan plan;
  EXPECT_EQ(ParseAppTypeConfig(c.document, c.currentVersion, plan), c.expected);
  EXPECT_EQ(plan.version, c.version);
  EXPECT_EQ(plan.urls, c.urls);
}
INSTANTIATE_TEST_SUITE_P(Table, AppTypePlan, testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppTypeListFile, HoldsWholeRecordsOnly) {
  std::vector<AppTypeRecord> records;
  // Two records of two little-endian words each, sign id first: (1, 7) and (0xFFFFFFFF, 2). The
  // largest sign id is an ordinary value here, not an end mark.
  const uint8_t two[16] = {1, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
  ASSERT_EQ(ParseAppTypeList(two, sizeof two, records), S_OK);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].signId, 0xFFFFFFFFu);
  EXPECT_EQ(records[1].appType, 2u);
  EXPECT_EQ(ParseAppTypeList(two, 0, records), E_FAIL);
  // Twelve bytes are one and a half records. The whole list is refused rather than cut to one
  // record, and the two records parsed earlier do not stay in the output.
  EXPECT_EQ(ParseAppTypeList(two, 12, records), E_FAIL);
  EXPECT_TRUE(records.empty());
}

// --- The update against a loopback server ------------------------------------------------------

std::vector<uint8_t> ListBytes(const std::vector<AppTypeRecord>& records) {
  // Sign id before type, the order in which ParseAppTypeList reads each pair.
  std::vector<uint8_t> bytes;
  for (const AppTypeRecord& r : records) {
    AppendU32(bytes, r.signId);
    AppendU32(bytes, r.appType);
  }
  return bytes;
}

std::string ZipOf(const std::string& entryName, const std::vector<uint8_t>& content) {
  const auto zip = MakeZipWithTool({{entryName, content}}, 1700000000);
  return std::string(zip.begin(), zip.end());
}

HttpTestReply ReplyWith(std::string body) {
  HttpTestReply reply;
  reply.body = std::move(body);
  return reply;
}

// Sends the first bytes of the body and then holds the connection open.
HttpTestReply StalledReply(std::string body) {
  HttpTestReply reply = ReplyWith(std::move(body));
  // A zip entry's local header alone takes 30 bytes, so ten bytes never make a complete archive
  // and the download cannot finish by itself.
  reply.stallAfterBodyBytes = 10;
  return reply;
}

std::string ConfigDocument(uint32_t version, const std::vector<std::string>& urls) {
  // The single set has v="0", the full one, so it serves a cache at whatever older version a test
  // passes in.
  std::string doc = "<conf><apptype><c v=\"" + std::to_string(version) + "\"/><ss><s v=\"0\">";
  for (const auto& url : urls) doc += "<l>" + url + "</l>";
  return doc + "</s></ss></apptype></conf>";
}

class AppTypeUpdateTest : public ResultCacheTest {
 protected:
  void WriteConfig(uint32_t version, const std::vector<std::string>& urls) {
    // The stream is a temporary, closed at the end of the statement, so the document is completely
    // on disk before an update reads it.
    std::ofstream(WideToUtf8(config_.appTypeCfgFile), std::ios::binary) << ConfigDocument(version, urls);
  }
  bool ConfigPresent() const { return fs::exists(WideToUtf8(config_.appTypeCfgFile)); }
  static uint32_t TypeOf(IZQBWResultCache& cache, uint32_t signId) {
    // A value that no test stores, so a lookup that succeeded without writing its output would
    // show up.
    uint32_t type = 0xDEAD;
    EXPECT_EQ(cache.GetAppType(signId, &type), S_OK);
    return type;
  }
  // Counts everything in the temp folder except the configuration file, whose presence is checked
  // separately by ConfigPresent.
  size_t WorkFilesLeft() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder_ + "temp"))
      n += entry.path().filename() != "zqbw_apptype_cfg";
    return n;
  }

  HttpTestServer server_;
};

TEST_F(AppTypeUpdateTest, MergesTheListsIntoTheCacheFileAndKeepsWhatWasThere) {
  {
    // This cache is shut down before the next one is created, so types 100 and 200 can reach the
    // second cache only through the file.
    auto before = NewCache();
    ASSERT_EQ(before->SetAppType(1, 100, kTestNow), S_OK);
    ASSERT_EQ(before->SetAppType(2, 200, kTestNow), S_OK);
    ASSERT_EQ(before->UnInit(), S_OK);
  }
  // Replies are queued in the order of the addresses in the configuration. The first list changes
  // sign 2 from 200 to 201 and adds sign 3; sign 1 is in neither list and must keep 100.
  server_.QueueReply(ReplyWith(ZipOf("a.dat", ListBytes({{2, 201}, {3, 300}}))));
  server_.QueueReply(ReplyWith(ZipOf("b.dat", ListBytes({{4, 400}}))));
  WriteConfig(7, {server_.Url("/a.zip"), server_.Url("/b.zip")});

  auto cache = NewCache();
  ASSERT_EQ(cache->SetAppType(9, 900, kTestNow), S_OK);  // pending when the update runs
  uint32_t version = 0;
  ASSERT_EQ(cache->UpdateAppType(3, &version), S_OK);
  EXPECT_EQ(version, 7u);
  EXPECT_EQ(TypeOf(*cache.get(), 1), 100u);
  EXPECT_EQ(TypeOf(*cache.get(), 2), 201u);
  EXPECT_EQ(TypeOf(*cache.get(), 3), 300u);
  EXPECT_EQ(TypeOf(*cache.get(), 4), 400u);
  EXPECT_EQ(TypeOf(*cache.get(), 9), 900u);
  EXPECT_FALSE(ConfigPresent());
  EXPECT_EQ(WorkFilesLeft(), 0u);
  ASSERT_EQ(cache->UnInit(), S_OK);

  // A new cache sees only what was saved: the downloaded sign 4 and the entry for sign 9 that was
  // pending during the update.
  auto reloaded = NewCache();
  EXPECT_EQ(TypeOf(*reloaded.get(), 4), 400u);
  EXPECT_EQ(TypeOf(*reloaded.get(), 9), 900u);
}

TEST_F(AppTypeUpdateTest, AnAnnouncedVersionThatIsNotNewerFetchesNothing) {
  WriteConfig(5, {server_.Url("/never.zip")});
  auto cache = NewCache();
  uint32_t version = 0;
  // Equal versions count as up to date: the announced version is reported and the configuration
  // removed, without a request.
  EXPECT_EQ(cache->UpdateAppType(5, &version), S_OK);
  EXPECT_EQ(version, 5u);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(ConfigPresent());
}

TEST_F(AppTypeUpdateTest, WithoutAConfigurationFileThereIsNothingToDo) {
  auto cache = NewCache();
  // Must come back as 17: without a configuration the update succeeds but leaves the output alone.
  uint32_t version = 17;
  EXPECT_EQ(cache->UpdateAppType(5, &version), S_OK);
  EXPECT_EQ(version, 17u);
  EXPECT_EQ(cache->UpdateAppType(5, nullptr), E_FAIL);
}

struct BadListCase {
  const char* name;
  // A plain function pointer, so the archive is built when the test runs and not during static
  // initialisation of the table.
  std::string (*reply)();
  uint32_t maxZip;
};
void PrintTo(const BadListCase& c, std::ostream* out) { *out << c.name; }

// The last case is well formed, 32768 bytes or 4096 whole records, so only its size against the
// limit of 4096 makes it fail.
const BadListCase kBadLists[] = {
    {"not_a_zip", [] { return std::string("<html>captive portal</html>"); }, 0x6400000},
    {"entry_not_whole_records",
     [] {
       return ZipOf("a.dat", {1, 2, 3, 4, 5});
     },
     0x6400000},
    {"empty_entry", [] { return ZipOf("a.dat", {}); }, 0x6400000},
    {"list_past_the_limit", [] { return ZipOf("a.dat", std::vector<uint8_t>(8 * 4096, 0)); }, 4096},
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AppTypeBadList : public AppTypeUpdateTest, public testing::WithParamInterface<BadListCase> {};

TEST_P(AppTypeBadList, KeepsTheOldVersionAndTriesAgainNextTime) {
  config_.maxZip = GetParam().maxZip;
  server_.SetReply(ReplyWith(GetParam().reply()));
  WriteConfig(7, {server_.Url("/a.zip")});
  auto cache = NewCache();
  ASSERT_EQ(cache->SetAppType(1, 100, kTestNow), S_OK);
  uint32_t version = 3;
  EXPECT_EQ(cache->UpdateAppType(3, &version), E_FAIL);
  EXPECT_EQ(version, 3u);
  EXPECT_TRUE(ConfigPresent()) << "the next update must find the lists again";
  EXPECT_EQ(WorkFilesLeft(), 0u);
  EXPECT_EQ(TypeOf(*cache.get(), 1), 100u);

  config_.maxZip = 0x6400000;
  // Neither the clock nor the configuration file changes before the second attempt, so it can
  // succeed only if the failure started no waiting interval and kept the configuration.
  server_.SetReply(ReplyWith(ZipOf("a.dat", ListBytes({{5, 500}}))));
  EXPECT_EQ(cache->UpdateAppType(3, &version), S_OK) << "a failed update is not throttled";
  EXPECT_EQ(version, 7u);
  EXPECT_EQ(TypeOf(*cache.get(), 5), 500u);
}
INSTANTIATE_TEST_SUITE_P(Table, AppTypeBadList, testing::ValuesIn(kBadLists),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTypeUpdateTest, AnEntryNameWithAPathIsNeverUsedAsOne) {
  auto zip = MakeZipWithTool({{"xx/evil.dat", ListBytes({{6, 600}})}}, 1700000000);
  // Same length, so both headers stay consistent: the stored name becomes "../evil.dat".
  for (size_t at : {size_t{30}, ZipDirectoryHeaderOffset(zip, 0) + 46}) {
    zip[at] = '.';
    zip[at + 1] = '.';
  }
  server_.SetReply(ReplyWith(std::string(zip.begin(), zip.end())));
  WriteConfig(7, {server_.Url("/a.zip")});
  auto cache = NewCache();
  uint32_t version = 0;
  ASSERT_EQ(cache->UpdateAppType(3, &version), S_OK);
  EXPECT_EQ(TypeOf(*cache.get(), 6), 600u);
  EXPECT_FALSE(fs::exists(folder_ + "evil.dat"));
  EXPECT_FALSE(fs::exists(folder_ + "temp/../evil.dat"));
  EXPECT_EQ(WorkFilesLeft(), 0u);
}

TEST_F(AppTypeUpdateTest, ASuccessfulUpdateIsNotRepeatedWithinTheInterval) {
  server_.SetReply(ReplyWith(ZipOf("a.dat", ListBytes({{5, 500}}))));
  WriteConfig(7, {server_.Url("/a.zip")});
  auto cache = NewCache();
  uint32_t version = 0;
  ASSERT_EQ(cache->UpdateAppType(3, &version), S_OK);
  ASSERT_EQ(server_.Requests().size(), 1u);

  // Written again because the successful update removed the first configuration.
  WriteConfig(8, {server_.Url("/a.zip")});
  // One millisecond short of the 7200000 ms interval. The call still returns S_OK, but the version
  // stays at the 0 set below and no second request goes out; one more millisecond lets the update
  // run.
  clock_.AdvanceMs(7199999);
  version = 0;
  EXPECT_EQ(cache->UpdateAppType(7, &version), S_OK);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(server_.Requests().size(), 1u);
  clock_.AdvanceMs(1);
  EXPECT_EQ(cache->UpdateAppType(7, &version), S_OK);
  EXPECT_EQ(version, 8u);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(AppTypeUpdateTest, StopCancelsTheDownload) {
  server_.SetReply(StalledReply(ZipOf("a.dat", ListBytes({{5, 500}}))));
  WriteConfig(7, {server_.Url("/a.zip")});
  auto cache = NewCache();
  // Stop comes before the update, which must then give up with E_FAIL instead of waiting for the
  // rest of the stalled body.
  ASSERT_EQ(cache->Stop(), S_OK);
  uint32_t version = 0;
  EXPECT_EQ(cache->UpdateAppType(3, &version), E_FAIL);
  EXPECT_EQ(version, 0u);
}

// Each process updates from its own configuration file and lists into the one shared cache file.
ZQBW_CHILD_ROUTINE(UpdateAppTypes) {
  // Arguments are the shared data folder, this process's own temp folder with a trailing slash,
  // and an address prefix to which the round number is added. Each failing step has its own exit
  // code, from 1 to 5.
  ZManualClock clock(kTestTick, kTestNow);
  FakeConfig config;
  config.UseDataFolder(Utf8ToWide(args.at(0)));
  config.tempDir = Utf8ToWide(args.at(1));
  config.appTypeCfgFile = config.tempDir + u"zqbw_apptype_cfg";
  // Every round updates; both processes keep one wall clock, or each would drop the other's
  // entries as coming from its future.
  config.appTypeUpdateInterval = 0;
  FakeDataContainer container;
  FakeComponentSite site;
  site.Add(IID_IZQbwdtCfg, &config);
  site.Add(IID_IZQBWDataContainer, &container);
  // Declared after the configuration, container and site, so it is released before the objects it
  // was initialised with.
  ZRefPtr<IZQBWResultCache> cache;
  if (CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache.put_void()) != S_OK) return 1;
  if (cache->Init(&site) != S_OK) return 2;
  // Reported only once Init has succeeded. The child then waits for the parent, so that the update
  // loops of both processes can overlap.
  SendToParent("ready");
  if (!ReadFromParent(10000)) return 3;
  for (int round = 0; round < 5; ++round) {
    // Each round needs a new file, as a successful update removes it. Versions run from 10 to 14
    // against a current version of 0, so each round has something to fetch.
    std::ofstream(WideToUtf8(config.appTypeCfgFile), std::ios::binary)
        << ConfigDocument(10 + round, {args.at(2) + std::to_string(round)});
    uint32_t version = 0;
    if (cache->UpdateAppType(0, &version) != S_OK || version != 10u + round) return 4;
  }
  return cache->UnInit() == S_OK ? 0 : 5;
}

TEST_F(AppTypeUpdateTest, TwoProcessesUpdatingAtOnceLoseNothing) {
  // Process a's round r brings sign id 1000 + r, process b's 2000 + r.
  HttpTestServer serverA, serverB;
  for (int round = 0; round < 5; ++round) {
    serverA.QueueReply(ReplyWith(ZipOf("a.dat", ListBytes({{1000u + round, 1u + round}, {1u, 11u}}))));
    serverB.QueueReply(ReplyWith(ZipOf("b.dat", ListBytes({{2000u + round, 1u + round}}))));
  }
  // Separate temp folders keep the configuration and work files apart, leaving the cache file as
  // the shared part. They must exist before the children write into them.
  fs::create_directories(folder_ + "tempA");
  fs::create_directories(folder_ + "tempB");
  ChildProcess a, b;
  ASSERT_TRUE(a.Start("UpdateAppTypes", {folder_, folder_ + "tempA/", serverA.Url("/list")}));
  ASSERT_TRUE(b.Start("UpdateAppTypes", {folder_, folder_ + "tempB/", serverB.Url("/list")}));
  ASSERT_TRUE(RunTogether(a, b, "ready", 30000));

  // Created after both children are done, so it shows what the file holds. A process that wrote
  // back an outdated copy would have lost some of the other's ten records.
  auto cache = NewCache();
  for (uint32_t round = 0; round < 5; ++round) {
    EXPECT_EQ(TypeOf(*cache.get(), 1000 + round), 1 + round);
    EXPECT_EQ(TypeOf(*cache.get(), 2000 + round), 1 + round);
  }
  EXPECT_EQ(TypeOf(*cache.get(), 1), 11u);
}

}  // namespace
