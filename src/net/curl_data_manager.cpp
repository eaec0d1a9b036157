/*
 * Sets libcurl up for a counted number of users and hands the shared state and the proxy to
 * transfers. Init and UnInit move the count, and CleanUpGlobal undoes whatever part of the setup
 * was reached, so it serves a failed Init as well as the last UnInit. One recursive lock covers
 * the count and the share and also backs the share's own lock callbacks; the proxy settings have a
 * separate lock. A user calls Init before taking share() for a handle.
 */
#include "net/curl_data_manager.h"

#include "platform/logger.h"
#include "platform/wide_string.h"

namespace {

const char* OrNull(const std::string& text) { return text.empty() ? "NULL" : text.c_str(); }

}  // namespace

Curl_Data_Manager& Curl_Data_Manager::Instance() {
  // Never destroyed: transfers on other threads may still run while exit destructors do.
  static Curl_Data_Manager* manager = new Curl_Data_Manager();
  return *manager;
}

Curl_Data_Manager::~Curl_Data_Manager() { CleanUpGlobal(); }

int Curl_Data_Manager::Init() {
  std::lock_guard<std::recursive_mutex> guard(stateLock_);
  // The count goes up before the setup so that UnInit after a failed step takes it from 1 back to
  // 0 and cleans up; the next Init then starts afresh.
  if (userCount_++ > 0) return 0;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    UnInit();
    return -1;
  }
  globalInited_ = true;
  share_ = curl_share_init();
  if (!share_ || curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Curl_Data_Manager::LockShare) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Curl_Data_Manager::UnlockShare) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this) != CURLSHE_OK) {
    UnInit();
    return -1;
  }
  return 0;
}

int Curl_Data_Manager::UnInit() {
  std::lock_guard<std::recursive_mutex> guard(stateLock_);
  // An unmatched UnInit leaves the count at zero: below it, the next Init would count a user
  // without setting libcurl up, and the last UnInit after it would never clean up.
  if (userCount_ <= 0) return 0;
  if (--userCount_ == 0) CleanUpGlobal();
  return 0;
}

int Curl_Data_Manager::UserCount() {
  std::lock_guard<std::recursive_mutex> guard(stateLock_);
  return userCount_;
}

void Curl_Data_Manager::CleanUpGlobal() {
  // The lock must be recursive: Init reaches this through UnInit while holding it, and
  // curl_share_cleanup calls LockShare on the same thread.
  std::lock_guard<std::recursive_mutex> guard(stateLock_);
  if (share_) {
    // The share goes first because it must not outlive libcurl's global state.
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
  if (globalInited_) {
    curl_global_cleanup();
    globalInited_ = false;
  }
}

CURLSH* Curl_Data_Manager::share() {
  std::lock_guard<std::recursive_mutex> guard(stateLock_);
  return share_;
}

// One mutex serves whichever data kind and access mode libcurl names, so readers also exclude each
// other.
void Curl_Data_Manager::LockShare(CURL*, curl_lock_data, curl_lock_access, void* user) {
  if (user) static_cast<Curl_Data_Manager*>(user)->stateLock_.lock();
}

void Curl_Data_Manager::UnlockShare(CURL*, curl_lock_data, void* user) {
  if (user) static_cast<Curl_Data_Manager*>(user)->stateLock_.unlock();
}

void Curl_Data_Manager::SetProxy(const WCHAR* address, int port, const WCHAR* user, const WCHAR* password, int type) {
  std::lock_guard<std::mutex> guard(proxyLock_);
  // Wiping the old values first means that a switched-off proxy leaves no user or password behind
  // and a new one does not inherit them.
  proxyType_ = 0;
  proxyEnabled_ = false;
  proxyAddress_.clear();
  proxyPort_ = 0;
  proxyUser_.clear();
  proxyPassword_.clear();
  if (!address || !*address) return;
  proxyAddress_ = WideToUtf8(address);
  proxyPort_ = port;
  proxyType_ = type;
  if (user) proxyUser_ = WideToUtf8(user);
  if (password) proxyPassword_ = WideToUtf8(password);
  proxyEnabled_ = true;
}

void Curl_Data_Manager::ClearProxy() { SetProxy(nullptr, 0, nullptr, nullptr, 0); }

std::string Curl_Data_Manager::ProxyAddress() {
  std::lock_guard<std::mutex> guard(proxyLock_);
  return proxyEnabled_ ? proxyAddress_ : std::string();
}

int Curl_Data_Manager::TryToUseProxy(CURL* easy) {
  std::lock_guard<std::mutex> guard(proxyLock_);
  ZLogger* logger = GetLogger();
  if (logger && logger->threshold() != kLogOff && logger->threshold() <= LOG_NORMAL) {
    LogPrint(logger, LOG_NORMAL, "Curl_Data_Manager::TryToUseProxy", "type:%d, address:%s, port:%d, user:%s",
             proxyType_, OrNull(proxyAddress_), proxyPort_, OrNull(proxyUser_));
  }
  // An empty proxy turns off the one libcurl would take from http_proxy, HTTPS_PROXY or ALL_PROXY:
  // without a proxy set by the host every transfer is direct.
  if (!proxyEnabled_) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return 0;
  }
  // libcurl copies string options, so these pointers need to last only for the call, which
  // proxyLock_ covers.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyAddress_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(proxyType_));
  if (proxyPort_ != 0) curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(proxyPort_));
  if (!proxyUser_.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
  }
  return 1;
}
