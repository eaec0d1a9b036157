// ZQBWResultCacheImpl: the component behind IZQBWResultCache. Three ".che" caches shared by every
// process: cloud verdicts by MD5, ZQS levels by MD5 and application types by sign id, loaded on
// first use, saved by Flush with their age limits, and the application-type list update that
// merges downloaded lists into the application-type cache file.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "com/com_object.h"
#include "common/che_cache.h"
#include "platform/ref_ptr.h"
#include "signs/app_type_list.h"
#include "zqbw/izhttp_progress_callback.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/izqbwdt_cfg.h"

// Age limits applied when the caches are saved.
constexpr uint32_t kResultCacheMaxAgeSeconds = 604800;  // 7 days, verdicts and ZQS levels

class ZQBWResultCacheImpl final : public IZQBWResultCache, public IZHttpProgressCallback {
 public:
  ZQBWResultCacheImpl() = default;
  ~ZQBWResultCacheImpl();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(IZQBWComponentSite* site) override;
  HRESULT UnInit() override;
  HRESULT GetCachedResult(const uint8_t* md5, NetDetectResult* result, uint8_t* found) override;
  HRESULT GetZQSLevelByCache(const uint8_t* md5, uint32_t* level, uint8_t* found) override;
  HRESULT Reserved7(void* a, void* b) override;
  HRESULT Reserved8(void* a, void* b, void* c, void* d) override;
  HRESULT Reserved9(void* a, void* b, void* c, void* d, void* e) override;
  HRESULT Reserved10(void* a) override;
  HRESULT SetCachedResult(const uint8_t* md5, int64_t time, uint32_t fileKind, uint32_t resultKind) override;
  HRESULT SetZQSLevel(const uint8_t* md5, uint32_t level, int64_t time) override;
  HRESULT Flush() override;
  HRESULT SetAppType(uint32_t signId, uint32_t appType, int64_t time) override;
  HRESULT GetAppType(uint32_t signId, uint32_t* appType) override;
  HRESULT UpdateAppType(uint32_t currentVersion, uint32_t* newVersion) override;
  HRESULT Stop() override;

  // Transfers of the list update go on while the object is not stopped.
  int OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) override;
  int OnRecvData(int bytes, void* userData) override;
  int IsCancelled(void* userData) override;

 private:
  ZRefPtr<IZQbwdtCfg> Config() const;
  HRESULT EnsureLoaded();
  HRESULT SaveAll();
  void ReleaseComponents();

  HRESULT RunAppTypeUpdate(IZQbwdtCfg& config, uint32_t currentVersion, uint32_t* newVersion);
  HRESULT FetchLists(IZQbwdtCfg& config, const AppTypeListPlan& plan, std::vector<std::vector<AppTypeRecord>>& lists);
  // Copies the cache file, merges the lists into the copy and moves it back, all under the
  // cache file's named mutex, so that a concurrent update or save of another process loses nothing.
  HRESULT WriteAppTypeFile(IZQbwdtCfg& config, const std::vector<std::vector<AppTypeRecord>>& lists);

  ZCheCache32 results_;
  ZCheCache32 zqsLevels_;
  ZCheCache24 appTypes_;

  mutable std::mutex stateLock_;  // the component references and the load
  ZRefPtr<IZQbwdtCfg> config_;
  // The same configuration for lookups, read without the state lock: it is set before the object
  // counts as initialised and cleared only by UnInit, which runs once detection has stopped.
  std::atomic<IZQbwdtCfg*> lookupConfig_{nullptr};
  ZRefPtr<IZQBWDataContainer> container_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> cachesLoaded_{false};
  std::atomic<bool> stop_{false};

  std::mutex updateLock_;
  std::optional<uint32_t> lastUpdateTick_;  // of the last successful update
};
