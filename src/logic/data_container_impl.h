// ZQBWDataContainerImpl: the component behind IZQBWDataContainer. Detectors hand it their results
// on any thread; it updates the result cache and the sign library at once and keeps, in memory and
// under three locks (items, sign ids, channels), what the logic process later writes to the
// logic databases. The flush swaps the pending data out under the locks and writes without them,
// so detection never waits for the databases.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "platform/ref_ptr.h"
#include "storage/logic_data_mgt.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_global_callback_set.h"
#include "zqbw/izqbw_logic_process.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/izqbw_sign_library.h"
#include "zqbw/izqbwdt_cfg.h"
#include "zqbw/izqfile.h"
#include "zqbw/izqs_sign_file_manager.h"
#include "zqbw/net_detect.h"
#include "zqbw/sign_records.h"
#include "zqbw/upload_records.h"
#include "zqbw/zqs_result.h"

class ZQBWDataContainerImpl final : public IZQBWDataContainer {
 public:
  ZQBWDataContainerImpl() = default;
  ~ZQBWDataContainerImpl();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(IZQBWComponentSite* site) override;
  HRESULT UnInit() override;
  HRESULT Stop() override;
  HRESULT Reserved() override;
  HRESULT SetChannelInfo(const WCHAR* channel, const WCHAR* key, uint8_t autoUpload, uint8_t hold) override;
  HRESULT GetChannelMap(ZQBWChannelMap* out) override;
  HRESULT UpdateChannelInfo(bool reload) override;
  HRESULT AddLocalResult(LocalDetectRequest* request) override;
  HRESULT AddQueryResults(NetDetectData** items, uint32_t count, uint8_t fullStageFollows, const WCHAR* channel,
                          IZQfileCreator* creator) override;
  HRESULT AddZQSResult(const uint8_t* sign, const ZQSResult* result) override;
  HRESULT AddBlackSignId(uint32_t signId) override;
  HRESULT UpdateBasicData(int64_t* lastUploadLogTime, uint32_t* uploadLogMask) override;
  HRESULT CreateUploadSource(bool files, IZQBWUploadSource** out) override;
  HRESULT CreateWhiteSignReader(IZQBWSignDbReader** out) override;
  HRESULT CreateZQSWhiteSignReader(IZQBWSignDbReader** out) override;
  HRESULT GetSignIds(bool white, std::vector<uint32_t>* ids) override;
  HRESULT GetSignUploadTimes(int64_t* lastWhite, int64_t* lastBlack) override;
  HRESULT ClearSignIds(bool white) override;
  HRESULT GetPendingWhiteSigns(PendingWhiteSignBuffer* out) override;
  HRESULT FreeBuffer(PendingWhiteSignBuffer* buffer) override;
  HRESULT GetBasicData(int64_t* installTime, int64_t* lastUploadLogTime, uint32_t* uploadLogMask) override;
  HRESULT FlushDataToDB() override;
  HRESULT GetFalseSignInfo(uint32_t* falseVersion, uint32_t* lastFalseTime) override;
  HRESULT SetFalseSignInfo(uint32_t falseVersion, uint32_t lastFalseTime) override;
  HRESULT GetTodayUploaded(int64_t* bytes) override;
  HRESULT AddUploaded(int64_t bytes) override;
  HRESULT CleanUp() override;
  HRESULT GetZqgVersion(uint32_t* version) override;
  HRESULT SetZqgVersion(uint32_t version) override;
  HRESULT GetAtVersion(uint32_t* version) override;
  HRESULT SetAtVersion(uint32_t version) override;

 private:
  using SignReaderCreator = IZQBWSignDbReader* (*)(ZQBWLogicDataMgt* databases);
  HRESULT HandOutSignReader(const char* where, SignReaderCreator create, IZQBWSignDbReader** out);

  using RecordLists = std::map<std::u16string, UploadRecordList>;

  // What one AddQueryResults call collects before it is appended under the item lock.
  struct CallItems {
    UploadRecordList files;
    UploadRecordList md5s;
    std::vector<WhiteSignRecord> whiteSigns;
    std::vector<uint32_t> signIds;
  };
  struct QueryContext {
    const std::u16string& channel;
    uint32_t newRowStatus;
    bool fullStageFollows;
    IZQfileCreator* creator;
    int64_t now;
  };

  // The per-item rules of AddQueryResults, in their order.
  void ApplySignIdRule(NetDetectData& item, CallItems& out);
  void RouteResult(NetDetectData& item, int64_t now);
  bool AddToMd5List(NetDetectData& item, const QueryContext& context, CallItems& out);
  void UpdateUploadFileList(NetDetectData& item, const QueryContext& context, CallItems& out);

  // The item's file, opened as the call's creator (or the host's factories) allow.
  ZRefPtr<IZQFile> OpenItemFile(const NetDetectFileItem* item, IZQfileCreator* creator);
  // A private copy of the item's file in the sample folder; empty when it cannot be made.
  WString MakeSampleCopy(const NetDetectFileItem* item, IZQfileCreator* creator);
  uint32_t NewRowStatus(const std::u16string& channel);
  bool HoldsUploads(const std::u16string& channel);
  void WakeLogic();
  void AppendSignIds(std::vector<uint32_t>& ids);

  void SaveFileLists(RecordLists& taken, bool& stopped);
  void SaveMd5Lists(RecordLists& taken, bool& stopped);
  // Records saved are dropped, records that failed are done with (their copies deleted); while
  // stopped every record stays for the next flush.
  void RecordSaveFailed(UploadRecordList& records, const std::u16string& channel);
  void ReturnLists(RecordLists& taken, RecordLists& pending);
  // Empties every pending list; records are done with, so their sample copies go.
  void DropPending();
  void ReleaseComponents();

  RecordLists pendingFiles_;
  RecordLists pendingMd5s_;
  std::vector<WhiteSignRecord> pendingWhiteSigns_;
  std::vector<ZQSSignRecord> pendingZqsWhiteSigns_;
  std::mutex itemLock_;
  std::vector<uint32_t> pendingSignIds_;
  std::mutex signIdLock_;
  ZQBWChannelMap channels_;
  std::mutex channelLock_;
  bool channelsLoaded_ = false;  // under the channel lock

  ZQBWLogicDataMgt databases_;
  WString sampleFolder_;

  std::mutex lifecycleLock_;  // Init, UnInit and the flush
  ZRefPtr<IZQbwdtCfg> config_;
  ZRefPtr<IZQBWResultCache> resultCache_;
  ZRefPtr<IZQBWSignLibrary> signLibrary_;
  ZRefPtr<IZQSSignFileManager> zqsSignFiles_;  // optional
  ZRefPtr<IZQBWLogicProcess> logicProcess_;    // optional
  ZRefPtr<IZQfileCreator> fileCreator_;
  ZRefPtr<IZQBWGlobalCallbackSet> callbacks_;

  std::atomic<bool> inited_{false};
  std::atomic<bool> spaceLow_{false};
  std::atomic<bool> blackSeen_{false};
  std::atomic<bool> stop_{false};
};
