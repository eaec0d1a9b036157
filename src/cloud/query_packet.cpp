/*
 * Turns a stretch of the record list into one binary packet body. PackQuery walks the list: it
 * answers a record whose key is already in the map from the stored result, refuses one that cannot
 * be represented, and turns the others into entries through MakeEntry. WriteRecord lays the
 * entries out after the walk, once their count is known for the leading byte. The map is shared
 * between calls, so a key sent in one packet answers duplicates in later ones.
 */
#include "cloud/query_packet.h"

#include <algorithm>
#include <cstring>

#include "fileinfo/izqfile_info.h"
#include "platform/byte_reader.h"
#include "platform/logger.h"
#include "platform/md5.h"
#include "platform/wide_string.h"

namespace {

constexpr uint32_t kMaxRecordBytes = 0xFFFF;
constexpr size_t kMaxBaseNameChars = 255;

// Base name of a sign-only file: after the last '\', else after the last '/'; a base name of 256
// characters or more gives the last 255 characters of the whole name.
std::u16string SignOnlyName(std::u16string_view name) {
  size_t cut = name.rfind(u'\\');
  if (cut == std::u16string_view::npos) cut = name.rfind(u'/');
  // A name without a separator gives an empty result, just as one that ends in a separator does:
  // both "a.exe" and "dir\" yield "".
  if (cut == std::u16string_view::npos || cut + 1 == name.size()) return {};
  const std::u16string_view base = name.substr(cut + 1);
  if (base.size() > kMaxBaseNameChars) return std::u16string(name.substr(name.size() - kMaxBaseNameChars));
  return std::u16string(base);
}

// Cuts a UTF-8 text to at most room bytes without splitting a character.
void CutUtf8(std::string& text, size_t room) {
  if (text.size() <= room) return;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would fall
  // inside a character, so it moves back to the lead byte, which is dropped too: "a" plus a
  // two-byte character with room 2 leaves "a".
  size_t end = room;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

struct PacketEntry {
  NetDetectData* record;
  std::string name;
  uint32_t extraSize;
};

void WriteRecord(const PacketEntry& entry, std::vector<uint8_t>& out) {
  IZQFileInfo* info = entry.record->fileInfo;
  const FileDetectedInfo& file = *info->GetRecord();
  // The fixed part counts the length field itself: 2 + 16 + 4 + 4 + 2 + 4 + 1 + 64 + 2 = 99.
  // Adding or resizing a field below means changing kQueryRecordFixedBytes too.
  const uint32_t fixedAndName = kQueryRecordFixedBytes + static_cast<uint32_t>(entry.name.size());
  AppendU16(out, static_cast<uint16_t>(fixedAndName + entry.extraSize));
  out.insert(out.end(), file.md5, file.md5 + sizeof file.md5);
  AppendU32(out, file.crc32);
  AppendU32(out, file.fileSize);
  AppendU16(out, static_cast<uint16_t>(file.peAnomalyFlags));
  AppendU32(out, static_cast<uint32_t>(file.fileKind));
  out.push_back(static_cast<uint8_t>(entry.record->queryType));
  for (uint32_t sign : file.sign) AppendU32(out, sign);
  // Offset of the extra data from the start of the record, 0 when there is none. A 10-byte name
  // with 20 extra bytes gives offset 109 and record length 129.
  AppendU16(out, static_cast<uint16_t>(entry.extraSize ? fixedAndName : 0));
  out.insert(out.end(), entry.name.begin(), entry.name.end());
  if (entry.extraSize) {
    const uint8_t* extra = info->GetExtraData();
    out.insert(out.end(), extra, extra + entry.extraSize);
  }
}

// The packet entry of a record, or false when the record cannot be represented.
bool MakeEntry(NetDetectData* record, PacketEntry& entry) {
  IZQFileInfo* info = record->fileInfo;
  entry.record = record;
  entry.name = QueryRecordName(*record);
  entry.extraSize = info->GetExtraData() ? info->GetExtraSize() : 0;
  // Must come before the name is cut: the room computed there is unsigned and would wrap if the
  // extra data exceeded 65436 bytes.
  if (entry.extraSize > kMaxRecordBytes - kQueryRecordFixedBytes) {
    LogPrint(GetLogger(), LOG_ERROR, "ZQBWNetQuery::PackQuery", "record refused: %u bytes of extra data do not fit",
             entry.extraSize);
    return false;
  }
  CutUtf8(entry.name, kMaxRecordBytes - kQueryRecordFixedBytes - entry.extraSize);
  return true;
}

}  // namespace

void ComputeSignKey(FileDetectedInfo& info) {
  ZMd5Accumulator md5;
  for (uint32_t sign : info.sign) md5.UpdateU32(sign);
  md5.UpdateU32(static_cast<uint32_t>(info.fileKind));
  Digest16 key{};
  if (!md5.Final(key)) key.fill(0);
  std::memcpy(info.md5, key.data(), key.size());
}

std::string QueryRecordName(const NetDetectData& record) {
  const std::u16string_view name(record.name ? record.name : u"");
  if (record.queryType == kQueryTypeSignOnly) return WideToUtf8(SignOnlyName(name));
  return WideToUtf8(name);
}

QueryPacket PackQuery(AnsweredKeyMap& map, NetDetectData* const* records, uint32_t count, uint32_t limit,
                      ZQueryExtraBlocks& blocks) {
  // A limit of 0 still lets one record through, and the upper bound keeps the count within its
  // single byte.
  limit = std::clamp<uint32_t>(limit, 1, kMaxRecordsPerPacket);
  QueryPacket packet;
  std::vector<PacketEntry> entries;
  size_t total = 1;
  while (packet.consumed < count && entries.size() < limit) {
    // Duplicates and refused records count as consumed, so the next packet can start right behind
    // them.
    NetDetectData* record = records[packet.consumed++];
    FileDetectedInfo* file = record->FileRecord();
    if (!file) {
      packet.refused.push_back(record);
      continue;
    }
    // The key of a sign-only record is written into its md5 field, so this has to happen before
    // the key is read from there.
    if (record->queryType == kQueryTypeSignOnly) ComputeSignKey(*file);
    const Md5Key key(file->md5);
    const auto known = map.find(key);
    if (known != map.end()) {
      NetDetectResult* own = record->result;
      blocks.Free(own->extra);  // a block of an earlier answer to this record; its own blocks stay
      *own = *known->second;
      // The assignment copied the first record's pointer as well; a copy of the block keeps two
      // results from sharing one.
      own->extra = blocks.Copy(known->second->extra);
      continue;
    }
    PacketEntry entry;
    if (!MakeEntry(record, entry)) {
      packet.refused.push_back(record);
      continue;
    }
    // Registered after MakeEntry succeeded: a refused record must not turn later records with its
    // key into duplicates of something never sent.
    map.emplace(key, record->result);
    total += kQueryRecordFixedBytes + entry.name.size() + entry.extraSize;
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return packet;
  packet.records = static_cast<uint32_t>(entries.size());
  packet.body.reserve(total);
  packet.body.push_back(static_cast<uint8_t>(packet.records));
  for (const PacketEntry& entry : entries) WriteRecord(entry, packet.body);
  return packet;
}
