// ZQLocalBWDetectorImpl: the local black/white engine. A file is matched against the priority
// sign file, the dynamic white signs, the loaded sign files in load order and the timed lists of
// earlier cloud answers, in that order, until one gives a verdict.
//
// Locks: the state lock (file creator and log sink: shared while a detection calls them, so that
// UnInit on another thread never releases them underneath), the sign-file lock (list and path map), the
// priority lock, the memory lock (dynamic white signs) and the list lock (timed lists, their cache
// and the next white-list id). They are never nested. Sign files are matched outside their lock
// under references of the detection's own, so loading or removing one never blocks a detection.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "fileinfo/izq_file_type_detector.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "signs/fsg_reader.h"
#include "signs/local_result_cache.h"
#include "signs/sign_index.h"
#include "zqbw/izq_local_bw_detector.h"
#include "zqbw/izqbw_log_upload.h"
#include "zqbw/izqfile.h"

class ZQLocalBWDetectorImpl final : public IZQLocalBWDetector {
 public:
  ZQLocalBWDetectorImpl();
  ~ZQLocalBWDetectorImpl();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(const LocalDetectOptions* options) override;
  HRESULT UnInit() override;
  HRESULT Detect(LocalDetectRequest* request) override;
  HRESULT AppendSignFile(uint32_t type, const WCHAR* path) override;
  HRESULT RemoveSignFile(uint32_t type, const WCHAR* path) override;
  HRESULT SetPriorityFile(uint32_t type, const WCHAR* path) override;
  HRESULT AddLocalResult(uint32_t type, const LocalResultRecord* record, const char* virusName) override;
  HRESULT FreeBuffer(VirusNameBlock* block) override;
  HRESULT ClearMemoryCache() override;
  HRESULT QueryMemoryCache(uint32_t* count) override;

 private:
  // Stage times in ms; 0xFFFFFFFF for a stage that did not run.
  struct StageTimes {
    uint32_t total = 0xFFFFFFFF;
    uint32_t stage[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  };

  HRESULT DoDetect(LocalDetectRequest& request);
  // The verdict of a recognised file: refused by the kind mask, or the stages.
  void DetectKind(int32_t kind, const LocalDetectRequest& request, IZQFile* stream, IZQFileTypeDetector* recogniser);
  // A new stream from the request's file factory, else the engine's (E_UNEXPECTED before Init).
  HRESULT CreateStream(IZQfileCreator* requestCreator, uint32_t type, ZRefPtr<IZQFile>& stream);
  HRESULT OpenPath(IZQfileCreator* requestCreator, const WCHAR* path, ZRefPtr<IZQFile>& stream);
  bool StageTimesWanted();
  HRESULT LoadSignFile(const WCHAR* path, ZRefPtr<ZFsgReader>& reader);
  void RunStages(IZQFileTypeDetector* recogniser, LocalDetectResult& result, StageTimes& times, bool timed);
  bool MatchPriority(IZQFileTypeDetector* recogniser, LocalDetectResult& result);
  bool MatchMemory(IZQFileTypeDetector* recogniser, LocalDetectResult& result);
  bool MatchSignFiles(IZQFileTypeDetector* recogniser, LocalDetectResult& result);
  bool MatchTimedLists(IZQFileTypeDetector* recogniser, LocalDetectResult& result);
  void ReportTimes(const WCHAR* path, uint32_t signId, uint64_t fileSize, const StageTimes& times);
  // Waits, in bounded steps, until no detection holds the reader any more.
  void WaitUntilUnused(ZFsgReader* reader, const WCHAR* path);

  std::atomic<bool> initialised_{false};
  std::atomic<bool> whiteOn_{true};
  std::atomic<bool> blackOn_{true};
  std::atomic<bool> runWithoutSignFiles_{false};
  std::atomic<uint32_t> disabledKindMask_{0};

  std::shared_mutex stateLock_;
  ZRefPtr<IZQfileCreator> creator_;
  ZRefPtr<IZQfileCreator> ownCreator_;
  ZRefPtr<IZQBWLogUpload> sink_;

  std::mutex signFileLock_;
  std::vector<ZRefPtr<ZFsgReader>> signFiles_;
  std::map<WString, size_t> signFilePositions_;

  std::mutex priorityLock_;
  ZRefPtr<ZFsgReader> priority_;

  std::mutex memoryLock_;
  ZSignIndex memorySigns_;

  std::mutex listLock_;
  ZSignIndex whiteList_;
  ZSignIndex blackList_;
  ZLocalResultCache timedResults_;
  uint32_t nextWhiteId_ = 1;
};

// A sign pair of the reader that the open file matches; the first in stored order wins.
bool MatchFsgReader(ZFsgReader* reader, IZQFileTypeDetector* recogniser, LocalDetectResult& result);
