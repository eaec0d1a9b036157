// A strict stand-in for the cloud on 127.0.0.1. Every query request is decoded as the servers
// decode it (the header block, the multipart body and its length, the signed and Base64-encoded
// "c" field, the MD5 file name, the scrambled body and every record field); any deviation is
// recorded and fails the test when the cloud goes away. Answers come from a script per key, or
// misbehave on purpose. Each path has its own handler, so further endpoints plug in beside the
// query endpoint.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_test_server.h"

using CloudKey = std::array<uint8_t, 16>;

struct CloudVerdict {
  int64_t status = 1;
  uint32_t level = 0;
  uint32_t cover = 0;
  uint32_t appType = 0;
  int64_t signId = 0;
  uint32_t pos1 = 0;
  uint32_t pos2 = 0;
  std::string virusName;
  std::string ticket;
  bool upload = false;
  // The whole JSON element as it stands instead of the fields above; "%MD5%" becomes the key.
  std::optional<std::string> entryJson;
};

enum class CloudAnswerKind {
  kVerdicts,  // the scripted verdict of every key the request carries
  kText,      // Base64 of text ("1#7", "[]", "{}", ...)
  kRawBody,   // text as it stands, not Base64
  kStatus500,
  kBadTag,  // verdicts with a Content-Tag that does not match
  kReset,
};

struct CloudAnswer {
  CloudAnswerKind kind = CloudAnswerKind::kVerdicts;
  std::string text;
  std::chrono::milliseconds delay{0};
};

struct CloudQueryRecord {
  CloudKey md5{};
  uint32_t crc32 = 0;
  uint32_t fileSize = 0;
  uint16_t peAnomaly = 0;
  int32_t fileKind = 0;
  uint8_t queryType = 0;
  std::array<uint32_t, 16> signs{};
  std::string name;
  std::vector<uint8_t> extra;
};

struct CloudQuery {
  std::string path;
  uint32_t seed = 0;
  std::string uuid;
  std::vector<CloudQueryRecord> records;
};

// What the cloud expects in every "c" field.
struct CloudExpectation {
  std::string product = "test-channel";
  std::string p = "harrowin";
  std::string key = "Zq7mB2xR9pL4tW6n";
  std::optional<std::string> cid;  // checked when set
};

// The form of a cloud request: the values of its checked "c" field by name, and its file part.
struct CloudForm {
  std::map<std::string, std::string> c;
  std::string fileName;
  std::string data;
};

// One decoded HTTP request as handlers see it.
struct CloudRequest {
  std::string method;
  std::string path;
  std::string head;  // header lines, each ended by CR LF
  std::string body;
};

class TestCloud {
 public:
  static constexpr char kQueryPath[] = "/query2";
  using Handler = std::function<HttpTestReply(const CloudRequest& request)>;

  explicit TestCloud(CloudExpectation expectation = {});
  // Fails the running test once per recorded deviation.
  ~TestCloud();
  TestCloud(const TestCloud&) = delete;
  TestCloud& operator=(const TestCloud&) = delete;

  std::string Url(const std::string& path = kQueryPath) const { return server_.Url(path); }
  uint16_t port() const { return server_.port(); }

  void SetVerdict(const CloudKey& key, CloudVerdict verdict);
  void SetVerdict(const uint8_t* key, CloudVerdict verdict);
  // The verdict of a key without a script; nullopt leaves such keys out of the answer.
  void SetDefaultVerdict(std::optional<CloudVerdict> verdict);
  // The answer to every query from now on; queued answers go first, one per query.
  void SetAnswer(CloudAnswer answer);
  void QueueAnswer(CloudAnswer answer);
  // Serves another path (an upload endpoint, ...). The query path is served by the cloud itself.
  void AddHandler(const std::string& path, Handler handler);

  size_t RequestCount(const std::string& path = kQueryPath) const;
  std::vector<CloudQuery> Queries() const;
  std::vector<std::string> Deviations() const;
  // Adds a deviation found by a handler of another path.
  void Deviation(const std::string& what);
  // Decodes the form of a request as the servers do (header block, body length, the signed "c"
  // field, one file part named by its lower-case MD5); false with the deviation recorded.
  bool DecodeForm(const CloudRequest& request, CloudForm& form);

  // The reply a genuine cloud gives to text: its Base64 with a matching Content-Tag.
  static HttpTestReply AnswerText(const std::string& text);

 private:
  HttpTestReply Dispatch(const std::string& raw);
  HttpTestReply ServeQuery(const CloudRequest& request);
  std::string VerdictsJson(const std::vector<CloudQueryRecord>& records);
  CloudAnswer NextAnswer();

  CloudExpectation expectation_;
  mutable std::mutex lock_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, size_t> counts_;
  std::map<CloudKey, CloudVerdict> verdicts_;
  std::optional<CloudVerdict> defaultVerdict_ = CloudVerdict{};
  CloudAnswer answer_;
  std::deque<CloudAnswer> queued_;
  std::vector<CloudQuery> queries_;
  std::vector<std::string> deviations_;
  HttpTestServer server_;
};
