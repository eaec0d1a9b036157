// A configuration for tests: the query and upload endpoints, their backup lists, the packet limit,
// the upload limits, the temp directory and the machine id are set by the test; every other slot
// answers an empty text or 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/backup_url_list.h"
#include "platform/hresult.h"
#include "zqbw/izqbwdt_cfg.h"

// Stands in for the configuration with plain public fields that the getters read at the moment of
// the call, so a test can change a value between two calls. Backup lists go through the two
// setters instead and come back as pointers from the list objects. Text getters lend pointers into
// the strings held here, so the object must outlive its users, and assigning a string can
// invalidate a pointer fetched before. Nothing is loaded, saved or locked. A few slots answer
// fixed nonzero values that no field changes.
class FakeCfg final : public IZQbwdtCfg {
 public:
  std::u16string queryUrl;
  uint32_t onceQuery = 30;
  uint8_t machineId[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

  // Upload endpoints and limits, with the defaults of the configuration.
  std::u16string uploadUrl;
  std::u16string uploadSignUrl;
  std::u16string tempDir;
  // 100 * 1024 * 1024. GetMaxCalcPeMd5 answers the same number from its own constant, so changing
  // this field does not move it.
  uint32_t maxZip = 0x6400000;
  uint32_t limitFileSize = 0x100000;
  uint32_t bigFileSpeed = 40960;
  uint32_t smallFileSpeed = 0xFFFFFFFF;
  BOOL limitUpload = 0;

  // The list is taken by value and moved on, so a caller that passes a named vector keeps its own
  // copy. Query and upload backups are separate lists, and setting one leaves the other alone.
  void SetBackups(std::vector<std::u16string> urls) { backups_.Set(std::move(urls)); }
  void SetUploadBackups(std::vector<std::u16string> urls) { uploadBackups_.Set(std::move(urls)); }

  // Not counted: the test owns the object.
  HRESULT QueryInterface(REFIID, void** out) override {
    // Refuses each interface, IUnknown included, so code under test must be given this object's
    // pointer directly and cannot obtain it by a query. The out pointer is cleared before the
    // failure is returned.
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The constant counts mean that an unbalanced AddRef or Release has no effect here and is not
  // detected.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Ignores the path and succeeds, so values set before Init survive it, and they survive UnInit
  // too.
  HRESULT Init(const WCHAR* path) override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }
  HRESULT Reserved() override { return S_OK; }
  // Unset text slots return a valid pointer to an empty string, not null, so callers may read the
  // first character at once.
  const WCHAR* GetZqsQueryUrl() override { return u""; }
  const WCHAR* GetQueryUrl() override { return queryUrl.c_str(); }
  const BackupUrlInfo* GetQueryUrlList() override { return backups_.info(); }
  const WCHAR* GetUploadFileUrl() override { return uploadUrl.c_str(); }
  const BackupUrlInfo* GetUploadFileUrlList() override { return uploadBackups_.info(); }
  const WCHAR* GetUploadSignUrl() override { return uploadSignUrl.c_str(); }
  uint32_t GetMaxZip() override { return maxZip; }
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
  // Returned exactly as set, with no clamping: a test that stores 0 gets 0.
  uint32_t GetOnceQuery() override { return onceQuery; }
  uint32_t GetMFFT() override { return 0; }
  uint32_t GetLimitFileSize() override { return limitFileSize; }
  uint32_t GetBigFileSpeed() override { return bigFileSpeed; }
  uint32_t GetSmallFileSpeed() override { return smallFileSpeed; }
  // Stays 0 whatever maxZip and limitFileSize hold.
  uint32_t GetMaxUploadSize() override { return 0; }
  const WCHAR* GetWhiteFsgUrl() override { return u""; }
  const WCHAR* GetWnFsgFile() override { return u""; }
  const WCHAR* GetWbFsgFile() override { return u""; }
  const WCHAR* GetWdFsgFile() override { return u""; }
  const WCHAR* GetWdSsgFile() override { return u""; }
  const WCHAR* GetZqsgCacheFile() override { return u""; }
  const WCHAR* GetTempDir() override { return tempDir.c_str(); }
  const WCHAR* GetFSignDir() override { return u""; }
  const WCHAR* GetGwMd5CacheFile() override { return u""; }
  const WCHAR* GetWNameCacheFile() override { return u""; }
  const WCHAR* GetFalseConfigUrl() override { return u""; }
  const WCHAR* GetProxyFfsgUrl() override { return u""; }
  BOOL CheckCanQuery(const WCHAR* channel) override { return 0; }
  BOOL CheckUseNameCache(const WCHAR* channel) override { return 0; }
  // A null channel is never limited, even with limitUpload set; any other channel gets the same
  // answer, as its text is not looked at.
  BOOL CheckLimitUpload(const WCHAR* channel) override { return channel ? limitUpload : 0; }
  BOOL IsUpSignLogEnabled() override { return 0; }
  BOOL IsUpBlackLogEnabled() override { return 0; }
  // This and the two calls below do nothing, so fields set by the test are not overwritten and
  // GetIFRNetStatus stays 0.
  void UpdateConfigByServer() override {}
  void ReviseIFRNetStatus() override {}
  void ResetIFRNetStatusTime() override {}
  int GetIFRNetStatus() override { return 0; }
  const WCHAR* GetDynamicCacheFile() override { return u""; }
  // The value is dropped: GetFalseSignInterval still answers 0 afterwards.
  void SetFalseSignInterval(uint32_t milliseconds) override {}
  BOOL CheckNoFsgScan() override { return 0; }
  const WCHAR* GetInfoCtrlUrl() override { return u""; }
  const WCHAR* GetInfoCtrl2Url() override { return u""; }
  uint32_t GetProductId() override { return 0; }
  const WCHAR* GetInfocUrl() override { return u""; }
  // A fixed text that spells the default bytes of machineId. It is not derived from the array, so
  // a test that changes the bytes still gets this text.
  const char* GetMachineIdString() override { return "00112233445566778899AABBCCDDEEFF"; }
  // Lends the array itself without a length; readers must know that it holds 16 bytes.
  const uint8_t* GetMachineIdBytes() override { return machineId; }
  uint32_t GetLocalScanCtl() override { return 0; }
  // 20 * 1024 * 1024, fixed.
  uint32_t GetMinAddFileInfo() override { return 0x1400000; }
  uint32_t GetScanCtl(const WCHAR* channel) override { return 0; }
  uint32_t GetMaxUploadCount(uint32_t fileSize) override { return 0; }
  BOOL CheckEmergQuery(const WCHAR* channel, const WCHAR* path) override { return 0; }
  uint32_t GetQueryUpFileValidTime() override { return 0; }
  const WCHAR* GetPostInfoCtrlUrl() override { return u""; }
  const WCHAR* GetPostInfocUrl() override { return u""; }
  const WCHAR* GetAppTypeCacheFile() override { return u""; }
  const WCHAR* GetIpQueryUrl() override { return u""; }
  const WCHAR* GetPreventUrl() override { return u""; }
  // Leaves url and version unwritten, so a caller may use them only after a nonzero result or when
  // it has initialised them.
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
  // Null, unlike the query and upload lists, which come from the members below.
  const BackupUrlInfo* GetZnsQueryUrlList() override { return nullptr; }
  BOOL IsZnsEnabled() override { return 0; }
  // 10 * 1024 * 1024, a tenth of the limit in the next slot, so a size between the two passes one
  // limit and exceeds the other.
  uint32_t GetMaxCalcMd5() override { return 0xA00000; }
  uint32_t GetMaxCalcPeMd5() override { return 0x6400000; }
  uint32_t GetCloseCloudFlag() override { return 0; }
  const WCHAR* GetFileUploadDbFile() override { return u""; }
  const WCHAR* GetBaseDbFile() override { return u""; }

 private:
  ZBackupUrlList backups_;
  ZBackupUrlList uploadBackups_;
};
