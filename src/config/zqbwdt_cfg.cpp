/*
 * Holds the process-wide configuration: local file values laid over defaults, the data folders,
 * the remote control and the worker thread. Init and UnInit are counted, and the real setup and
 * teardown happen at the first and the last call. The lifecycle lock is taken before the
 * configuration lock and serialises these two, the configuration lock guards the count and the
 * tables, and the busy lock guards the state of a running refresh. Numbers are read from atomics
 * without a lock, while channel lookups go through LookUp.
 */
#include "config/zqbwdt_cfg.h"

#include <cstring>

#include "com/call_guard.h"
#include "com/object_factory.h"
#include "common/data_paths.h"
#include "common/detect_result_codes.h"
#include "common/handle_helpers.h"
#include "common/hex_text.h"
#include "common/machine_id.h"
#include "config/cfg_sections.h"
#include "config/cfg_xml.h"
#include "config/data_dir.h"
#include "net/curl_data_manager.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/logger.h"
#include "platform/paths.h"

namespace {

constexpr uint32_t kBigUploadSize = 0x500000;
constexpr uint32_t kSmallFileTries = 20;
constexpr uint32_t kBigFileTries = 3;

WString ModuleCfgPath() { return PathJoin(GetModuleFolder(), kCfgFileName); }

// The log threshold comes from the local file alone, before anything else is read.
void InitDebugRank() {
  const CfgDocument doc = LoadCfgFile(ModuleCfgPath());
  const TiXmlElement* debug = doc.root ? doc.root->FirstChildElement("debug") : nullptr;
  if (!debug) {
    LogPrint(GetLogger(kDefaultLogThreshold), LOG_IMPORT, nullptr,
             "ZQbwdtCfgEx::[InitDeBugCfg] Config Failed, Use Default LogRank");
    return;
  }
  // Stays 0 when the debug element has no rank attribute.
  int rank = 0;
  debug->Attribute("rank", &rank);
  LogPrint(GetLogger(rank), rank, nullptr, "ZQbwdtCfgEx::[InitDeBugCfg] Config Success, Use LogRank By Config");
}

}  // namespace

ZQbwdtCfgEx::ZQbwdtCfgEx() {
  CreateEventHandle(&delayEvent_, 0, 0, nullptr, nullptr);
  InitDebugRank();
}

ZQbwdtCfgEx::~ZQbwdtCfgEx() {
  StopRefresh();
  // Only at process exit with a last UnInit missing: the remote control, a singleton made after
  // this one, is destroyed before it, so its reference is dropped without a call.
  remote_.detach();
}

HRESULT ZQbwdtCfgEx::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQbwdtCfg, this}});
}

HRESULT ZQbwdtCfgEx::Init(const WCHAR* path) {
  return GuardCall("ZQbwdtCfgEx::Init", [&] {
    // UnInit holds this lock even while it has let go of the configuration lock, so an Init cannot
    // start the worker in the middle of a stop.
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    ZCriticalSectionLock guard(lock_);
    return InitUnderLock(path);
  });
}

HRESULT ZQbwdtCfgEx::InitUnderLock(const WCHAR* path) {
  // A repeated Init ignores its path and keeps the configuration already loaded.
  if (initCount_ >= 1) {
    ++initCount_;
    LogPrint(GetLogger(), LOG_NORMAL, "ZQbwdtCfgEx::Init", "RefCount:%d", initCount_);
    return S_OK;
  }
  // Returning here leaves the count at 0, so a later Init runs the whole setup again.
  if (Curl_Data_Manager::Instance().Init() != 0) return ZQBW_E_CURL_STATE;
  curlHeld_ = true;

  const CfgDocument doc = LoadCfgFile(path ? WString(path) : ModuleCfgPath());
  // Defaults go in before the file is applied, so a key the file lacks does not keep a value from
  // an earlier Init. Text pointers obtained before this call are no longer valid afterwards.
  values_.ResetToDefaults();
  lastAttemptTick_ = 0;
  serverVersion_ = 0;
  ifrStatus_ = kIfrNotProbed;
  ifrSuccessTick_ = 0;

  char id[kMachineIdChars] = {};
  if (GetMachineId(id, sizeof id)) {
    std::memcpy(machineIdText_, id, kMachineIdChars);
    ZHexDecoder::Decode(machineIdText_, machineIdBytes_, sizeof machineIdBytes_);
    // The bucket has to be known before the sections are applied, because the rollout gates
    // compare against it.
    bucket_ = RolloutBucket(machineIdText_);
  }
  LogPrint(GetLogger(), LOG_NORMAL, "ZQbwdtCfgEx::Init", "RandValue:%u", bucket_);

  ApplyCfgSections(doc.root, values_, bucket_, CfgSource::kLocalFile);
  InitMFFT();
  // Without a data folder Init still succeeds and the paths stay empty texts. BuildPaths follows
  // ApplyCfgSections because the document may rename the files.
  if (GetDataDir(dataDir_)) {
    values_.BuildPaths(dataDir_);
    CreateDirectoryRecursive(values_.Path(kPathTempDir));
    CreateDirectoryRecursive(values_.Path(kPathFSignDir));
  }
  InitRemoteCtrl();

  {
    std::lock_guard<std::mutex> busy(busyLock_);
    // An earlier StopRefresh leaves this flag set and the delay event signalled; both must be
    // cleared before the thread starts.
    shuttingDown_ = false;
  }
  ResetEvent(delayEvent_.get());
  set_period(kCfgWorkerPeriodMs);
  Start();
  SetEventHandle(wake_event());
  ++initCount_;
  return S_OK;
}

void ZQbwdtCfgEx::InitMFFT() {
  // Keeps the current uptime if it is still below the interval, else 0. With an interval of
  // 600000, an uptime of 120000 is stored as it is and one of 900000 gives 0. An interval of 0
  // leaves mfft_ untouched.
  const uint32_t interval = values_.Number(kNumFalseSign);
  if (interval) {
    const uint32_t now = GetTickCount();
    mfft_ = now < interval ? now : 0;
  }
  LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQbwdtCfgEx::[InitMFFT] MFFT :%u", mfft_.load());
}

void ZQbwdtCfgEx::InitRemoteCtrl() {
  ZRefPtr<IUnknown> object;
  ZRefPtr<IZQBWRemoteCtrl> remote;
  if (FAILED(CreateComponent(IID_IZQBWRemoteCtrl, object.put_void())) || !object ||
      FAILED(object->QueryInterface(IID_IZQBWRemoteCtrlAlt, remote.put_void())) || !remote || FAILED(remote->Init())) {
    LogPrint(GetLogger(), LOG_WARNING, "ZQbwdtCfgEx::Init", "no remote control: the server refresh stays off");
    return;
  }
  // Stored only after its Init succeeded, so UnInit calls the remote control just when there is a
  // start to undo. A failure above does not fail the configuration's Init.
  remote_ = std::move(remote);
}

HRESULT ZQbwdtCfgEx::UnInit() {
  return GuardCall("ZQbwdtCfgEx::UnInit", [&] {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    {
      ZCriticalSectionLock guard(lock_);
      if (initCount_ <= 0) {
        LogPrint(GetLogger(), LOG_WARNING, "ZQbwdtCfgEx::UnInit", "UnInit without Init ignored");
        return S_OK;
      }
      if (--initCount_ > 0) {
        LogPrint(GetLogger(), LOG_NORMAL, "ZQbwdtCfgEx::UnInit", "RefCount:%d", initCount_);
        return S_OK;
      }
    }
    // Outside the configuration lock: a refresh that is applying a document needs it to finish.
    StopRefresh();
    ZCriticalSectionLock guard(lock_);
    if (initCount_ == 0) {
      if (remote_) remote_->UnInit();
      remote_.reset();
      // The flag pairs this release with the one successful Init of the shared curl manager.
      if (curlHeld_) Curl_Data_Manager::Instance().UnInit();
      curlHeld_ = false;
    }
    return S_OK;
  });
}

void ZQbwdtCfgEx::StopRefresh() {
  // Raises the shutdown flag, signals the delay event and waits for a refresh in progress to
  // finish before stopping the thread. The wait gives up the busy lock while it sleeps, which lets
  // the refresh clear busy_.
  std::unique_lock<std::mutex> busy(busyLock_);
  shuttingDown_ = true;
  SetEventHandle(&delayEvent_);
  busyEnded_.wait(busy, [&] { return !busy_; });
  // Keeping the lock through Wait would hang if the thread asked for it on its way out.
  busy.unlock();
  Stop();
  Wait(INFINITE);
}

HRESULT ZQbwdtCfgEx::Reserved() { return E_NOTIMPL; }

// Runs body on the tables under the configuration lock. An exception yields onFailure, so each
// caller chooses the answer that suits its question.
template <typename Body>
BOOL ZQbwdtCfgEx::LookUp(const char* where, BOOL onFailure, Body&& body) {
  return GuardCallOr(where, onFailure, [&] {
    ZCriticalSectionLock guard(lock_);
    return static_cast<BOOL>(body(values_.tables()));
  });
}

BOOL ZQbwdtCfgEx::CheckCanQuery(const WCHAR* channel) {
  if (!channel) return 0;
  // The set lists the channels that are refused: an unlisted channel may query, a null one may
  // not.
  return LookUp("IZQbwdtCfg::CheckCanQuery", 0, [&](const CfgTables& t) { return !t.limitedQuery.count(channel); });
}

BOOL ZQbwdtCfgEx::CheckUseNameCache(const WCHAR* channel) {
  if (!channel) return 0;
  return LookUp("IZQbwdtCfg::CheckUseNameCache", 0,
                [&](const CfgTables& t) { return t.useNameCache.count(channel) > 0; });
}

BOOL ZQbwdtCfgEx::CheckLimitUpload(const WCHAR* channel) {
  if (!channel) return 0;
  // This set lists the exempt channels, so an unlisted one is limited.
  return LookUp("IZQbwdtCfg::CheckLimitUpload", 0, [&](const CfgTables& t) { return !t.noLimitUpload.count(channel); });
}

BOOL ZQbwdtCfgEx::CheckCanZqsQuery(int channelId) {
  // Unlike the other checks, a failure here answers 1, so an error does not block the query.
  return LookUp("IZQbwdtCfg::CheckCanZqsQuery", 1,
                [&](const CfgTables& t) { return !t.limitedZqsQuery.count(static_cast<uint32_t>(channelId)); });
}

void ZQbwdtCfgEx::SetFalseSignInterval(uint32_t milliseconds) {
  // Zero is ignored, so the interval cannot be switched off here. The mfft_ value computed in Init
  // is not recalculated.
  if (milliseconds) values_.SetNumber(kNumFalseSign, milliseconds);
}

BOOL ZQbwdtCfgEx::CheckNoFsgScan() {
  // Either setting is enough, and of the second only the lowest bit counts: 3 turns the scan off,
  // 2 does not.
  return values_.Number(kNumNoFsgScan) != 0 || (values_.Number(kNumLocalScanCtl) & 1) != 0;
}

uint32_t ZQbwdtCfgEx::GetScanCtl(const WCHAR* channel) {
  // Serves a null channel, a channel without an entry and a failed lookup alike.
  const uint32_t fallback = values_.Number(kNumNetScanCtl);
  if (!channel) return fallback;
  // The value travels through the signed BOOL and back with its bits unchanged, so values above
  // 0x7FFFFFFF survive.
  return static_cast<uint32_t>(LookUp("IZQbwdtCfg::GetScanCtl", static_cast<BOOL>(fallback), [&](const CfgTables& t) {
    const auto found = t.scanCtl.find(channel);
    return static_cast<BOOL>(found == t.scanCtl.end() ? fallback : found->second);
  }));
}

uint32_t ZQbwdtCfgEx::GetMaxUploadCount(uint32_t fileSize) {
  // The limit is 5 MiB: a file of 5242879 bytes gets 20 tries, one of 5242880 gets 3.
  return fileSize < kBigUploadSize ? kSmallFileTries : kBigFileTries;
}

BOOL ZQbwdtCfgEx::CheckEmergQuery(const WCHAR* channel, const WCHAR* path) {
  if (!path) return 0;
  return LookUp("IZQbwdtCfg::CheckEmergQuery", 0, [&](const CfgTables& t) -> BOOL {
    const WStringView text(path);
    // The last dot counts, so "a.tar.gz" is looked up as ".gz"; the dot is kept because the table
    // stores it too.
    const size_t dot = text.rfind(u'.');
    if (t.emergency.empty() || dot == WStringView::npos) return 0;
    const WString extension(text.substr(dot));
    // A given channel is judged by its own extensions alone; with a null channel a match in any
    // channel is enough.
    if (channel) {
      const auto found = t.emergency.find(channel);
      return found != t.emergency.end() && found->second.count(extension) > 0;
    }
    for (const auto& [name, extensions] : t.emergency) {
      if (extensions.count(extension)) return 1;
    }
    return 0;
  });
}

BOOL ZQbwdtCfgEx::GetWhiteZqgInfo(std::u16string* url, int* version) {
  return LookUp("IZQbwdtCfg::GetWhiteZqgInfo", 0, [&](const CfgTables& t) -> BOOL {
    // Both the address and a nonzero version are required. On a 0 answer the outputs are left
    // untouched, and either output may be null.
    if (t.whiteZqgUrl.empty() || !t.whiteZqgVersion) return 0;
    if (url) *url = t.whiteZqgUrl;
    if (version) *version = static_cast<int>(t.whiteZqgVersion);
    return 1;
  });
}

CfgTables ZQbwdtCfgEx::SnapshotTables() {
  // Returns a full copy, so the caller can go through it without holding the lock.
  ZCriticalSectionLock guard(lock_);
  return values_.tables();
}

HRESULT CreateZQbwdtCfg(REFIID iid, void** out) { return CreateSingletonAndQuery<ZQbwdtCfgEx>(iid, out); }
