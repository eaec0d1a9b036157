// The binary query body of one packet: a count byte and one record per distinct file, cut from a
// detection call's list of records by the dedupe-by-key rule and the per-packet limit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cloud/query_extra_blocks.h"
#include "common/md5_key.h"
#include "zqbw/net_detect.h"

// Key → the result of the first record that carried it in the current detection call.
using AnsweredKeyMap = std::map<Md5Key, NetDetectResult*, Md5KeyLess>;

constexpr uint32_t kQueryRecordFixedBytes = 99;
constexpr uint32_t kMaxRecordsPerPacket = 255;

struct QueryPacket {
  std::vector<uint8_t> body;  // empty when no record is sent
  uint32_t consumed = 0;      // records looked at, from the start of the list
  uint32_t records = 0;       // records in the body
  // Consumed records that cannot be sent: no info object, or extra data past the 16-bit length.
  std::vector<NetDetectData*> refused;
};

// The sign key of a sign-only file: MD5 over the sixteen sign values and the file kind.
void ComputeSignKey(FileDetectedInfo& info);
// The name a record carries in the packet, UTF-8.
std::string QueryRecordName(const NetDetectData& record);

// Builds the next packet from records[0, count); duplicates of keys already in map get the stored
// result (and a copy of its extra block, owned by blocks) and are not sent.
QueryPacket PackQuery(AnsweredKeyMap& map, NetDetectData* const* records, uint32_t count, uint32_t limit,
                      ZQueryExtraBlocks& blocks);
