// The configuration as every component reads it: endpoints, backup lists, intervals, validity
// times, limits, file paths, channel tables and rollout gates. Components call the slots by
// position from any thread, so their order is fixed.
#pragma once

#include <cstdint>
#include <string>

#include "zqbw/base.h"

constexpr IID IID_IZQbwdtCfg = MakeGuid("1E0F961C-8077-45FF-828C-DE3779E242EB");

// A backup URL list. The record and the texts it points to belong to the configuration and stay
// valid until its next full Init, also when a server refresh replaces the list; callers read count
// entries and never free anything.
struct BackupUrlInfo {
  uint32_t count;
  const WCHAR* const* urls;
};

// What GetIFRNetStatus answers.
enum IfrNetStatus : int {
  kIfrNotProbed = 0,
  kIfrReachable = 1,
  kIfrUnreachable = 2,
};

// Texts are NUL-terminated wide strings owned by the configuration; a text handed out stays valid
// while the configuration lives (a refresh adds new texts, it never frees old ones). Numbers marked
// ms are milliseconds, s seconds; sizes are bytes. Channel names compare exactly.
class IZQbwdtCfg : public IUnknown {
 public:
  // Counted: the first Init reads the file (null: "zqbwdt.ini" beside the module) and starts the
  // refresh worker, the last UnInit stops it.
  virtual HRESULT Init(const WCHAR* path) = 0;  // 3
  virtual HRESULT UnInit() = 0;
  virtual HRESULT Reserved() = 0;  // always E_NOTIMPL
  virtual const WCHAR* GetZqsQueryUrl() = 0;
  virtual const WCHAR* GetQueryUrl() = 0;
  virtual const BackupUrlInfo* GetQueryUrlList() = 0;
  virtual const WCHAR* GetUploadFileUrl() = 0;
  virtual const BackupUrlInfo* GetUploadFileUrlList() = 0;  // 10
  virtual const WCHAR* GetUploadSignUrl() = 0;
  virtual uint32_t GetMaxZip() = 0;
  virtual uint32_t GetGrayValidTime() = 0;       // s
  virtual uint32_t GetSafeValidTime() = 0;       // s
  virtual uint32_t GetUpSignLogInterval() = 0;   // s
  virtual uint32_t GetUpBlackLogInterval() = 0;  // s
  virtual uint32_t GetFalseSignInterval() = 0;   // ms
  virtual uint32_t GetMinDoFalse() = 0;          // ms
  virtual uint32_t GetZqsGrayValidTime() = 0;    // s
  virtual uint32_t GetCheckFsgInterval() = 0;    // ms, 20
  virtual uint32_t GetUpMd5ValidTime() = 0;      // s
  virtual uint32_t GetUpFileValidTime() = 0;     // s
  virtual uint32_t GetTmpWSignValidTime() = 0;   // ms
  virtual uint32_t GetBlackSignValidTime() = 0;  // ms
  virtual uint32_t GetMaxTmpDir() = 0;           // MiB
  virtual uint32_t GetOnceQuery() = 0;           // 1 to 255
  virtual uint32_t GetMFFT() = 0;                // tick
  virtual uint32_t GetLimitFileSize() = 0;
  virtual uint32_t GetBigFileSpeed() = 0;    // bytes/s
  virtual uint32_t GetSmallFileSpeed() = 0;  // bytes/s, 0xFFFFFFFF: no limit; 30
  virtual uint32_t GetMaxUploadSize() = 0;
  virtual const WCHAR* GetWhiteFsgUrl() = 0;
  virtual const WCHAR* GetWnFsgFile() = 0;
  virtual const WCHAR* GetWbFsgFile() = 0;
  virtual const WCHAR* GetWdFsgFile() = 0;
  virtual const WCHAR* GetWdSsgFile() = 0;
  virtual const WCHAR* GetZqsgCacheFile() = 0;
  virtual const WCHAR* GetTempDir() = 0;         // with its trailing separator
  virtual const WCHAR* GetFSignDir() = 0;        // without a trailing separator
  virtual const WCHAR* GetGwMd5CacheFile() = 0;  // 40
  virtual const WCHAR* GetWNameCacheFile() = 0;
  virtual const WCHAR* GetFalseConfigUrl() = 0;
  virtual const WCHAR* GetProxyFfsgUrl() = 0;
  // Channel tables; a null channel gives 0.
  virtual BOOL CheckCanQuery(const WCHAR* channel) = 0;      // not in limitedquery
  virtual BOOL CheckUseNameCache(const WCHAR* channel) = 0;  // in usenamecache
  virtual BOOL CheckLimitUpload(const WCHAR* channel) = 0;   // not in nolimitupload
  virtual BOOL IsUpSignLogEnabled() = 0;
  virtual BOOL IsUpBlackLogEnabled() = 0;
  virtual void UpdateConfigByServer() = 0;  // one server refresh now
  virtual void ReviseIFRNetStatus() = 0;    // 50: probes the report endpoint at most every 5 h
  virtual void ResetIFRNetStatusTime() = 0;
  virtual int GetIFRNetStatus() = 0;  // IfrNetStatus
  virtual const WCHAR* GetDynamicCacheFile() = 0;
  virtual void SetFalseSignInterval(uint32_t milliseconds) = 0;  // 0 is ignored
  virtual BOOL CheckNoFsgScan() = 0;
  virtual const WCHAR* GetInfoCtrlUrl() = 0;
  virtual const WCHAR* GetInfoCtrl2Url() = 0;
  virtual uint32_t GetProductId() = 0;
  virtual const WCHAR* GetInfocUrl() = 0;
  virtual const char* GetMachineIdString() = 0;    // 60: 32 characters and a terminator
  virtual const uint8_t* GetMachineIdBytes() = 0;  // 16 bytes
  virtual uint32_t GetLocalScanCtl() = 0;
  virtual uint32_t GetMinAddFileInfo() = 0;
  // The channel's scanctl value; a null or unlisted channel gets basecfg/netscanctl.
  virtual uint32_t GetScanCtl(const WCHAR* channel) = 0;
  // The upload queue's try count for a file of this size: 20 below 5 MiB, else 3.
  virtual uint32_t GetMaxUploadCount(uint32_t fileSize) = 0;
  // 1 when the extension of path (from its last '.') is an emergency extension of the channel, or
  // of any channel when channel is null.
  virtual BOOL CheckEmergQuery(const WCHAR* channel, const WCHAR* path) = 0;
  virtual uint32_t GetQueryUpFileValidTime() = 0;  // s
  virtual const WCHAR* GetPostInfoCtrlUrl() = 0;
  virtual const WCHAR* GetPostInfocUrl() = 0;
  virtual const WCHAR* GetAppTypeCacheFile() = 0;  // 70
  virtual const WCHAR* GetIpQueryUrl() = 0;
  virtual const WCHAR* GetPreventUrl() = 0;
  // 1 with both outputs when whitezqg named a URL and a nonzero version; else 0, outputs untouched.
  virtual BOOL GetWhiteZqgInfo(std::u16string* url, int* version) = 0;
  virtual uint32_t GetRunLogicThreadInterval() = 0;  // ms
  virtual uint32_t GetCtrlUpdateInterval() = 0;      // ms
  virtual const WCHAR* GetRemoteCtrlUrl() = 0;
  virtual uint32_t GetAppTypeUpdateInterval() = 0;  // ms
  virtual const WCHAR* GetAppTypeUrl() = 0;
  virtual const WCHAR* GetAppTypeCfgFile() = 0;
  virtual uint32_t GetMergeZqgInterval() = 0;  // 80, ms
  virtual const WCHAR* GetInfocCtrlUrl() = 0;
  virtual BOOL CheckCanZqsQuery(int channelId) = 0;  // not in limitedzqsquery
  virtual const WCHAR* GetZnsQueryUrl() = 0;
  virtual const BackupUrlInfo* GetZnsQueryUrlList() = 0;
  virtual BOOL IsZnsEnabled() = 0;
  virtual uint32_t GetMaxCalcMd5() = 0;
  virtual uint32_t GetMaxCalcPeMd5() = 0;
  virtual uint32_t GetCloseCloudFlag() = 0;
  virtual const WCHAR* GetFileUploadDbFile() = 0;
  virtual const WCHAR* GetBaseDbFile() = 0;  // 90

 protected:
  ~IZQbwdtCfg() = default;
};
