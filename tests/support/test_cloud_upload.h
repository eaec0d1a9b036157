// The upload endpoints of the test cloud: sample archives on "/uploadsample" and signature
// buffers on "/uploadsignature". Every request's form is checked as the query's is, with sd = 0
// and ds = 0 in its "c" field. An archive must open with the request key, every entry must carry
// traditional PKWARE encryption, and its entries must be the files sent (each named ticket + "_" +
// a base name, no path) followed by "desc.json", one line mapping the upper-case MD5 of every
// file to a display name whose base name the entry carries. Answers come from a script.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_config.h"
#include "support/sample_archive_reader.h"
#include "support/test_cloud.h"

enum class UploadAnswerKind {
  kAccept,   // Base64 of "0"
  kRefuse,   // Base64 of "1#" and the code
  kText,     // Base64 of text
  kRawBody,  // text as it stands (a captive portal's page)
  kStatus500,
  kReset,
};

struct UploadAnswerScript {
  UploadAnswerKind kind = UploadAnswerKind::kAccept;
  uint32_t code = 0;
  std::string text;
  std::chrono::milliseconds delay{0};

  static UploadAnswerScript Of(UploadAnswerKind kind) { return Make(kind, 0, ""); }
  static UploadAnswerScript Refuse(uint32_t code) { return Make(UploadAnswerKind::kRefuse, code, ""); }
  static UploadAnswerScript Text(std::string text) { return Make(UploadAnswerKind::kText, 0, std::move(text)); }
  static UploadAnswerScript Raw(std::string text) { return Make(UploadAnswerKind::kRawBody, 0, std::move(text)); }
  UploadAnswerScript After(std::chrono::milliseconds wait) const {
    UploadAnswerScript copy = *this;
    copy.delay = wait;
    return copy;
  }

 private:
  static UploadAnswerScript Make(UploadAnswerKind kind, uint32_t code, std::string text) {
    UploadAnswerScript script;
    script.kind = kind;
    script.code = code;
    script.text = std::move(text);
    return script;
  }
};

struct ReceivedArchive {
  std::string path;
  std::string bytes;
  size_t size = 0;
  std::vector<SampleArchiveEntry> files;     // every entry but "desc.json", in archive order
  std::map<std::string, std::string> index;  // "desc.json": MD5 -> display name
};

class TestCloudUpload {
 public:
  static constexpr char kSamplePath[] = "/uploadsample";
  static constexpr char kSignPath[] = "/uploadsignature";

  // Serves both paths on cloud; key opens the archives.
  explicit TestCloudUpload(TestCloud& cloud, std::string key = "Zq7mB2xR9pL4tW6n");

  // The answer to every upload from now on; queued answers go first, one per upload.
  void SetAnswer(UploadAnswerScript answer);
  void QueueAnswer(UploadAnswerScript answer);

  // Runs when an archive has arrived, before the answer goes out (another thread's stop, ...).
  void OnArchive(std::function<void()> hook);

  std::vector<ReceivedArchive> Archives() const;
  std::vector<std::string> Signatures() const;
  std::string SampleUrl() const { return cloud_.Url(kSamplePath); }
  std::string SignUrl() const { return cloud_.Url(kSignPath); }
  // Points the configuration's upload endpoints here and its temp directory at workDir (made
  // when missing).
  void Configure(FakeConfig& cfg, const std::string& workDir) const;

 private:
  HttpTestReply ServeSample(const CloudRequest& request);
  HttpTestReply ServeSignature(const CloudRequest& request);
  bool CheckArchive(const std::string& bytes, ReceivedArchive& archive);
  HttpTestReply Answer();

  TestCloud& cloud_;
  std::string key_;
  mutable std::mutex lock_;
  UploadAnswerScript answer_;
  std::deque<UploadAnswerScript> queued_;
  std::vector<ReceivedArchive> archives_;
  std::vector<std::string> signatures_;
  std::function<void()> onArchive_;
};
