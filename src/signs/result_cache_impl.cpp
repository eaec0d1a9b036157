/*
 * Remembers answers between runs in three file-backed caches: verdicts and ZQS levels by MD5, and
 * app types by sign id. Init takes the configuration from the site, EnsureLoaded reads the files
 * on first use, and Flush and UnInit save them. UpdateAppType downloads app type lists, merges
 * them into a copy of the cache file, swaps that in and reads it back. Stop makes the progress
 * callbacks ask for such a download to end.
 */
#include "signs/result_cache_impl.h"

#include <cstdio>
#include <filesystem>

#include "common/mutex_holder.h"
#include "common/temp_file.h"
#include "fileinfo/file_type_codes.h"
#include "net/http_client.h"
#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/locked_file_update.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/unique_temp_file.h"
#include "signs/sign_file_download.h"
#include "zqbw/izqbw_component_site.h"
#include "zqbw/net_detect.h"

namespace {

constexpr char kTag[] = "ZQBWResultCacheImpl";
constexpr char16_t kAppTypeWorkPrefix[] = u"zat";
// The configuration document is small; anything far larger is not one.
constexpr size_t kMaxAppTypeConfigBytes = 4 * 1024 * 1024;

// Value layouts of the three caches: time i64, then two u32 words.
uint32_t ValueWord(const CheValue& value, size_t offset) {
  uint32_t word = 0;
  ByteView(value.data(), value.size()).ReadU32(offset, word);
  return word;
}

// Offsets 8 and 12 must agree with the ValueWord calls in the lookups: a verdict keeps the file
// kind at 8 and the result kind at 12, while levels and app types use the word at 8 and leave the
// other at 0.
CheValue MakeValue(int64_t time, uint32_t word1, uint32_t word2) {
  CheValue value{};
  SetCheValueTime(value, time);
  StoreU32(value.data() + 8, word1);
  StoreU32(value.data() + 12, word2);
  return value;
}

// True when an entry stored at time is younger than validity seconds (and not from the future).
bool IsFresh(int64_t now, int64_t time, uint32_t validity) {
  if (time > now) return false;
  // The age must be strictly below the validity: stored at 400 with validity 600, an entry is
  // fresh at 999 and expired at 1000. A validity of 0 accepts nothing.
  return static_cast<uint64_t>(now) - static_cast<uint64_t>(time) < validity;
}

bool FileExists(const WString& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::exists(ToFsPath(path), ignored);
}

// Combines the results of the three saves: the first failure, else 0 when any cache was written,
// else S_FALSE (nothing to save).
HRESULT CombineSaves(std::initializer_list<HRESULT> results) {
  bool wrote = false;
  for (const HRESULT hr : results) {
    if (FAILED(hr)) return hr;
    // S_FALSE also passes as success, hence the exact comparison: S_FALSE, S_OK, S_FALSE gives
    // S_OK, and three S_FALSE give S_FALSE.
    wrote = wrote || hr == S_OK;
  }
  return wrote ? S_OK : S_FALSE;
}

}  // namespace

ZQBWResultCacheImpl::~ZQBWResultCacheImpl() = default;

HRESULT ZQBWResultCacheImpl::QueryInterface(REFIID iid, void** out) {
  return GuardCall("ZQBWResultCacheImpl::QueryInterface", [&] {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWResultCache, this}});
  });
}

// The copy made under the lock carries its own reference, so the caller can go on using the
// configuration after UnInit has released config_.
ZRefPtr<IZQbwdtCfg> ZQBWResultCacheImpl::Config() const {
  std::lock_guard guard(stateLock_);
  return config_;
}

HRESULT ZQBWResultCacheImpl::Init(IZQBWComponentSite* site) {
  return GuardCall("ZQBWResultCacheImpl::Init", [&]() -> HRESULT {
    std::lock_guard guard(stateLock_);
    if (initialised_) return S_FALSE;
    if (!site) return E_POINTER;
    // The components go into locals first, so a failure leaves the members unset and Init can be
    // called again.
    ZRefPtr<IZQbwdtCfg> config;
    ZRefPtr<IZQBWDataContainer> container;
    HRESULT hr = site->GetComponent(IID_IZQbwdtCfg, config.put_void());
    if (SUCCEEDED(hr)) hr = site->GetComponent(IID_IZQBWDataContainer, container.put_void());
    if (FAILED(hr) || !config || !container) {
      results_.Clear();
      zqsLevels_.Clear();
      appTypes_.Clear();
      return FAILED(hr) ? hr : E_FAIL;
    }
    // Without the cache file the stored list version means nothing: the next update starts over.
    if (!FileExists(WideFrom(config->GetAppTypeCacheFile()))) container->SetAtVersion(0);
    config_ = std::move(config);
    container_ = std::move(container);
    // Lookups read the configuration through this pointer without the state lock. It owns no
    // reference, so config_ has to stay set for as long as it points there.
    lookupConfig_.store(config_.get(), std::memory_order_release);
    stop_ = false;
    initialised_ = true;
    return S_OK;
  });
}

HRESULT ZQBWResultCacheImpl::UnInit() {
  return GuardCall("ZQBWResultCacheImpl::UnInit", [&]() -> HRESULT {
    if (!initialised_) return S_FALSE;
    // Flush comes first because it refuses to run once initialised_ is false and takes the state
    // lock itself through EnsureLoaded and Config. Its result does not stop the shutdown.
    Flush();
    std::lock_guard guard(stateLock_);
    initialised_ = false;
    results_.Clear();
    zqsLevels_.Clear();
    appTypes_.Clear();
    // A later Init loads the files again rather than serve empty caches.
    cachesLoaded_ = false;
    ReleaseComponents();
    return S_OK;
  });
}

void ZQBWResultCacheImpl::ReleaseComponents() {
  lookupConfig_.store(nullptr, std::memory_order_release);
  config_.reset();
  container_.reset();
}

// The flag is tested again under the lock because another thread may have loaded the files while
// this one waited. It is set only after the third load, so after a failure the next call starts
// over with the first file.
HRESULT ZQBWResultCacheImpl::EnsureLoaded() {
  if (cachesLoaded_) return S_OK;
  std::lock_guard guard(stateLock_);
  if (cachesLoaded_) return S_OK;
  if (!initialised_ || !config_) return E_FAIL;
  HRESULT hr = results_.Load(WideFrom(config_->GetGwMd5CacheFile()));
  if (SUCCEEDED(hr)) hr = zqsLevels_.Load(WideFrom(config_->GetZqsgCacheFile()));
  if (SUCCEEDED(hr)) hr = appTypes_.Load(WideFrom(config_->GetAppTypeCacheFile()));
  if (FAILED(hr)) {
    LogPrint(GetLogger(), LOG_ERROR, kTag, "[EnsureLoaded] cache files could not be loaded: %x",
             static_cast<unsigned>(hr));
    return hr;
  }
  cachesLoaded_ = true;
  return S_OK;
}

// found tells that an entry exists, not that it is usable: an expired entry, or one of another
// result kind, gives found 1 with the status left at kNetStatusNotAnswered. A fresh gray entry
// fills in the file type code but keeps that status too; only a fresh white one changes it. An
// unknown MD5 is S_OK with found 0.
HRESULT ZQBWResultCacheImpl::GetCachedResult(const uint8_t* md5, NetDetectResult* result, uint8_t* found) {
  return GuardCall("ZQBWResultCacheImpl::GetCachedResult", [&]() -> HRESULT {
    if (!md5 || !result || !found) return E_POINTER;
    result->status = kNetStatusNotAnswered;
    *found = 0;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    CheValue value;
    if (FAILED(results_.Find(Md5Key(md5), value))) return S_OK;
    *found = 1;
    IZQbwdtCfg* const config = lookupConfig_.load(std::memory_order_acquire);
    if (!config) return S_OK;
    const uint32_t fileKind = ValueWord(value, 8);
    const uint32_t resultKind = ValueWord(value, 12);
    uint32_t validity;
    if (resultKind == ZQBW_RESULT_KIND_GRAY) {
      validity = config->GetGrayValidTime();
    } else if (resultKind == ZQBW_RESULT_KIND_WHITE) {
      validity = config->GetSafeValidTime();
    } else {
      return S_OK;
    }
    if (!IsFresh(GetUnixTime(), CheValueTime(value), validity)) return S_OK;
    result->fileTypeCode = static_cast<uint8_t>(FileTypeCodeOfKind(static_cast<int32_t>(fileKind)));
    result->status = resultKind == ZQBW_RESULT_KIND_WHITE ? kNetStatusWhite : kNetStatusNotAnswered;
    return S_OK;
  });
}

// An expired entry also gives found 1, with level untouched, so the caller should set level
// beforehand. A null level is allowed for asking only whether an entry exists.
HRESULT ZQBWResultCacheImpl::GetZQSLevelByCache(const uint8_t* md5, uint32_t* level, uint8_t* found) {
  return GuardCall("ZQBWResultCacheImpl::GetZQSLevelByCache", [&]() -> HRESULT {
    if (!md5 || !found) return E_POINTER;
    *found = 0;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    CheValue value;
    if (FAILED(zqsLevels_.Find(Md5Key(md5), value))) return S_OK;
    *found = 1;
    IZQbwdtCfg* const config = lookupConfig_.load(std::memory_order_acquire);
    if (!config) return S_OK;
    const int64_t now = GetUnixTime();
    const uint32_t validity = config->GetZqsGrayValidTime();
    if (IsFresh(now, CheValueTime(value), validity)) {
      if (level) *level = ValueWord(value, 8);
    } else {
      LogPrint(GetLogger(), LOG_NORMAL, nullptr, "[GetZQSLevelByCache] Now:%lld, last:%lld, SafeValidTime:%u",
               static_cast<long long>(now), static_cast<long long>(CheValueTime(value)), validity);
    }
    return S_OK;
  });
}

HRESULT ZQBWResultCacheImpl::Reserved7(void*, void*) { return E_NOTIMPL; }
HRESULT ZQBWResultCacheImpl::Reserved8(void*, void*, void*, void*) { return E_NOTIMPL; }
HRESULT ZQBWResultCacheImpl::Reserved9(void*, void*, void*, void*, void*) { return E_NOTIMPL; }
HRESULT ZQBWResultCacheImpl::Reserved10(void*) { return S_OK; }

// Validity is later counted from the time passed in, not from the moment of this call.
HRESULT ZQBWResultCacheImpl::SetCachedResult(const uint8_t* md5, int64_t time, uint32_t fileKind, uint32_t resultKind) {
  return GuardCall("ZQBWResultCacheImpl::SetCachedResult", [&]() -> HRESULT {
    if (!md5) return E_POINTER;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    return results_.Insert(Md5Key(md5), MakeValue(time, fileKind, resultKind));
  });
}

HRESULT ZQBWResultCacheImpl::SetZQSLevel(const uint8_t* md5, uint32_t level, int64_t time) {
  return GuardCall("ZQBWResultCacheImpl::SetZQSLevel", [&]() -> HRESULT {
    if (!md5) return E_POINTER;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    return zqsLevels_.Insert(Md5Key(md5), MakeValue(time, level, 0));
  });
}

HRESULT ZQBWResultCacheImpl::Flush() {
  return GuardCall("ZQBWResultCacheImpl::Flush", [&]() -> HRESULT {
    if (!initialised_) return E_FAIL;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    return SaveAll();
  });
}

HRESULT ZQBWResultCacheImpl::SaveAll() {
  const ZRefPtr<IZQbwdtCfg> config = Config();
  if (!config) return E_FAIL;
  const int64_t now = GetUnixTime();
  const CheExpiry week{now, kResultCacheMaxAgeSeconds};
  const CheExpiry ninetyDays{now, kAppTypeMaxAgeSeconds};
  // Every cache is saved even when an earlier one failed; the first failure is reported.
  const HRESULT resultsSaved = results_.Save(WideFrom(config->GetGwMd5CacheFile()), true, &week);
  const HRESULT levelsSaved = zqsLevels_.Save(WideFrom(config->GetZqsgCacheFile()), true, &week);
  const HRESULT typesSaved = appTypes_.Save(WideFrom(config->GetAppTypeCacheFile()), true, &ninetyDays);
  const HRESULT hr = CombineSaves({resultsSaved, levelsSaved, typesSaved});
  if (FAILED(hr))
    LogPrint(GetLogger(), LOG_ERROR, kTag, "[Flush] results:%x, zqs levels:%x, app types:%x",
             static_cast<unsigned>(resultsSaved), static_cast<unsigned>(levelsSaved),
             static_cast<unsigned>(typesSaved));
  return hr;
}

HRESULT ZQBWResultCacheImpl::SetAppType(uint32_t signId, uint32_t appType, int64_t time) {
  return GuardCall("ZQBWResultCacheImpl::SetAppType", [&]() -> HRESULT {
    if (!initialised_) return E_FAIL;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    // GetAppType answers 0 for an unknown sign, so a zero type would tell nothing and is not
    // stored.
    if (signId == 0 || appType == 0) return S_OK;
    return appTypes_.Insert(signId, MakeValue(time, appType, 0));
  });
}

// No validity is checked here, unlike in the lookups by MD5; an entry the cache finds is returned
// whatever its age.
HRESULT ZQBWResultCacheImpl::GetAppType(uint32_t signId, uint32_t* appType) {
  return GuardCall("ZQBWResultCacheImpl::GetAppType", [&]() -> HRESULT {
    if (!initialised_ || !appType) return E_FAIL;
    const HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    CheValue value;
    *appType = SUCCEEDED(appTypes_.Find(signId, value)) ? ValueWord(value, 8) : 0;
    return S_OK;
  });
}

// Only an Init that goes through clears stop_, and Init returns early while initialised, so UnInit
// and Init are both needed before the callbacks let a download run again.
HRESULT ZQBWResultCacheImpl::Stop() {
  stop_ = true;
  return S_OK;
}

// FetchLists registers this object with the HTTP client. The senses differ: the data callbacks
// answer 0 once stopped, IsCancelled answers 1.
int ZQBWResultCacheImpl::OnSendData(int, double, double, void*) { return stop_ ? 0 : 1; }
int ZQBWResultCacheImpl::OnRecvData(int, void*) { return stop_ ? 0 : 1; }
int ZQBWResultCacheImpl::IsCancelled(void*) { return stop_ ? 1 : 0; }

HRESULT ZQBWResultCacheImpl::UpdateAppType(uint32_t currentVersion, uint32_t* newVersion) {
  return GuardCall("ZQBWResultCacheImpl::UpdateAppType", [&]() -> HRESULT {
    // Held for the whole update, downloads included, so two callers cannot fetch and merge at the
    // same time.
    std::lock_guard guard(updateLock_);
    const ZRefPtr<IZQbwdtCfg> config = Config();
    // Within the interval the call does nothing and leaves newVersion alone. lastUpdateTick_ is
    // set only after lists were merged, so a failed update does not start a new interval; the
    // unsigned difference allows for the tick counter wrapping.
    if (lastUpdateTick_ && config && GetTickCount() - *lastUpdateTick_ < config->GetAppTypeUpdateInterval())
      return S_OK;
    HRESULT hr = EnsureLoaded();
    if (FAILED(hr)) return hr;
    if (!newVersion || !config) return E_FAIL;
    hr = RunAppTypeUpdate(*config.get(), currentVersion, newVersion);
    if (FAILED(hr))
      LogPrint(GetLogger(), LOG_ERROR, kTag, "[UpdateAppType] failed: %x, the stored version %u stays",
               static_cast<unsigned>(hr), currentVersion);
    return hr;
  });
}

HRESULT ZQBWResultCacheImpl::RunAppTypeUpdate(IZQbwdtCfg& config, uint32_t currentVersion, uint32_t* newVersion) {
  const WString configFile = WideFrom(config.GetAppTypeCfgFile());
  // No document means there is nothing to update: S_OK, with newVersion unchanged.
  if (!FileExists(configFile)) return S_OK;
  const auto document = ReadSmallFile(ToFsPath(configFile), kMaxAppTypeConfigBytes);
  AppTypeListPlan plan;
  // A document that cannot be read or parsed, or a list that cannot be fetched, stays in place and
  // leaves newVersion alone, so that the next update tries again.
  if (!document) return E_FAIL;
  HRESULT hr = ParseAppTypeConfig(*document, currentVersion, plan);
  if (FAILED(hr)) return hr;
  // A document without lists skips the download, but is still removed and its version reported.
  if (!plan.urls.empty()) {
    std::vector<std::vector<AppTypeRecord>> lists;
    // The lists are all fetched and parsed before the cache file is touched, so a failed download
    // leaves it as it was.
    hr = FetchLists(config, plan, lists);
    if (FAILED(hr)) return hr;
    const WString cacheFile = WideFrom(config.GetAppTypeCacheFile());
    const CheExpiry ninetyDays{GetUnixTime(), kAppTypeMaxAgeSeconds};
    // Saved first because WriteAppTypeFile starts from a copy of the file on disk and would
    // otherwise miss changes held in memory.
    hr = appTypes_.Save(cacheFile, true, &ninetyDays);
    if (FAILED(hr)) return hr;
    hr = WriteAppTypeFile(config, lists);
    if (FAILED(hr)) return hr;
    // The merged file replaces what this process had read; changes not yet saved stay pending.
    appTypes_.ReloadIfChanged(cacheFile);
    lastUpdateTick_ = GetTickCount();
  }
  std::remove(ToFsPath(configFile).c_str());
  *newVersion = plan.version;
  return S_OK;
}

HRESULT ZQBWResultCacheImpl::FetchLists(IZQbwdtCfg& config, const AppTypeListPlan& plan,
                                        std::vector<std::vector<AppTypeRecord>>& lists) {
  const WString folder = WideFrom(config.GetTempDir());
  const uint32_t maxBytes = config.GetMaxZip();
  ZHttpClient client;
  client.SetProgressCallback(this, nullptr);
  for (const std::string& url : plan.urls) {
    WString listPath;
    HRESULT hr = ZQDownloadFile(client, Utf8ToWide(url), folder, maxBytes, nullptr, listPath);
    if (FAILED(hr)) return hr;
    const ZTempFile listFile(listPath);
    const auto bytes = ReadSmallFile(ToFsPath(listPath), maxBytes);
    std::vector<AppTypeRecord> records;
    // A download that cannot be read back counts as a bad list, and one bad list ends the whole
    // fetch.
    hr = bytes ? ParseAppTypeList(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), records) : E_FAIL;
    if (FAILED(hr)) {
      LogPrint(GetLogger(), LOG_ERROR, kTag, "[UpdateAppType] the list of %s is not a list of records", url.c_str());
      return hr;
    }
    lists.push_back(std::move(records));
  }
  return S_OK;
}

// Merges into a work file and swaps it in by rename, so a reader finds either the old file or the
// complete new one. The lists are applied in the order given, under a named mutex for the cache
// file.
HRESULT ZQBWResultCacheImpl::WriteAppTypeFile(IZQbwdtCfg& config,
                                              const std::vector<std::vector<AppTypeRecord>>& lists) {
  const WString cacheFile = WideFrom(config.GetAppTypeCacheFile());
  if (cacheFile.empty() || lists.empty()) return E_FAIL;
  // The order of the locals matters: they go in reverse, so the work file is dropped while the
  // lock is held, and the lock before the mutex it was taken on.
  ZMutexHolder holder;
  HRESULT hr = OpenCacheFileMutex(&holder, cacheFile.c_str());
  if (FAILED(hr)) return hr;
  const ZNamedMutexLock fileLock(holder);
  if (!fileLock.acquired()) return E_FAIL;

  ZTempFile work(CreateUniqueTempFile(WideFrom(config.GetTempDir()), kAppTypeWorkPrefix));
  if (work.path().empty()) return E_FAIL;
  std::error_code error;
  // Without a cache file the merge starts from the new work file alone. With one,
  // overwrite_existing is needed because copy_file otherwise refuses a target that exists.
  if (FileExists(cacheFile) && !std::filesystem::copy_file(ToFsPath(cacheFile), ToFsPath(work.path()),
                                                           std::filesystem::copy_options::overwrite_existing, error))
    return E_FAIL;
  const int64_t now = GetUnixTime();
  for (const auto& list : lists) {
    hr = SetAppTypeList(work.path(), list, now);
    if (FAILED(hr)) return hr;
  }
  // A rename cannot cross file systems, so the temporary folder has to be on the same one as the
  // cache file; otherwise the update ends in E_FAIL.
  if (std::rename(ToFsPath(work.path()).c_str(), ToFsPath(cacheFile).c_str()) != 0) return E_FAIL;
  // The file now lives under the cache file's name, so work must let go of it.
  work.Keep();
  return S_OK;
}
