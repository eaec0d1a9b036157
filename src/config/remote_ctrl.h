// ZQBWRemoteCtrl, the worker behind the remote control: one process of the machine (the holder of
// the download token) fetches the control list from the remote-control endpoint at most every
// ten minutes and keeps product -> {time, version, delay} in the shared "zqbwctrl2.che"; every
// other process follows the file when it changes.
#pragma once

#include <atomic>
#include <random>
#include <string>

#include <tinyxml.h>

#include "common/che_cache.h"
#include "common/worker_thread.h"
#include "platform/process_token.h"
#include "platform/wide_string.h"
#include "zqbw/izhttp_progress_callback.h"

constexpr char16_t kCtrlCacheFileName[] = u"zqbwctrl2.che";
constexpr char16_t kCtrlTokenName[] = u"{F92D5E1D-BDCC-4a7c-BCFB-E39A7D11019E}_CTRL_UPDATE";
constexpr uint32_t kCtrlWorkerPeriodMs = 180000;
constexpr uint32_t kCtrlDownloadIntervalMs = 600000;
constexpr uint32_t kCtrlRecordMaxAgeSeconds = 7776000;  // 90 days
constexpr int kCtrlListVersion = 1;

// The fixed remote-control endpoint (the configuration's remotectrl value is not used for it).
WString DefaultRemoteCtrlEndpoint();

class ZQBWRemoteCtrl final : private ZWorkerThread, private IZHttpProgressCallback {
 public:
  explicit ZQBWRemoteCtrl(WString endpoint = DefaultRemoteCtrlEndpoint());
  ~ZQBWRemoteCtrl() override;

  // S_OK also when already inited; E_FAIL without a data folder; the cache's load error.
  HRESULT Init();
  HRESULT UnInit();
  // E_FAIL before Init, E_INVALIDARG for a null version; an unknown product gives 0 and 0.
  HRESULT GetCtrlVersion(int product, int* version, int* delaySeconds);

  // Runs the worker's tick now, on its thread.
  void Wake();

  // Applies a control list; true when the document has a root element (a root of another version
  // changes nothing). Public for the tool and the tests.
  bool ParseCtrlData(const std::string& text);

 private:
  void DoWork(uint32_t waitResult) override;
  bool DoCheckCanUpdateCtrl();
  HRESULT UpdateCtrlFromServer();
  bool DownloadFromServer(std::string& out);
  bool ReadVersionCtrlList(const TiXmlElement* root);
  void SaveCtrlData();
  uint32_t DrawDelay(uint32_t maxMinutes);

  int OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) override;
  int OnRecvData(int bytes, void* userData) override;
  int IsCancelled(void* userData) override;

  const WString endpoint_;
  std::atomic<bool> inited_{false};
  uint32_t lastPermissionTick_ = 0;
  uint32_t bucket_ = 0;
  WString cachePath_;
  ZCheCache24 cache_;
  ZProcessToken token_;
  std::string machineId_;
  // The delay lottery has a generator of its own: reseeding the C library's shared one with the
  // time would make every process that draws in the same second draw the same delay.
  std::mt19937 random_;
};
