// The server refresh of ZQbwdtCfgEx: ask the remote control whether a newer configuration was
// announced, wait out its random delay, fetch the document and apply it; and the reachability
// probe of the report endpoint.
#include <algorithm>
#include "com/call_guard.h"
#include "common/handle_helpers.h"

#include "config/cfg_download.h"
#include "config/cfg_sections.h"
#include "config/cfg_xml.h"
#include "config/zqbwdt_cfg.h"
#include "platform/clock.h"
#include "platform/logger.h"

namespace {

constexpr uint32_t kServerCfgMaxBytes = 0x100000;
constexpr int kServerCfgTimeoutMs = 3000;
constexpr uint32_t kIfrMaxBytes = 8;
constexpr int kIfrTimeoutMs = 1000;
constexpr int kIfrAttempts = 2;

// Only an answer from the server shows that the report endpoint is reachable: any HTTP status,
// errors included, or body bytes (which come after a status) cut off by the tiny response cap,
// which ends the transfer as a write error.
bool ServerAnswered(HttpResult result) {
  const uint16_t low = HttpResultLow(result);
  return result == kHttpOk || HttpResultHasStatus(result) || low == kCurlWriteError || low == kHttpTimeoutAfterBody;
}

}  // namespace

uint32_t RefreshDelayWaitMs(int delaySeconds) {
  const uint64_t ms = static_cast<uint64_t>(static_cast<uint32_t>(delaySeconds)) * 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, kMaxRefreshDelayMs));
}

// The worker thread's callback: an exception ends this round, not the thread.
void ZQbwdtCfgEx::DoWork(uint32_t) {
  GuardCall("ZQbwdtCfgEx::DoWork", [&] {
    if (shuttingDown_ || GetTickCount() < kMinUptimeForRefreshMs) return S_OK;
    UpdateConfigByServer();
    LogPrint(GetLogger(), LOG_NORMAL, "ZQbwdtCfgEx::DoWork", "Check Server Cfg");
    return S_OK;
  });
}

void ZQbwdtCfgEx::UpdateConfigByServer() {
  GuardCall("ZQbwdtCfgEx::UpdateConfigByServer", [&] {
    constexpr char kTag[] = "ZQbwdtCfgEx::UpdateConfigByServer";
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "Start Update Config");
    {
      std::lock_guard<std::mutex> busy(busyLock_);
      if (busy_) {
        LogPrint(GetLogger(), LOG_NORMAL, kTag, "Updating");
        return S_OK;
      }
      if (shuttingDown_) return S_OK;
      busy_ = true;
    }
    RefreshOnce();
    std::lock_guard<std::mutex> busy(busyLock_);
    busy_ = false;
    busyEnded_.notify_all();
    return S_OK;
  });
}

void ZQbwdtCfgEx::RefreshOnce() {
  ZRefPtr<IZQBWRemoteCtrl> remote;
  {
    ZCriticalSectionLock guard(lock_);
    remote = remote_;
  }
  uint32_t announced = 0;
  if (!CheckUpdate(remote.get(), &announced)) return;
  lastAttemptTick_ = GetTickCount();
  std::string body;
  const bool applied = DownloadServerCfg(body) && ParseServerCfg(body);
  if (applied) serverVersion_ = announced;
  LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQbwdtCfgEx::[UpdateConfigByServer] Result:%d", applied ? 1 : 0);
}

bool ZQbwdtCfgEx::CheckUpdate(IZQBWRemoteCtrl* remote, uint32_t* serverVersion) {
  constexpr char kTag[] = "ZQbwdtCfgEx::CheckUpdate";
  *serverVersion = 0;
  const uint32_t lastAttempt = lastAttemptTick_;
  if (lastAttempt && GetTickCount() - lastAttempt >= kForcedRefreshAfterMs) return true;
  int version = 0;
  int delaySeconds = 0;
  if (!remote || FAILED(remote->GetCtrlVersionEx(kServerCfgProduct, &version, &delaySeconds)) || version == 0) {
    return false;
  }
  const uint32_t local = serverVersion_;
  if (local && local >= static_cast<uint32_t>(version)) {
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "No Need Update");
    return false;
  }
  LogPrint(GetLogger(), LOG_NORMAL, kTag, "Can Update, LocalVersion:%d, ServerVersio:%d, Delay:%ds",
           static_cast<int>(local), version, delaySeconds);
  *serverVersion = static_cast<uint32_t>(version);
  if (delaySeconds != 0) WaitOnHandle(&delayEvent_, RefreshDelayWaitMs(delaySeconds));
  return !shuttingDown_;
}

bool ZQbwdtCfgEx::DownloadServerCfg(std::string& out) {
  return DownloadText(values_.Url(kUrlNetConfig), kServerCfgMaxBytes, kServerCfgTimeoutMs, this, out) == kHttpOk;
}

bool ZQbwdtCfgEx::ParseServerCfg(const std::string& text) {
  const CfgDocument doc = ParseCfgXml(text);
  if (!doc.root) {
    LogPrint(GetLogger(), LOG_WARNING, "ZQbwdtCfgEx::ParseServerCfg", "server document does not parse");
    return false;
  }
  if (!RootVersionIs(doc.root, kServerCfgVersion)) {
    // Applying nothing but storing the announced version would skip this version for good.
    LogPrint(GetLogger(), LOG_WARNING, "ZQbwdtCfgEx::ParseServerCfg", "server document of another version ignored");
    return false;
  }
  ZCriticalSectionLock guard(lock_);
  ApplyCfgSections(doc.root, values_, bucket_, CfgSource::kServer);
  if (!dataDir_.empty()) values_.BuildPaths(dataDir_);
  return true;
}

int ZQbwdtCfgEx::OnSendData(int, double, double, void*) { return shuttingDown_ ? 0 : 1; }
int ZQbwdtCfgEx::OnRecvData(int, void*) { return shuttingDown_ ? 0 : 1; }
int ZQbwdtCfgEx::IsCancelled(void*) { return shuttingDown_ ? 1 : 0; }

void ZQbwdtCfgEx::ReviseIFRNetStatus() {
  GuardCall("ZQbwdtCfgEx::ReviseIFRNetStatus", [&] {
    const uint32_t lastSuccess = ifrSuccessTick_;
    if (lastSuccess && GetTickCount() - lastSuccess < kIfrRecheckMs) return S_OK;
    const WCHAR* url = values_.Url(kUrlInfoc);
    int status = kIfrUnreachable;
    for (int attempt = 0; attempt < kIfrAttempts; ++attempt) {
      std::string ignored;
      if (ServerAnswered(DownloadText(url, kIfrMaxBytes, kIfrTimeoutMs, nullptr, ignored))) {
        status = kIfrReachable;
        ifrSuccessTick_ = GetTickCount();
        break;
      }
    }
    ifrStatus_ = status;
    LogPrintW(GetLogger(), LOG_NORMAL, nullptr, u"ZQbwdtCfgEx::[ReviseIFRNetStatus] URL:%s, Status:%d", url, status);
    return S_OK;
  });
}
