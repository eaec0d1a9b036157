/*
 * Decides whether a host may be queried now and supplies a stored address for it. URLs are reduced
 * to a host key, which indexes both the back-off map and the address table. RecordEvent feeds the
 * first and CanSendQuery reads it, while RememberIP and GetCachedIP work on the second. The
 * address table is read in the constructor and written by Flush, also from the destructor;
 * back-off states stay in memory. One lock covers both.
 */
#include "net/host_ip_cache.h"

#include <arpa/inet.h>

#include "com/singleton.h"
#include "common/data_paths.h"
#include "net/url_host.h"
#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/wide_string.h"

namespace {

constexpr char kAddressFileName[] = "qip.che";

// An empty result means no folder was found; LoadFile then counts the cache as loaded, and
// SaveFile returns false without writing.
std::string DefaultAddressFilePath() {
  WString folder;
  if (!GetQipCacheDir(folder)) return std::string();
  return ToFsPath(folder) + kAddressFileName;
}

CheValue AddressValue(int64_t time, uint32_t address) {
  CheValue value{};
  SetCheValueTime(value, time);
  // The address sits behind the 8-byte time, at the offset AddressOf reads.
  StoreU32(value.data() + 8, address);
  return value;
}

uint32_t AddressOf(const CheValue& value) {
  uint32_t address = 0;
  ByteView(value.data(), value.size()).ReadU32(8, address);
  return address;
}

std::string AddressText(uint32_t address) {
  in_addr in{};
  // The stored number is already in network byte order, so it must not be swapped.
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &in, text, sizeof text) ? std::string(text) : std::string();
}

}  // namespace

ZHostIPCache& ZHostIPCache::Instance() { return *ZSingleton<ZHostIPCache>::Instance(); }

ZHostIPCache::ZHostIPCache() : ZHostIPCache(DefaultAddressFilePath()) {}

ZHostIPCache::ZHostIPCache(std::string path) : path_(std::move(path)) { loaded_ = LoadFile(); }

ZHostIPCache::~ZHostIPCache() {
  try {
    Flush(true);
  } catch (...) {
    // Runs at exit: a failed save loses only the addresses learnt since the last flush.
  }
}

// The caller must hold lock_. A null result means no event was recorded for the host; looking it
// up does not create a state.
ZHostBackoff* ZHostIPCache::FindBackoff(uint32_t key) {
  const auto it = backoffs_.find(key);
  return it == backoffs_.end() ? nullptr : it->second.get();
}

uint32_t ZHostIPCache::GetWaitTime(const char* url) {
  if (!url) return 0;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const ZHostBackoff* backoff = FindBackoff(HostKeyOfUrl(url));
  return backoff ? backoff->GetWaitTime() : 0;
}

uint32_t ZHostIPCache::GetLastFailedTime(const char* url) {
  if (!url) return 0;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const ZHostBackoff* backoff = FindBackoff(HostKeyOfUrl(url));
  return backoff ? backoff->GetLastTime() : 0;
}

bool ZHostIPCache::IsHostUsable(const char* url) {
  if (!url) return true;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ZHostBackoff* backoff = FindBackoff(HostKeyOfUrl(url));
  return !backoff || backoff->IsUsable();
}

void ZHostIPCache::RecordEvent(const char* url, int kind) {
  if (!url) return;
  const uint32_t key = HostKeyOfUrl(url);
  if (key == 0) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A new key starts with a null pointer in the map, so the state is made on the host's first
  // event.
  auto& backoff = backoffs_[key];
  if (!backoff) backoff = std::make_unique<ZHostBackoff>();
  backoff->RecordEvent(kind);
}

void ZHostIPCache::RecordNetStateChange(bool networkUp) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Losing the network adds one failure, which sets a wait only for hosts that already had three
  // or more; its return clears failures and waits but not an unusable name.
  for (auto& [key, backoff] : backoffs_) backoff->RecordEvent(networkUp ? kHostEventSuccess : kHostEventTransferFailed);
}

// With a last event at tick 1000 and a wait of 20000, a query at 15000 is refused (14000 elapsed)
// and one at 21000 goes out. A zero wait or last tick lets it through.
int ZHostIPCache::CanSendQuery(const char* url) {
  const uint32_t last = GetLastFailedTime(url);
  const uint32_t wait = GetWaitTime(url);
  const uint32_t now = GetTickCount();
  const char* shown = url ? url : "";
  // Ticks compare as signed differences so that a wrap of the counter does not block a host.
  if (wait != 0 && last != 0 && static_cast<int32_t>(now - last) >= 0 && now - last < wait) {
    LogPrint(GetLogger(), LOG_NORMAL, "ZCheckCanSendQuery", "URL:%s, Net Bad, LastFailedTime:%ld, NeedWaitTime:%ld",
             shown, static_cast<long>(last), static_cast<long>(wait));
    return 0;
  }
  LogPrint(GetLogger(), LOG_NORMAL, "ZCheckCanSendQuery", "URL:%s, LastFailedTime:%ld, NeedWaitTime:%ld, Now:%ld",
           shown, static_cast<long>(last), static_cast<long>(wait), static_cast<long>(now));
  return 1;
}

int ZHostIPCache::GetCachedIP(const char* url, std::string& ip) {
  if (!url) return 0;
  const uint32_t key = HostKeyOfUrl(url);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!loaded_ || key == 0) return 0;
  CheValue value{};
  if (addresses_.Find(key, value) != S_OK) return 0;
  const std::string text = AddressText(AddressOf(value));
  if (text.empty()) return 0;
  ip = text;
  return 1;
}

int ZHostIPCache::RememberIP(const char* url, const char* ip) {
  if (!url || !ip) return 0;
  const std::optional<uint32_t> address = ParseDottedIPv4(ip);
  const uint32_t key = HostKeyOfUrl(url);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!loaded_ || key == 0 || !address || *address == 0) return 0;
  CheValue value{};
  // An unchanged address is not stored again and so keeps its earlier time.
  if (addresses_.Find(key, value) != S_OK || AddressOf(value) != *address) {
    addresses_.Insert(key, AddressValue(GetUnixTime(), *address));
  }
  return 1;
}

int ZHostIPCache::Flush(bool force) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!loaded_) return 0;
  // The unsigned difference stays right when the tick counter wraps. flushedOnce_ is needed
  // because lastFlushTick_ starts at 0, which would otherwise pass for a save at tick 0.
  if (!force && flushedOnce_ && GetTickCount() - lastFlushTick_ < kFlushIntervalMs) return 0;
  // Only a good save moves the tick, so a failed one is tried again at the next call.
  if (SaveFile()) {
    lastFlushTick_ = GetTickCount();
    flushedOnce_ = true;
  }
  return 1;
}

// A cache that cannot be loaded stays unloaded: addresses are neither used nor saved, while the
// back-off keeps working.
bool ZHostIPCache::LoadFile() { return path_.empty() || addresses_.Load(FromFsPath(path_)) == S_OK; }

bool ZHostIPCache::SaveFile() {
  if (path_.empty()) return false;
  const CheExpiry expiry{GetUnixTime(), static_cast<uint32_t>(kAddressMaxAgeSeconds)};
  return addresses_.Save(FromFsPath(path_), true, &expiry) == S_OK;
}

int ZCheckCanSendQuery(const char* url) { return ZHostIPCache::Instance().CanSendQuery(url); }
