/*
 * Plugs two handlers into a test cloud and judges what arrives on them. The cloud decodes each
 * form first; a form or archive that fails its check gets status 400, is not stored and uses up no
 * scripted answer. What passes is stored, then answered from the queue or, once that is empty,
 * from the standing answer. Deviations go to the cloud, while one lock guards the script, the hook
 * and the stored uploads.
 */
#include "support/test_cloud_upload.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>

#include "platform/wide_string.h"

namespace {

constexpr char kIndexName[] = "desc.json";

// The two-digit format keeps leading zeros, so the byte 0x0A gives "0A"; upper case matters
// because the result is looked up unchanged among the index keys.
std::string UpperHexMd5(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// Cuts at the last separator of either kind, so "/dir/a.exe" gives "a.exe"; a name without one
// comes back whole.
std::string BaseName(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

TestCloudUpload::TestCloudUpload(TestCloud& cloud, std::string key) : cloud_(cloud), key_(std::move(key)) {
  // Both handlers capture this, so the object must stay alive while requests to either path can
  // arrive.
  cloud_.AddHandler(kSamplePath, [this](const CloudRequest& request) { return ServeSample(request); });
  cloud_.AddHandler(kSignPath, [this](const CloudRequest& request) { return ServeSignature(request); });
}

void TestCloudUpload::SetAnswer(UploadAnswerScript answer) {
  std::lock_guard<std::mutex> guard(lock_);
  answer_ = std::move(answer);
}

void TestCloudUpload::QueueAnswer(UploadAnswerScript answer) {
  std::lock_guard<std::mutex> guard(lock_);
  queued_.push_back(std::move(answer));
}

void TestCloudUpload::Configure(FakeConfig& cfg, const std::string& workDir) const {
  std::filesystem::create_directories(workDir);
  cfg.tempDir = Utf8ToWide(workDir + "/");
  cfg.uploadUrl = Utf8ToWide(SampleUrl());
  cfg.uploadSignUrl = Utf8ToWide(SignUrl());
}

void TestCloudUpload::OnArchive(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  onArchive_ = std::move(hook);
}

std::vector<ReceivedArchive> TestCloudUpload::Archives() const {
  std::lock_guard<std::mutex> guard(lock_);
  return archives_;
}

std::vector<std::string> TestCloudUpload::Signatures() const {
  std::lock_guard<std::mutex> guard(lock_);
  return signatures_;
}

HttpTestReply TestCloudUpload::ServeSample(const CloudRequest& request) {
  CloudForm form;
  ReceivedArchive archive;
  archive.path = request.path;
  if (!cloud_.DecodeForm(request, form)) return HttpTestReply::Status(400, "Bad Request");
  // operator[] yields an empty text for a missing field, so absence counts as a deviation too; the
  // upload still goes on to its archive check.
  if (form.c["sd"] != "0" || form.c["ds"] != "0") cloud_.Deviation("upload \"c\" without sd = 0 and ds = 0");
  if (!CheckArchive(form.data, archive)) return HttpTestReply::Status(400, "Bad Request");
  std::function<void()> hook;
  {
    // Stored before the hook runs, so the hook finds the archive in Archives(). The hook is copied
    // out and called without the lock, because it may call methods that take the same
    // non-recursive mutex. The answer is picked last, so a hook can still change it.
    std::lock_guard<std::mutex> guard(lock_);
    archives_.push_back(archive);
    hook = onArchive_;
  }
  if (hook) hook();
  return Answer();
}

HttpTestReply TestCloudUpload::ServeSignature(const CloudRequest& request) {
  CloudForm form;
  if (!cloud_.DecodeForm(request, form)) return HttpTestReply::Status(400, "Bad Request");
  if (form.c["sd"] != "0" || form.c["ds"] != "0") cloud_.Deviation("signature \"c\" without sd = 0 and ds = 0");
  {
    std::lock_guard<std::mutex> guard(lock_);
    signatures_.push_back(form.data);
  }
  return Answer();
}

bool TestCloudUpload::CheckArchive(const std::string& bytes, ReceivedArchive& archive) {
  archive.size = bytes.size();
  archive.bytes = bytes;
  std::vector<SampleArchiveEntry> entries;
  std::string error;
  if (!ReadSampleArchive(bytes, key_, entries, error)) return cloud_.Deviation("archive: " + error), false;
  // Two entries are the minimum, one file and the index; the size test also keeps back() off an
  // empty vector.
  if (entries.size() < 2 || entries.back().name != kIndexName) {
    return cloud_.Deviation("archive without files or without \"desc.json\" last"), false;
  }
  const std::string indexText = entries.back().content;
  entries.pop_back();
  Json::Value index;
  Json::CharReaderBuilder reader;
  std::string parseError;
  std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
  // The first line break must also be the last character: "{}\n" passes with its break at 2 of 3
  // characters, "{\n}\n" fails with its first at 1.
  if (indexText.empty() || indexText.back() != '\n' || indexText.find('\n') != indexText.size() - 1 ||
      !parser->parse(indexText.data(), indexText.data() + indexText.size(), &index, &parseError) || !index.isObject()) {
    return cloud_.Deviation("\"desc.json\" is not one line of a JSON object: " + indexText), false;
  }
  for (const std::string& md5 : index.getMemberNames()) {
    if (!index[md5].isString()) return cloud_.Deviation("\"desc.json\" value of " + md5 + " is no text"), false;
    archive.index[md5] = index[md5].asString();
  }
  bool ok = true;
  // Matches are struck off this copy while lookups use the full index, so two entries with equal
  // content can share one index line. What remains afterwards was listed but never sent.
  std::map<std::string, std::string> listed = archive.index;
  for (const SampleArchiveEntry& entry : entries) {
    const std::string md5 = UpperHexMd5(entry.content);
    const size_t underscore = entry.name.find('_');
    if (!entry.encrypted) ok = false, cloud_.Deviation("entry without traditional encryption: " + entry.name);
    if (entry.name.find_first_of("/\\") != std::string::npos || underscore == std::string::npos) {
      ok = false, cloud_.Deviation("entry name is not ticket_basename: " + entry.name);
      continue;
    }
    const auto found = archive.index.find(md5);
    if (found == archive.index.end()) {
      ok = false, cloud_.Deviation("entry " + entry.name + " is missing from \"desc.json\"");
      continue;
    }
    const std::string base = BaseName(found->second);
    // Compares the tail of the entry name: for "T1_a.exe" and "a.exe" it starts at 8 - 5 = 3 and
    // matches. The minimum stops the subtraction from wrapping when the base name is the longer
    // one; the lengths then differ and the check fails.
    if (entry.name.compare(entry.name.size() - std::min(base.size(), entry.name.size()), std::string::npos, base) !=
        0) {
      ok = false, cloud_.Deviation("entry " + entry.name + " does not carry the base name of " + found->second);
    }
    listed.erase(md5);
  }
  for (const auto& [md5, name] : listed) ok = false, cloud_.Deviation("\"desc.json\" lists a file not sent: " + name);
  archive.files = std::move(entries);
  return ok;
}

HttpTestReply TestCloudUpload::Answer() {
  UploadAnswerScript answer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A queued answer is used up, while the standing one is copied and stays for later uploads.
    if (queued_.empty()) {
      answer = answer_;
    } else {
      answer = std::move(queued_.front());
      queued_.pop_front();
    }
  }
  HttpTestReply reply;
  switch (answer.kind) {
    case UploadAnswerKind::kAccept:
      reply = TestCloud::AnswerText("0");
      break;
    case UploadAnswerKind::kRefuse:
      reply = TestCloud::AnswerText("1#" + std::to_string(answer.code));
      break;
    case UploadAnswerKind::kText:
      reply = TestCloud::AnswerText(answer.text);
      break;
    case UploadAnswerKind::kRawBody:
      reply = HttpTestReply::Tagged(answer.text);
      break;
    case UploadAnswerKind::kStatus500:
      reply = HttpTestReply::Status(500, "Internal Server Error");
      break;
    case UploadAnswerKind::kReset:
      reply.reset = true;
      break;
  }
  reply.delay = answer.delay;
  return reply;
}
