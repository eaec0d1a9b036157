/*
 * Turns each query record into an opened file, a choice between a sign-only and a full query, and
 * the computed file info. The records are handled one after another, and each outcome, failures
 * and stops included, lands in the record's own result, so one bad file does not end the batch.
 * The caller tells the outcomes apart by the result codes, not by the return value.
 */
#include "cloud/fill_net_data_info.h"

#include "cloud/zqfile_open.h"
#include "common/detect_result_codes.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/wide_string.h"

namespace {

constexpr char kTag[] = "FillNetDataInfo";

// Sign-only for a file larger than the threshold; the threshold's all-ones value means no limit,
// so a file past 4 GiB still gets its full query.
uint32_t QueryTypeFor(uint64_t size, uint32_t threshold) {
  // Tested first because all-ones is also a size a file can exceed. With threshold 0 a 1-byte file
  // becomes sign-only, while an empty file still gets the full type, since 0 is not greater than
  // 0.
  if (threshold == kFullQueryThresholdNone) return kQueryTypeFull;
  return size > threshold ? kQueryTypeSignOnly : kQueryTypeFull;
}

// Bits cleared from evaluatedMask mark facts the record no longer vouches for. The package bit is
// either withdrawn from the mask or, when the caller honours it and the item carries it, set in
// the flags.
void AdjustFlags(NetDetectData& record, uint8_t honourPackageFlag, const std::string& path) {
  FileDetectedInfo* file = record.FileRecord();
  if (!file) return;
  const uint32_t itemFlags = record.item->flags;
  if (itemFlags & kNetItemFlagPrivateCopy) file->evaluatedMask &= static_cast<uint16_t>(~kInfoFlagHasVersion);
  if (!honourPackageFlag) {
    file->evaluatedMask &= static_cast<uint16_t>(~kInfoFlagPackage);
  } else if (itemFlags & kNetItemFlagPackage) {
    file->flags |= kInfoFlagPackage;
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "File Type Is Package,FileName: %s", path.c_str());
  }
}

void FillOne(NetDetectData& record, IZQGetFileDetectedInfo* computation, uint32_t maxCalcMd5, uint32_t maxCalcPeMd5,
             uint32_t threshold, uint32_t minAddFileInfo, uint8_t force, IZQfileCreator* creator,
             IZQBWEmergCheck* fallback, uint8_t honourPackageFlag) {
  NetDetectResult& result = *record.result;
  if (!record.item) {
    result.resultCode = E_INVALIDARG;
    return;
  }
  const ZRefPtr<IZQFile> file = DoGetZQFile(record.item, creator, false);
  if (!file) {
    result.resultCode = ZQBW_E_OPEN_FAILED;
    return;
  }
  uint64_t size = 0;
  file->GetSize(&size);
  // Must be set before the request is built, as the request flags and the later flag adjustment
  // depend on it.
  record.queryType = QueryTypeFor(size, threshold);

  FileInfoRequest request{};
  request.size = sizeof request;
  request.path = record.item->path;
  request.maxCalcMd5 = maxCalcMd5;
  request.maxCalcPeMd5 = maxCalcPeMd5;
  request.minAddFileInfo = minAddFileInfo;
  request.flags = record.queryType == kQueryTypeFull ? kRequestEverything : kRequestSignsOnly;
  request.force = force;
  request.file = file.get();
  request.fallback = fallback;

  const uint32_t start = GetTickCount();
  // PutFileInfo drops the info of an earlier stage first, so a record filled twice does not leak
  // it. The call's own result and the file's result code are separate, and both must succeed
  // before the flags are adjusted.
  const HRESULT hr = computation->GetInfoEx(&request, record.PutFileInfo(), &result.resultCode);
  const uint32_t cost = GetTickCount() - start;
  const std::string path = record.item->path ? WideToUtf8(record.item->path) : std::string("NULL");
  LogPrint(GetLogger(), LOG_NORMAL, kTag, "Get File SignInfo, FileName:%s, ErrorCode:%x, FileSize:%u, TimeCost:%u",
           path.c_str(), static_cast<uint32_t>(hr), static_cast<uint32_t>(size), cost);
  if (SUCCEEDED(hr) && SUCCEEDED(result.resultCode) && record.queryType == kQueryTypeFull) {
    AdjustFlags(record, honourPackageFlag, path);
  }
}

}  // namespace

int FillNetDataInfo(NetDetectData* const* records, uint32_t count, IZQGetFileDetectedInfo* computation,
                    const volatile uint8_t* stopFlag, uint32_t maxCalcMd5, uint32_t maxCalcPeMd5,
                    uint32_t sizeThreshold, uint32_t minAddFileInfo, uint8_t forceFullMd5, IZQfileCreator* fileCreator,
                    IZQBWEmergCheck* fallback, uint8_t honourPackageFlag) {
  for (uint32_t i = 0; i < count; ++i) {
    NetDetectData* record = records[i];
    if (!record) continue;
    // Read again for each record, so a stop raised halfway leaves the finished records as they are
    // and marks the rest as stopped.
    if (stopFlag && *stopFlag) {
      record->result->resultCode = ZQBW_E_STOPPED;
      continue;
    }
    if (!computation) {
      record->result->resultCode = ZQBW_E_FAIL;
      continue;
    }
    FillOne(*record, computation, maxCalcMd5, maxCalcPeMd5, sizeThreshold, minAddFileInfo, forceFullMd5, fileCreator,
            fallback, honourPackageFlag);
  }
  return 1;
}
