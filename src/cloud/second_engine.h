// The second scanning engine: an optional outside module, loaded by absolute path from the
// module's folder only, that answers files the cloud left undecided.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/module_loader.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "zqbw/ivx_file_cache.h"
#include "zqbw/ivx_file_querier.h"
#include "zqbw/net_detect.h"
#include "zqbw/vx_engine.h"

constexpr char16_t kSecondEngineFileName[] = u"libzsafeeng.so";
// The level a cloud-black file is handed to the engine's cache with.
constexpr uint32_t kSecondEngineBlackLevel = 50;

class ZSecondEngine {
 public:
  ZSecondEngine() = default;
  ~ZSecondEngine() { Unload(); }
  ZSecondEngine(const ZSecondEngine&) = delete;
  ZSecondEngine& operator=(const ZSecondEngine&) = delete;

  // Loads the engine from folder and starts its querier and cache. Any failure, its own
  // initialisation included, leaves nothing loaded.
  HRESULT Load(const WString& folder);
  void Unload();
  bool loaded() const { return querier_ && cache_; }

  void Stop();
  void AddBlackFile(const WCHAR* path, const WCHAR* virusName);
  void EndDetect();
  // Offers each record's file to the engine; every answer is in the record's engine result when
  // this returns. Returns the last failing StartScan or query code, else 0.
  HRESULT Scan(const std::vector<NetDetectData*>& records, const volatile uint8_t* stopped);

 private:
  void CallUninitialize();

  moduleapi::ZLoadedModule module_;
  ZRefPtr<IVXFileQuerier> querier_;
  ZRefPtr<IVXFileCache> cache_;
};
