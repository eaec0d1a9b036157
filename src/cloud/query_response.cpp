/*
 * Decodes a server answer and spreads it over the records of its packet. DecodeResponse undoes the
 * Base64, returns early on a server refusal or on unusable JSON, and otherwise collects the
 * array's entries in a map by key. FillResponseData then looks each record up by its md5, so the
 * order of the answers does not matter and records with equal keys get equal entries. Extra blocks
 * stay owned by the map while decoding; the results receive copies registered with the query's
 * blocks.
 */
#include "cloud/query_response.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cloud/net_result_extra.h"
#include "com/call_guard.h"
#include "common/base64_text.h"
#include "common/detect_result_codes.h"
#include "common/hex_text.h"
#include "fileinfo/file_type_codes.h"
#include "platform/logger.h"
#include "platform/wide_string.h"

namespace {

constexpr char kTag[] = "ZQBWNetQuery::[DecodeResponse]";
constexpr uint32_t kSignPositions = 16;
constexpr uint32_t kServerErrorMask = 0x7FFFFFFF;

// A server code after "1#": its leading decimal digits (saturating), 0 without any.
uint32_t ServerCode(const char* text) {
  uint64_t value = 0;
  // The cap is applied at each digit, so value never exceeds 32 bits before the next
  // multiplication and the 64-bit step cannot overflow. "12abc" gives 12.
  for (; *text >= '0' && *text <= '9'; ++text) value = std::min<uint64_t>(value * 10 + (*text - '0'), UINT32_MAX);
  return static_cast<uint32_t>(value);
}

// An "integer or boolean" member as 32 bits; absent or of another type gives 0.
uint32_t IntegerMember(const Json::Value& entry, const char* name) {
  // On a const value, looking up an absent member gives a null value and adds nothing to the
  // object.
  const Json::Value& value = entry[name];
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isUInt()) return value.asUInt();
  // Reached for negative numbers, which keep their bit pattern: -1 becomes 4294967295.
  if (value.isInt()) return static_cast<uint32_t>(value.asInt());
  return 0;
}

std::string StringMember(const Json::Value& entry, const char* name) {
  const Json::Value& value = entry[name];
  return value.isString() ? value.asString() : std::string();
}

// The key of an entry: its "md5" member as exactly 32 hex digits.
bool EntryKey(const Json::Value& entry, Md5Key& key) {
  const Json::Value& md5 = entry["md5"];
  if (!md5.isString()) return false;
  const std::string text = md5.asString();
  return text.size() == 32 && ZHexDecoder::Decode(text.c_str(), key.bytes, sizeof key.bytes);
}

// "status" of 0 to 3; anything out of range breaks the entry.
bool ReadStatus(const Json::Value& entry, uint32_t& status) {
  const Json::Value& value = entry["status"];
  // A missing status, a text such as "2" or a fraction such as 1.5 counts as 0 and leaves the
  // entry valid.
  if (!value.isBool() && !value.isInt() && !value.isUInt()) {
    status = 0;
    return true;
  }
  if (value.isBool()) {
    status = value.asBool() ? 1 : 0;
    return true;
  }
  // isInt comes first because asInt throws on a value it cannot hold; 3000000000 passes the test
  // above as unsigned and is rejected here.
  if (!value.isInt() || value.asInt() < 0 || value.asInt() > static_cast<int>(kNetStatusBlack)) return false;
  status = static_cast<uint32_t>(value.asInt());
  return true;
}

// "sign_id": any number within the signed 32-bit range; a non-number breaks the entry.
bool ReadSignId(const Json::Value& entry, uint32_t& signId) {
  signId = 0;
  if (!entry.isMember("sign_id")) return true;
  const Json::Value& value = entry["sign_id"];
  // An absent sign_id is fine and means 0, but one present as null, text or boolean breaks the
  // entry.
  if (!value.isNumeric() || value.isBool()) return false;
  const double number = value.asDouble();
  if (!std::isfinite(number) || number < std::numeric_limits<int32_t>::min() ||
      number > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  // The range was checked first because converting an out-of-range double is undefined. The
  // fraction is dropped and a negative value keeps its bit pattern: -1.7 becomes -1, then
  // 4294967295.
  signId = static_cast<uint32_t>(static_cast<int32_t>(number));
  return true;
}

void DecodeEntry(const Json::Value& entry, DecodedAnswer& answer) {
  NetDetectResult& result = answer.result;
  // A key that occurs twice in the array decodes into the same answer. Its other fields are reset,
  // but the flags carry over, so an upload flag set by the first element survives a second one
  // without it.
  const uint32_t keptFlags = result.flags;
  result = NetDetectResult{};
  result.size = sizeof result;
  result.flags = keptFlags;
  result.resultCode = ZQBW_S_OK;
  answer.malformed = !ReadStatus(entry, result.status) || !ReadSignId(entry, result.signId);
  if (answer.malformed) {
    LogPrint(GetLogger(), LOG_ERROR, kTag, "malformed entry: status or sign_id out of range");
    // Clears whatever was read before the fault, the kept flags included. The answer stays in the
    // map, so its records report a bad answer and not a missing one.
    result = NetDetectResult{};
    result.size = sizeof result;
    result.resultCode = ZQBW_E_BAD_ANSWER;
    answer.extra.reset();
    return;
  }
  // Only a JSON true sets the flag; a number 1 does not.
  if (entry["upload"].isBool() && entry["upload"].asBool()) result.flags |= kNetResultFlagUpload;
  result.cover = IntegerMember(entry, "cover");
  result.level = IntegerMember(entry, "level");
  result.appType = IntegerMember(entry, "appt");
  // For now this holds a position among the sign values, cut to 8 bits. FillResponseData uses it
  // as an index and then overwrites it with the file's type code.
  result.fileTypeCode = static_cast<uint8_t>(IntegerMember(entry, "pos1"));
  result.pos2 = static_cast<uint8_t>(IntegerMember(entry, "pos2"));
  std::string virusName = StringMember(entry, "virus_name");
  const std::string ticket = StringMember(entry, "ticket");
  // A black answer always ends up with a name: an empty one becomes
  // "win32.unknown.virusname.(zcloud)".
  if (result.status == kNetStatusBlack)
    virusName = (virusName.empty() ? kDefaultBlackVirusName : virusName) + kCloudVirusNameSuffix;
  // A later element of the same key replaces the texts too: a white answer never keeps a black
  // answer's virus name.
  answer.extra.reset(NewAnswerExtra(ticket, virusName));
}

bool ParseJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowSpecialFloats"] = false;
  // Bounds the nesting depth and with it the parser's recursion; a deeper answer makes the parser
  // throw, which the guard below turns into false.
  builder["stackLimit"] = 64;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // jsoncpp throws on some malformed input: such an answer is garbage like any other.
  return GuardCallOr("ParseJson", false,
                     [&] { return reader->parse(text.data(), text.data() + text.size(), &root, &errors); });
}

// The file's sign value at an answered position; a position past the sixteen values reads as 0.
uint32_t SignAt(const FileDetectedInfo& file, uint8_t position) {
  return position < kSignPositions ? file.sign[position] : 0;
}

// The returned pointer may point into holder, so holder must outlive its use and stay unchanged
// meanwhile.
const char* LogName(const NetDetectData& record, std::string& holder) {
  if (!record.name) return "Invalid Name";
  holder = WideToUtf8(record.name);
  return holder.c_str();
}

}  // namespace

HRESULT DecodeResponse(NetDetectData* const* records, uint32_t count, ByteView body, ZQueryExtraBlocks& blocks) {
  std::vector<uint8_t> decoded;
  if (!Base64DecodeLenient(body, decoded)) return ZQBW_E_BAD_ANSWER;
  // The text ends at the first zero byte, or at the end of the data if there is none; what follows
  // a zero byte is ignored.
  const size_t textEnd = std::find(decoded.begin(), decoded.end(), 0) - decoded.begin();
  const std::string text(reinterpret_cast<const char*>(decoded.data()), textEnd);
  if (text.empty()) return ZQBW_E_FAIL;
  LogPrint(GetLogger(), LOG_NORMAL, kTag, "ZQBWNetQuery::[DecodeResponse] Response Decode:%s", text.c_str());

  if (text.rfind("1#", 0) == 0) {
    // The top bit is dropped: 4294967295 is stored as 2147483647.
    const uint32_t code = ServerCode(text.c_str() + 2) & kServerErrorMask;
    // Only the server code is set here; the result codes of the records are left as they are, and
    // the refusal is told through the return value.
    for (uint32_t i = 0; i < count; ++i) records[i]->result->serverError = code;
    return ZQBW_E_SERVER_REFUSED;
  }
  Json::Value root;
  if (!ParseJson(text, root) || !root.isArray()) return ZQBW_E_BAD_ANSWER;

  DecodedAnswers answers;
  for (const Json::Value& entry : root) {
    Md5Key key;
    // An element without a usable key cannot be matched to a record, so it is skipped and the rest
    // of the array still counts.
    if (!entry.isObject() || !EntryKey(entry, key)) continue;
    DecodeEntry(entry, answers[key]);
  }
  FillResponseData(records, count, answers, blocks);
  return ZQBW_S_OK;
}

void FillResponseData(NetDetectData* const* records, uint32_t count, DecodedAnswers& answers,
                      ZQueryExtraBlocks& blocks) {
  for (uint32_t i = 0; i < count; ++i) {
    NetDetectData& record = *records[i];
    const FileDetectedInfo* file = record.FileRecord();
    if (!file) continue;
    NetDetectResult& result = *record.result;
    std::string name;
    const auto found = answers.find(Md5Key(file->md5));
    if (found == answers.end()) {
      // A record that already has a status, for instance one copied from an earlier answer, keeps
      // it when this answer lacks its key.
      if (result.status == kNetStatusNotAnswered) {
        LogPrint(GetLogger(), LOG_ERROR, "ZQBWNetQuery::[FillResponseData]",
                 "ZQBWNetQuery::[FillResponseData] No Status Return, File:%s", LogName(record, name));
        result.resultCode = ZQBW_E_NOT_ANSWERED;
      }
      continue;
    }
    // The size belongs to the record's own result, so it is saved across the assignment of the
    // whole structure.
    const uint32_t size = result.size;
    // Has to happen before the assignment, which overwrites the pointer with the decoded result's
    // NULL.
    blocks.Free(result.extra);  // replaced: only a block of an earlier answer is freed
    result = found->second.result;
    result.size = size;
    result.extra = blocks.Copy(found->second.extra.get());
    // The error code is in place by now; a malformed entry gets no sign values and no type code.
    if (found->second.malformed) continue;
    // Must run before fileTypeCode is replaced below, since it still holds the answered position.
    // With positions 3 and 20, value1 is sign[3] and value2 is 0.
    if (result.signId != 0) {
      result.value1 = SignAt(*file, result.fileTypeCode);
      result.value2 = SignAt(*file, result.pos2);
    }
    // A file of the fallback kind cannot keep a sign match, so everything derived from it is
    // cleared; the status and the extra block remain.
    if (file->fileKind == kKindFallback && result.signId != 0) {
      LogPrint(GetLogger(), LOG_ERROR, "ZQBWNetQuery::[FillResponseData]",
               "ZQBWNetQuery::[FillResponseData] Emerg Query, signid must not be zero.");
      result.signId = 0;
      result.fileTypeCode = 0;
      result.pos2 = 0;
      result.filler[0] = result.filler[1] = 0;
      result.value1 = result.value2 = 0;
      result.reserved1 = result.reserved2 = 0;
    }
    // From here on the field describes the file's own kind, whatever position the server sent.
    result.fileTypeCode = static_cast<uint8_t>(FileTypeCodeOfKind(file->fileKind));
    if (result.status == kNetStatusBlack) {
      LogPrint(GetLogger(), LOG_NORMAL, "ZQBWNetQuery::[FillResponseData]",
               "ZQBWNetQuery::[FillResponseData] Black File Name:%s, SignID:%u,", LogName(record, name), result.signId);
    }
  }
  answers.clear();
}
