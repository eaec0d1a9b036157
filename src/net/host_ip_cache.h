// Process-wide per-host guards of the HTTP client: the back-off state of every host and the last
// good IPv4 address of each host name, persisted across runs and processes in "qip.che".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/che_cache.h"
#include "net/host_backoff.h"

class ZHostIPCache {
 public:
  // The process-wide cache over "qip.che" in the address-cache folder.
  static ZHostIPCache& Instance();

  // Loads the address file at path (empty: no file, addresses stay in memory only).
  explicit ZHostIPCache(std::string path);
  ZHostIPCache();
  // Saves the file (forced).
  ~ZHostIPCache();
  ZHostIPCache(const ZHostIPCache&) = delete;
  ZHostIPCache& operator=(const ZHostIPCache&) = delete;

  uint32_t GetWaitTime(const char* url);
  uint32_t GetLastFailedTime(const char* url);
  bool IsHostUsable(const char* url);
  void RecordEvent(const char* url, int kind);
  // The network came back (success for every host) or was lost (a failure for every host).
  void RecordNetStateChange(bool networkUp);
  // 0 while the host is in back-off, else 1.
  int CanSendQuery(const char* url);

  // 1 and the dotted address when the cache is loaded and knows the host.
  int GetCachedIP(const char* url, std::string& ip);
  // 1 when ip is a valid nonzero IPv4 address (stored when new or different).
  int RememberIP(const char* url, const char* ip);
  // 1 when a save was attempted. Without force, at most every 600000 ms after a good save.
  int Flush(bool force);

  bool loaded() const { return loaded_; }

  static constexpr int64_t kAddressMaxAgeSeconds = 604800;
  static constexpr uint32_t kFlushIntervalMs = 600000;

 private:
  ZHostBackoff* FindBackoff(uint32_t key);
  bool LoadFile();
  bool SaveFile();

  std::recursive_mutex lock_;
  std::map<uint32_t, std::unique_ptr<ZHostBackoff>> backoffs_;
  std::string path_;
  // Values: i64 time written, u32 address in the inet_addr form, u32 reserved (0).
  ZCheCache24 addresses_;
  uint32_t lastFlushTick_ = 0;
  bool flushedOnce_ = false;
  bool loaded_ = false;
};

// The process-wide back-off test: 0 while the URL's host is in back-off, else 1.
int ZCheckCanSendQuery(const char* url);
