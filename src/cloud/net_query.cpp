/*
 * Sends a batch of records to the cloud in packets and hands the results to the callback packet by
 * packet. Init has to supply the header and config first, or Detect fails the whole batch. Detect
 * picks a URL, then loops over packing, SendPacket and Deliver; SendPacket scrambles and signs the
 * body, and TryLoop works through the URLs until one answers. The failure counters and URL sources
 * are members, so one call's outcome influences the next. Stop sets bits that the loops and
 * transfer callbacks poll.
 */
#include "cloud/net_query.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "cloud/query_response.h"
#include "com/call_guard.h"
#include "common/detect_result_codes.h"
#include "common/zurf_scramble.h"
#include "net/host_backoff.h"
#include "net/host_ip_cache.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/guid_create.h"
#include "platform/hex_digits.h"
#include "platform/interlocked.h"
#include "platform/logger.h"
#include "platform/md5.h"
#include "platform/wide_string.h"

namespace {

constexpr char kDetectTag[] = "ZQBWNetQuery::Detect";
constexpr uint32_t kSeedRange = 32768;
constexpr uint32_t kNetErrorFlag = 0x80000000;
constexpr size_t kNameServiceUrlChars = 256;

// The backup list handed out in order, starting again at the first after the last.
class BackupUrlQueue {
 public:
  // Copies the texts and skips null or empty entries, so Next never hands out an empty URL.
  explicit BackupUrlQueue(const BackupUrlInfo* info) {
    if (!info || !info->urls) return;
    for (uint32_t i = 0; i < info->count; ++i) {
      if (info->urls[i] && *info->urls[i]) urls_.emplace_back(info->urls[i]);
    }
  }
  // The modulo wraps the cursor: two URLs come out as 0, 1, 0, 1. It fails only for an empty list.
  bool Next(std::u16string& url) {
    if (urls_.empty()) return false;
    url = urls_[cursor_++ % urls_.size()];
    return true;
  }

 private:
  std::vector<std::u16string> urls_;
  size_t cursor_ = 0;
};

// The product is taken in 64 bits and clamped: 5000 records at 1000000 ms would wrap to 705032704
// in 32 bits, a far shorter budget.
uint32_t BudgetFor(uint32_t records, uint32_t msPerFile) {
  const uint64_t budget = static_cast<uint64_t>(records) * msPerFile;
  return budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget);
}

// The address stays in network byte order; a missing text or one that is not dotted IPv4 gives 0.
uint32_t ServerAddress(const char* ip) {
  if (!ip) return 0;
  in_addr address{};
  return inet_pton(AF_INET, ip, &address) == 1 ? address.s_addr : 0;
}

void SetResultCodes(NetDetectData* const* records, uint32_t count, HRESULT code) {
  for (uint32_t i = 0; i < count; ++i) records[i]->result->resultCode = code;
}

// A record that could not be sent keeps the failure that left it without info, else it is too
// large for a packet record.
void MarkRefused(NetDetectData& record) {
  NetDetectResult& result = *record.result;
  result.status = kNetStatusNotAnswered;
  if (record.fileInfo) {
    result.resultCode = ZQBW_E_TOO_LARGE;
  } else if (SUCCEEDED(result.resultCode)) {
    result.resultCode = ZQBW_E_FAIL;
  }
}

}  // namespace

// What one Detect call keeps across its packets, so that the client, the answered keys and the
// position in the backup list carry over from one packet to the next.
struct ZQBWNetQuery::CallState {
  explicit CallState(ZHostIPCache* hosts) : client(hosts) {}
  ZHttpClient client;
  AnsweredKeyMap answered;
  std::unique_ptr<BackupUrlQueue> backups;
  std::u16string defaultUrl;
  std::u16string url;
};

ZQBWNetQuery::ZQBWNetQuery(ZHostIPCache* hosts) : hosts_(hosts ? hosts : &ZHostIPCache::Instance()) {}

ZQBWNetQuery::~ZQBWNetQuery() = default;

// The two required pointers are checked before a member changes, so a refused Init leaves the
// object as it was. The report sink, name service and cost sink may be NULL and are tested before
// use.
HRESULT ZQBWNetQuery::Init(ZQBWNetHttpHeader* header, IZQBWExternQuery* reportSink, IZQbwdtCfg* config,
                           IZNSQueryer* nameService, void* cloudState, IZQBWNetCostSink* costSink) {
  if (!header || !config) return E_POINTER;
  header_ = header;
  reportSink_ = ZRefPtr<IZQBWExternQuery>(reportSink);
  config_ = ZRefPtr<IZQbwdtCfg>(config);
  nameService_ = ZRefPtr<IZNSQueryer>(nameService);
  cloudState_ = cloudState;
  costSink_ = ZRefPtr<IZQBWNetCostSink>(costSink);
  return S_OK;
}

// Bits accumulate and stay set until Resume clears the same ones; Detect does not clear them, so a
// call made while stopped delivers failures without sending.
HRESULT ZQBWNetQuery::Stop(uint32_t flags) {
  stopWord_.fetch_or(flags);
  if ((flags & kStopQuery) && nameService_) nameService_->Pause();
  return S_OK;
}

HRESULT ZQBWNetQuery::Resume(uint32_t flags) {
  stopWord_.fetch_and(~flags);
  if ((flags & kStopQuery) && nameService_) nameService_->Resume();
  return S_OK;
}

HRESULT ZQBWNetQuery::FreeBuffer(void* block) {
  blocks_.Free(block);
  return S_OK;
}

// The transfer callbacks run inside libcurl: an exception stops there and ends the transfer.
int ZQBWNetQuery::OnSendData(int, double, double, void*) {
  // Here 1 lets the transfer go on and 0 ends it, the opposite of IsCancelled, so the fallback
  // values for an exception differ as well.
  return GuardCallOr("ZQBWNetQuery::OnSendData", 0, [&] {
    if (!Stopped()) return 1;
    LogPrint(GetLogger(), LOG_WARNING, "ZQBWNetQuery::[OnProgress]",
             "ZQBWNetQuery::[OnProgress] Send datas is Interrupted By User Stop");
    return 0;
  });
}

int ZQBWNetQuery::OnRecvData(int, void*) { return 1; }

int ZQBWNetQuery::IsCancelled(void*) {
  return GuardCallOr("ZQBWNetQuery::IsCancelled", 1, [&] {
    if (!Stopped()) return 0;
    LogPrint(GetLogger(), LOG_WARNING, "ZQBWNetQuery::[OnProgress]",
             "ZQBWNetQuery::[OnProgress] Send datas is Interrupted By User Stop");
    return 1;
  });
}

// Asks the name service first, then falls back to the configured URL if the host cache still
// accepts it. The source goes into urlSource_[0], which TryLoop reads; an empty result there means
// starting with a backup.
std::u16string ZQBWNetQuery::GetQueryUrl(const std::u16string& defaultUrl) {
  constexpr char kTag[] = "ZQBWNetQuery::GetQueryUrl";
  // The unsigned difference stays right when the tick count wraps; "> rest - 1" means at least the
  // full rest time since the last successful lookup.
  const bool rested = GetTickCount() - lastNameServiceTick_ > kNameServiceRestMs - 1;
  if (nameService_ && (nameServiceFailures_ < kNameServiceFailureLimit || rested) &&
      defaultUrl.size() < kNameServiceUrlChars) {
    // The size test above leaves room for a terminator: at most 255 characters go into the 256
    // zeroed ones.
    WCHAR buffer[kNameServiceUrlChars] = {};
    std::copy(defaultUrl.begin(), defaultUrl.end(), buffer);
    if (SUCCEEDED(nameService_->QueryIP(kNameServiceQueryDomain, buffer, kNameServiceUrlChars,
                                        nameServiceFailures_ == 3 ? 1 : 0))) {
      urlSource_[0] = kUrlNameService;
      lastNameServiceTick_ = GetTickCount();
      LogPrint(GetLogger(), LOG_NORMAL, kTag, "Use Zns, FailedCount:%d", nameServiceFailures_);
      // Ends the text even if the service filled the whole buffer, since the string constructor
      // reads up to a zero.
      buffer[kNameServiceUrlChars - 1] = 0;
      return std::u16string(buffer);
    }
    ++nameServiceFailures_;
  }
  LogPrint(GetLogger(), LOG_NORMAL, kTag, "No Use Zns, FailedCount:%d", nameServiceFailures_);
  if (!defaultUrl.empty() && hosts_->IsHostUsable(WideToUtf8(defaultUrl).c_str())) {
    urlSource_[0] = kUrlDefault;
    return defaultUrl;
  }
  urlSource_[0] = kUrlNone;
  return {};
}

HRESULT ZQBWNetQuery::Detect(NetDetectData* const* records, uint32_t count, INetDetectCallback* callback,
                             uint32_t msPerFile) {
  if (count == 0 || !records || !records[0]) return S_OK;
  // Failures travel in the records, not in the return value, so an object that is not set up still
  // delivers the batch and returns S_OK.
  if (!config_ || !header_) {
    SetResultCodes(records, count, ZQBW_E_FAIL);
    Deliver(callback, records, count);
    return S_OK;
  }
  // Zero means no limit per file; TryLoop still caps a single attempt at kAttemptTimeoutMs.
  if (msPerFile == 0) msPerFile = UINT32_MAX;
  const uint32_t limit = config_->GetOnceQuery();
  CallState call(hosts_);
  call.backups = std::make_unique<BackupUrlQueue>(config_->GetQueryUrlList());
  call.client.SetProgressCallback(this, nullptr);
  call.client.SetVerifyResponse(true);
  call.client.SetMaxResponseSize(kResponseCap);
  call.defaultUrl = WideFrom(config_->GetQueryUrl());
  call.url = GetQueryUrl(call.defaultUrl);

  uint32_t done = 0;
  while (!Stopped()) {
    // With 5 records and a first packet that consumes 3, the second starts at index 3 with 2 left.
    NetDetectData* const* current = records + done;
    QueryPacket packet = PackQuery(call.answered, current, count - done, limit, blocks_);
    for (NetDetectData* refused : packet.refused) MarkRefused(*refused);
    if (!packet.body.empty()) {
      // SendPacket may write one failure code over all consumed records, refused ones included, so
      // their own results are saved first and put back afterwards.
      std::vector<NetDetectResult> refusedResults;
      for (NetDetectData* refused : packet.refused) refusedResults.push_back(*refused->result);
      // Starts as "no HTTP answer", which stands if the form cannot be built or no URL is tried.
      PacketOutcome outcome{ZQBW_E_NO_HTTP_ANSWER, UINT32_MAX, 0, {}};
      SendPacket(call, packet, current, msPerFile, outcome);
      for (size_t i = 0; i < refusedResults.size(); ++i) *packet.refused[i]->result = refusedResults[i];
    }
    // Runs after the reply is decoded and before delivery, so the callback sees a zeroed digest
    // for sign-only records.
    for (uint32_t i = 0; i < packet.consumed; ++i) {
      FileDetectedInfo* file = current[i]->FileRecord();
      if (file && current[i]->queryType == kQueryTypeSignOnly) std::memset(file->md5, 0, sizeof file->md5);
    }
    Deliver(callback, current, packet.consumed);
    done += packet.consumed;
    if (done >= count) break;
  }
  // A stop leaves a tail that was never packed; delivering it here keeps the promise of one result
  // per record.
  if (done < count) {
    SetResultCodes(records + done, count - done, Stopped() ? ZQBW_E_STOPPED : ZQBW_E_FAIL);
    Deliver(callback, records + done, count - done);
  }
  return S_OK;
}

void ZQBWNetQuery::SendPacket(CallState& call, QueryPacket& packet, NetDetectData* const* consumed, uint32_t msPerFile,
                              PacketOutcome& outcome) {
  // The seed goes out in the "c" field along with the size. The digest is taken after scrambling,
  // so the file name matches the bytes actually sent.
  const uint32_t seed = PrivateRandomBelow(kSeedRange);
  ZurfScramble(packet.body.data(), packet.body.size(), seed);
  Digest16 digest{};
  Md5Of(packet.body.data(), packet.body.size(), digest);
  const std::string name = HexText(digest.data(), digest.size(), HexCase::kLower);
  std::string cField;
  header_->BuildCField(&cField, seed, static_cast<uint32_t>(packet.body.size()));
  call.client.Reset();
  const bool built =
      call.client.AddField("c", cField.c_str()) == 0 &&
      call.client.AddFileData(name.c_str(), packet.body.data(), static_cast<uint32_t>(packet.body.size())) == 0;
  if (built) TryLoop(call, consumed, packet.consumed, BudgetFor(packet.records, msPerFile), outcome);

  if (outcome.result == ZQBW_E_NO_HTTP_ANSWER) {
    const uint32_t state = diagnosis_ ? diagnosis_->GetNetState() : 0;
    // The top bit tells the two sources apart: a diagnosis state has it set, while an HTTP result
    // has it cleared, so 0x8000001C is stored as 0x1C.
    const uint32_t detail =
        state != 0 && state != kNetStatusCloudReachable ? state | kNetErrorFlag : outcome.httpResult & ~kNetErrorFlag;
    for (uint32_t i = 0; i < packet.consumed; ++i) consumed[i]->result->serverError = detail;
    InterlockedIncrement(&failureCount_);
  }
  // On success the codes written by DecodeResponse stay; otherwise the packet's failure replaces
  // them.
  if (outcome.result != ZQBW_S_OK) {
    SetResultCodes(consumed, packet.consumed, outcome.result);
    LogPrint(GetLogger(), LOG_ERROR, kDetectTag,
             "ZQBWNetQuery::[Detect] Query Failed, Error:%d, DError:%d, FileCount:%u", outcome.result,
             static_cast<int>(outcome.httpResult), packet.consumed);
  }
  // Reports cease once failures in a row pass the limit, and start again after an HTTP answer
  // resets the count.
  if (reportSink_ && failureCount_ <= kReportedFailures) ReportResult(consumed, packet.consumed, outcome);
  // clear() alone keeps the capacity; the body is no longer needed once the attempts are over.
  packet.body.clear();
  packet.body.shrink_to_fit();
}

// Tries up to kMaxAttempts URLs, with urlSource_[i] naming the origin of attempt i. A return or
// break without an answer leaves outcome.result at its starting value, which SendPacket treats as
// a network failure.
void ZQBWNetQuery::TryLoop(CallState& call, NetDetectData* const* consumed, uint32_t consumedCount, uint32_t budget,
                           PacketOutcome& outcome) {
  for (uint32_t i = 0; i < kMaxAttempts; ++i) {
    // A slot without a URL uses up an attempt without sending and moves the next one to a backup.
    if (urlSource_[i] == kUrlNone) {
      std::u16string backup;
      if (i + 1 >= kMaxAttempts || !call.backups->Next(backup)) break;
      urlSource_[i + 1] = kUrlBackup;
      call.url = backup;
      continue;
    }
    const uint32_t timeout = std::min(budget, kAttemptTimeoutMs);
    const uint32_t start = GetTickCount();
    outcome.httpResult = call.client.DoRequest(static_cast<int>(timeout), call.url.c_str(), 1, -1, nullptr, 0);
    const std::string url = WideToUtf8(call.url);
    LogPrint(GetLogger(), LOG_NORMAL, kDetectTag, "SendData Result:%d, url:%s", static_cast<int>(outcome.httpResult),
             url.c_str());
    const uint32_t elapsed = GetTickCount() - start;
    outcome.totalMs += elapsed;
    if (costSink_) costSink_->AddCost(elapsed);
    outcome.attempts.push_back(
        QueryAttempt{ServerAddress(call.client.GetServerIP()), elapsed, outcome.httpResult, start});

    // An HTTP answer ends the loop even if its content cannot be decoded; a negative result is
    // then recorded against the host rather than retried.
    if (outcome.httpResult == kHttpOk) {
      outcome.result = DecodeResponse(consumed, consumedCount,
                                      ByteView(call.client.GetResponseData(), call.client.GetResponseSize()), blocks_);
      InterlockedExchange(&failureCount_, 0);
      if (outcome.result < 0) hosts_->RecordEvent(url.c_str(), kHostEventBadReply);
      if (urlSource_[i] == kUrlBackup) {
        // A backup answered where the first URL did not. If the name service supplied that URL,
        // this counts as its failure; if it was the default, its host is marked so that
        // GetQueryUrl can pass it over.
        nameServiceFailures_ = urlSource_[0] == kUrlNameService ? nameServiceFailures_ + 1 : 0;
        if (urlSource_[0] == kUrlDefault) {
          hosts_->RecordEvent(WideToUtf8(call.defaultUrl).c_str(), kHostEventNameUnusable);
          LogPrint(GetLogger(), LOG_ERROR, kDetectTag, "Cloud Scan DoMain Bad");
        }
      }
      return;
    }
    // An interrupted transfer comes back like any other failure, so without this test a stop would
    // lead to a retry.
    if (Stopped()) {
      outcome.result = ZQBW_E_STOPPED;
      return;
    }
    if (diagnosis_) diagnosis_->CheckNow(0);
    // Retries only if more than the reserve remains, which also keeps the subtraction at the end
    // of the loop from wrapping below zero.
    if (budget <= elapsed + kRetryReserveMs) return;
    // After a long run of failures, only an unresolved host name still earns another attempt.
    if (failureCount_ > kReportedFailures && HttpResultLow(outcome.httpResult) != kCurlNameNotResolved) return;
    if (i + 1 >= kMaxAttempts) return;
    std::u16string backup;
    if (call.backups->Next(backup)) {
      urlSource_[i + 1] = kUrlBackup;
      call.url = backup;
    }
    budget -= elapsed;
  }
}

void ZQBWNetQuery::ReportResult(NetDetectData* const* consumed, uint32_t count, const PacketOutcome& outcome) {
  const QueryReport report = BuildQueryReport(config_->GetMachineIdBytes(), header_->GetProduct(), consumed, count,
                                              outcome.totalMs, outcome.attempts);
  // Empty lists are passed as NULL with a count of 0.
  reportSink_->SendQueryLog(report.header.data(), report.fileCount ? report.files.data() : nullptr, report.fileCount,
                            report.attemptCount ? report.attempts.data() : nullptr, report.attemptCount);
}

// The arrays live only for the duration of the callback, so the host must copy what it wants to
// keep. Without a callback the results simply stay in the records.
void ZQBWNetQuery::Deliver(INetDetectCallback* callback, NetDetectData* const* records, uint32_t count) {
  if (!callback || count == 0) return;
  std::vector<NetResultRecord> results(count);
  // Sized up front, so the pointers taken into these vectors stay valid; a record without file
  // info gets a blank one that has only its size set.
  std::vector<FileDetectedInfo> placeholders(count);
  std::vector<NetResultRecord*> pointers(count);
  for (uint32_t i = 0; i < count; ++i) {
    NetDetectData& record = *records[i];
    FileDetectedInfo* file = record.FileRecord();
    if (!file) {
      placeholders[i] = FileDetectedInfo{};
      placeholders[i].size = sizeof(FileDetectedInfo);
      file = &placeholders[i];
    }
    results[i] = NetResultRecord{sizeof(NetResultRecord), record.queryType, record.item, file, record.result, nullptr};
    pointers[i] = &results[i];
  }
  callback->NotifyNetDetectResult(pointers.data(), count);
}
