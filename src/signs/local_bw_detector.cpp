/*
 * Decides whether a file is known white or black by asking a recogniser for its type code and sign
 * values and looking them up in four stores in turn. Detect checks the request and passes through
 * DoDetect and DetectKind to RunStages, which stops at the first verdict. Sign files are matched
 * through copied references outside their locks, the in-memory indexes under theirs. Init has to
 * come before sign files are loaded, because loading needs the engine's file creator.
 */
#include "signs/local_bw_detector.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "com/object_factory.h"
#include "common/base64_text.h"
#include "common/detect_result_codes.h"
#include "fileinfo/file_kind_filter.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/izfile_feature.h"
#include "platform/clock.h"
#include "platform/file_api.h"
#include "platform/logger.h"

namespace {

constexpr char kDetectTag[] = "ZQLocalBWDetectorImpl::Detect";
constexpr char kTimeTag[] = "ZQLocalBWDetectorImpl::RecordDetectTimeCost";
constexpr uint32_t kDefaultValidityMs = 3600000;
constexpr int kLogTypeDetectTime = 4;
constexpr uint32_t kSlowDetectionMs = 1000;
constexpr uint32_t kNotMeasured = 0xFFFFFFFF;
// RemoveSignFile waits for running detections in these steps, and no longer than their sum: the
// reader frees itself with its last reference, so giving up early is safe.
constexpr auto kRemoveWaitStep = std::chrono::milliseconds(100);
constexpr int kRemoveWaitSteps = 100;

// The type code and primary sign value of the open file, or false when it has none.
bool PrimarySign(IZQFileTypeDetector* recogniser, int32_t* code, uint32_t* value1) {
  *code = 9;
  // GetKind comes first because its code is the property number asked for next; the range check
  // keeps that code within a byte.
  return SUCCEEDED(recogniser->GetKind(code)) && *code >= 0 && *code <= 0xFF &&
         SUCCEEDED(recogniser->GetProperty(static_cast<uint32_t>(*code), value1)) && *value1 != kAbsentSignValue;
}

void SetHit(LocalDetectResult& result, uint32_t status, uint32_t signId, uint8_t type, uint8_t pos2, uint32_t value1,
            uint32_t value2) {
  result.status = status;
  result.signId = signId;
  result.fileTypeCode = type;
  result.pos2 = pos2;
  result.value1 = value1;
  result.value2 = value2;
}

// Header and name share one malloc block, which FreeBuffer releases with a single free. The size
// counts the terminating zero: for "abc" nameSize is 4 and the second field 20.
VirusNameBlock* NewVirusNameBlock(const std::string& name) {
  const auto nameSize = static_cast<uint32_t>(name.size() + 1);
  auto* block = static_cast<VirusNameBlock*>(std::malloc(sizeof(VirusNameBlock) + nameSize));
  if (!block) throw std::bad_alloc();
  *block = VirusNameBlock{0, nameSize + 16, nameSize, 16};
  std::memcpy(reinterpret_cast<uint8_t*>(block) + sizeof(VirusNameBlock), name.c_str(), nameSize);
  return block;
}

// Each Lap restarts the clock, so consecutive stages do not overlap, and the unsigned difference
// stays right when the tick counter wraps.
class StageClock {
 public:
  explicit StageClock(bool on) : on_(on), start_(on ? GetTickCount() : 0) {}
  uint32_t Lap() {
    if (!on_) return kNotMeasured;
    const uint32_t now = GetTickCount();
    const uint32_t elapsed = now - start_;
    start_ = now;
    return elapsed;
  }

 private:
  bool on_;
  uint32_t start_;
};

}  // namespace

// Walks the bucket of the file's primary value; an entry matches when its low 16 bits, type and
// second value agree with the file. For value1 0x1234ABCD only entries with low16 0xABCD are
// looked at further. A miss leaves the result untouched for the next reader.
bool MatchFsgReader(ZFsgReader* reader, IZQFileTypeDetector* recogniser, LocalDetectResult& result) {
  int32_t code = 0;
  uint32_t value1 = 0;
  if (!PrimarySign(recogniser, &code, &value1)) return false;
  const ZFsgReader::Bucket bucket = reader->BucketOf(value1);
  const auto low16 = static_cast<uint16_t>(value1 & 0xFFFF);
  for (uint32_t i = 0; i < bucket.count; ++i) {
    const FsgEntry& e = bucket.entries[i];
    if (e.low16 != low16 || e.type != code) continue;
    uint32_t value2 = 0;
    // A second value that cannot be read rules out this entry alone, and the absent marker does
    // not match even an entry that stores it.
    if (FAILED(recogniser->GetProperty(e.pos2, &value2)) || value2 != e.value2 || value2 == kAbsentSignValue) {
      continue;
    }
    // Sign ids are numbered across the whole table, not per bucket: in a bucket starting at 40,
    // the entry at i = 2 has its id at 42.
    SetHit(result, kLocalWhite, reader->SignIdAt(bucket.start + i), e.type, e.pos2, value1, value2);
    return true;
  }
  return false;
}

// A new cache has validity 0, under which no entry is fresh, so the default is set before Init.
ZQLocalBWDetectorImpl::ZQLocalBWDetectorImpl() { timedResults_.SetValidity(kDefaultValidityMs, kDefaultValidityMs); }

ZQLocalBWDetectorImpl::~ZQLocalBWDetectorImpl() = default;

HRESULT ZQLocalBWDetectorImpl::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQLocalBWDetector, this}});
}

// Null options put both validities back to an hour but keep the sink, kind mask and
// run-without-sign-files setting; a null creator or sink inside the options also keeps the earlier
// one.
HRESULT ZQLocalBWDetectorImpl::Init(const LocalDetectOptions* options) {
  return GuardCall("ZQLocalBWDetectorImpl::Init", [&] {
    if (options && options->size < sizeof(LocalDetectOptions)) return E_INVALIDARG;
    uint32_t white = kDefaultValidityMs;
    uint32_t black = kDefaultValidityMs;
    std::unique_lock<std::shared_mutex> state(stateLock_);
    if (options) {
      if (options->creator) creator_ = ZRefPtr<IZQfileCreator>(options->creator);
      if (options->logSink) sink_ = ZRefPtr<IZQBWLogUpload>(options->logSink);
      white = options->whiteValidityMs;
      black = options->blackValidityMs;
      runWithoutSignFiles_ = options->runWithoutSignFiles != 0;
      disabledKindMask_ = options->disabledKindMask;
    }
    {
      // The list lock is taken inside the state lock here, so code holding the list lock must not
      // ask for the state lock.
      std::lock_guard<std::mutex> lists(listLock_);
      timedResults_.SetValidity(white, black);
    }
    // A validity of 0 switches its list off for both adding and matching.
    whiteOn_ = white != 0;
    blackOn_ = black != 0;
    if (!creator_) {
      if (!ownCreator_) {
        const HRESULT hr = CreateHelperObject(IID_IZQfileCreator, ownCreator_.put_void());
        if (FAILED(hr)) return hr;
      }
      creator_ = ownCreator_;
    }
    initialised_ = true;
    return S_OK;
  });
}

// The readers are swapped into locals and released when the call ends, outside the locks; a
// detection under way keeps its own references.
HRESULT ZQLocalBWDetectorImpl::UnInit() {
  return GuardCall("ZQLocalBWDetectorImpl::UnInit", [&] {
    if (!initialised_) return S_OK;
    ZRefPtr<ZFsgReader> priority;
    std::vector<ZRefPtr<ZFsgReader>> signFiles;
    {
      std::lock_guard<std::mutex> lock(priorityLock_);
      priority.swap(priority_);
    }
    {
      std::lock_guard<std::mutex> lock(signFileLock_);
      signFiles.swap(signFiles_);
      signFilePositions_.clear();
    }
    {
      std::lock_guard<std::mutex> lock(memoryLock_);
      memorySigns_.Clear();
    }
    {
      std::unique_lock<std::shared_mutex> lock(stateLock_);
      creator_.reset();
      sink_.reset();
    }
    initialised_ = false;
    whiteOn_ = true;
    blackOn_ = true;
    return S_OK;
  });
}

// The shared lock is held across CreateInstance, so UnInit, which needs it exclusively, cannot
// release the creator during the call. Success without a stream counts as E_FAIL.
HRESULT ZQLocalBWDetectorImpl::CreateStream(IZQfileCreator* requestCreator, uint32_t type, ZRefPtr<IZQFile>& stream) {
  std::shared_lock<std::shared_mutex> lock(stateLock_);
  IZQfileCreator* creator = requestCreator ? requestCreator : creator_.get();
  if (!creator) return E_UNEXPECTED;
  const HRESULT hr = creator->CreateInstance(type, stream.put(), 0);
  return FAILED(hr) ? hr : stream ? S_OK : E_FAIL;
}

bool ZQLocalBWDetectorImpl::StageTimesWanted() {
  std::shared_lock<std::shared_mutex> lock(stateLock_);
  int enabled = 0;
  return sink_ && SUCCEEDED(sink_->IsLogTypeEnabled(kLogTypeDetectTime, &enabled)) && enabled;
}

HRESULT ZQLocalBWDetectorImpl::Detect(LocalDetectRequest* request) {
  return GuardCall(kDetectTag, [&] {
    if (!request || request->size < kLocalDetectRequestMinSize || !request->result ||
        (!request->file && !request->path)) {
      return E_INVALIDARG;
    }
    return DoDetect(*request);
  });
}

HRESULT ZQLocalBWDetectorImpl::DoDetect(LocalDetectRequest& request) {
  // Only files from AppendSignFile count here: a priority file or dynamic signs alone still end in
  // ZQBW_E_NO_SIGN_FILE unless runWithoutSignFiles_ is set.
  if (!runWithoutSignFiles_) {
    std::lock_guard<std::mutex> lock(signFileLock_);
    if (signFiles_.empty()) return ZQBW_E_NO_SIGN_FILE;
  }
  LocalDetectResult& result = *request.result;
  result.status = kLocalNotExamined;
  // The creator is read only when the caller's structure is long enough to contain it.
  IZQfileCreator* requestCreator = request.size >= sizeof(LocalDetectRequest) ? request.creator : nullptr;
  ZRefPtr<IZQFile> stream(request.file);
  if (!stream) {
    const HRESULT hr = OpenPath(requestCreator, request.path, stream);
    if (FAILED(hr)) return hr;
  }
  ZRefPtr<IZQFileTypeDetector> recogniser;
  HRESULT hr = CreateHelperObject(CLSID_ZQFileTypeDetector, recogniser.put_void());
  if (FAILED(hr)) return hr;
  hr = recogniser->Open(stream.get(), nullptr);
  if (FAILED(hr)) return hr;
  int32_t kind = kKindUnknown;
  hr = recogniser->GetType(&kind);
  // If the type cannot be read, the status stays kLocalNotExamined and Close still runs before the
  // error is returned.
  if (SUCCEEDED(hr)) DetectKind(kind, request, stream.get(), recogniser.get());
  recogniser->Close();
  return hr;
}

void ZQLocalBWDetectorImpl::DetectKind(int32_t kind, const LocalDetectRequest& request, IZQFile* stream,
                                       IZQFileTypeDetector* recogniser) {
  LocalDetectResult& result = *request.result;
  const WCHAR* shownPath = request.path ? request.path : u"NULL";
  if (!IsFileKindAccepted(kind, disabledKindMask_)) {
    LogPrintW(GetLogger(), LOG_NORMAL, kDetectTag, u"No Support FileType, FileType:%d, FileName: %s", kind, shownPath);
    result.status = kLocalKindNotSupported;
    return;
  }
  const int32_t code = FileTypeCodeOfKind(kind);
  // A kind without a type code comes back negative; a plain cast would turn it into an unrelated
  // byte.
  result.fileTypeCode = code < 0 ? kTypeCodeUnknownByte : static_cast<uint8_t>(code);
  LogPrintW(GetLogger(), LOG_NORMAL, kDetectTag, u"FileType:%d, FileName:%s", kind, shownPath);
  uint64_t fileSize = 0;
  stream->GetSize(&fileSize);
  const bool timed = StageTimesWanted();
  StageTimes times;
  RunStages(recogniser, result, times, timed);
  if (timed) ReportTimes(request.path, result.signId, fileSize, times);
}

HRESULT ZQLocalBWDetectorImpl::OpenPath(IZQfileCreator* requestCreator, const WCHAR* path, ZRefPtr<IZQFile>& stream) {
  const HRESULT hr = CreateStream(requestCreator, 0, stream);
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(stream->Open(path, 0))) return S_OK;
  // The unopened stream is dropped, and the attribute query tells a file that will not open from
  // one that is missing.
  stream.reset();
  return fileapi::GetFileAttributesW(path) != fileapi::INVALID_FILE_ATTRIBUTES ? ZQBW_E_OPEN_FAILED
                                                                               : ZQBW_E_NO_SUCH_FILE;
}

// Returns as soon as a stage has set a white or black status, and the times of later stages keep
// 0xFFFFFFFF. With laps of 5, 0 and 12 ms and a hit in the sign files, total is 17 and stage[3]
// stays unset.
void ZQLocalBWDetectorImpl::RunStages(IZQFileTypeDetector* recogniser, LocalDetectResult& result, StageTimes& times,
                                      bool timed) {
  result.status = kLocalNoVerdict;
  int32_t code = 9;
  if (SUCCEEDED(recogniser->GetKind(&code))) result.fileTypeCode = static_cast<uint8_t>(code);
  StageClock clock(timed);
  auto decided = [&] { return result.status == kLocalWhite || result.status == kLocalBlack; };
  MatchPriority(recogniser, result);
  times.stage[0] = clock.Lap();
  times.total = times.stage[0];
  auto addStage = [&](int index) {
    times.stage[index] = clock.Lap();
    if (timed) times.total += times.stage[index];
  };
  if (decided()) return;
  MatchMemory(recogniser, result);
  addStage(1);
  if (decided()) return;
  MatchSignFiles(recogniser, result);
  addStage(2);
  if (decided() || (!whiteOn_ && !blackOn_)) return;
  MatchTimedLists(recogniser, result);
  addStage(3);
}

// The reference copied under the lock keeps the reader alive during the match, even if
// SetPriorityFile replaces it meanwhile.
bool ZQLocalBWDetectorImpl::MatchPriority(IZQFileTypeDetector* recogniser, LocalDetectResult& result) {
  ZRefPtr<ZFsgReader> priority;
  {
    std::lock_guard<std::mutex> lock(priorityLock_);
    priority = priority_;
  }
  return priority && MatchFsgReader(priority.get(), recogniser, result);
}

bool ZQLocalBWDetectorImpl::MatchMemory(IZQFileTypeDetector* recogniser, LocalDetectResult& result) {
  bool hit = false;
  SignIndexMatch m{};
  {
    std::lock_guard<std::mutex> lock(memoryLock_);
    memorySigns_.Match(recogniser, &hit, &m);
  }
  if (hit) SetHit(result, kLocalWhite, m.SignID, m.type, m.pos2, m.value1, m.value2);
  return hit;
}

// The vector copy holds references, so files added or removed during the loop do not affect this
// detection; the first match in load order decides.
bool ZQLocalBWDetectorImpl::MatchSignFiles(IZQFileTypeDetector* recogniser, LocalDetectResult& result) {
  std::vector<ZRefPtr<ZFsgReader>> snapshot;
  {
    std::lock_guard<std::mutex> lock(signFileLock_);
    snapshot = signFiles_;
  }
  for (const ZRefPtr<ZFsgReader>& reader : snapshot) {
    if (MatchFsgReader(reader.get(), recogniser, result)) return true;
  }
  return false;
}

// The index finds the sign, then the result cache says whether the answer under that SignID is
// still valid; one lock covers both steps. White is tried first, so a valid white answer hides a
// black one.
bool ZQLocalBWDetectorImpl::MatchTimedLists(IZQFileTypeDetector* recogniser, LocalDetectResult& result) {
  const uint32_t now = GetTickCount();
  std::lock_guard<std::mutex> lock(listLock_);
  bool hit = false;
  SignIndexMatch m{};
  if (whiteOn_ && SUCCEEDED(whiteList_.Match(recogniser, &hit, &m)) && hit &&
      timedResults_.LookupWhite(m.SignID, now)) {
    // The id in m is a number from nextWhiteId_, meaningful only inside this engine, so the fixed
    // kTimedWhiteSignId is reported instead.
    SetHit(result, kLocalWhite, kTimedWhiteSignId, m.type, m.pos2, m.value1, m.value2);
    return true;
  }
  // An expired white match leaves hit true, so it is reset before the black list is asked.
  hit = false;
  std::string name;
  if (blackOn_ && SUCCEEDED(blackList_.Match(recogniser, &hit, &m)) && hit &&
      timedResults_.LookupBlack(m.SignID, now, &name)) {
    SetHit(result, kLocalBlack, m.SignID, m.type, m.pos2, m.value1, m.value2);
    result.virusName = NewVirusNameBlock(name);
    return true;
  }
  return false;
}

// Logs each timed detection locally and sends the sink a record only above 1000 ms. With laps of
// 1400 and 100, the record has t0=1500, t1=1400, t2=100, and 4294967295 in t3 and t4 for the
// stages that did not run.
void ZQLocalBWDetectorImpl::ReportTimes(const WCHAR* path, uint32_t signId, uint64_t fileSize, const StageTimes& t) {
  const std::string ansiPath = path ? WideToAnsi(path) : std::string();
  LogPrint(GetLogger(), LOG_NORMAL, kTimeTag, "LocalTime t0=%u, t1=%u, t2=%u, t3=%u, t4=%u, SignID:%u, FileName:%s",
           t.total, t.stage[0], t.stage[1], t.stage[2], t.stage[3], signId, ansiPath.c_str());
  if (t.total <= kSlowDetectionMs) return;
  const uint32_t size = fileSize > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(fileSize);
  std::string text = "&file=";
  if (path) {
    // Base64 text has no '&', so a path that contains one cannot break up the fields.
    const ZBase64Text encoded(WideToUtf8(path).c_str());
    text += encoded.c_str();
  } else {
    text += "null";
  }
  const std::pair<const char*, uint32_t> fields[] = {{"&SignID=", signId}, {"&t0=", t.total},    {"&t1=", t.stage[0]},
                                                     {"&t2=", t.stage[1]}, {"&t3=", t.stage[2]}, {"&t4=", t.stage[3]},
                                                     {"&size=", size}};
  for (const auto& [key, value] : fields) text += key + std::to_string(value);
  std::shared_lock<std::shared_mutex> lock(stateLock_);
  if (sink_) sink_->SendLog(kLogTypeDetectTime, text.c_str());
}

// The reader is handed out only after a complete Load, so on failure the caller's pointer is
// unchanged. The stream comes from the engine's own creator, which is there only after Init.
HRESULT ZQLocalBWDetectorImpl::LoadSignFile(const WCHAR* path, ZRefPtr<ZFsgReader>& reader) {
  ZRefPtr<IZQFile> stream;
  if (FAILED(CreateStream(nullptr, ZQFILE_TYPE_PLAIN, stream)) || FAILED(stream->Open(path, 0))) {
    LogPrintW(GetLogger(), LOG_WARNING, "ZQLocalBWDetectorImpl::LoadSignFile", u"cannot open %s", path);
    return E_FAIL;
  }
  ZRefPtr<ZFsgReader> loaded(new ZFsgReader());
  if (FAILED(loaded->Load(stream.get(), true))) return E_FAIL;
  reader = std::move(loaded);
  return S_OK;
}

HRESULT ZQLocalBWDetectorImpl::AppendSignFile(uint32_t type, const WCHAR* path) {
  return GuardCall("ZQLocalBWDetectorImpl::AppendSignFile", [&] {
    if (type != kSignFileTypeFsg) return E_FAIL;
    if (!path) return E_INVALIDARG;
    const WString key(path);
    {
      // The path is tested here to spare a needless load and again by emplace below, because the
      // lock is free while the file is read and another thread may add the same path. The later
      // reader is then dropped, still with S_OK.
      std::lock_guard<std::mutex> lock(signFileLock_);
      if (signFilePositions_.count(key)) return S_OK;
    }
    ZRefPtr<ZFsgReader> reader;
    if (FAILED(LoadSignFile(path, reader))) return E_FAIL;
    std::lock_guard<std::mutex> lock(signFileLock_);
    if (signFilePositions_.emplace(key, signFiles_.size()).second) signFiles_.push_back(std::move(reader));
    return S_OK;
  });
}

HRESULT ZQLocalBWDetectorImpl::RemoveSignFile(uint32_t, const WCHAR* path) {
  return GuardCall("ZQLocalBWDetectorImpl::RemoveSignFile", [&] {
    if (!path) return E_INVALIDARG;
    ZRefPtr<ZFsgReader> removed;
    {
      std::lock_guard<std::mutex> lock(signFileLock_);
      const auto it = signFilePositions_.find(WString(path));
      if (it == signFilePositions_.end()) return S_OK;
      const size_t position = it->second;
      if (position >= signFiles_.size()) return E_FAIL;
      removed = std::move(signFiles_[position]);
      signFiles_.erase(signFiles_.begin() + static_cast<std::ptrdiff_t>(position));
      signFilePositions_.erase(it);
      // Positions behind the erased one move down: with files at 0, 1 and 2, removing 1 turns 2
      // into 1. Without this the map would name the wrong readers.
      for (auto& [name, at] : signFilePositions_) {
        if (at > position) --at;
      }
    }
    WaitUntilUnused(removed.get(), path);
    return S_OK;
  });
}

// The caller must hold exactly one reference itself, which is the count of 1 tested for. The wait
// is about 10 seconds at most, 100 steps of 100 ms, and running out is only logged.
void ZQLocalBWDetectorImpl::WaitUntilUnused(ZFsgReader* reader, const WCHAR* path) {
  for (int step = 0; step < kRemoveWaitSteps; ++step) {
    if (reader->Holders() == 1) return;  // ours only
    std::this_thread::sleep_for(kRemoveWaitStep);
  }
  LogPrintW(GetLogger(), LOG_WARNING, "ZQLocalBWDetectorImpl::RemoveSignFile",
            u"a detection still holds %s; it is freed when that ends", path);
}

HRESULT ZQLocalBWDetectorImpl::SetPriorityFile(uint32_t type, const WCHAR* path) {
  return GuardCall("ZQLocalBWDetectorImpl::SetPriorityFile", [&] {
    if (type == 2) return E_NOTIMPL;
    if (type != kSignFileTypeFsg || !path) return E_INVALIDARG;
    ZRefPtr<ZFsgReader> reader;
    if (FAILED(LoadSignFile(path, reader))) return E_FAIL;
    std::lock_guard<std::mutex> lock(priorityLock_);
    // After the swap, reader holds the previous priority file; being declared before the lock
    // guard, it is released after the lock.
    priority_.swap(reader);
    return S_OK;
  });
}

// A white answer with an ordinary sign id becomes a dynamic sign without expiry, one with
// kTimedWhiteSignId goes to the timed white list, and a black one to the timed black list. An
// unknown type or a switched-off list stores nothing and still returns S_OK.
HRESULT ZQLocalBWDetectorImpl::AddLocalResult(uint32_t type, const LocalResultRecord* record, const char* virusName) {
  return GuardCall("ZQLocalBWDetectorImpl::AddLocalResult", [&] {
    if (!record || record->signId == 0) return E_INVALIDARG;
    SignRecord sign{record->value1, record->pos1, record->pos2, 0, record->value2, record->signId};
    uint32_t stored = 0;
    const uint32_t now = GetTickCount();
    if (type == kLocalResultWhite && record->signId != kTimedWhiteSignId) {
      std::lock_guard<std::mutex> lock(memoryLock_);
      memorySigns_.AddRecord(&sign, &stored);
    } else if (type == kLocalResultWhite && whiteOn_) {
      std::lock_guard<std::mutex> lock(listLock_);
      sign.SignID = nextWhiteId_;
      if (whiteList_.AddRecord(&sign, &stored) == S_OK) {
        // The counter advances only when the list took the new id; another value in stored means
        // the id is still free.
        if (stored == nextWhiteId_) ++nextWhiteId_;
        timedResults_.AddWhite(stored, now);
      }
    } else if (type == kLocalResultBlack && blackOn_) {
      std::lock_guard<std::mutex> lock(listLock_);
      // The timed entry is keyed by the SignID the list keeps, which a later match reports.
      if (blackList_.AddRecord(&sign, &stored) == S_OK) timedResults_.AddBlack(stored, virusName, now);
    }
    return S_OK;
  });
}

// Pairs with the malloc in NewVirusNameBlock; a null block is allowed, as std::free ignores it.
HRESULT ZQLocalBWDetectorImpl::FreeBuffer(VirusNameBlock* block) {
  std::free(block);
  return S_OK;
}

HRESULT ZQLocalBWDetectorImpl::ClearMemoryCache() {
  return GuardCall("ZQLocalBWDetectorImpl::ClearMemoryCache", [&] {
    std::lock_guard<std::mutex> lock(memoryLock_);
    memorySigns_.Clear();
    return S_OK;
  });
}

HRESULT ZQLocalBWDetectorImpl::QueryMemoryCache(uint32_t* count) {
  return GuardCall("ZQLocalBWDetectorImpl::QueryMemoryCache", [&] {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(memoryLock_);
    *count = memorySigns_.insertedCount();
    return S_OK;
  });
}
