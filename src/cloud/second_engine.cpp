/*
 * Loads an optional scanning library at run time, starts its querier and cache objects, and runs
 * batches of files through the querier. Load resolves the entry points, initialises the library
 * and then creates the two objects; Unload takes them down in the opposite order. Scan passes each
 * record's result block to the querier as context, and the callback writes the answer into that
 * same block. Stop, AddBlackFile, EndDetect and Scan ask nothing of the engine when the object
 * they need is absent, so callers may use them after a failed Load.
 */
#include "cloud/second_engine.h"

#include <algorithm>

#include "common/detect_result_codes.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/last_error.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "zqbw/ivx_multi_file_querier_callback.h"

namespace {

constexpr char kInitialize[] = "VXEngInitialize";
constexpr char kUninitialize[] = "VXEngUninitialize";
constexpr char kCreateObject[] = "VXEngCreateObject";
constexpr uint32_t kEndScanAll = 0xFFFFFFFF;
constexpr uint32_t kStatusNamed = 2;  // the only status whose name is passed on

std::string PathText(const WCHAR* path) { return path ? WideToUtf8(path) : std::string("NULL"); }

// Copies each answer into the record's block that the scan was given as context.
class VXMultiFileQuerierCallback final : public IVXMultiFileQuerierCallback {
 public:
  // A failed answer replaces only the error, so status, flagged and name keep what they held
  // before. A non-negative error is stored as 0: a result with error 1 leaves block->error at 0.
  HRESULT OnFileResult(const WCHAR* path, const VXEngineResult* result, void* context) override {
    auto* block = static_cast<SecondEngineResult*>(context);
    if (!block || !path || !result) return E_POINTER;
    LogPrint(GetLogger(), LOG_NORMAL, nullptr, "VXMultiFileQuerierCallback:: Error:%x, Status:%u, File:%s",
             static_cast<uint32_t>(result->error), result->status, PathText(path).c_str());
    if (result->error < 0) {
      block->error = result->error;
      return S_OK;
    }
    block->error = 0;
    block->status = result->status;
    block->flagged = result->flag != 0;
    // The copy below brings no terminator, so these zeros are what ends the name. They also clear
    // an earlier name when the status carries none.
    std::fill(std::begin(block->name), std::end(block->name), u'\0');
    // The engine's name need not be terminated: at most 63 units are taken.
    if (result->status == kStatusNamed) {
      const WCHAR* end = std::find(std::begin(result->name), std::end(result->name) - 1, u'\0');
      std::copy(std::begin(result->name), end, block->name);
    }
    return S_OK;
  }
};

// Creates one of the engine's objects and runs its Init; on failure nothing is kept.
template <typename Itf>
HRESULT StartEngineObject(VXEngCreateObjectFn create, const GUID& iid, ZRefPtr<Itf>& out, const char* failureLine) {
  void* created = nullptr;
  HRESULT hr = create(&iid, &created, 1);
  // A success code with a null pointer becomes a failure here, so Init is not called through null.
  if (SUCCEEDED(hr) && !created) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) {
    out = ZRefPtr<Itf>::Adopt(static_cast<Itf*>(created));
    hr = out->Init();
  }
  if (FAILED(hr)) {
    LogPrint(GetLogger(), LOG_IMPORT, nullptr, failureLine, static_cast<uint32_t>(hr));
    out.reset();
  }
  return hr;
}

}  // namespace

HRESULT ZSecondEngine::Load(const WString& folder) {
  Unload();
  const WString path = PathJoin(folder, kSecondEngineFileName);
  module_ = moduleapi::ZLoadedModule(moduleapi::LoadLibraryW(path.c_str()));
  if (!module_) {
    LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWNetDetectorImpl::[InitVXCloud] Failed LastError:%d",
             static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  auto initialize = reinterpret_cast<VXEngInitializeFn>(module_.Symbol(kInitialize));
  auto create = reinterpret_cast<VXEngCreateObjectFn>(module_.Symbol(kCreateObject));
  // The uninitialise entry is required before anything is initialised, because CallUninitialize
  // depends on it later.
  if (!initialize || !create || !module_.Symbol(kUninitialize)) {
    module_.reset();
    return E_FAIL;
  }
  const VXEngInitParam param{sizeof(VXEngInitParam), {0, 0, 0}};
  // An engine that could not initialise itself is not used.
  HRESULT hr = initialize(&param);
  if (FAILED(hr)) {
    module_.reset();
    return hr;
  }
  hr = StartEngineObject(create, IID_IVXFileQuerier, querier_,
                         "ZQBWNetDetectorImpl::[InitVXCloud] Init IVXFileQuerier Failed Result %x");
  if (SUCCEEDED(hr)) {
    hr = StartEngineObject(create, IID_IVXFileCache, cache_,
                           "ZQBWNetDetectorImpl::[InitVXCloud] Init IVXFileCache Failed Result %x");
  }
  // Reached only once the library has initialised. If the cache failed, the querier is running and
  // needs its UnInit; if the querier failed, StartEngineObject has already emptied it. Objects go
  // before the module because their code lives in it.
  if (FAILED(hr)) {
    if (querier_) querier_->UnInit();
    querier_.reset();
    CallUninitialize();
    module_.reset();
  }
  return hr;
}

void ZSecondEngine::CallUninitialize() {
  if (auto uninitialize = reinterpret_cast<VXEngUninitializeFn>(module_.Symbol(kUninitialize))) uninitialize();
}

void ZSecondEngine::Unload() {
  if (!module_) return;
  if (cache_) cache_->UnInit();
  cache_.reset();
  if (querier_) querier_->UnInit();
  querier_.reset();
  CallUninitialize();
  module_.reset();
}

void ZSecondEngine::Stop() {
  if (querier_) querier_->Stop();
}

void ZSecondEngine::AddBlackFile(const WCHAR* path, const WCHAR* virusName) {
  if (cache_) cache_->AddBlackFile(path, kSecondEngineBlackLevel, virusName);
}

void ZSecondEngine::EndDetect() {
  if (cache_) cache_->EndDetect();
}

HRESULT ZSecondEngine::Scan(const std::vector<NetDetectData*>& records, const volatile uint8_t* stopped) {
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps: a start of
  // 0xFFFFFFF0 and an end of 0x10 give 32.
  const uint32_t start = GetTickCount();
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWDetectorImpl::[DetectByVXCloud] Begin FileCount:%u",
           static_cast<uint32_t>(records.size()));
  if (records.empty() || !querier_) return S_OK;
  // The callback lives on this stack frame, so the scan must be ended before returning. Past a
  // successful StartScan there is no early return that skips EndScan.
  VXMultiFileQuerierCallback callback;
  HRESULT last = querier_->StartScan(&callback);
  if (FAILED(last)) {
    LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWDetectorImpl::[DetectByVXCloud] StartScan Failed:%u",
             static_cast<uint32_t>(last));
    return last;
  }
  for (NetDetectData* record : records) {
    SecondEngineResult* block = record->engineResult;
    // The flag is read again for each record, and the loop runs on after a stop so that the
    // remaining blocks still receive a code.
    if (*stopped) {
      block->error = ZQBW_E_STOPPED;
    } else if (!record->item->path || (record->item->flags & kNetItemFlagPrivateCopy)) {
      block->error = E_INVALIDARG;
    } else {
      const HRESULT hr = querier_->QueryFile(record->item->path, block);
      // A later failure replaces an earlier one and does not end the batch, so the outcome of a
      // single file must be read from its own block.
      if (FAILED(hr)) last = hr;
      block->error = FAILED(hr) ? hr : kSecondEnginePending;
    }
  }
  querier_->EndScan(kEndScanAll);
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWDetectorImpl::[DetectByVXCloud] Detect Over, Use Time:%u",
           GetTickCount() - start);
  return last;
}
