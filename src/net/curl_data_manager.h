// The process-wide libcurl state: the counted global init, one DNS cache shared by every transfer,
// and the proxy that hosts set for the whole process.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "zqbw/base.h"

class Curl_Data_Manager {
 public:
  static Curl_Data_Manager& Instance();

  Curl_Data_Manager() = default;
  ~Curl_Data_Manager();
  Curl_Data_Manager(const Curl_Data_Manager&) = delete;
  Curl_Data_Manager& operator=(const Curl_Data_Manager&) = delete;

  // Counted: the first Init sets libcurl up, the last UnInit cleans it up. Init answers 0 or -1.
  int Init();
  int UnInit();
  int UserCount();

  // An empty or NULL address switches the proxy off. type is a libcurl proxy type (CURLPROXY_HTTP
  // or CURLPROXY_SOCKS5_HOSTNAME); port 0 keeps libcurl's default for the type.
  void SetProxy(const WCHAR* address, int port, const WCHAR* user, const WCHAR* password, int type);
  void ClearProxy();
  // 1 when the proxy was applied to the handle; else 0, and the handle ignores the environment's
  // proxies. The password is never logged.
  int TryToUseProxy(CURL* easy);
  // The proxy address, empty when no proxy is on.
  std::string ProxyAddress();

  // The DNS-cache share for new easy handles; NULL before the first Init.
  CURLSH* share();

 private:
  static void LockShare(CURL*, curl_lock_data, curl_lock_access, void* user);
  static void UnlockShare(CURL*, curl_lock_data, void* user);
  void CleanUpGlobal();

  std::recursive_mutex stateLock_;
  CURLSH* share_ = nullptr;
  int userCount_ = 0;
  bool globalInited_ = false;

  std::mutex proxyLock_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::string proxyAddress_;
  int proxyPort_ = 0;
  int proxyType_ = 0;
  bool proxyEnabled_ = false;
};

// Holds one user of the libcurl state for a scope.
class ZCurlUser {
 public:
  ZCurlUser() : ok_(Curl_Data_Manager::Instance().Init() == 0) {}
  ~ZCurlUser() { Curl_Data_Manager::Instance().UnInit(); }
  ZCurlUser(const ZCurlUser&) = delete;
  ZCurlUser& operator=(const ZCurlUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};
