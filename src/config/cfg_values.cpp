/*
 * Holds the built-in defaults and the current settings, in a form that lets readers take plain
 * string pointers. Construction resets everything to the default tables, setters then replace
 * single entries, and BuildPaths joins the file names to the data folder once that is known.
 * Strings are interned in texts_ and backup lists live in backupRecords_, and the published
 * pointers for paths and lists lead into these two stores. Replacing a value leaves its old
 * storage in place until the next reset, which is what keeps pointers already read usable.
 */
#include "config/cfg_values.h"

#include <string>

#include "common/fixed_values.h"

// Defaults are in the stored unit, not the document's: checkfsg defaults to 180000 ms, which a
// document writes as 180. For gate rows the default is the flag itself, 0 or 1, not a percentage.
// The array size must equal the number of rows, since a spare element would have a null section
// that ApplyNumbers passes to strcmp.
const std::array<CfgNumberRow, 35> kCfgNumberRows = {{
    {kNumNoFsgScan, "basecfg", "nofsgscan", 0, CfgUnit::kAsWritten},
    {kNumProductId, "basecfg", "productid", 0, CfgUnit::kAsWritten},
    {kNumLocalScanCtl, "basecfg", "localscanctl", 0, CfgUnit::kAsWritten},
    {kNumNetScanCtl, "basecfg", "netscanctl", 24, CfgUnit::kAsWritten},
    {kNumUpSignLogFlag, "basecfg", "upsignlogp", 0, CfgUnit::kGate},
    {kNumUpBlackLogFlag, "basecfg", "upblacklogp", 0, CfgUnit::kGate},
    {kNumZnsFlag, "basecfg", "usezns", 1, CfgUnit::kGate},
    {kNumUpSignLog, "interval", "upsignlog", 1296000, CfgUnit::kAsWritten},
    {kNumUpBlackLog, "interval", "upblacklog", 86400, CfgUnit::kAsWritten},
    {kNumCheckFsg, "interval", "checkfsg", 180000, CfgUnit::kSecondsToMs},
    {kNumFalseSign, "interval", "falsesign", 7200000, CfgUnit::kSecondsToMs},
    {kNumMinDoFalse, "interval", "mindofalse", 600000, CfgUnit::kSecondsToMs},
    {kNumRunLogicThread, "interval", "runlogicthread", 180000, CfgUnit::kSecondsToMs},
    {kNumCtrlUpdate, "interval", "ctrl_update", 600000, CfgUnit::kSecondsToMs},
    {kNumAppTypeUpdate, "interval", "apptype_update", 7200000, CfgUnit::kSecondsToMs},
    {kNumMergeZqg, "interval", "merge_zqg", 3600000, CfgUnit::kSecondsToMs},
    {kNumGray, "validtime", "gray", 30, CfgUnit::kAsWritten},
    {kNumSafe, "validtime", "safe", 43200, CfgUnit::kAsWritten},
    {kNumUpFile, "validtime", "upfile", 604800, CfgUnit::kAsWritten},
    {kNumUpMd5, "validtime", "upmd5", 259200, CfgUnit::kAsWritten},
    {kNumZqsGray, "validtime", "zqsgray", 30, CfgUnit::kAsWritten},
    {kNumQueryUpFile, "validtime", "queryupfile", 14400, CfgUnit::kAsWritten},
    {kNumTmpWSign, "validtime", "tmpwsign", 3600000, CfgUnit::kSecondsToMs},
    {kNumBlackSign, "validtime", "blacksign", 3600000, CfgUnit::kSecondsToMs},
    {kNumMaxZip, "sizectrl", "maxzip", 0x6400000, CfgUnit::kAsWritten},
    {kNumMaxTmpDir, "sizectrl", "maxtmpdir", 500, CfgUnit::kAsWritten},
    {kNumOnceQuery, "sizectrl", "oncequery", 30, CfgUnit::kAsWritten},
    {kNumOnceUpload, "sizectrl", "onceupload", 1, CfgUnit::kAsWritten},
    {kNumLimitFileSize, "sizectrl", "limitfilesize", 0x100000, CfgUnit::kAsWritten},
    {kNumBigFileSpeed, "sizectrl", "bigfilespeed", 40960, CfgUnit::kAsWritten},
    {kNumSmallFileSpeed, "sizectrl", "samllfilespeed", 0xFFFFFFFF, CfgUnit::kAsWritten},
    {kNumMaxUploadSize, "sizectrl", "maxuploadsize", 0xA00000, CfgUnit::kAsWritten},
    {kNumMinAddFileInfo, "sizectrl", "minaddfileinfo", 0x1400000, CfgUnit::kAsWritten},
    {kNumMaxCalcMd5, "sizectrl", "maxcalcmd5", 0xA00000, CfgUnit::kAsWritten},
    {kNumMaxCalcPeMd5, "sizectrl", "maxcalcpemd5", 0x6400000, CfgUnit::kAsWritten},
}};

// Rows are found by their number, so the order of the table does not matter here.
uint32_t CfgNumberDefault(CfgNumber number) {
  for (const CfgNumberRow& row : kCfgNumberRows) {
    if (row.number == number) return row.defaultValue;
  }
  return 0;  // the close-cloud flag
}

// Default endpoints are on ".invalid" hosts, so an engine without a deployed configuration never
// reaches outside this machine.
const std::array<CfgUrlRow, kUrlCount> kCfgUrlRows = {{
    {"query", "query", 80, "/query2"},
    {"uploadfile", "upload", 8080, "/uploadsample"},
    {"uploadsign", "upload", 8080, "/uploadsignature"},
    {"zqsquery", "sysquery", 0, "/sys_query"},
    {"netconfig", "cfg", 0, "/zcs/zfsg/config/zqbwdtnet"},
    {"infoc", "log", 0, "/urlrcv.php?mc=0"},
    {"infoctrl", "cfg", 0, "/zcs/zfsg/config/zqbwlogctrl"},
    {"infoctrl2", "cfg", 0, "/zcs/zfsg/config/zqbwlogctrl2"},
    {"whitefsg", "cfg", 0, "/zcs/zfsg/fsgs/zqwfsign"},
    {"falseconfig", "dl", 0, "/dl/fs"},
    {"proxyffsg", nullptr, 0, ""},
    {"post_infoc", "log", 0, "/du/"},
    {"post_infoctrl", "cfg", 0, "/zcs/zfsg/config/zqbwpostlogctrl"},
    {"ipquery", "api", 0, "/ipcity"},
    {"preventurl", "prevent", 0, "/xmt"},
    {"remotectrl", "ctrl", 0, "/cv"},
    {"apptype", "dl", 0, "/dl/apptype"},
    {"infoc_ctrl", "log", 0, "/ifr_status/"},
    {"zns_query", "zns", 0, "/zns-query"},
}};

namespace {

// Port 0 leaves the port out of the URL, while any other is written, so 80 adds ":80" although it
// is the HTTP default.
WString HttpUrl(std::string_view host, uint16_t port, std::string_view path) {
  std::string url = "http://" + std::string(host);
  if (port) url += ":" + std::to_string(port);
  url += path;
  return Utf8ToWide(url);
}

}  // namespace

WString DefaultCfgUrl(CfgUrl url) {
  // Indexed directly, so the rows of kCfgUrlRows must stay in the order of CfgUrl.
  const CfgUrlRow& row = kCfgUrlRows[url];
  // An entry without a service, such as proxyffsg, has no default endpoint and yields an empty
  // string.
  if (!row.service) return WString();
  return HttpUrl(std::string(row.service) + kDefaultHostSuffix, row.port, row.path);
}

// The position is the CfgFile value, as ApplyFileNames casts the index, so the order must match
// both the enum and the start of kCfgFileDefaults.
const std::array<const char*, kConfigurableFileCount> kCfgFileKeys = {
    "wnfsg", "wbfsg", "wdfsg", "wdssg", "zqsgcache", "fileuploaddb", "basedb",
};

// Names past the first kConfigurableFileCount have no document key, so BuildPaths takes them
// straight from here.
const std::array<const char16_t*, kFileCount> kCfgFileDefaults = {
    u"zqbw_wi.fsg",  u"zqbw_wib.fsg",   u"zqbw_wid.fsg",   u"zqbw_wid.ssg",           u"zqbw_zqsg.che", u"zqbwfile.dat",
    u"zqbwbase.dat", u"zqbw_gwmd5.che", u"zqbw_wname.che", u"zqbw_dynamic_cache.ini", u"zqbw_appt.che",
};

const std::array<const char*, kBackupListCount> kCfgBackupKeys = {"query", "uploadfile", "zns"};

std::vector<WString> DefaultBackupUrls(CfgBackupList list) {
  struct Shape {
    uint16_t port;
    const char* path;
  };
  // Same order as kCfgBackupKeys, since both are indexed by CfgBackupList. Each shape is used for
  // two addresses, so every default list has two URLs.
  constexpr Shape kShapes[kBackupListCount] = {{80, "/query2"}, {8080, "/uploadsample"}, {0, "/zns-query"}};
  const Shape& shape = kShapes[list];
  return {HttpUrl(kBackupAddress1, shape.port, shape.path), HttpUrl(kBackupAddress2, shape.port, shape.path)};
}

ZCfgValues::ZCfgValues() { ResetToDefaults(); }

void ZCfgValues::ResetToDefaults() {
  for (int n = 0; n < kNumberCount; ++n)
    SetNumber(static_cast<CfgNumber>(n), CfgNumberDefault(static_cast<CfgNumber>(n)));
  for (int f = 0; f < kConfigurableFileCount; ++f) fileNames_[f] = kCfgFileDefaults[f];
  // The published pointers are cleared before the stores they lead into, so none of them refers to
  // freed text while the clearing goes on.
  for (auto& path : paths_) path.store(nullptr);
  for (auto& url : urls_) url.store(nullptr);
  for (auto& list : backups_) list.store(nullptr);
  // Ends the life of every interned string. A pointer read before a reset must not be used after
  // it.
  texts_.clear();
  backupRecords_.clear();
  tables_ = CfgTables();
  const WCHAR* empty = Intern(u"");
  // Until BuildPaths runs, a path reads as an empty string and not as null.
  for (auto& path : paths_) path.store(empty);
  for (int u = 0; u < kUrlCount; ++u) SetUrl(static_cast<CfgUrl>(u), DefaultCfgUrl(static_cast<CfgUrl>(u)));
  for (int l = 0; l < kBackupListCount; ++l) {
    SetBackup(static_cast<CfgBackupList>(l), DefaultBackupUrls(static_cast<CfgBackupList>(l)));
  }
}

// Needs dataDir to end with a separator, because the names are simply appended: "/data/" gives
// "/data/temp/", but "/data" would give "/datatemp/". A file name changed later reaches its path
// only when this runs again.
void ZCfgValues::BuildPaths(const WString& dataDir) {
  // The release store publishes the pointer after its text is complete, so a reader that loads it
  // with acquire sees the whole string.
  auto set = [&](int path, const WString& text) { paths_[path].store(Intern(text), std::memory_order_release); };
  for (int f = 0; f < kFileCount; ++f) {
    set(f, dataDir + (f < kConfigurableFileCount ? fileNames_[f] : WString(kCfgFileDefaults[f])));
  }
  const WString tempDir = dataDir + u"temp/";
  set(kPathTempDir, tempDir);
  set(kPathFSignDir, dataDir + u"fsign");
  set(kPathAppTypeCfg, tempDir + u"zqbw_apptype_cfg");
}

// Appends a new record instead of changing the old one, so a reader still walking the earlier list
// is not disturbed. The address of the record is published, so backupRecords_ must not move its
// elements as it grows.
void ZCfgValues::SetBackup(CfgBackupList list, const std::vector<WString>& urls) {
  BackupRecord& record = backupRecords_.emplace_back();
  for (const WString& url : urls) record.urls.push_back(Intern(url));
  record.info.count = static_cast<uint32_t>(record.urls.size());
  // Taken after the last push_back, since growing the vector could move its data. The record's
  // urls must not change from here on.
  record.info.urls = record.urls.empty() ? nullptr : record.urls.data();
  backups_[list].store(&record.info, std::memory_order_release);
}

// Equal texts share one stored copy. Callers keep the returned pointer, so texts_ has to leave its
// strings in place when more are added.
const WCHAR* ZCfgValues::Intern(WStringView text) {
  auto found = texts_.find(text);
  if (found == texts_.end()) found = texts_.emplace(text).first;
  return found->c_str();
}
