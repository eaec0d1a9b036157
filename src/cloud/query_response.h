// The answer of one query packet: Base64 of either "1#" and a server code or a JSON array with one
// entry per answered key, and the results it gives the packet's records.
#pragma once

#include <cstdint>
#include <map>

#include "cloud/query_extra_blocks.h"
#include "common/md5_key.h"
#include "platform/byte_reader.h"
#include "zqbw/net_detect.h"

struct DecodedAnswer {
  NetDetectResult result{};  // extra stays NULL: the block is held below
  NetResultExtraPtr extra;
  bool malformed = false;  // the entry named the key but broke a member rule
};
using DecodedAnswers = std::map<Md5Key, DecodedAnswer, Md5KeyLess>;

constexpr char kDefaultBlackVirusName[] = "win32.unknown.virusname";
constexpr char kCloudVirusNameSuffix[] = ".(zcloud)";

// Decodes body and fills records[0, count) from it; the result code of the packet.
HRESULT DecodeResponse(NetDetectData* const* records, uint32_t count, ByteView body, ZQueryExtraBlocks& blocks);
// Gives every record the entry of its key (an extra block as a copy owned by blocks), then empties
// answers.
void FillResponseData(NetDetectData* const* records, uint32_t count, DecodedAnswers& answers,
                      ZQueryExtraBlocks& blocks);
