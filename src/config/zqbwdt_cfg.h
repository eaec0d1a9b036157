// ZQbwdtCfgEx, the configuration component: built-in defaults, the local file "zqbwdt.ini" beside
// the module, and a worker that keeps the values current from the server (see cfg_refresh.cpp).
// One process-wide instance serves every component; the asynchronous detector embeds another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "com/com_object.h"
#include "common/worker_thread.h"
#include "config/cfg_values.h"
#include "platform/critical_section.h"
#include "platform/kernel_object.h"
#include "platform/ref_ptr.h"
#include "zqbw/izhttp_progress_callback.h"
#include "zqbw/izqbw_remote_ctrl.h"
#include "zqbw/izqbwdt_cfg.h"

constexpr char16_t kCfgFileName[] = u"zqbwdt.ini";
constexpr uint32_t kCfgWorkerPeriodMs = 180000;
// Neither the refresh nor the remote control runs before the system has been up this long.
constexpr uint32_t kMinUptimeForRefreshMs = 180000;
// A refresh is forced this long after the last attempt, whatever the remote control says.
constexpr uint32_t kForcedRefreshAfterMs = 18000000;
// The longest wait for an announced delay.
constexpr uint32_t kMaxRefreshDelayMs = 18000000;
// A reachable report endpoint is probed again only after this long.
constexpr uint32_t kIfrRecheckMs = 18000000;
constexpr uint32_t kServerCfgVersion = 2;
constexpr int kServerCfgProduct = 1;

// How long a refresh waits for an announced delay (seconds, read unsigned): at most
// kMaxRefreshDelayMs.
uint32_t RefreshDelayWaitMs(int delaySeconds);

class ZQbwdtCfgEx final : public IZQbwdtCfg, private ZWorkerThread, private IZHttpProgressCallback {
 public:
  // Fixes the log threshold from the debug rank of "zqbwdt.ini" beside the module.
  ZQbwdtCfgEx();
  ~ZQbwdtCfgEx() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_SINGLETON();

  HRESULT Init(const WCHAR* path) override;
  HRESULT UnInit() override;
  HRESULT Reserved() override;
  const WCHAR* GetZqsQueryUrl() override { return values_.Url(kUrlZqsQuery); }
  const WCHAR* GetQueryUrl() override { return values_.Url(kUrlQuery); }
  const BackupUrlInfo* GetQueryUrlList() override { return values_.Backup(kBackupQuery); }
  const WCHAR* GetUploadFileUrl() override { return values_.Url(kUrlUploadFile); }
  const BackupUrlInfo* GetUploadFileUrlList() override { return values_.Backup(kBackupUploadFile); }
  const WCHAR* GetUploadSignUrl() override { return values_.Url(kUrlUploadSign); }
  uint32_t GetMaxZip() override { return values_.Number(kNumMaxZip); }
  uint32_t GetGrayValidTime() override { return values_.Number(kNumGray); }
  uint32_t GetSafeValidTime() override { return values_.Number(kNumSafe); }
  uint32_t GetUpSignLogInterval() override { return values_.Number(kNumUpSignLog); }
  uint32_t GetUpBlackLogInterval() override { return values_.Number(kNumUpBlackLog); }
  uint32_t GetFalseSignInterval() override { return values_.Number(kNumFalseSign); }
  uint32_t GetMinDoFalse() override { return values_.Number(kNumMinDoFalse); }
  uint32_t GetZqsGrayValidTime() override { return values_.Number(kNumZqsGray); }
  uint32_t GetCheckFsgInterval() override { return values_.Number(kNumCheckFsg); }
  uint32_t GetUpMd5ValidTime() override { return values_.Number(kNumUpMd5); }
  uint32_t GetUpFileValidTime() override { return values_.Number(kNumUpFile); }
  uint32_t GetTmpWSignValidTime() override { return values_.Number(kNumTmpWSign); }
  uint32_t GetBlackSignValidTime() override { return values_.Number(kNumBlackSign); }
  uint32_t GetMaxTmpDir() override { return values_.Number(kNumMaxTmpDir); }
  uint32_t GetOnceQuery() override { return values_.Number(kNumOnceQuery); }
  uint32_t GetMFFT() override { return mfft_.load(); }
  uint32_t GetLimitFileSize() override { return values_.Number(kNumLimitFileSize); }
  uint32_t GetBigFileSpeed() override { return values_.Number(kNumBigFileSpeed); }
  uint32_t GetSmallFileSpeed() override { return values_.Number(kNumSmallFileSpeed); }
  uint32_t GetMaxUploadSize() override { return values_.Number(kNumMaxUploadSize); }
  const WCHAR* GetWhiteFsgUrl() override { return values_.Url(kUrlWhiteFsg); }
  const WCHAR* GetWnFsgFile() override { return values_.Path(kFileWnFsg); }
  const WCHAR* GetWbFsgFile() override { return values_.Path(kFileWbFsg); }
  const WCHAR* GetWdFsgFile() override { return values_.Path(kFileWdFsg); }
  const WCHAR* GetWdSsgFile() override { return values_.Path(kFileWdSsg); }
  const WCHAR* GetZqsgCacheFile() override { return values_.Path(kFileZqsgCache); }
  const WCHAR* GetTempDir() override { return values_.Path(kPathTempDir); }
  const WCHAR* GetFSignDir() override { return values_.Path(kPathFSignDir); }
  const WCHAR* GetGwMd5CacheFile() override { return values_.Path(kFileGwMd5Cache); }
  const WCHAR* GetWNameCacheFile() override { return values_.Path(kFileWNameCache); }
  const WCHAR* GetFalseConfigUrl() override { return values_.Url(kUrlFalseConfig); }
  const WCHAR* GetProxyFfsgUrl() override { return values_.Url(kUrlProxyFfsg); }
  BOOL CheckCanQuery(const WCHAR* channel) override;
  BOOL CheckUseNameCache(const WCHAR* channel) override;
  BOOL CheckLimitUpload(const WCHAR* channel) override;
  BOOL IsUpSignLogEnabled() override { return values_.Number(kNumUpSignLogFlag); }
  BOOL IsUpBlackLogEnabled() override { return values_.Number(kNumUpBlackLogFlag); }
  void UpdateConfigByServer() override;
  void ReviseIFRNetStatus() override;
  void ResetIFRNetStatusTime() override { ifrSuccessTick_ = 0; }
  int GetIFRNetStatus() override { return ifrStatus_.load(); }
  const WCHAR* GetDynamicCacheFile() override { return values_.Path(kFileDynamicCache); }
  void SetFalseSignInterval(uint32_t milliseconds) override;
  BOOL CheckNoFsgScan() override;
  const WCHAR* GetInfoCtrlUrl() override { return values_.Url(kUrlInfoCtrl); }
  const WCHAR* GetInfoCtrl2Url() override { return values_.Url(kUrlInfoCtrl2); }
  uint32_t GetProductId() override { return values_.Number(kNumProductId); }
  const WCHAR* GetInfocUrl() override { return values_.Url(kUrlInfoc); }
  const char* GetMachineIdString() override { return machineIdText_; }
  const uint8_t* GetMachineIdBytes() override { return machineIdBytes_; }
  uint32_t GetLocalScanCtl() override { return values_.Number(kNumLocalScanCtl); }
  uint32_t GetMinAddFileInfo() override { return values_.Number(kNumMinAddFileInfo); }
  uint32_t GetScanCtl(const WCHAR* channel) override;
  uint32_t GetMaxUploadCount(uint32_t fileSize) override;
  BOOL CheckEmergQuery(const WCHAR* channel, const WCHAR* path) override;
  uint32_t GetQueryUpFileValidTime() override { return values_.Number(kNumQueryUpFile); }
  const WCHAR* GetPostInfoCtrlUrl() override { return values_.Url(kUrlPostInfoCtrl); }
  const WCHAR* GetPostInfocUrl() override { return values_.Url(kUrlPostInfoc); }
  const WCHAR* GetAppTypeCacheFile() override { return values_.Path(kFileAppTypeCache); }
  const WCHAR* GetIpQueryUrl() override { return values_.Url(kUrlIpQuery); }
  const WCHAR* GetPreventUrl() override { return values_.Url(kUrlPrevent); }
  BOOL GetWhiteZqgInfo(std::u16string* url, int* version) override;
  uint32_t GetRunLogicThreadInterval() override { return values_.Number(kNumRunLogicThread); }
  uint32_t GetCtrlUpdateInterval() override { return values_.Number(kNumCtrlUpdate); }
  const WCHAR* GetRemoteCtrlUrl() override { return values_.Url(kUrlRemoteCtrl); }
  uint32_t GetAppTypeUpdateInterval() override { return values_.Number(kNumAppTypeUpdate); }
  const WCHAR* GetAppTypeUrl() override { return values_.Url(kUrlAppType); }
  const WCHAR* GetAppTypeCfgFile() override { return values_.Path(kPathAppTypeCfg); }
  uint32_t GetMergeZqgInterval() override { return values_.Number(kNumMergeZqg); }
  const WCHAR* GetInfocCtrlUrl() override { return values_.Url(kUrlInfocCtrl); }
  BOOL CheckCanZqsQuery(int channelId) override;
  const WCHAR* GetZnsQueryUrl() override { return values_.Url(kUrlZnsQuery); }
  const BackupUrlInfo* GetZnsQueryUrlList() override { return values_.Backup(kBackupZns); }
  BOOL IsZnsEnabled() override { return values_.Number(kNumZnsFlag); }
  uint32_t GetMaxCalcMd5() override { return values_.Number(kNumMaxCalcMd5); }
  uint32_t GetMaxCalcPeMd5() override { return values_.Number(kNumMaxCalcPeMd5); }
  uint32_t GetCloseCloudFlag() override { return values_.Number(kNumCloseCloud); }
  const WCHAR* GetFileUploadDbFile() override { return values_.Path(kFileFileUploadDb); }
  const WCHAR* GetBaseDbFile() override { return values_.Path(kFileBaseDb); }

  // A copy of the channel tables, taken under the configuration lock (for the host tool).
  CfgTables SnapshotTables();
  // The version of the last applied server document (0: none).
  uint32_t server_version() const { return serverVersion_.load(); }

 private:
  HRESULT InitUnderLock(const WCHAR* path);
  void InitMFFT();
  void InitRemoteCtrl();
  void StopRefresh();
  // Runs body (the table lookup) under the configuration lock; exceptions give onFailure.
  template <typename Body>
  BOOL LookUp(const char* where, BOOL onFailure, Body&& body);

  // The server refresh (cfg_refresh.cpp).
  void DoWork(uint32_t waitResult) override;
  void RefreshOnce();
  bool CheckUpdate(IZQBWRemoteCtrl* remote, uint32_t* serverVersion);
  bool DownloadServerCfg(std::string& out);
  bool ParseServerCfg(const std::string& text);
  int OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) override;
  int OnRecvData(int bytes, void* userData) override;
  int IsCancelled(void* userData) override;

  // Serialises Init and UnInit, also while UnInit waits for the refresh outside the configuration
  // lock (a refresh never takes this one).
  std::mutex lifecycleLock_;
  ZCriticalSection lock_;  // the configuration lock (recursive)
  ZCfgValues values_;
  WString dataDir_;
  std::atomic<uint32_t> mfft_{0};
  char machineIdText_[33] = {};
  uint8_t machineIdBytes_[16] = {};
  uint32_t bucket_ = 0;
  int32_t initCount_ = 0;  // under lock_

  std::atomic<uint32_t> lastAttemptTick_{0};
  std::atomic<uint32_t> serverVersion_{0};
  std::atomic<int> ifrStatus_{kIfrNotProbed};
  std::atomic<uint32_t> ifrSuccessTick_{0};
  std::atomic<bool> shuttingDown_{false};
  // One refresh at a time; UnInit waits until none runs before it closes what refreshes use.
  std::mutex busyLock_;
  std::condition_variable busyEnded_;
  bool busy_ = false;
  ZHandle delayEvent_;  // unnamed, auto-reset: UnInit ends a delay wait with it
  ZRefPtr<IZQBWRemoteCtrl> remote_;
  bool curlHeld_ = false;
};

// The class-map and component-site creator: the process-wide instance.
HRESULT CreateZQbwdtCfg(REFIID iid, void** out);
