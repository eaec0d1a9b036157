// One detection call against the query endpoint: the records are cut into packets, each packed,
// scrambled and posted with up to three URLs (name service, default endpoint, backup list), the
// answer decoded into every record, statistics reported, and each packet handed to the caller's
// callback before the next one goes out. Runs on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/net_http_header.h"
#include "cloud/query_extra_blocks.h"
#include "cloud/query_packet.h"
#include "cloud/query_report.h"
#include "platform/ref_ptr.h"
#include "zqbw/inet_detect_callback.h"
#include "zqbw/izhttp_progress_callback.h"
#include "zqbw/izns_queryer.h"
#include "zqbw/izqbw_extern_query.h"
#include "zqbw/izqbw_net_cost_sink.h"
#include "zqbw/izqbw_net_diagnosis.h"
#include "zqbw/izqbwdt_cfg.h"
#include "zqbw/net_detect.h"

class ZHostIPCache;
class ZHttpClient;

class ZQBWNetQuery final : public IZHttpProgressCallback {
 public:
  // Where the URL of an attempt came from.
  enum UrlSource : int32_t { kUrlNone = 0, kUrlNameService = 1, kUrlDefault = 2, kUrlBackup = 3 };

  static constexpr uint32_t kStopQuery = 0x1;
  static constexpr uint32_t kResponseCap = 0x100000;
  static constexpr uint32_t kAttemptTimeoutMs = 20000;
  static constexpr uint32_t kRetryReserveMs = 1500;
  static constexpr uint32_t kMaxAttempts = 3;
  static constexpr int32_t kReportedFailures = 3;
  static constexpr int32_t kNameServiceFailureLimit = 6;
  static constexpr uint32_t kNameServiceRestMs = 1800000;
  static constexpr uint16_t kNameServiceQueryDomain = 1;
  static constexpr uint16_t kCurlNameNotResolved = 6;

  // hosts NULL: the process-wide host cache.
  explicit ZQBWNetQuery(ZHostIPCache* hosts = nullptr);
  ~ZQBWNetQuery();
  ZQBWNetQuery(const ZQBWNetQuery&) = delete;
  ZQBWNetQuery& operator=(const ZQBWNetQuery&) = delete;

  // E_POINTER without header or configuration. Every other member may be NULL.
  HRESULT Init(ZQBWNetHttpHeader* header, IZQBWExternQuery* reportSink, IZQbwdtCfg* config, IZNSQueryer* nameService,
               void* cloudState, IZQBWNetCostSink* costSink);
  // The diagnosis asked after failed attempts; NULL: none (no check, no network state).
  void SetNetDiagnosis(IZQBWNetDiagnosis* diagnosis) { diagnosis_ = diagnosis; }

  // Stop adds its bits to the stop word; bit 0 also pauses the name service.
  HRESULT Stop(uint32_t flags);
  // Clears the given bits; bit 0 also resumes the name service.
  HRESULT Resume(uint32_t flags);
  uint32_t stopWord() const { return stopWord_.load(); }

  // msPerFile 0 stands for 0xFFFFFFFF. Every record ends with a result code and is handed to
  // callback exactly once.
  HRESULT Detect(NetDetectData* const* records, uint32_t count, INetDetectCallback* callback, uint32_t msPerFile);
  // Frees an extra block the query put into a result; any other pointer is left alone.
  HRESULT FreeBuffer(void* block);

  int32_t failureCount() const { return failureCount_; }
  int32_t nameServiceFailures() const { return nameServiceFailures_; }

  // IZHttpProgressCallback
  int OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) override;
  int OnRecvData(int bytes, void* userData) override;
  int IsCancelled(void* userData) override;

 private:
  struct CallState;
  struct PacketOutcome {
    HRESULT result;
    uint32_t httpResult;
    uint32_t totalMs;
    std::vector<QueryAttempt> attempts;
  };

  bool Stopped() const { return (stopWord_.load() & kStopQuery) != 0; }
  std::u16string GetQueryUrl(const std::u16string& defaultUrl);
  void SendPacket(CallState& call, QueryPacket& packet, NetDetectData* const* consumed, uint32_t msPerFile,
                  PacketOutcome& outcome);
  void TryLoop(CallState& call, NetDetectData* const* consumed, uint32_t consumedCount, uint32_t budget,
               PacketOutcome& outcome);
  void ReportResult(NetDetectData* const* consumed, uint32_t count, const PacketOutcome& outcome);
  void Deliver(INetDetectCallback* callback, NetDetectData* const* records, uint32_t count);

  ZHostIPCache* hosts_;
  ZQBWNetHttpHeader* header_ = nullptr;
  ZRefPtr<IZQBWExternQuery> reportSink_;
  ZRefPtr<IZQbwdtCfg> config_;
  ZRefPtr<IZNSQueryer> nameService_;
  void* cloudState_ = nullptr;
  ZRefPtr<IZQBWNetCostSink> costSink_;
  IZQBWNetDiagnosis* diagnosis_ = nullptr;
  std::atomic<uint32_t> stopWord_{0};
  int32_t failureCount_ = 0;  // interlocked
  int32_t nameServiceFailures_ = 0;
  uint32_t lastNameServiceTick_ = 0;
  int32_t urlSource_[kMaxAttempts] = {kUrlNone, kUrlNone, kUrlNone};
  ZQueryExtraBlocks blocks_;
};
