/*
 * Keeps a version and a delay per product, refreshed by a worker thread and shared between
 * processes through a cache file. Init loads that file, starts the thread and wakes it. A tick
 * downloads and applies the control list when this process holds the token and the interval has
 * passed, then reloads the file if it changed. GetCtrlVersion answers from the cache without
 * touching the network. The inited_ flag also serves as the cancel signal for transfers, so UnInit
 * clears it before it waits for the thread.
 */
#include "config/remote_ctrl.h"

#include "com/call_guard.h"
#include "common/detect_result_codes.h"
#include "common/handle_helpers.h"
#include "common/machine_id.h"
#include "config/cfg_download.h"
#include "config/cfg_values.h"
#include "config/cfg_xml.h"
#include "config/data_dir.h"
#include "config/zqbwdt_cfg.h"
#include "net/network_check.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/object_names.h"

namespace {

constexpr uint32_t kCtrlMaxResponseBytes = 1024;
constexpr int kCtrlTimeoutMs = 5000;

// The delay here is the one drawn for this machine, not the announced maximum, which is in
// minutes.
struct CtrlRecord {
  int32_t version = 0;
  int32_t delaySeconds = 0;
};

// The 16-byte cache value: i64 time, i32 version, i32 delay in seconds, little-endian.
CheValue EncodeCtrlRecord(int64_t now, const CtrlRecord& record) {
  CheValue value{};
  SetCheValueTime(value, now);
  for (int i = 0; i < 4; ++i) {
    // Version 258 is 0x102, so bytes 8 to 11 become 02 01 00 00. Shifting the unsigned form gives
    // the same bytes whatever the sign.
    value[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(record.version) >> (8 * i));
    value[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(record.delaySeconds) >> (8 * i));
  }
  return value;
}

CtrlRecord DecodeCtrlRecord(const CheValue& value) {
  // Reading starts at offset 8, behind the time.
  ByteCursor in(ByteView(value.data(), value.size()), 8);
  CtrlRecord record;
  record.version = static_cast<int32_t>(in.U32());
  record.delaySeconds = static_cast<int32_t>(in.U32());
  return record;
}

}  // namespace

WString DefaultRemoteCtrlEndpoint() { return DefaultCfgUrl(kUrlRemoteCtrl); }

ZQBWRemoteCtrl::ZQBWRemoteCtrl(WString endpoint)
    : endpoint_(std::move(endpoint)), token_(MakeGlobalObjectName(kCtrlTokenName)), random_(std::random_device{}()) {}

// The thread has to end while the members it uses still exist.
ZQBWRemoteCtrl::~ZQBWRemoteCtrl() { UnInit(); }

HRESULT ZQBWRemoteCtrl::Init() {
  if (inited_) return S_OK;
  char id[kMachineIdChars] = {};
  // Without a machine id the bucket stays 0, which passes any gate whose percent is not 0, and the
  // request carries an empty uuid.
  if (GetMachineId(id, sizeof id)) {
    machineId_.assign(id, kMachineIdChars);
    bucket_ = RolloutBucket(machineId_.c_str());
  }
  WString dataDir;
  if (!GetDataDir(dataDir)) return E_FAIL;
  cachePath_ = dataDir + kCtrlCacheFileName;
  const HRESULT loaded = cache_.Load(cachePath_);
  // Nothing has been started at this point, so a failed Init can simply be tried again.
  if (FAILED(loaded)) return loaded;
  set_period(kCtrlWorkerPeriodMs);
  // Must come before Start: while the flag is false DoWork returns at once and the transfer
  // callbacks cancel.
  inited_ = true;
  Start();
  Wake();
  LogPrint(GetLogger(), LOG_NORMAL, "ZQBWRemoteCtrl::Init", "Inited Succeed");
  return S_OK;
}

HRESULT ZQBWRemoteCtrl::UnInit() {
  if (!inited_) return S_OK;
  inited_ = false;  // running transfers stop at their next progress call
  Stop();
  Wait(INFINITE);
  // Released after the thread has ended, because the thread itself acquires the token. From here
  // another process can become the downloader.
  token_.Release();
  // The save has to precede Clear, or the emptied cache would be what is written.
  SaveCtrlData();
  cache_.Clear();
  LogPrint(GetLogger(), LOG_NORMAL, "ZQBWRemoteCtrl::UnInit", "UnInit Succeed");
  return S_OK;
}

void ZQBWRemoteCtrl::Wake() { SetEventHandle(wake_event()); }

HRESULT ZQBWRemoteCtrl::GetCtrlVersion(int product, int* version, int* delaySeconds) {
  if (!inited_) return E_FAIL;
  if (!version) return E_INVALIDARG;
  CheValue value{};
  CtrlRecord record;
  if (SUCCEEDED(cache_.Find(static_cast<uint32_t>(product), value))) record = DecodeCtrlRecord(value);
  *version = record.version;
  if (delaySeconds) *delaySeconds = record.delaySeconds;
  return S_OK;
}

// The worker thread's callback: an exception ends this round, not the thread.
void ZQBWRemoteCtrl::DoWork(uint32_t) {
  constexpr char kTag[] = "ZQBWRemoteCtrl::DoWork";
  GuardCall(kTag, [&] {
    if (!inited_) return S_OK;
    // The tick count starts with the system, so a round soon after boot does nothing, not even the
    // reload below.
    if (GetTickCount() < kMinUptimeForRefreshMs) {
      LogPrint(GetLogger(), LOG_NORMAL, kTag, "Can't Run");
      return S_OK;
    }
    if (DoCheckCanUpdateCtrl()) {
      LogPrint(GetLogger(), LOG_NORMAL, kTag, "Can Update Ctrl From Server");
      UpdateCtrlFromServer();
    }
    // Runs whether or not this process downloaded; this is how processes without the token pick up
    // new records.
    if (SUCCEEDED(cache_.ReloadIfChanged(cachePath_))) {
      LogPrint(GetLogger(), LOG_NORMAL, kTag, "Reload Ctrl Data From File");
    }
    return S_OK;
  });
}

bool ZQBWRemoteCtrl::DoCheckCanUpdateCtrl() {
  // The token is not given back here but in UnInit, so the process that obtains it stays the
  // downloader.
  if (!token_.TryAcquire()) return false;
  const uint32_t now = GetTickCount();
  // Zero means no download was permitted yet. The unsigned difference survives the wrap of the
  // tick count: from 4294967000 to 704 is 1000 ms. With plain 180-second ticks, those at 180, 360
  // and 540 seconds after a permission are refused and the one at 720 passes.
  if (lastPermissionTick_ && now - lastPermissionTick_ < kCtrlDownloadIntervalMs) {
    LogPrint(GetLogger(), LOG_NORMAL, "ZQBWRemoteCtrl::DoCheckCanUpdateCtrl", "Can't Do Update, Need Waiting %dms",
             static_cast<int>(kCtrlDownloadIntervalMs));
    return false;
  }
  // Stamped before the download runs, so a failed attempt also waits out the full interval.
  lastPermissionTick_ = now;
  return true;
}

HRESULT ZQBWRemoteCtrl::UpdateCtrlFromServer() {
  if (!IsNetworkAvailable()) return ZQBW_E_NETWORK_BAD;
  std::string body;
  if (!DownloadFromServer(body) || !ParseCtrlData(body)) return E_FAIL;
  return S_OK;
}

bool ZQBWRemoteCtrl::DownloadFromServer(std::string& out) {
  constexpr char kTag[] = "ZQBWRemoteCtrl::DownloadFromServer";
  const WString url =
      endpoint_ + u"?uuid=" + Utf8ToWide(machineId_) + u"&tc=" + Utf8ToWide(std::to_string(GetTickCount()));
  // This object is passed as the progress callback, which lets UnInit break off a running
  // transfer.
  const HttpResult result = DownloadText(url.c_str(), kCtrlMaxResponseBytes, kCtrlTimeoutMs, this, out);
  if (result != kHttpOk) {
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "Download Data From Server Failed, nError:%d", static_cast<int>(result));
    return false;
  }
  LogPrint(GetLogger(), LOG_NORMAL, kTag, "Download Data From Server Succeed, %s", out.c_str());
  return true;
}

bool ZQBWRemoteCtrl::ParseCtrlData(const std::string& text) {
  const CfgDocument doc = ParseCfgXml(text);
  if (!doc.root) {
    LogPrint(GetLogger(), LOG_WARNING, "ZQBWRemoteCtrl::ParseCtrlData", "control list does not parse");
    return false;
  }
  if (RootVersionIs(doc.root, kCtrlListVersion)) {
    // An unchanged list leaves the file alone, so other processes have nothing to reload.
    if (ReadVersionCtrlList(doc.root)) SaveCtrlData();
  }
  LogPrint(GetLogger(), LOG_NORMAL, "ZQBWRemoteCtrl::ParseCtrlData", "Parse Succeed");
  return true;
}

bool ZQBWRemoteCtrl::ReadVersionCtrlList(const TiXmlElement* root) {
  bool changed = false;
  // Entries apply in document order: if two for the same product pass the gate with different
  // versions, the later one stands.
  for (const TiXmlElement* e = root->FirstChildElement("ctrl_version"); e; e = e->NextSiblingElement("ctrl_version")) {
    int product = 0;
    if (!PassesPercentGate(e, bucket_) || e->QueryIntAttribute("product", &product) != TIXML_SUCCESS) continue;
    int maxDelayMinutes = 0;
    if (e->QueryIntAttribute("delay", &maxDelayMinutes) != TIXML_SUCCESS) maxDelayMinutes = 0;
    CtrlRecord record;
    record.version = static_cast<int32_t>(ParseCfgInteger(e->GetText()));
    CheValue known{};
    const uint32_t key = static_cast<uint32_t>(product);
    // A known version keeps its stored record, so the delay is drawn once per version change and
    // not again at each download.
    if (SUCCEEDED(cache_.Find(key, known)) && DecodeCtrlRecord(known).version == record.version) continue;
    // Zero and negative delays must not reach DrawDelay, whose upper bound would wrap below zero.
    record.delaySeconds =
        maxDelayMinutes > 0 ? static_cast<int32_t>(DrawDelay(static_cast<uint32_t>(maxDelayMinutes))) : 0;
    LogPrint(GetLogger(), LOG_NORMAL, "ZQBWRemoteCtrl::ReadVersionCtrlList",
             "Version Changed, Product:%d, Version:%d, DelayTime:%ds", product, record.version, record.delaySeconds);
    cache_.Set(key, EncodeCtrlRecord(GetUnixTime(), record), true);
    changed = true;
  }
  return changed;
}

uint32_t ZQBWRemoteCtrl::DrawDelay(uint32_t maxMinutes) {
  // The largest announced delay that still fits a 32-bit count of seconds.
  constexpr uint32_t kMaxMinutes = INT32_MAX / 60;
  // A maximum of 5 minutes gives 300, and the draw is from 0 to 299 seconds. The caller guarantees
  // at least one minute.
  const uint32_t seconds = std::min(maxMinutes, kMaxMinutes) * 60;
  return std::uniform_int_distribution<uint32_t>(0, seconds - 1)(random_);
}

void ZQBWRemoteCtrl::SaveCtrlData() {
  const CheExpiry expiry{GetUnixTime(), kCtrlRecordMaxAgeSeconds};
  cache_.Save(cachePath_, true, &expiry);
}

// The two data callbacks return 1 to go on, while IsCancelled returns 1 to stop; all three follow
// inited_.
int ZQBWRemoteCtrl::OnSendData(int, double, double, void*) { return inited_ ? 1 : 0; }
int ZQBWRemoteCtrl::OnRecvData(int, void*) { return inited_ ? 1 : 0; }
int ZQBWRemoteCtrl::IsCancelled(void*) { return inited_ ? 0 : 1; }
