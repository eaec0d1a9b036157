/*
 * Plays the server side of the cloud query protocol: takes raw HTTP requests apart, checks them
 * strictly and answers with scripted verdicts. Dispatch hands a request to the handler registered
 * for its path or to ServeQuery, where a QueryDecoder validates the form, unscrambles the body and
 * parses the records. The reply then follows the next queued answer or the standing one.
 * Mismatches are collected as deviations, which the destructor turns into test failures. One mutex
 * guards the settings, counters, queries and deviations; decoding and handlers run outside it.
 */
#include "support/test_cloud.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/byte_reader.h"

namespace {

// The texts a genuine client sends, spelled out here on their own so that the cloud does not
// agree with the client by construction.
constexpr char kHeaderBlock[] =
    "Content-Type: multipart/form-data; boundary=-TandemFoxglow-\r\nAccept: */*\r\nAccept-Encoding: gzip, "
    "deflate\r\nUser-Agent: Microsoft-ATL-Native/8.00\r\nConnection: keep-alive\r\nAccept-Language: zh-CN\r\n";
// Multipart syntax puts two dashes before the boundary named in the header block, and the closing
// line adds two more behind it.
constexpr char kDelimiter[] = "---TandemFoxglow-\r\n";
constexpr char kClosing[] = "---TandemFoxglow---\r\n";
constexpr char kFieldHead[] = "Content-Disposition: form-data; name=\"c\"\r\n\r\n";
constexpr char kFileHeadStart[] = "Content-Disposition: form-data; name=\"file\"; filename=\"";
constexpr char kFileHeadEnd[] = "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
constexpr char kClientVersion[] = "zqbwdet2_2, 0, 1, 5";
constexpr size_t kBase64Line = 76;
constexpr uint32_t kContentTag = 0x7A3C91E5;
// Length 2, MD5 16, CRC 4, file size 4, anomaly 2, kind 4, query type 1 and extra offset 2 make 35
// bytes; the signs take the other 64.
constexpr size_t kRecordFixed = 99;
// The body scrambler's constants as the servers hold them.
constexpr uint64_t kScrambleMultiplier = 0x5851F42D4C957F2DULL;
constexpr uint64_t kScrambleAddend = 0x3039;
constexpr unsigned kScrambleShift = 40;

// The servers' own unscrambler of a query body: a 64-bit linear congruential stream keyed by the
// seed, each key byte also XOR-ed with the seed's bytes in little-endian turn.
void Unscramble(std::string& data, uint32_t seed) {
  uint64_t state = seed;
  for (size_t i = 0; i < data.size(); ++i) {
    // The state advances before the first byte is used. With seed 0 it becomes 0x3039, which has
    // no bits from 40 up, so the first key byte is 0 and the first data byte stays as it is.
    state = state * kScrambleMultiplier + kScrambleAddend;
    const uint8_t key = static_cast<uint8_t>(state >> kScrambleShift) ^ static_cast<uint8_t>(seed >> (8 * (i % 4)));
    data[i] = static_cast<char>(static_cast<uint8_t>(data[i]) ^ key);
  }
}

std::string Hex(const uint8_t* data, size_t size, bool upper) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", data[i]);
    out += two;
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the zero EVP_EncodeBlock
  // appends: 4 bytes need 8 + 1. The returned length leaves that zero out.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Strict Base64: the canonical encoding of what it decodes to, or nothing.
std::optional<std::string> StrictBase64Decode(const std::string& text) {
  if (text.empty() || text.size() % 4) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and taking off two
  // leaves "A".
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  // Encoding again catches stray bits in the last character: "QR==" also decodes to "A", but "A"
  // encodes to "QQ==".
  if (Base64(out) != text) return std::nullopt;
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // As unsigned char, UTF-8 bytes from 0x80 up do not compare below 0x20 and are copied unescaped.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::array<uint8_t, 16> Md5(const void* data, size_t size) {
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// True for an empty text, so the caller checks the length as well.
bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsDecimal(const std::string& text) {
  // With a 64-bit unsigned long, ten digits always fit, so std::stoul does not throw on a text
  // that passed.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Takes text up to (not including) marker from at; false when the marker is missing.
bool TakeUntil(const std::string& text, size_t& at, const std::string& marker, std::string& out) {
  const size_t end = text.find(marker, at);
  if (end == std::string::npos) return false;
  out = text.substr(at, end - at);
  at = end + marker.size();
  return true;
}

bool Expect(const std::string& text, size_t& at, const std::string& literal) {
  // A text that ends early compares unequal. The position must not lie past the end of the text,
  // or compare throws.
  if (text.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

// Checks one request and fills the form and the query from it. Decoding stops at the first
// mismatch: Fail notes the reason and returns false, which each step passes up, so a request adds
// at most one deviation. The object keeps references, so the expectation and the list must outlive
// it. It takes no lock; its users give it a local list and merge that under the mutex afterwards.
class QueryDecoder {
 public:
  QueryDecoder(const CloudExpectation& expectation, std::vector<std::string>& deviations)
      : expectation_(expectation), deviations_(deviations) {}

  bool Decode(const CloudRequest& request, CloudQuery& query) {
    query.path = request.path;
    CloudForm form;
    if (!DecodeForm(request, form)) return false;
    const std::string& sd = form.c["sd"];
    // std::stoul meets only digits here, because CheckCField has already refused anything else in
    // sd and ds.
    if (std::stoul(sd) > 32767) return Fail("sd out of range: " + sd);
    // Only the low 16 bits of the length are sent: a body of 70000 bytes has ds 4464.
    if (std::stoul(form.c["ds"]) != (form.data.size() & 0xFFFF)) return Fail("ds is not the body length");
    const uint32_t seed = static_cast<uint32_t>(std::stoul(sd));
    query.uuid = form.c["u"];
    // Comes after DecodeForm, whose MD5 check covers the bytes as sent, still scrambled.
    Unscramble(form.data, seed);
    query.seed = seed;
    return ParseRecords(form.data, query);
  }

  // The form every cloud request carries: the header block, the signed "c" field and one file
  // part named by the lower-case MD5 of its bytes.
  bool DecodeForm(const CloudRequest& request, CloudForm& form) {
    if (request.method != "POST") return Fail("method is not POST");
    // The block must appear in one piece, with its order and spelling unchanged; other headers may
    // stand before or after it.
    if (request.head.find(kHeaderBlock) == std::string::npos) return Fail("header block missing or changed");
    const size_t length = request.head.find("\r\nContent-Length: ");
    if (length == std::string::npos) return Fail("no Content-Length");
    // 18 is the length of the text searched for, line break included, so parsing starts at the
    // first digit.
    if (std::strtoull(request.head.c_str() + length + 18, nullptr, 10) != request.body.size()) {
      return Fail("Content-Length does not match the body");
    }
    const std::string& body = request.body;
    size_t at = 0;
    std::string cField;
    if (!Expect(body, at, kDelimiter) || !Expect(body, at, kFieldHead)) return Fail("\"c\" part missing");
    // The marker includes the delimiter, so the line breaks inside the Base64 text do not end the
    // field.
    if (!TakeUntil(body, at, std::string("\r\n") + kDelimiter, cField)) return Fail("\"c\" part not closed");
    if (!Expect(body, at, kFileHeadStart) || !TakeUntil(body, at, kFileHeadEnd, form.fileName)) {
      return Fail("file part header missing or changed");
    }
    const std::string tail = std::string("\r\n") + kClosing;
    // The closing line is compared at the very end, not searched for, because the binary data may
    // contain the same bytes. The size test keeps the subtraction from wrapping and the tail from
    // overlapping the part header.
    if (body.size() < at + tail.size() || body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
      return Fail("body does not end with the file part and the closing line");
    }
    form.data = body.substr(at, body.size() - tail.size() - at);
    if (!CheckCField(cField, form.c)) return false;
    const auto digest = Md5(form.data.data(), form.data.size());
    if (form.fileName != Hex(digest.data(), digest.size(), false)) {
      return Fail("file name is not the lower-case MD5 of the body");
    }
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    deviations_.push_back(what);
    return false;
  }

  bool CheckCField(const std::string& encoded, std::map<std::string, std::string>& values) {
    std::string joined;
    // Every line but the last must have exactly 76 characters, and no break may follow the last:
    // 100 characters arrive as 76 and 24.
    for (size_t at = 0; at < encoded.size();) {
      const size_t end = encoded.find("\r\n", at);
      const std::string line = encoded.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.empty() || line.size() > kBase64Line) return Fail("\"c\" line of the wrong length");
      if (end != std::string::npos && line.size() != kBase64Line) return Fail("\"c\" broken before 76 characters");
      if (end != std::string::npos && end + 2 == encoded.size()) return Fail("\"c\" ends with a line break");
      joined += line;
      at = end == std::string::npos ? encoded.size() : end + 2;
    }
    const std::optional<std::string> text = StrictBase64Decode(joined);
    if (!text) return Fail("\"c\" is not canonical Base64");
    std::vector<std::pair<std::string, std::string>> fields;
    // The bound includes the end of the text, so a trailing '&' gives an empty pair, which fails
    // for want of '='.
    for (size_t at = 0; at <= text->size();) {
      size_t end = text->find('&', at);
      if (end == std::string::npos) end = text->size();
      const std::string pair = text->substr(at, end - at);
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) return Fail("\"c\" field without '=': " + pair);
      // Splits at the first '=', so a value may contain more of them.
      fields.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
      at = end + 1;
    }
    std::vector<std::string> names = {"c", "v", "u", "s", "p", "cid", "cv", "sd", "ds"};
    // One field fewer than the full list can only mean that cid, at index 5, was left out; its
    // value then counts as empty in the check below.
    if (fields.size() == names.size() - 1) names.erase(names.begin() + 5);
    if (fields.size() != names.size()) return Fail("\"c\" has the wrong fields: " + *text);
    for (size_t i = 0; i < names.size(); ++i) {
      if (fields[i].first != names[i]) return Fail("\"c\" field out of order: " + fields[i].first);
      values[names[i]] = fields[i].second;
    }
    const std::string& u = values["u"];
    // s has to be the decimal CRC-32 of u followed directly by the expected key, so a client that
    // signs with a different key is caught here.
    const std::string signed_ = u + expectation_.key;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(signed_.data()), static_cast<uInt>(signed_.size()));
    if (values["c"] != expectation_.product) return Fail("product is " + values["c"]);
    if (values["v"] != "3") return Fail("v is " + values["v"]);
    if (u.size() != 32 || !IsUpperHex(u)) return Fail("u is not 32 upper-case hex digits");
    if (values["s"] != std::to_string(crc)) return Fail("s is not the CRC-32 of u and the key");
    if (values["p"] != expectation_.p) return Fail("p is " + values["p"]);
    if (expectation_.cid && values["cid"] != *expectation_.cid) return Fail("cid is " + values["cid"]);
    if (values["cv"] != kClientVersion) return Fail("cv is " + values["cv"]);
    if (!IsDecimal(values["sd"])) return Fail("sd is not a number: " + values["sd"]);
    if (!IsDecimal(values["ds"])) return Fail("ds is not a number: " + values["ds"]);
    return true;
  }

  // Reads a count byte and then that many records, each made of 99 fixed bytes, a name and
  // optional extra data. The count and the record lengths must use up the body exactly.
  bool ParseRecords(const std::string& data, CloudQuery& query) {
    const ByteView view(data.data(), data.size());
    ByteCursor cursor(view);
    const uint8_t count = cursor.U8();
    if (!cursor.ok() || count == 0) return Fail("no record count");
    std::map<CloudKey, int> seen;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t start = cursor.offset();
      CloudQueryRecord record;
      const uint16_t length = cursor.U16();
      cursor.Bytes(record.md5.data(), record.md5.size());
      record.crc32 = cursor.U32();
      record.fileSize = cursor.U32();
      record.peAnomaly = cursor.U16();
      record.fileKind = static_cast<int32_t>(cursor.U32());
      record.queryType = cursor.U8();
      for (uint32_t& sign : record.signs) sign = cursor.U32();
      const uint16_t extraOffset = cursor.U16();
      // length counts from its own first byte, so it covers the fixed part too. The checks come
      // before the name and the extra data are cut out with it.
      if (!cursor.ok() || length < kRecordFixed || !view.Contains(start, length)) return Fail("record cut short");
      if (record.queryType < 1 || record.queryType > 6) return Fail("query type out of range");
      // The offset counts from the start of the record, and 0 means no extra data. With length 120
      // and offset 110, the name has 110 - 99 = 11 bytes and the extra data 10.
      if (extraOffset != 0 && (extraOffset < kRecordFixed || extraOffset >= length)) return Fail("bad extra offset");
      const size_t nameEnd = extraOffset ? extraOffset : length;
      record.name = data.substr(start + kRecordFixed, nameEnd - kRecordFixed);
      if (extraOffset) record.extra.assign(data.begin() + start + extraOffset, data.begin() + start + length);
      if (record.queryType == 4 && !SignKeyMatches(record))
        return Fail("sign-only key is not the MD5 of signs and kind");
      // The counter is read before it is raised, so the first sight of a key gives 0 and the
      // second fails.
      if (seen[record.md5]++) return Fail("a key sent twice in one packet");
      // The cursor stands behind the fixed part; this moves it past the name and the extra data to
      // the next record.
      cursor = ByteCursor(view, start + length);
      query.records.push_back(std::move(record));
    }
    if (cursor.offset() != data.size()) return Fail("bytes after the last record");
    return true;
  }

  // For query type 4 the key stands for no file content: it is the MD5 over the signs in order,
  // followed by the file kind.
  static bool SignKeyMatches(const CloudQueryRecord& record) {
    std::vector<uint8_t> bytes;
    for (uint32_t sign : record.signs) AppendU32(bytes, sign);
    AppendU32(bytes, static_cast<uint32_t>(record.fileKind));
    return Md5(bytes.data(), bytes.size()) == record.md5;
  }

  const CloudExpectation& expectation_;
  std::vector<std::string>& deviations_;
};

bool SplitRequest(const std::string& raw, CloudRequest& request) {
  const size_t headEnd = raw.find("\r\n\r\n");
  const size_t lineEnd = raw.find("\r\n");
  if (headEnd == std::string::npos) return false;
  const std::string line = raw.substr(0, lineEnd);
  const size_t space1 = line.find(' ');
  // Without a first space, space1 + 1 wraps to 0 and the search simply fails again; the test below
  // covers both cases.
  const size_t space2 = line.find(' ', space1 + 1);
  if (space1 == std::string::npos || space2 == std::string::npos) return false;
  request.method = line.substr(0, space1);
  request.path = line.substr(space1 + 1, space2 - space1 - 1);
  // Keeps the line break of the last header, so a header block that ends the head still matches in
  // full.
  request.head = raw.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
  request.body = raw.substr(headEnd + 4);
  return true;
}

}  // namespace

TestCloud::TestCloud(CloudExpectation expectation) : expectation_(std::move(expectation)) {
  // The handler keeps this, so the object must stay at one address while the server runs.
  server_.SetHandler([this](const std::string& raw) { return Dispatch(raw); });
}

TestCloud::~TestCloud() {
  // A test fails on a protocol mismatch even if it never looks at Deviations().
  for (const std::string& deviation : Deviations()) ADD_FAILURE() << "test cloud: " << deviation;
}

void TestCloud::SetVerdict(const CloudKey& key, CloudVerdict verdict) {
  std::lock_guard<std::mutex> guard(lock_);
  verdicts_[key] = std::move(verdict);
}

void TestCloud::SetVerdict(const uint8_t* key, CloudVerdict verdict) {
  CloudKey k{};
  // key must point to as many bytes as a CloudKey holds.
  std::memcpy(k.data(), key, k.size());
  SetVerdict(k, std::move(verdict));
}

// With nullopt, keys without a verdict of their own are left out of the answer.
void TestCloud::SetDefaultVerdict(std::optional<CloudVerdict> verdict) {
  std::lock_guard<std::mutex> guard(lock_);
  defaultVerdict_ = std::move(verdict);
}

void TestCloud::SetAnswer(CloudAnswer answer) {
  std::lock_guard<std::mutex> guard(lock_);
  answer_ = std::move(answer);
}

// Queued answers are used once each, in order, before the standing answer applies again.
void TestCloud::QueueAnswer(CloudAnswer answer) {
  std::lock_guard<std::mutex> guard(lock_);
  queued_.push_back(std::move(answer));
}

// Handlers are looked up first, so one set for the query path replaces ServeQuery.
void TestCloud::AddHandler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  handlers_[path] = std::move(handler);
}

size_t TestCloud::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = counts_.find(path);
  return found == counts_.end() ? 0 : found->second;
}

// Returns a copy made under the lock, so a test can read it while further requests arrive.
std::vector<CloudQuery> TestCloud::Queries() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queries_;
}

std::vector<std::string> TestCloud::Deviations() const {
  std::lock_guard<std::mutex> guard(lock_);
  return deviations_;
}

void TestCloud::Deviation(const std::string& what) {
  std::lock_guard<std::mutex> guard(lock_);
  deviations_.push_back(what);
}

bool TestCloud::DecodeForm(const CloudRequest& request, CloudForm& form) {
  std::vector<std::string> deviations;
  // Runs on a local list without the lock, which is taken only to merge the findings.
  const bool decoded = QueryDecoder(expectation_, deviations).DecodeForm(request, form);
  std::lock_guard<std::mutex> guard(lock_);
  deviations_.insert(deviations_.end(), deviations.begin(), deviations.end());
  return decoded;
}

HttpTestReply TestCloud::AnswerText(const std::string& text) { return HttpTestReply::Tagged(Base64(text)); }

CloudAnswer TestCloud::NextAnswer() {
  std::lock_guard<std::mutex> guard(lock_);
  if (queued_.empty()) return answer_;
  // Taken out under the lock, so two requests served at once cannot get the same answer.
  CloudAnswer answer = std::move(queued_.front());
  queued_.pop_front();
  return answer;
}

HttpTestReply TestCloud::Dispatch(const std::string& raw) {
  CloudRequest request;
  if (!SplitRequest(raw, request)) {
    Deviation("request without a head");
    return HttpTestReply::Status(400, "Bad Request");
  }
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the path is looked up, so requests to unknown paths count too.
    ++counts_[request.path];
    const auto found = handlers_.find(request.path);
    // Copied so that it can run after the lock is released: a handler that calls DecodeForm or a
    // setter would otherwise block on the mutex its own thread holds.
    if (found != handlers_.end()) handler = found->second;
  }
  if (handler) return handler(request);
  if (request.path == kQueryPath) return ServeQuery(request);
  Deviation("request to an unknown path " + request.path);
  return HttpTestReply::Status(404, "Not Found");
}

HttpTestReply TestCloud::ServeQuery(const CloudRequest& request) {
  CloudQuery query;
  std::vector<std::string> deviations;
  const bool decoded = QueryDecoder(expectation_, deviations).Decode(request, query);
  {
    std::lock_guard<std::mutex> guard(lock_);
    deviations_.insert(deviations_.end(), deviations.begin(), deviations.end());
    // Stored before the answer is chosen, so a query met with a reset or a 500 is still visible to
    // the test. A refused request is not stored and uses up no queued answer.
    if (decoded) queries_.push_back(query);
  }
  if (!decoded) return HttpTestReply::Status(400, "Bad Request");
  const CloudAnswer answer = NextAnswer();
  HttpTestReply reply;
  switch (answer.kind) {
    case CloudAnswerKind::kVerdicts:
      reply = AnswerText(VerdictsJson(query.records));
      break;
    case CloudAnswerKind::kText:
      reply = AnswerText(answer.text);
      break;
    case CloudAnswerKind::kRawBody:
      reply = HttpTestReply::Tagged(answer.text);
      break;
    case CloudAnswerKind::kStatus500:
      reply = HttpTestReply::Status(500, "Internal Server Error");
      break;
    case CloudAnswerKind::kBadTag:
      reply = AnswerText(VerdictsJson(query.records));
      // One flipped bit makes the tag differ from the one made for this body, while the body stays
      // intact.
      reply.contentTag = *reply.contentTag ^ 1;
      break;
    case CloudAnswerKind::kReset:
      reply.reset = true;
      break;
  }
  // Set after the switch, because most cases replace the whole reply.
  reply.delay = answer.delay;
  return reply;
}

std::string TestCloud::VerdictsJson(const std::vector<CloudQueryRecord>& records) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string json = "[";
  for (const CloudQueryRecord& record : records) {
    const auto found = verdicts_.find(record.md5);
    if (found == verdicts_.end() && !defaultVerdict_) continue;
    const CloudVerdict& v = found != verdicts_.end() ? found->second : *defaultVerdict_;
    const std::string md5 = Hex(record.md5.data(), record.md5.size(), true);
    std::string entry;
    if (v.entryJson) {
      entry = *v.entryJson;
      // The search starts over after each replacement. It ends because the hex digits put in
      // contain no '%'.
      for (size_t at; (at = entry.find("%MD5%")) != std::string::npos;) entry.replace(at, 5, md5);
    } else {
      entry = "{\"md5\":\"" + md5 + "\",\"status\":" + std::to_string(v.status) +
              ",\"level\":" + std::to_string(v.level) + ",\"cover\":" + std::to_string(v.cover) +
              ",\"appt\":" + std::to_string(v.appType) + ",\"sign_id\":" + std::to_string(v.signId) +
              ",\"pos1\":" + std::to_string(v.pos1) + ",\"pos2\":" + std::to_string(v.pos2) +
              ",\"upload\":" + (v.upload ? "true" : "false") + ",\"virus_name\":" + JsonString(v.virusName) +
              ",\"ticket\":" + JsonString(v.ticket) + "}";
    }
    // A size above 1 means an entry already follows the bracket, so skipped records leave no stray
    // comma.
    json += (json.size() > 1 ? "," : "") + entry;
  }
  return json + "]";
}
