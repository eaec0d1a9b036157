// The configuration object: Init from a file or from nothing, counted Init/UnInit and the lookups.
#include "config/zqbwdt_cfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "common/scoped_app_data.h"
#include "config/cfg_test_support.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace {

// Configuration objects are built over a data folder and a temporary folder belonging to the test,
// and are read through their getters. The usual path is InitFrom, which wraps a body in a root
// element, writes it as a scrambled file and returns an object inited from it; the test then makes
// its lookups and calls UnInit. Tests call Init themselves where the file is missing or where the
// Init count is the subject. Channel entries carry percent 10000, so the results do not depend on
// the machine's bucket.
class CfgObject : public testing::Test {
 protected:
  WString DataDir() const { return Utf8ToWide(appData_.folder() + "/Harrowin/zqbw/"); }
  // A configuration inited from a file holding body inside its root.
  std::unique_ptr<ZQbwdtCfgEx> InitFrom(const std::string& body) {
    WriteTestCfgFile(dir_.File("zqbwdt.ini"), "<cfg>" + body + "</cfg>");
    auto cfg = std::make_unique<ZQbwdtCfgEx>();
    // A function that returns a value cannot use ASSERT, so a failed Init is recorded and the
    // object is still returned; callers can always dereference it.
    EXPECT_EQ(cfg->Init(dir_.WideFile("zqbwdt.ini").c_str()), S_OK);
    return cfg;
  }

  ZScopedAppData appData_;
  TempDir dir_;
};

TEST_F(CfgObject, MissingFileGivesEveryDefaultWithFilesInTheDataFolder) {
  ZQbwdtCfgEx cfg;
  ASSERT_EQ(cfg.Init(dir_.WideFile("missing.ini").c_str()), S_OK);
  EXPECT_EQ(WString(cfg.GetQueryUrl()), u"http://query.zqbw.invalid:80/query2");
  EXPECT_EQ(WString(cfg.GetUploadFileUrl()), u"http://upload.zqbw.invalid:8080/uploadsample");
  // A URL without a default is an empty string and not null, so it can be turned into a WString
  // without a check.
  EXPECT_EQ(WString(cfg.GetProxyFfsgUrl()), u"");
  EXPECT_EQ(cfg.GetQueryUrlList()->count, 2u);
  EXPECT_EQ(WString(cfg.GetZnsQueryUrlList()->urls[0]), u"http://127.0.0.2/zns-query");
  EXPECT_EQ(cfg.GetMaxZip(), 0x6400000u);
  // Intervals come back in milliseconds, so this default is three minutes.
  EXPECT_EQ(cfg.GetCheckFsgInterval(), 180000u);
  EXPECT_EQ(cfg.GetSmallFileSpeed(), 0xFFFFFFFFu);
  EXPECT_EQ(cfg.GetOnceQuery(), 30u);
  EXPECT_EQ(cfg.GetScanCtl(nullptr), 24u);
  EXPECT_EQ(cfg.IsZnsEnabled(), 1);
  EXPECT_EQ(cfg.IsUpSignLogEnabled(), 0);
  EXPECT_EQ(cfg.GetCloseCloudFlag(), 0u);
  EXPECT_EQ(WString(cfg.GetWnFsgFile()), DataDir() + u"zqbw_wi.fsg");
  EXPECT_EQ(WString(cfg.GetBaseDbFile()), DataDir() + u"zqbwbase.dat");
  // The temp folder ends with a slash while the fsign folder does not, so a file name can be
  // appended directly only to the first, as the path two lines below shows.
  EXPECT_EQ(WString(cfg.GetTempDir()), DataDir() + u"temp/");
  EXPECT_EQ(WString(cfg.GetFSignDir()), DataDir() + u"fsign");
  EXPECT_EQ(WString(cfg.GetAppTypeCfgFile()), DataDir() + u"temp/zqbw_apptype_cfg");
  // Nothing in the test creates these folders, so they have to exist as a result of using the
  // configuration.
  EXPECT_TRUE(std::filesystem::is_directory(ToFsPath(cfg.GetTempDir())));
  EXPECT_TRUE(std::filesystem::is_directory(ToFsPath(cfg.GetFSignDir())));
  EXPECT_EQ(std::strlen(cfg.GetMachineIdString()), 32u);
  EXPECT_EQ(cfg.Reserved(), E_NOTIMPL);
  EXPECT_EQ(cfg.UnInit(), S_OK);
}

TEST_F(CfgObject, FileValuesOverrideTheDefaults) {
  auto cfg = InitFrom(
      "<basecfg><wnfsg>own.fsg</wnfsg><productid>9</productid><localscanctl>1</localscanctl></basecfg>"
      "<baseurl><infoc>http://127.0.0.1/i</infoc></baseurl><interval><falsesign>60</falsesign></interval>");
  EXPECT_EQ(WString(cfg->GetWnFsgFile()), DataDir() + u"own.fsg");
  EXPECT_EQ(cfg->GetProductId(), 9u);
  EXPECT_EQ(cfg->CheckNoFsgScan(), 1);
  EXPECT_EQ(WString(cfg->GetInfocUrl()), u"http://127.0.0.1/i");
  // The file gives seconds and the getter milliseconds: 60 becomes 60000.
  EXPECT_EQ(cfg->GetFalseSignInterval(), 60000u);
  cfg->UnInit();
}

TEST_F(CfgObject, InitAndUnInitAreCountedAndNeverGoBelowZero) {
  auto cfg = InitFrom("<basecfg><productid>3</productid></basecfg>");
  // This call matches the Init inside InitFrom and brings the count to zero.
  EXPECT_EQ(cfg->UnInit(), S_OK);
  EXPECT_EQ(cfg->UnInit(), S_OK);  // unmatched
  EXPECT_EQ(cfg->UnInit(), S_OK);
  // Had the count gone below zero, this Init would only count and never read the file.
  WriteTestCfgFile(dir_.File("zqbwdt.ini"), "<cfg><basecfg><productid>4</productid></basecfg></cfg>");
  ASSERT_EQ(cfg->Init(dir_.WideFile("zqbwdt.ini").c_str()), S_OK);
  EXPECT_EQ(cfg->GetProductId(), 4u);
  // The count is already 1, so the null path is not used. Two Inits are now open, hence the two
  // UnInit calls at the end.
  ASSERT_EQ(cfg->Init(nullptr), S_OK);  // counted: nothing is read again
  EXPECT_EQ(cfg->GetProductId(), 4u);
  cfg->UnInit();
  cfg->UnInit();
}

TEST_F(CfgObject, ChannelLookups) {
  auto cfg = InitFrom(
      "<limitedquery><channel percent=\"10000\">noquery</channel></limitedquery>"
      "<usenamecache><channel percent=\"10000\">cached</channel></usenamecache>"
      "<nolimitupload><channel percent=\"10000\">free</channel></nolimitupload>"
      "<limitedzqsquery><channel percent=\"10000\">17</channel></limitedzqsquery>"
      "<scanctl><channel percent=\"10000\" ctl=\"5\">scan</channel></scanctl>");
  // A null channel gets 0 from all three checks, though the 0 means different things: no query, no
  // name cache, but also no upload limit.
  EXPECT_EQ(cfg->CheckCanQuery(nullptr), 0);
  EXPECT_EQ(cfg->CheckUseNameCache(nullptr), 0);
  EXPECT_EQ(cfg->CheckLimitUpload(nullptr), 0);
  // Being listed works in opposite directions: it turns queries and the upload limit off but the
  // name cache on. Channels that are not listed get the reverse.
  EXPECT_EQ(cfg->CheckCanQuery(u"noquery"), 0);
  EXPECT_EQ(cfg->CheckCanQuery(u"NOQUERY"), 1);  // exact, case-sensitive
  EXPECT_EQ(cfg->CheckUseNameCache(u"cached"), 1);
  EXPECT_EQ(cfg->CheckUseNameCache(u"other"), 0);
  EXPECT_EQ(cfg->CheckLimitUpload(u"free"), 0);
  EXPECT_EQ(cfg->CheckLimitUpload(u"other"), 1);
  EXPECT_EQ(cfg->CheckCanZqsQuery(17), 0);
  EXPECT_EQ(cfg->CheckCanZqsQuery(18), 1);
  EXPECT_EQ(cfg->GetScanCtl(u"scan"), 5u);
  EXPECT_EQ(cfg->GetScanCtl(u"other"), 24u);
  cfg->UnInit();
}

TEST_F(CfgObject, EmergencyQueryMatchesTheLastDotOfThePath) {
  auto cfg = InitFrom("<emergquery><channel percent=\"10000\">.exe;.scr#channel10</channel></emergquery>");
  EXPECT_EQ(cfg->CheckEmergQuery(u"channel10", u"/x/a.exe"), 1);
  // Without a channel the extension alone decides, so .scr is found although no channel is named.
  EXPECT_EQ(cfg->CheckEmergQuery(nullptr, u"/x/a.scr"), 1);
  EXPECT_EQ(cfg->CheckEmergQuery(u"channel10", u"/x/a.EXE"), 0);
  EXPECT_EQ(cfg->CheckEmergQuery(u"other", u"/x/a.exe"), 0);
  // The last dot is searched for in the whole path and not just in the file name, so the dot of
  // the folder counts here and the rest of the path becomes part of the extension.
  EXPECT_EQ(cfg->CheckEmergQuery(u"channel10", u"/x.exe/noext"), 0);  // ".exe/noext"
  EXPECT_EQ(cfg->CheckEmergQuery(u"channel10", nullptr), 0);
  cfg->UnInit();
}

TEST_F(CfgObject, FixedRulesAndSetters) {
  auto cfg = InitFrom("");
  // The limit changes at exactly 5 MiB: one byte less still allows 20 uploads, the full size only
  // 3.
  EXPECT_EQ(cfg->GetMaxUploadCount(0x500000 - 1), 20u);
  EXPECT_EQ(cfg->GetMaxUploadCount(0x500000), 3u);
  // Zero does not become the interval, which reads as the two-hour default. The setter takes
  // milliseconds, so 5 stays 5 where the file's value would be multiplied by 1000.
  cfg->SetFalseSignInterval(0);
  EXPECT_EQ(cfg->GetFalseSignInterval(), 7200000u);
  cfg->SetFalseSignInterval(5);
  EXPECT_EQ(cfg->GetFalseSignInterval(), 5u);
  // The preset values show that a 0 result leaves both outputs alone, so callers must look at the
  // result before using them.
  std::u16string url = u"untouched";
  int version = -1;
  EXPECT_EQ(cfg->GetWhiteZqgInfo(&url, &version), 0);
  EXPECT_EQ(url, u"untouched");
  EXPECT_EQ(version, -1);
  cfg->UnInit();
}

TEST_F(CfgObject, QueryInterfaceAnswersOnlyItsInterfaces) {
  ZQbwdtCfgEx cfg;
  // Starting from a non-null pointer makes the next check meaningful: a refused request has to
  // clear it.
  void* out = &cfg;
  EXPECT_EQ(cfg.QueryInterface(IID_IZQBWRemoteCtrl, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(cfg.QueryInterface(IID_IZQbwdtCfg, &out), S_OK);
  EXPECT_EQ(out, static_cast<IZQbwdtCfg*>(&cfg));
  // The object is on the stack, so this only gives back the reference that the successful request
  // handed out.
  cfg.Release();
}

}  // namespace
