// The decoding of a query answer into a fixed batch of records. Input byte 0 chooses whether the
// rest is the answer body as it stands or the text the server would Base64-encode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cloud/query_response.h"
#include "cloud/record_file_info.h"
#include "common/base64_text.h"
#include "platform/ref_ptr.h"

namespace {

constexpr size_t kRecords = 4;

// Keys 00..00, 11..11, 22..22 and 33..33 (the last one sign-only), kinds 0, 9, 5 and -1.
struct Batch {
  Batch() {
    const int32_t kinds[kRecords] = {0, 9, 5, -1};
    for (size_t i = 0; i < kRecords; ++i) {
      items[i] = NetDetectFileItem{sizeof(NetDetectFileItem), nullptr, u"/fuzz/file", nullptr, 0, 0};
      records.push_back(std::make_unique<NetDetectData>(&items[i], i == 2 ? "4@2" : nullptr));
      const ZRefPtr<ZRecordFileInfo> info = ZRecordFileInfo::Create();
      std::memset(info->GetRecord()->md5, static_cast<int>(0x11 * i), 16);
      info->GetRecord()->fileKind = kinds[i];
      for (uint32_t s = 0; s < 16; ++s) info->GetRecord()->sign[s] = s + 1;
      records.back()->SetFileInfo(info.get());
      records.back()->queryType = i == 3 ? kQueryTypeSignOnly : kQueryTypeFull;
      list.push_back(records.back().get());
    }
  }
  NetDetectFileItem items[kRecords];
  std::vector<std::unique_ptr<NetDetectData>> records;
  std::vector<NetDetectData*> list;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  if (data[0] & 1) {
    std::vector<char> encoded(Base64EncodedLength(body.size()) + 1);
    Base64EncodeTo(body.data(), body.size(), encoded.data());
    body.assign(encoded.begin(), encoded.end() - 1);
  }
  Batch batch;
  ZQueryExtraBlocks blocks;
  DecodeResponse(batch.list.data(), kRecords, ByteView(body.data(), body.size()), blocks);
  for (NetDetectData* record : batch.list) {
    if (record->result->resultCode >= 0 && record->result->fileTypeCode > 26 && record->result->fileTypeCode != 255) {
      __builtin_trap();  // byte 12 must end as a file-type code
    }
    blocks.Free(record->result->extra);
  }
  return 0;
}
