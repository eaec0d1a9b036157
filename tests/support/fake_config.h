// A configuration for tests: every slot of IZQbwdtCfg with the default of the real one, the
// values the tests change as public fields, and file paths and endpoints the test fills in. Not
// reference counted: it lives on the test's stack and outlives every component given it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/backup_url_list.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "zqbw/izqbwdt_cfg.h"

// Answers each getter from a public field or with a fixed constant, so a test steers a component
// by assigning fields. The string getters backed by a field hand out c_str() pointers into it, so
// assigning that field again, or calling UseDataFolder a second time, can leave an earlier pointer
// dangling. The two backup lists are private and are filled through their setters instead. Nothing
// here locks, so fields must be set while no other thread reads them.
class FakeConfig : public IZQbwdtCfg {
 public:
  // The backup list of the query endpoint.
  void SetQueryBackups(std::vector<std::u16string> urls) { queryBackups_.Set(std::move(urls)); }
  // The backup list of the sample upload endpoint.
  void SetUploadBackups(std::vector<std::u16string> urls) { uploadBackups_.Set(std::move(urls)); }

  // Every file of the configuration below folder (which ends in '/'), as the real one names them.
  void UseDataFolder(const std::u16string& folder) {
    // Plain concatenation, with nothing created on disk: "/tmp/x/" gives "/tmp/x/temp/", while
    // "/tmp/x" without the slash would give "/tmp/xtemp/".
    tempDir = folder + u"temp/";
    gwMd5CacheFile = folder + u"zqbw_gwmd5.che";
    zqsgCacheFile = folder + u"zqbw_zqsg.che";
    appTypeCacheFile = folder + u"zqbw_appt.che";
    // Built from tempDir, not folder, so tempDir has to be assigned first; otherwise the old
    // value, or an empty one, would end up in this path.
    appTypeCfgFile = tempDir + u"zqbw_apptype_cfg";
    fileUploadDbFile = folder + u"zqbwfile.dat";
    baseDbFile = folder + u"zqbwbase.dat";
  }

  // Hands out the pointer without counting a reference, since AddRef and Release keep no count.
  // For an id it does not know it still writes null to out, so the caller is never left with a
  // stale pointer.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Both ids lead to the same address, so comparing objects through IUnknown works.
    const bool known = IsEqualGUID(iid, IID_IZQbwdtCfg) || IsEqualGUID(iid, IID_IUnknown);
    *out = known ? static_cast<IZQbwdtCfg*>(this) : nullptr;
    return known ? S_OK : E_NOINTERFACE;
  }
  // Fixed answers with no counter behind them: Release never reports 0 and never deletes, so extra
  // or missing calls have no effect here, and a test can't find a leaked reference through this
  // object.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Ignores path and reads nothing, so the fields keep what the test assigned whether or not Init
  // is called; 0 is S_OK.
  HRESULT Init(const WCHAR* path) override { return 0; }
  HRESULT UnInit() override { return 0; }
  HRESULT Reserved() override { return E_NOTIMPL; }
  // The string getters without a field return an empty literal, not null, so a caller may read the
  // result without a null check.
  const WCHAR* GetZqsQueryUrl() override { return u""; }
  const WCHAR* GetQueryUrl() override { return queryUrl.c_str(); }
  // Reads only what SetQueryBackups stored; queryUrl is kept apart and is not added to this list.
  const BackupUrlInfo* GetQueryUrlList() override { return queryBackups_.info(); }
  const WCHAR* GetUploadFileUrl() override { return uploadUrl.c_str(); }
  const BackupUrlInfo* GetUploadFileUrlList() override { return uploadBackups_.info(); }
  const WCHAR* GetUploadSignUrl() override { return uploadSignUrl.c_str(); }
  uint32_t GetMaxZip() override { return maxZip; }
  uint32_t GetGrayValidTime() override { return grayValidTime; }
  uint32_t GetSafeValidTime() override { return safeValidTime; }
  uint32_t GetUpSignLogInterval() override { return 0; }
  uint32_t GetUpBlackLogInterval() override { return 0; }
  uint32_t GetFalseSignInterval() override { return 0; }
  uint32_t GetMinDoFalse() override { return 0; }
  uint32_t GetZqsGrayValidTime() override { return zqsGrayValidTime; }
  uint32_t GetCheckFsgInterval() override { return 0; }
  uint32_t GetUpMd5ValidTime() override { return upMd5ValidTime; }
  uint32_t GetUpFileValidTime() override { return upFileValidTime; }
  uint32_t GetTmpWSignValidTime() override { return tmpWSignValidTime; }
  uint32_t GetBlackSignValidTime() override { return blackSignValidTime; }
  uint32_t GetMaxTmpDir() override { return maxTmpDir; }
  uint32_t GetOnceQuery() override { return onceQuery; }
  uint32_t GetMFFT() override { return 0; }
  uint32_t GetLimitFileSize() override { return limitFileSize; }
  uint32_t GetBigFileSpeed() override { return bigFileSpeed; }
  uint32_t GetSmallFileSpeed() override { return smallFileSpeed; }
  uint32_t GetMaxUploadSize() override { return 0; }
  const WCHAR* GetWhiteFsgUrl() override { return u""; }
  const WCHAR* GetWnFsgFile() override { return u""; }
  const WCHAR* GetWbFsgFile() override { return wbFsgFile.c_str(); }
  const WCHAR* GetWdFsgFile() override { return u""; }
  const WCHAR* GetWdSsgFile() override { return u""; }
  const WCHAR* GetZqsgCacheFile() override { return zqsgCacheFile.c_str(); }
  const WCHAR* GetTempDir() override { return tempDir.c_str(); }
  const WCHAR* GetFSignDir() override { return u""; }
  const WCHAR* GetGwMd5CacheFile() override { return gwMd5CacheFile.c_str(); }
  const WCHAR* GetWNameCacheFile() override { return u""; }
  const WCHAR* GetFalseConfigUrl() override { return u""; }
  const WCHAR* GetProxyFfsgUrl() override { return u""; }
  BOOL CheckCanQuery(const WCHAR* channel) override { return 0; }
  BOOL CheckUseNameCache(const WCHAR* channel) override { return 0; }
  // The channel's text plays no part: a null channel gets 0 whatever limitUpload holds, and any
  // other pointer, even to an empty string, gets limitUpload.
  BOOL CheckLimitUpload(const WCHAR* channel) override { return channel ? limitUpload : 0; }
  BOOL IsUpSignLogEnabled() override { return upSignLogEnabled; }
  BOOL IsUpBlackLogEnabled() override { return upBlackLogEnabled; }
  void UpdateConfigByServer() override {}
  void ReviseIFRNetStatus() override {}
  void ResetIFRNetStatusTime() override {}
  int GetIFRNetStatus() override { return 0; }
  const WCHAR* GetDynamicCacheFile() override { return u""; }
  // The value is dropped, so GetFalseSignInterval goes on answering 0 after this call.
  void SetFalseSignInterval(uint32_t milliseconds) override {}
  BOOL CheckNoFsgScan() override { return noFsgScan; }
  const WCHAR* GetInfoCtrlUrl() override { return u""; }
  const WCHAR* GetInfoCtrl2Url() override { return u""; }
  uint32_t GetProductId() override { return 0; }
  const WCHAR* GetInfocUrl() override { return u""; }
  // Spells in hex the same sixteen bytes as kMachineId, two digits to a byte; change both
  // together, or the two getters will disagree.
  const char* GetMachineIdString() override { return "00112233445566778899AABBCCDDEEFF"; }
  const uint8_t* GetMachineIdBytes() override { return machineIdBytes; }
  uint32_t GetLocalScanCtl() override { return localScanCtl; }
  uint32_t GetMinAddFileInfo() override { return 0x1400000; }
  uint32_t GetScanCtl(const WCHAR* channel) override { return 0; }
  // The limit steps down at 0x500000, which is 5242880: a fileSize of 5242879 allows 20, and
  // 5242880 itself already allows 3.
  uint32_t GetMaxUploadCount(uint32_t fileSize) override { return fileSize < 0x500000 ? 20 : 3; }
  BOOL CheckEmergQuery(const WCHAR* channel, const WCHAR* path) override { return 0; }
  uint32_t GetQueryUpFileValidTime() override { return 0; }
  const WCHAR* GetPostInfoCtrlUrl() override { return u""; }
  const WCHAR* GetPostInfocUrl() override { return u""; }
  const WCHAR* GetAppTypeCacheFile() override { return appTypeCacheFile.c_str(); }
  const WCHAR* GetIpQueryUrl() override { return u""; }
  const WCHAR* GetPreventUrl() override { return u""; }
  // Returns 0 and leaves url and version untouched, so a caller must not read them after this
  // answer.
  BOOL GetWhiteZqgInfo(std::u16string* url, int* version) override { return 0; }
  uint32_t GetRunLogicThreadInterval() override { return 0; }
  uint32_t GetCtrlUpdateInterval() override { return 0; }
  const WCHAR* GetRemoteCtrlUrl() override { return u""; }
  uint32_t GetAppTypeUpdateInterval() override { return appTypeUpdateInterval; }
  const WCHAR* GetAppTypeUrl() override { return u""; }
  const WCHAR* GetAppTypeCfgFile() override { return appTypeCfgFile.c_str(); }
  uint32_t GetMergeZqgInterval() override { return 0; }
  const WCHAR* GetInfocCtrlUrl() override { return u""; }
  BOOL CheckCanZqsQuery(int channelId) override { return 0; }
  const WCHAR* GetZnsQueryUrl() override { return u""; }
  // Null here, unlike the URL getters, which return an empty string when there is nothing to give.
  const BackupUrlInfo* GetZnsQueryUrlList() override { return nullptr; }
  BOOL IsZnsEnabled() override { return 0; }
  uint32_t GetMaxCalcMd5() override { return 0xA00000; }
  uint32_t GetMaxCalcPeMd5() override { return 0x6400000; }
  uint32_t GetCloseCloudFlag() override { return 0; }
  const WCHAR* GetFileUploadDbFile() override { return fileUploadDbFile.c_str(); }
  const WCHAR* GetBaseDbFile() override { return baseDbFile.c_str(); }

  uint32_t maxZip = 0x6400000;
  uint32_t grayValidTime = 30;
  uint32_t safeValidTime = 43200;
  uint32_t zqsGrayValidTime = 30;
  uint32_t upMd5ValidTime = 259200;
  uint32_t upFileValidTime = 604800;
  uint32_t tmpWSignValidTime = 3600000;
  uint32_t blackSignValidTime = 3600000;
  uint32_t maxTmpDir = 500;
  uint32_t onceQuery = 30;
  std::u16string queryUrl;
  // The bytes of GetMachineIdString.
  static constexpr uint8_t kMachineId[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // A pointer rather than an array, so a test can aim it at other bytes or at null. Those bytes
  // must outlive their use, and GetMachineIdString does not follow the change.
  const uint8_t* machineIdBytes = kMachineId;
  // The file paths start empty, and their getters then return "" until UseDataFolder or the test
  // fills them.
  std::u16string zqsgCacheFile;
  std::u16string tempDir;
  std::u16string gwMd5CacheFile;
  BOOL upSignLogEnabled = 0;
  BOOL upBlackLogEnabled = 0;
  std::u16string appTypeCacheFile;
  uint32_t appTypeUpdateInterval = 7200000;
  std::u16string appTypeCfgFile;
  std::u16string fileUploadDbFile;
  std::u16string baseDbFile;
  // Not set by UseDataFolder; a test that needs this file assigns the path itself.
  std::u16string wbFsgFile;
  BOOL noFsgScan = 0;
  uint32_t localScanCtl = 0;
  // Upload endpoints and limits.
  std::u16string uploadUrl;
  std::u16string uploadSignUrl;
  uint32_t limitFileSize = 0x100000;
  uint32_t bigFileSpeed = 40960;
  // The largest uint32_t, so adding to it in 32 bits wraps round: one more gives 0.
  uint32_t smallFileSpeed = 0xFFFFFFFF;
  BOOL limitUpload = 0;

 private:
  ZBackupUrlList queryBackups_;
  ZBackupUrlList uploadBackups_;
};
