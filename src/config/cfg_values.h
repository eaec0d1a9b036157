// The values of the configuration: every number, text and table with its key and default, and
// the store that holds them for lock-free reading.
//
// Texts and backup lists are interned: a parser never changes a text or list in place, it makes a
// new one in the pool and swaps the pointer, so a pointer a reader obtained stays valid while the
// store lives, whatever refreshes happen meanwhile. Only ResetToDefaults (a full Init) empties
// the pool.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/wide_string.h"
#include "zqbw/izqbwdt_cfg.h"

enum CfgNumber : int {
  kNumGray,
  kNumSafe,
  kNumZqsGray,
  kNumUpFile,
  kNumUpMd5,
  kNumQueryUpFile,
  kNumTmpWSign,
  kNumBlackSign,
  kNumUpSignLog,
  kNumUpBlackLog,
  kNumCheckFsg,
  kNumFalseSign,
  kNumMinDoFalse,
  kNumRunLogicThread,
  kNumCtrlUpdate,
  kNumAppTypeUpdate,
  kNumMergeZqg,
  kNumMaxZip,
  kNumMaxTmpDir,
  kNumOnceQuery,
  kNumOnceUpload,
  kNumLimitFileSize,
  kNumBigFileSpeed,
  kNumSmallFileSpeed,
  kNumMaxUploadSize,
  kNumMinAddFileInfo,
  kNumMaxCalcMd5,
  kNumMaxCalcPeMd5,
  kNumNoFsgScan,
  kNumProductId,
  kNumLocalScanCtl,
  kNumNetScanCtl,
  // Rollout gates: the key gives N, the flag is bucket < N.
  kNumUpSignLogFlag,
  kNumUpBlackLogFlag,
  kNumZnsFlag,
  kNumCloseCloud,
  kNumberCount
};

// Endpoint URLs, one per key of section baseurl.
enum CfgUrl : int {
  kUrlQuery,
  kUrlUploadFile,
  kUrlUploadSign,
  kUrlZqsQuery,
  kUrlNetConfig,
  kUrlInfoc,
  kUrlInfoCtrl,
  kUrlInfoCtrl2,
  kUrlWhiteFsg,
  kUrlFalseConfig,
  kUrlProxyFfsg,
  kUrlPostInfoc,
  kUrlPostInfoCtrl,
  kUrlIpQuery,
  kUrlPrevent,
  kUrlRemoteCtrl,
  kUrlAppType,
  kUrlInfocCtrl,
  kUrlZnsQuery,
  kUrlCount
};

// Files of the data folder: the first seven are named by section basecfg, the rest are fixed.
enum CfgFile : int {
  kFileWnFsg,
  kFileWbFsg,
  kFileWdFsg,
  kFileWdSsg,
  kFileZqsgCache,
  kFileFileUploadDb,
  kFileBaseDb,
  kConfigurableFileCount,
  kFileGwMd5Cache = kConfigurableFileCount,
  kFileWNameCache,
  kFileDynamicCache,
  kFileAppTypeCache,
  kFileCount
};

// Folders and files derived from the data folder.
enum CfgPath : int { kPathTempDir = kFileCount, kPathFSignDir, kPathAppTypeCfg, kPathCount };

enum CfgBackupList : int { kBackupQuery, kBackupUploadFile, kBackupZns, kBackupListCount };

enum class CfgUnit : uint8_t {
  kAsWritten,
  kSecondsToMs,  // the document gives seconds, the store keeps ms (saturating)
  kGate,         // the document gives N, the store keeps bucket < N
};

struct CfgNumberRow {
  CfgNumber number;
  const char* section;
  const char* key;
  uint32_t defaultValue;
  CfgUnit unit;
};
// Every number a document section sets, in section order.
extern const std::array<CfgNumberRow, 35> kCfgNumberRows;
uint32_t CfgNumberDefault(CfgNumber number);

struct CfgUrlRow {
  const char* key;
  const char* service;  // host label of the default endpoint; null: the default is empty
  uint16_t port;        // 0: the scheme's port
  const char* path;
};
extern const std::array<CfgUrlRow, kUrlCount> kCfgUrlRows;
// The default URL: "http://" service kDefaultHostSuffix [":" port] path.
WString DefaultCfgUrl(CfgUrl url);

extern const std::array<const char*, kConfigurableFileCount> kCfgFileKeys;
extern const std::array<const char16_t*, kFileCount> kCfgFileDefaults;
extern const std::array<const char*, kBackupListCount> kCfgBackupKeys;
std::vector<WString> DefaultBackupUrls(CfgBackupList list);

// The channel tables; read and replaced only under the configuration lock.
struct CfgTables {
  std::set<WString> limitedQuery;
  std::set<WString> useNameCache;
  std::set<WString> noLimitUpload;
  std::set<uint32_t> limitedZqsQuery;
  std::map<WString, uint32_t> scanCtl;
  std::map<WString, std::set<WString>> emergency;  // channel -> extensions with their dot
  uint32_t whiteZqgVersion = 0;
  WString whiteZqgUrl;
};

class ZCfgValues {
 public:
  ZCfgValues();
  ZCfgValues(const ZCfgValues&) = delete;
  ZCfgValues& operator=(const ZCfgValues&) = delete;

  // Every default, the pool emptied. Only when no reader may hold a text (a full Init).
  void ResetToDefaults();

  uint32_t Number(CfgNumber n) const { return numbers_[n].load(std::memory_order_relaxed); }
  void SetNumber(CfgNumber n, uint32_t value) { numbers_[n].store(value, std::memory_order_relaxed); }

  const WCHAR* Url(CfgUrl url) const { return urls_[url].load(std::memory_order_acquire); }
  void SetUrl(CfgUrl url, WStringView text) { urls_[url].store(Intern(text), std::memory_order_release); }

  // The bare name of a configurable file, as the document gave it.
  const WString& FileName(CfgFile file) const { return fileNames_[file]; }
  void SetFileName(CfgFile file, WStringView name) { fileNames_[file] = WString(name); }

  // Full paths; empty texts until BuildPaths ran with a data folder.
  const WCHAR* Path(int path) const { return paths_[path].load(std::memory_order_acquire); }
  // dataDir ends with a separator.
  void BuildPaths(const WString& dataDir);

  const BackupUrlInfo* Backup(CfgBackupList list) const { return backups_[list].load(std::memory_order_acquire); }
  void SetBackup(CfgBackupList list, const std::vector<WString>& urls);

  CfgTables& tables() { return tables_; }
  const CfgTables& tables() const { return tables_; }

 private:
  struct BackupRecord {
    BackupUrlInfo info{};
    std::vector<const WCHAR*> urls;
  };
  // Writers hold the configuration lock, so the pool needs no lock of its own.
  const WCHAR* Intern(WStringView text);

  std::array<std::atomic<uint32_t>, kNumberCount> numbers_;
  std::array<std::atomic<const WCHAR*>, kUrlCount> urls_;
  std::array<WString, kConfigurableFileCount> fileNames_;
  std::array<std::atomic<const WCHAR*>, kPathCount> paths_;
  std::array<std::atomic<const BackupUrlInfo*>, kBackupListCount> backups_;
  CfgTables tables_;
  std::set<WString, std::less<>> texts_;  // node-based: an element never moves
  std::list<BackupRecord> backupRecords_;
};
