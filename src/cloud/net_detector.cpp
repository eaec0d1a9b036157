/*
 * Answers a host's batch of files by asking the cloud in up to two stages, a cheap one on sign
 * values and a full one, with an optional second engine for what stays undecided. Init gathers the
 * components for one channel; each NetDetect then builds a call object that owns the records and
 * remembers which were delivered. Records flow through filling, filtering and the cloud query, and
 * answers come back through a proxy that either passes them to the host or holds them for the next
 * step. What is left at the end is delivered as it stands, so a host gets one answer for each
 * file.
 */
#include "cloud/net_detector.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloud/detector_calls.h"
#include "cloud/emerg_check.h"
#include "cloud/fill_net_data_info.h"
#include "cloud/second_engine.h"
#include "com/call_guard.h"
#include "com/com_object.h"
#include "com/object_factory.h"
#include "common/detect_result_codes.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/izq_get_file_detected_info.h"
#include "fileinfo/izqfile_info.h"
#include "net/network_check.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/wide_string.h"
#include "zqbw/izns_queryer.h"
#include "zqbw/izqbw_cloud_net.h"
#include "zqbw/izqbw_cloud_state_query.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_extern_query.h"
#include "zqbw/izqbw_info_collector.h"
#include "zqbw/izqbw_net_cost_sink.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/izqbwdt_cfg.h"

namespace {

// Stands in for the path in log lines when an item has only a stream.
constexpr char16_t kByZqFile[] = u"ByZQFile";

std::string ItemName(const NetDetectFileItem* item) {
  return WideToUtf8(item && item->path ? WStringView(item->path) : WStringView(kByZqFile));
}

// White and black are the two final verdicts; the second engine looks at records with any other
// status.
bool IsDecidedStatus(uint32_t status) { return status == kNetStatusWhite || status == kNetStatusBlack; }

// Kinds without sign values: the fast stage cannot ask about them.
bool HasNoSignValues(const NetDetectData& record) {
  // Tests a closed range, so it depends on the order of the kind codes: a kind numbered between
  // the two ends counts as having no sign values. A record without file info gives false and goes
  // on to the query.
  const FileDetectedInfo* info = record.FileRecord();
  return info && info->fileKind >= kKindAce && info->fileKind <= kKindLe;
}

// The records of one NetDetect call and which of them reached the host. Whatever path a record
// takes (refusals, cache, cloud stages, second engine, stop), it is handed to the host once: a
// record already delivered is never delivered again, and the call ends by delivering every record
// nobody delivered.
class DetectCall {
 public:
  explicit DetectCall(INetDetectCallback* callback) : callback_(callback) {}

  void Add(const NetDetectFileItem* item) {
    // The record is built in place and its address is taken only afterwards. Its result pointer
    // aims at storage inside the record and stays the same for the whole call, which makes it a
    // usable key for finding the record again.
    records_.emplace_back(item);
    all_.push_back(&records_.back());
    byResult_[records_.back().result] = &records_.back();
  }
  const std::vector<NetDetectData*>& all() const { return all_; }
  INetDetectCallback* callback() const { return callback_; }
  NetDetectData* ByResult(const NetDetectResult* result) const {
    const auto found = byResult_.find(result);
    return found == byResult_.end() ? nullptr : found->second;
  }
  bool delivered(const NetDetectData* record) const { return delivered_.contains(record); }
  // False when the record had been delivered already.
  bool MarkDelivered(const NetDetectData* record) { return delivered_.insert(record).second; }

  // Hands the records not delivered yet to the host.
  void Deliver(const std::vector<NetDetectData*>& list) {
    // Marking while collecting also drops a record listed twice. The caller can therefore pass
    // whole lists, such as all(), without checking what the host has already seen.
    std::vector<NetDetectData*> fresh;
    for (NetDetectData* record : list) {
      if (MarkDelivered(record)) fresh.push_back(record);
    }
    if (fresh.empty()) return;
    // The three arrays get their full size up front because the entries point into one another;
    // growing one later would leave those pointers dangling. They live until the callback returns,
    // so the host must copy what it wants to keep.
    std::vector<NetResultRecord> results(fresh.size());
    std::vector<FileDetectedInfo> placeholders(fresh.size(), FileDetectedInfo{});
    std::vector<NetResultRecord*> pointers(fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
      NetDetectData& record = *fresh[i];
      FileDetectedInfo* info = record.FileRecord();
      // A file that could not be opened or was never computed has no info. The host then gets a
      // zeroed record with its size set instead of a null pointer.
      if (!info) {
        placeholders[i].size = sizeof(FileDetectedInfo);
        info = &placeholders[i];
      }
      results[i] = {sizeof(NetResultRecord), record.queryType, record.item, info, record.result, record.engineResult};
      pointers[i] = &results[i];
      LogPrint(GetLogger(), LOG_NORMAL, nullptr,
               "[CallBackNetResult] Result:%x, ServerError:%d, Status:%u, QueryType:%u, FileName:%s",
               static_cast<uint32_t>(record.result->resultCode), static_cast<int>(record.result->serverError),
               record.result->status, record.queryType, ItemName(record.item).c_str());
    }
    callback_->NotifyNetDetectResult(pointers.data(), static_cast<uint32_t>(pointers.size()));
  }

 private:
  // Borrowed from the request without a reference; the host keeps it alive until NetDetect
  // returns.
  INetDetectCallback* callback_;
  std::deque<NetDetectData> records_;  // stable addresses
  std::vector<NetDetectData*> all_;
  std::unordered_map<const NetDetectResult*, NetDetectData*> byResult_;
  std::unordered_set<const NetDetectData*> delivered_;
};

// The cloud net object's callback for one stage: records every answer in the data container and
// passes on what this stage decides.
class NetCallbackProxy final : public INetDetectCallback {
 public:
  NetCallbackProxy(DetectCall& call, IZQBWDataContainer* container, IZQfileCreator* creator, const WString& channel,
                   bool doFull, ZSecondEngine* engine)
      : call_(call), container_(container), creator_(creator), channel_(channel), doFull_(doFull), engine_(engine) {}

  int NotifyNetDetectResult(NetResultRecord** records, uint32_t count) override {
    if (count == 0 || !records) return 0;
    std::vector<NetDetectData*> packet;
    for (uint32_t i = 0; i < count; ++i) {
      // An answer is matched to its record by the result pointer. Null entries and results that
      // belong to no record of this call are skipped.
      if (NetDetectData* record = records[i] ? call_.ByResult(records[i]->result) : nullptr) packet.push_back(record);
    }
    // Done before the answers are sorted, so the container also sees those that are held back
    // below and asked again later.
    if (container_ && !packet.empty()) {
      container_->AddQueryResults(packet.data(), static_cast<uint32_t>(packet.size()), doFull_, channel_.c_str(),
                                  creator_);
    }
    std::vector<NetResultRecord*> passed;
    for (uint32_t i = 0; i < count; ++i) {
      NetResultRecord* record = records[i];
      NetDetectData* data = record ? call_.ByResult(record->result) : nullptr;
      // The order of the tests matters: a record held back by Passes must not be marked as
      // delivered, or the later stage's answer for it would be dropped and the host would never
      // hear of the file.
      if (!data || !Passes(*data) || !call_.MarkDelivered(data)) continue;
      // Black files from the cloud are also told to the second engine, with the virus name if the
      // answer carries a valid one and an empty name otherwise.
      if (engine_ && data->result->resultCode >= 0 && data->result->status == kNetStatusBlack) {
        engine_->AddBlackFile(data->item->path, VirusName(*data->result).c_str());
      }
      LogPrint(GetLogger(), LOG_NORMAL, "NetCallbackProxy::NotifyNetDetectResult",
               "NetCallbackProxy::[NetResult] Result:%x, uServerErrCode:%x, Status:%u, QueryType:%u, FileType:%u, "
               "FileName:%s",
               static_cast<uint32_t>(data->result->resultCode), data->result->serverError, data->result->status,
               data->queryType, record->info ? static_cast<uint32_t>(record->info->fileKind) : 0u,
               ItemName(data->item).c_str());
      passed.push_back(record);
    }
    // With nothing to pass on, the host is not called with an empty list.
    if (passed.empty()) return 0;
    return call_.callback()->NotifyNetDetectResult(passed.data(), static_cast<uint32_t>(passed.size()));
  }
  int Reserved(void*, void*) override { return 0; }

 private:
  // A sign-only unknown answer is asked again by the full stage; with the second engine, an
  // undecided file waits for the engine's pass.
  bool Passes(const NetDetectData& data) const {
    const NetDetectResult& result = *data.result;
    // A failed answer is not held back here: an unknown status with a negative result code passes,
    // as the full stage does not take such records up again. Without the full stage an unknown
    // answer is final and passes too.
    if (doFull_ && data.queryType == kQueryTypeSignOnly && result.status == kNetStatusUnknown &&
        result.resultCode >= 0) {
      return false;
    }
    // Applies only when both the engine and the full stage run, because the engine's pass comes
    // after the full stage. A white or black answer passes at once.
    return !(engine_ && doFull_ && !IsDecidedStatus(result.status));
  }

  static WString VirusName(const NetDetectResult& result) {
    const NetResultExtra* extra = result.extra;
    if (!extra || extra->virusNameSize == 0) return WString();
    // Added in 64 bits, so an offset of 0xFFFFFFF0 with a size of 0x20 gives 0x100000010 and fails
    // the test against the total size, where a 32-bit sum would wrap to 0x10 and pass.
    const uint64_t end = uint64_t{extra->virusNameOffset} + extra->virusNameSize;
    if (extra->virusNameOffset < sizeof(NetResultExtra) || end > extra->totalSize) return WString();
    const char* text = reinterpret_cast<const char*>(extra) + extra->virusNameOffset;
    // The name may fill its field without a terminator, so the search for the end is bounded by
    // the field's size.
    return Utf8ToWide(std::string_view(text, strnlen(text, extra->virusNameSize)));
  }

  // The references are good for one stage only: the proxy lives on the stack of QueryCloud, and
  // the call and the channel text outlive it.
  DetectCall& call_;
  IZQBWDataContainer* container_;
  IZQfileCreator* creator_;
  const WString& channel_;
  const bool doFull_;
  ZSecondEngine* engine_;  // null without the second engine
};

class ZQBWDetectorImpl final : public IZQBWNetDetector {
 public:
  explicit ZQBWDetectorImpl(IZQBWComponentSite* site) : site_(site) {}
  // Covers a detector released without UnInit; after a proper UnInit everything is already empty
  // and this does nothing more.
  ~ZQBWDetectorImpl() { ReleaseComponents(); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWNetDetector, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(const DetectorInitParam* param) override {
    return GuardCall("ZQBWDetectorImpl::Init", [&] { return DoInit(param); });
  }
  HRESULT UnInit(uint32_t) override {
    return GuardCall("ZQBWDetectorImpl::UnInit", [&] {
      if (!initialised_) return S_FALSE;
      initialised_ = false;
      stopped_ = 0;
      ReleaseComponents();
      // Logged before the channel is cleared, as the line names it.
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectorImpl::[UnInit]  UnInit Success, Channel Name:%s",
               WideToUtf8(channel_).c_str());
      channel_.clear();
      return S_OK;
    });
  }
  HRESULT NetDetect(const NetDetectRequest* request, const NetDetectCallbackParam* callback) override {
    return GuardCall("ZQBWDetectorImpl::NetDetect", [&] {
      // The scope lasts for the whole detection with its host callbacks, so closing the gate waits
      // until the batch is finished. It also means a host must not bring the engine down from
      // inside its own callback, which would wait for itself.
      const ZDetectorCallScope scope;
      if (!scope.open() || !initialised_) return E_FAIL;
      return DoNetDetect(request, callback);
    });
  }
  HRESULT NotifyStop(uint32_t flags) override {
    return GuardCall("ZQBWDetectorImpl::NotifyStop", [&] {
      if (!initialised_) return E_FAIL;
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectorImpl::[NotifyStop]  Stop Flag:%u", flags);
      // The flag ends the work between steps: files not yet computed and records not yet filtered
      // are answered as stopped. The engine and the cloud net are told separately, to break off
      // what they are doing. Without this bit only the cloud net hears of the stop.
      if (flags & kDetectorStopDetection) {
        stopped_ = 1;
        engine_.Stop();
      }
      return cloudNet_->Stop(flags);
    });
  }
  HRESULT ClearStatus(uint32_t flags) override {
    return GuardCall("ZQBWDetectorImpl::ClearStatus", [&] {
      if (!initialised_) return E_FAIL;
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectorImpl::[ClearStatus]  Clear Flag:%u", flags);
      // The stop is sticky: NetDetect does not reset it, so batches started after a stop also end
      // as stopped until this call, or a new UnInit and Init, clears it.
      if (flags & kDetectorStopDetection) stopped_ = 0;
      return cloudNet_->Resume(flags);
    });
  }
  HRESULT Reserved(void*, void*) override { return E_NOTIMPL; }

 private:
  template <typename Itf>
  ZRefPtr<Itf> FromSite(REFIID iid) {
    ZRefPtr<Itf> component;
    // The site's result is dropped on purpose; a component it cannot give stays null, and the
    // callers decide whether that is fatal.
    if (site_) site_->GetComponent(iid, component.put_void());
    return component;
  }

  HRESULT DoInit(const DetectorInitParam* param) {
    if (initialised_) return S_FALSE;
    // The size is tested before the other fields are read, so a structure too short to hold them
    // is refused.
    if (!param || param->size < kDetectorInitParamMinSize || !param->channel || !param->requestKey) {
      return E_INVALIDARG;
    }
    const HRESULT hr = TakeComponents(*param);
    // TakeComponents can fail with half of the components taken, and the cloud net may already be
    // running; the release handles each of these states.
    if (FAILED(hr)) {
      ReleaseComponents();
      return hr;
    }
    // Kept as a copy and set only on success, so the caller's text need not outlive Init.
    channel_ = param->channel;
    initialised_ = true;
    stopped_ = 0;
    LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectorImpl::[Init] Init Success, Channel Name:%s, Flag: %x",
             WideToUtf8(channel_).c_str(), param->flags);
    return S_OK;
  }

  // The configuration, the cloud net object and the file creator are required; every other
  // component may be missing (not built, or not running) and is then left out.
  HRESULT TakeComponents(const DetectorInitParam& param) {
    // A failed load is logged and does not fail Init. Later code asks the engine whether it is
    // loaded, so the detector then works with the cloud alone.
    if (param.flags & kDetectorFlagSecondEngine) {
      const HRESULT engine = engine_.Load(GetModuleFolder());
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWNetDetectorImpl::[Init] Init VXCLoud Result %x",
               static_cast<uint32_t>(engine));
    }
    config_ = FromSite<IZQbwdtCfg>(IID_IZQbwdtCfg);
    if (!config_) return E_NOINTERFACE;
    infoCollector_ = FromSite<IZQBWInfoCollector>(IID_IZQBWInfoCollector);
    externQuery_ = FromSite<IZQBWExternQuery>(IID_IZQBWExternQuery);
    nameService_ = FromSite<IZNSQueryer>(IID_IZNSQueryer);
    costSink_ = FromSite<IZQBWNetCostSink>(IID_IZQBWNetCostSink);

    HRESULT hr = CreateComponent(IID_IZQBWCloudNet, cloudNet_.put_void());
    if (FAILED(hr)) return hr;
    const CloudNetInitParam netParam{sizeof(CloudNetInitParam),
                                     param.channel,
                                     param.requestKey,
                                     config_.get(),
                                     externQuery_.get(),
                                     nameService_.get(),
                                     0,
                                     cloudState_.get(),
                                     costSink_.get()};
    hr = cloudNet_->Init(&netParam);
    if (FAILED(hr)) {
      // Dropped without UnInit, since its Init did not succeed.
      cloudNet_.reset();
      return hr;
    }
    cloudNetStarted_ = true;

    emergCheck_ = CreateEmergCheck(config_.get(), param.channel);
    if (!emergCheck_) return E_OUTOFMEMORY;
    dataContainer_ = FromSite<IZQBWDataContainer>(IID_IZQBWDataContainer);
    if (dataContainer_) {
      // The third argument says that automatic upload is allowed, the reverse of the flag: with
      // the bit clear it is true.
      dataContainer_->SetChannelInfo(param.channel, param.requestKey, (param.flags & kDetectorFlagNoAutoUpload) == 0,
                                     (param.flags & kDetectorFlagHoldFileLists) != 0);
    }
    hr = CreateHelperObject(IID_IZQfileCreator, fileCreator_.put_void());
    if (FAILED(hr)) return hr;
    resultCache_ = FromSite<IZQBWResultCache>(IID_IZQBWResultCache);
    cloudState_ = FromSite<IZQBWCloudStateQuery>(IID_IZQBWCloudStateQueryAlt);
    return S_OK;
  }

  void ReleaseComponents() {
    emergCheck_.reset();
    cloudState_.reset();
    resultCache_.reset();
    fileCreator_.reset();
    dataContainer_.reset();
    costSink_.reset();
    nameService_.reset();
    // UnInit is owed only after a successful Init, which cloudNetStarted_ records. Clearing the
    // flag and the pointer makes a repeated release harmless, as when the destructor follows
    // UnInit.
    if (cloudNet_ && cloudNetStarted_) cloudNet_->UnInit(0);
    cloudNetStarted_ = false;
    cloudNet_.reset();
    externQuery_.reset();
    infoCollector_.reset();
    config_.reset();
    engine_.Unload();
  }

  // 2 (not reachable) and 4 (closed by the server configuration) refuse the batch.
  bool CloudRefuses() {
    if (!IsNetworkAvailable()) return true;
    int state = kCloudStateUnknown;
    // A state that cannot be learnt does not refuse the batch; only the two known bad states do.
    // The local network test comes first and spares the query.
    if (!cloudState_ || FAILED(cloudState_->QueryCloudStateEx(&state))) return false;
    return state == kCloudStateNotReachable || state == kCloudStateClosed;
  }

  static void SetResultCode(const std::vector<NetDetectData*>& records, HRESULT code) {
    for (NetDetectData* record : records) record->result->resultCode = code;
  }

  HRESULT DoNetDetect(const NetDetectRequest* request, const NetDetectCallbackParam* callbackParam) {
    if (!request || request->size < kNetDetectRequestMinSize || !request->items || !callbackParam ||
        !callbackParam->callback) {
      return E_INVALIDARG;
    }
    // All items are checked before any record is made, so an invalid request is refused as a whole
    // and the host gets no callback for it.
    for (uint32_t i = 0; i < request->count; ++i) {
      if (!request->items[i]) return E_INVALIDARG;
    }
    // A request that meets the minimum size can still be too short to hold the creator field,
    // which is read only when the full structure is there.
    IZQfileCreator* creator = request->size >= sizeof(NetDetectRequest) ? request->creator : nullptr;
    LogPrint(GetLogger(), LOG_NORMAL, nullptr,
             "ZQBWDetectorImpl::[NetDetect] DateSize:%u, File Count:%u,DetectType:%u, TimeOut:%ums, "
             "ZQfileCreator:%p, Channel:%s",
             request->size, request->count, request->detectType, request->timeoutPerFile, static_cast<void*>(creator),
             WideToUtf8(channel_).c_str());
    // The detector's own creator fills in for a missing one. Fill later compares the two pointers
    // to learn whether the host brought its own.
    if (!creator) creator = fileCreator_.get();

    DetectCall call(callbackParam->callback);
    for (uint32_t i = 0; i < request->count; ++i) call.Add(request->items[i]);
    if (call.all().empty()) return S_OK;

    if (CloudRefuses()) {
      LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWDetectorImpl::[NetDetect] Loc Or Server Is Bad");
      // A refused batch still returns S_OK: the reason is in each record's result code, and the
      // host learns of it through the callback. The same holds for a channel that may not query.
      SetResultCode(call.all(), ZQBW_E_NETWORK_BAD);
      call.Deliver(call.all());
      return S_OK;
    }
    const BOOL canQuery = config_->CheckCanQuery(channel_.c_str());
    LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWDetectorImpl::[NetDetect] CanQuery Result: %d", canQuery);
    if (!canQuery) {
      SetResultCode(call.all(), ZQBW_E_CHANNEL_DENIED);
      call.Deliver(call.all());
      return S_OK;
    }

    ZRefPtr<IZQGetFileDetectedInfo> computation;
    HRESULT hr = CreateHelperObject(IID_IZQGetFileDetectedInfo, computation.put_void());
    if (SUCCEEDED(hr)) {
      const FileInfoOptions options{sizeof(FileInfoOptions), config_->GetScanCtl(channel_.c_str()), nullptr};
      hr = computation->Init(&options);
    }
    if (FAILED(hr)) {
      // Without the computation no file can be asked about; each still gets its answer.
      SetResultCode(call.all(), hr);
      call.Deliver(call.all());
      return hr;
    }
    RunStages(call, *request, computation.get(), creator);
    // Whatever no stage handed over (a file the cloud query never called back, a file no list
    // kept) is delivered now, as it stands.
    call.Deliver(call.all());
    // Comes after the last delivery, when the engine has no more records of this batch to deal
    // with.
    if (engine_.loaded()) engine_.EndDetect();
    computation->UnInit();
    return S_OK;
  }

  void Fill(const std::vector<NetDetectData*>& records, IZQGetFileDetectedInfo* computation, uint32_t threshold,
            bool forceFull, IZQfileCreator* creator) {
    // The address of stopped_ goes in, not its value, so a stop from another thread is seen
    // between two files. The last argument honours the items' package flag only when the host
    // supplied its own creator.
    FillNetDataInfo(records.data(), static_cast<uint32_t>(records.size()), computation, &stopped_,
                    config_->GetMaxCalcMd5(), config_->GetMaxCalcPeMd5(), threshold, config_->GetMinAddFileInfo(),
                    forceFull ? 1 : 0, creator, emergCheck_.get(), creator != fileCreator_.get() ? 1 : 0);
  }

  void QueryCloud(DetectCall& call, const std::vector<NetDetectData*>& query, bool doFull, uint32_t timeout,
                  IZQfileCreator* creator, const char* resultLine) {
    if (query.empty()) return;
    const uint32_t start = GetTickCount();
    // Detect has to be finished with the proxy when it returns, as the proxy ends with this
    // function. It gets the engine only when one is loaded, which switches on the holding back of
    // undecided files.
    NetCallbackProxy proxy(call, dataContainer_.get(), creator, channel_, doFull,
                           engine_.loaded() ? &engine_ : nullptr);
    // A copy, because Detect takes a pointer to a list it may change, while the caller still walks
    // the original order afterwards.
    std::vector<NetDetectData*> records(query);
    const HRESULT hr = cloudNet_->Detect(records.data(), static_cast<uint32_t>(records.size()), &proxy, timeout);
    LogPrint(GetLogger(), LOG_NORMAL, nullptr, resultLine, static_cast<uint32_t>(hr), GetTickCount() - start);
    for (NetDetectData* record : query) {
      NetResultExtra* extra = record->result->extra;
      // A block the cloud net attached goes back to it, and the pointer is cleared so that a later
      // stage or delivery cannot read freed memory. The record's own block stays. This must wait
      // until Detect has returned, because the callbacks read the virus name from the block.
      if (extra && !record->OwnsExtra(extra)) cloudNet_->FreeBuffer(extra);
      if (!record->OwnsExtra(extra)) record->result->extra = nullptr;
    }
  }

  void RunStages(DetectCall& call, const NetDetectRequest& request, IZQGetFileDetectedInfo* computation,
                 IZQfileCreator* creator) {
    const uint32_t detectType = request.detectType;
    const bool doFull = (detectType & kDetectTypeNoFullStage) == 0;
    const bool forceFull = (detectType & kDetectTypeForceFullMd5) != 0;
    const bool engine = engine_.loaded();
    std::vector<NetDetectData*> fullList;
    if ((detectType & kDetectTypeNoFastStage) == 0) {
      const uint32_t start = GetTickCount();
      // Threshold 0 makes every file that is not empty sign-only, the cheap question. The forced
      // full MD5 is not passed on here; it applies to the full stage.
      Fill(call.all(), computation, 0, false, creator);
      std::vector<NetDetectData*> query, noFast;
      // Undecided records are withheld only if the full stage will run, since without it the
      // engine's pass is never reached and they must be delivered now.
      Filter(call, call.all(), query, noFast, engine && doFull, detectType);
      LogPrint(GetLogger(), LOG_NORMAL, nullptr,
               "ZQBWDetectorImpl::[NetDetect] Get FastSign Count:%u, using time:%ums, Cache Hits:%u, NoNeedDoFast:%u",
               static_cast<uint32_t>(call.all().size()), GetTickCount() - start,
               static_cast<uint32_t>(call.all().size() - query.size() - noFast.size()),
               static_cast<uint32_t>(noFast.size()));
      QueryCloud(call, query, doFull, request.timeoutPerFile, creator,
                 "ZQBWDetectorImpl::[NetDetect] Fast Detect Result:%x, using time:%ums");
      if (doFull) {
        for (NetDetectData* record : query) {
          NetDetectResult& result = *record->result;
          if (record->queryType == kQueryTypeSignOnly && result.status == kNetStatusUnknown && result.resultCode >= 0 &&
              !call.delivered(record)) {
            // The status goes back to "not answered" because the next Filter takes any other
            // status as an answer and would deliver the file instead of asking about it. Records
            // that failed or were delivered do not enter the full stage.
            result.status = kNetStatusNotAnswered;
            fullList.push_back(record);
          }
        }
      }
      // Files without sign values were not asked about in the fast stage, so the full stage is
      // their first query.
      fullList.insert(fullList.end(), noFast.begin(), noFast.end());
    } else {
      fullList = call.all();
    }

    // Without the full stage the list holds the files the fast stage could not ask about. If the
    // request switches off both stages it holds the whole batch, which is delivered with no file
    // info computed.
    if (!doFull) {
      call.Deliver(fullList);
      return;
    }
    const uint32_t start = GetTickCount();
    // No size limit applies now, so each file that opens gets the full type. Filling again
    // replaces the sign-only info from the fast stage.
    Fill(fullList, computation, kFullQueryThresholdNone, forceFull, creator);
    std::vector<NetDetectData*> query, noFast;
    Filter(call, fullList, query, noFast, engine, detectType);
    LogPrint(GetLogger(), LOG_NORMAL, nullptr,
             "ZQBWDetectorImpl::[NetDetect] Get Full Sign Count:%u, use time:%ums, Cache Hits:%u",
             static_cast<uint32_t>(fullList.size()), GetTickCount() - start,
             static_cast<uint32_t>(fullList.size() - query.size()));
    QueryCloud(call, query, true, request.timeoutPerFile, creator,
               "ZQBWDetectorImpl::[NetDetect] Post Detect Result:%x, using time:%ums");
    if (engine) {
      std::vector<NetDetectData*> undecided;
      // Goes over the whole batch and not just the full list, to pick up every record withheld by
      // Filter or by the proxy as well as those the cloud never answered. Decided and delivered
      // records are left out.
      for (NetDetectData* record : call.all()) {
        if (!IsDecidedStatus(record->result->status) && !call.delivered(record)) undecided.push_back(record);
      }
      engine_.Scan(undecided, &stopped_);
      call.Deliver(undecided);
    }
  }

  // Splits records into those the cloud is asked about and those decided now (delivered at once;
  // with withhold, only the white and black ones, the rest wait for the second engine).
  void Filter(DetectCall& call, const std::vector<NetDetectData*>& input, std::vector<NetDetectData*>& query,
              std::vector<NetDetectData*>& noFast, bool withhold, uint32_t detectType) {
    std::vector<NetDetectData*> decided, goOn;
    uint32_t failures = 0;
    for (NetDetectData* record : input) {
      NetDetectResult& result = *record->result;
      // The first pass sorts by the outcome of the computation. A refused kind is not a failure:
      // it becomes a success with the status "not checked" and is left out of the failure count.
      if (result.resultCode == ZQBW_S_OK) {
        goOn.push_back(record);
      } else if (result.resultCode == ZQBW_E_KIND_REFUSED) {
        result.resultCode = ZQBW_S_OK;
        result.status = kNetStatusNotChecked;
        decided.push_back(record);
      } else {
        decided.push_back(record);
        ++failures;
      }
    }
    if (failures != 0) {
      LogPrint(GetLogger(), LOG_NORMAL, nullptr,
               "ZQBWDetectorImpl::[FilterNetDetectDatas] Total Count:%u,  Get Sign Failed Count %u",
               static_cast<uint32_t>(input.size()), failures);
    }
    for (NetDetectData* record : goOn) {
      NetDetectResult& result = *record->result;
      // Read for each record, so a stop during the split turns the remaining files into stopped
      // ones instead of sending them to the cloud.
      if (stopped_) {
        result.resultCode = ZQBW_E_STOPPED;
        decided.push_back(record);
        continue;
      }
      if (record->queryType == kQueryTypeSignOnly && HasNoSignValues(*record)) {
        noFast.push_back(record);
        continue;
      }
      // Has to run before the status is read: a cache hit writes its answer into the result, and
      // the next line then takes the record as decided. Sign-only records skip this and go to the
      // cloud unless they already have a status.
      if (record->queryType != kQueryTypeSignOnly) ChooseFullQuery(*record, detectType);
      (result.status != kNetStatusNotAnswered ? decided : query).push_back(record);
    }
    if (withhold) {
      // The erased records are not marked as delivered, which is how the engine's pass finds them
      // later. A file that failed to open is among them.
      std::erase_if(decided, [](const NetDetectData* record) { return !IsDecidedStatus(record->result->status); });
    }
    call.Deliver(decided);
  }

  // Settles the type of a full query. The three request bits are tried in this order and the first
  // one set wins, so a request with several set follows the topmost. Each of them also bypasses
  // the result cache, so a forced query always reaches the cloud unless the record already has an
  // answer.
  void ChooseFullQuery(NetDetectData& record, uint32_t detectType) {
    if (detectType & kDetectTypeQueryType6) {
      record.queryType = kQueryTypeForcedBit1;
    } else if (detectType & kDetectTypeQueryType5) {
      record.queryType = kQueryTypeForcedBit5;
    } else if (detectType & kDetectTypeQueryType3) {
      record.queryType = kQueryTypeForcedBit6;
    } else if (resultCache_) {
      const FileDetectedInfo* info = record.FileRecord();
      uint8_t found = 0;
      // The lookup is keyed by the file's MD5 and writes straight into the record's result. A
      // found entry also changes the query type; if it leaves the status at "not answered", the
      // file is still sent to the cloud, under that changed type.
      if (info && SUCCEEDED(resultCache_->GetCachedResult(info->md5, record.result, &found)) && found &&
          record.queryType == kQueryTypeFull) {
        record.queryType = kQueryTypeCacheUnanswered;
      }
    }
  }

  // Held without a reference, so the site must outlive the detector.
  IZQBWComponentSite* const site_;
  bool initialised_ = false;
  // Set by NotifyStop from any thread; read between the steps of a detection.
  volatile uint8_t stopped_ = 0;
  // True from a successful Init of the cloud net until it is released.
  bool cloudNetStarted_ = false;
  ZRefPtr<IZQBWCloudNet> cloudNet_;
  ZRefPtr<IZQfileCreator> fileCreator_;
  ZRefPtr<IZQbwdtCfg> config_;
  ZRefPtr<IZQBWInfoCollector> infoCollector_;  // held for the components it is passed to
  ZRefPtr<IZQBWExternQuery> externQuery_;
  ZRefPtr<IZQBWResultCache> resultCache_;
  ZRefPtr<IZQBWDataContainer> dataContainer_;
  ZRefPtr<IZQBWCloudStateQuery> cloudState_;
  ZRefPtr<IZNSQueryer> nameService_;
  ZRefPtr<IZQBWEmergCheck> emergCheck_;
  ZRefPtr<IZQBWNetCostSink> costSink_;
  // Part of the detector and loaded only on request; the stages test loaded() before they use it.
  ZSecondEngine engine_;
  WString channel_;
};

}  // namespace

ZRefPtr<IZQBWNetDetector> CreateNetDetector(IZQBWComponentSite* site) {
  // Makes only the object; it answers E_FAIL to detections until Init has succeeded.
  auto* detector = new (std::nothrow) ZQBWDetectorImpl(site);
  return detector ? ZRefPtr<IZQBWNetDetector>(detector) : nullptr;
}
