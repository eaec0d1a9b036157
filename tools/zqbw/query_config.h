// The configuration of the query command: the query endpoint and its backups come from the
// command line (they stand in for the endpoint and the backup list of a deployment's
// configuration), the limits are the configuration's defaults, every other slot is empty.
#pragma once

#include <string>
#include <vector>

#include "fileinfo/izq_get_file_detected_info.h"
#include "platform/hresult.h"
#include "zqbw/izqbwdt_cfg.h"

// Answers from fixed values and the constructor's arguments alone: it reads no file, asks no
// server, and no answer changes after construction. The string and list getters hand out pointers
// into this object or to literals, so a caller may use them only while the object lives.
class QueryCommandConfig final : public IZQbwdtCfg {
 public:
  // ZToolConfig falls back on the same 30 when it has no inner configuration.
  static constexpr uint32_t kDefaultOnceQuery = 30;

  // Both arguments are taken by value and moved in, so the object owns the text that its getters
  // point to.
  QueryCommandConfig(std::u16string url, std::vector<std::u16string> backups)
      : queryUrl(std::move(url)), backups_(std::move(backups)) {
    // The pointers must be taken from backups_, not from the moved-from parameter. They stay valid
    // only while backups_ is unchanged, since a short string keeps its characters inside the
    // string object itself.
    for (const auto& backup : backups_) backupPointers_.push_back(backup.c_str());
    // Filled in after the loop because push_back may move the pointer array. Two backups give a
    // count of 2 and an array of two pointers; no backups give a count of 0.
    backupInfo_ = BackupUrlInfo{static_cast<uint32_t>(backupPointers_.size()), backupPointers_.data()};
  }

  // Lives on the command's stack and outlives the query that holds it.
  HRESULT QueryInterface(REFIID, void** out) override {
    // The out pointer is cleared before every interface id is refused, so a caller never reads a
    // stale pointer after the failure.
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed numbers, not a count: however often a holder calls Release, it never reaches zero and
  // nothing is deleted.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Succeeds without looking at path, as there is nothing to load.
  HRESULT Init(const WCHAR* path) override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }
  HRESULT Reserved() override { return E_NOTIMPL; }
  const WCHAR* GetZqsQueryUrl() override { return u""; }
  const WCHAR* GetQueryUrl() override { return queryUrl.c_str(); }
  // Never null, even without backups; callers see a count of 0 then. The upload list below is null
  // instead.
  const BackupUrlInfo* GetQueryUrlList() override { return &backupInfo_; }
  const WCHAR* GetUploadFileUrl() override { return u""; }
  const BackupUrlInfo* GetUploadFileUrlList() override { return nullptr; }
  const WCHAR* GetUploadSignUrl() override { return u""; }
  uint32_t GetMaxZip() override { return 0; }
  uint32_t GetGrayValidTime() override { return 0; }
  uint32_t GetSafeValidTime() override { return 0; }
  uint32_t GetUpSignLogInterval() override { return 0; }
  uint32_t GetUpBlackLogInterval() override { return 0; }
  uint32_t GetFalseSignInterval() override { return 0; }
  uint32_t GetMinDoFalse() override { return 0; }
  uint32_t GetZqsGrayValidTime() override { return 0; }
  uint32_t GetCheckFsgInterval() override { return 0; }
  uint32_t GetUpMd5ValidTime() override { return 0; }
  uint32_t GetUpFileValidTime() override { return 0; }
  uint32_t GetTmpWSignValidTime() override { return 0; }
  uint32_t GetBlackSignValidTime() override { return 0; }
  uint32_t GetMaxTmpDir() override { return 0; }
  uint32_t GetOnceQuery() override { return kDefaultOnceQuery; }
  uint32_t GetMFFT() override { return 0; }
  uint32_t GetLimitFileSize() override { return 0; }
  uint32_t GetBigFileSpeed() override { return 0; }
  uint32_t GetSmallFileSpeed() override { return 0; }
  uint32_t GetMaxUploadSize() override { return 0; }
  const WCHAR* GetWhiteFsgUrl() override { return u""; }
  const WCHAR* GetWnFsgFile() override { return u""; }
  const WCHAR* GetWbFsgFile() override { return u""; }
  const WCHAR* GetWdFsgFile() override { return u""; }
  const WCHAR* GetWdSsgFile() override { return u""; }
  const WCHAR* GetZqsgCacheFile() override { return u""; }
  const WCHAR* GetTempDir() override { return u""; }
  const WCHAR* GetFSignDir() override { return u""; }
  const WCHAR* GetGwMd5CacheFile() override { return u""; }
  const WCHAR* GetWNameCacheFile() override { return u""; }
  const WCHAR* GetFalseConfigUrl() override { return u""; }
  const WCHAR* GetProxyFfsgUrl() override { return u""; }
  // The channel is not looked at in these checks: the answer is 0 for each one.
  BOOL CheckCanQuery(const WCHAR* channel) override { return 0; }
  BOOL CheckUseNameCache(const WCHAR* channel) override { return 0; }
  BOOL CheckLimitUpload(const WCHAR* channel) override { return 0; }
  BOOL IsUpSignLogEnabled() override { return 0; }
  BOOL IsUpBlackLogEnabled() override { return 0; }
  // Does nothing, so the endpoints from the command line stay in force.
  void UpdateConfigByServer() override {}
  void ReviseIFRNetStatus() override {}
  void ResetIFRNetStatusTime() override {}
  int GetIFRNetStatus() override { return 0; }
  const WCHAR* GetDynamicCacheFile() override { return u""; }
  // The value is dropped; GetFalseSignInterval goes on answering 0.
  void SetFalseSignInterval(uint32_t milliseconds) override {}
  BOOL CheckNoFsgScan() override { return 0; }
  const WCHAR* GetInfoCtrlUrl() override { return u""; }
  const WCHAR* GetInfoCtrl2Url() override { return u""; }
  uint32_t GetProductId() override { return 0; }
  const WCHAR* GetInfocUrl() override { return u""; }
  // Null rather than an empty string, unlike the URL and file slots, so a caller has to test it
  // before reading.
  const char* GetMachineIdString() override { return nullptr; }
  const uint8_t* GetMachineIdBytes() override { return nullptr; }
  uint32_t GetLocalScanCtl() override { return 0; }
  // This limit and the two MD5 limits further down are named constants from the included headers,
  // so a change there reaches this command too.
  uint32_t GetMinAddFileInfo() override { return kDefaultMinAddFileInfo; }
  uint32_t GetScanCtl(const WCHAR* channel) override { return 0; }
  uint32_t GetMaxUploadCount(uint32_t fileSize) override { return 0; }
  BOOL CheckEmergQuery(const WCHAR* channel, const WCHAR* path) override { return 0; }
  uint32_t GetQueryUpFileValidTime() override { return 0; }
  const WCHAR* GetPostInfoCtrlUrl() override { return u""; }
  const WCHAR* GetPostInfocUrl() override { return u""; }
  const WCHAR* GetAppTypeCacheFile() override { return u""; }
  const WCHAR* GetIpQueryUrl() override { return u""; }
  const WCHAR* GetPreventUrl() override { return u""; }
  // Returns 0 without writing url or version; the caller's variables keep what they held.
  BOOL GetWhiteZqgInfo(std::u16string* url, int* version) override { return 0; }
  uint32_t GetRunLogicThreadInterval() override { return 0; }
  uint32_t GetCtrlUpdateInterval() override { return 0; }
  const WCHAR* GetRemoteCtrlUrl() override { return u""; }
  uint32_t GetAppTypeUpdateInterval() override { return 0; }
  const WCHAR* GetAppTypeUrl() override { return u""; }
  const WCHAR* GetAppTypeCfgFile() override { return u""; }
  uint32_t GetMergeZqgInterval() override { return 0; }
  const WCHAR* GetInfocCtrlUrl() override { return u""; }
  BOOL CheckCanZqsQuery(int channelId) override { return 0; }
  const WCHAR* GetZnsQueryUrl() override { return u""; }
  const BackupUrlInfo* GetZnsQueryUrlList() override { return nullptr; }
  BOOL IsZnsEnabled() override { return 0; }
  uint32_t GetMaxCalcMd5() override { return kDefaultMaxCalcMd5; }
  uint32_t GetMaxCalcPeMd5() override { return kDefaultMaxCalcPeMd5; }
  uint32_t GetCloseCloudFlag() override { return 0; }
  const WCHAR* GetFileUploadDbFile() override { return u""; }
  const WCHAR* GetBaseDbFile() override { return u""; }

  // Const, so the pointer from GetQueryUrl stays valid for the object's whole life.
  const std::u16string queryUrl;

 private:
  std::vector<std::u16string> backups_;
  // Points into the strings of backups_, in the same order; the two must not be changed apart from
  // each other.
  std::vector<const WCHAR*> backupPointers_;
  // Borrows the array of backupPointers_ and owns nothing.
  BackupUrlInfo backupInfo_{0, nullptr};
};
