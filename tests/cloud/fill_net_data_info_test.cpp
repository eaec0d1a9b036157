/*
 * Runs FillNetDataInfo over lists of one record and checks the query type it picks, the request it
 * passes on and the result code it leaves. ComputationStub takes the place of the file
 * computation: it keeps a copy of each request and returns a fresh record, so a test can look at
 * both ends. FileOfSize builds a record over an in-memory stream of a pretended size, and Fill
 * makes the call with fixed limits. Files given by path go through a ZQfileCreator, and those
 * tests call FillNetDataInfo directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/fill_net_data_info.h"
#include "cloud/record_file_info.h"
#include "common/detect_result_codes.h"
#include "common/zqfile_creator.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace {

// Answers every request with a fresh record and remembers what it was asked.
class ComputationStub final : public IZQGetFileDetectedInfo {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Fixed counts: the stub lives on a test's stack and is not deleted through its references.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Init(const FileInfoOptions*) override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }
  HRESULT GetInfo(const FileInfoRequest*, FileDetectedInfo*) override { return E_NOTIMPL; }
  HRESULT GetInfoEx(const FileInfoRequest* request, IZQFileInfo** info, HRESULT* result) override {
    requests.push_back(*request);
    ZRefPtr<ZRecordFileInfo> made = ZRecordFileInfo::Create();
    // All bits set, so that a bit cleared by FillNetDataInfo shows in the mask.
    made->GetRecord()->evaluatedMask = 0xFFFF;
    *info = made.detach();
    *result = answer;
    return S_OK;
  }
  std::vector<FileInfoRequest> requests;
  HRESULT answer = ZQBW_S_OK;
};

struct Sized {
  ZRefPtr<MemoryFile> file;
  NetDetectFileItem item;
  std::unique_ptr<NetDetectData> record;
};

Sized FileOfSize(uint64_t size, uint32_t flags = 0) {
  Sized s;
  s.file = ZRefPtr<MemoryFile>::Adopt(new MemoryFile({1, 2, 3}));
  // The stream holds three bytes but reports the given size, so the cases past 4 GiB need no such
  // data.
  s.file->ReportSize(size);
  s.item = NetDetectFileItem{sizeof(NetDetectFileItem), s.file.get(), u"/data/f", nullptr, flags, 0};
  s.record = std::make_unique<NetDetectData>(&s.item);
  return s;
}

HRESULT Fill(ComputationStub& stub, NetDetectData* record, uint32_t threshold, uint8_t stop = 0,
             uint8_t honourPackage = 1) {
  NetDetectData* list[] = {record};
  // The return value is 1 for a single record, also for one that is stopped or has no item; the
  // outcome is read from its result code.
  EXPECT_EQ(FillNetDataInfo(list, 1, &stub, &stop, 1, 2, threshold, 3, 1, nullptr, nullptr, honourPackage), 1);
  return record->result->resultCode;
}

// A file larger than the threshold is asked for its signs only; one of equal size still gets the
// full query. The comparison must use all 64 bits: 0x100000001 cut to 32 bits is 1, which would
// pass under the threshold of 16 and choose the full query.
TEST(FillNetDataInfoTest, ThresholdChoosesFullOrSignOnlyOnTheWholeSize) {
  struct Case {
    const char* what;
    uint64_t size;
    uint32_t threshold;
    uint32_t queryType;
  } cases[] = {
      {"empty file, threshold 0", 0, 0, kQueryTypeFull},
      {"one byte, threshold 0", 1, 0, kQueryTypeSignOnly},
      {"exactly the threshold", 4096, 4096, kQueryTypeFull},
      {"one byte more", 4097, 4096, kQueryTypeSignOnly},
      {"past 4 GiB under a 32-bit threshold", 0x100000001ULL, 16, kQueryTypeSignOnly},
      {"past 4 GiB without a limit", 0x100000001ULL, kFullQueryThresholdNone, kQueryTypeFull},
  };
  for (const Case& c : cases) {
    ComputationStub stub;
    Sized s = FileOfSize(c.size);
    EXPECT_EQ(Fill(stub, s.record.get(), c.threshold), ZQBW_S_OK) << c.what;
    EXPECT_EQ(s.record->queryType, c.queryType) << c.what;
    ASSERT_EQ(stub.requests.size(), 1u);
    const FileInfoRequest& r = stub.requests[0];
    EXPECT_EQ(r.flags, c.queryType == kQueryTypeFull ? kRequestEverything : kRequestSignsOnly) << c.what;
    EXPECT_EQ(r.size, sizeof(FileInfoRequest));
    EXPECT_EQ(r.maxCalcMd5, 1u);
    EXPECT_EQ(r.maxCalcPeMd5, 2u);
    EXPECT_EQ(r.minAddFileInfo, 3u);
    EXPECT_EQ(r.force, 1);
    EXPECT_EQ(r.file, s.file.get());
    EXPECT_NE(s.record->fileInfo, nullptr);
  }
}

TEST(FillNetDataInfoTest, StopNoItemAndUnopenableFilesEachGetTheirCode) {
  ComputationStub stub;
  Sized stopped = FileOfSize(10);
  EXPECT_EQ(Fill(stub, stopped.record.get(), 0, 1), ZQBW_E_STOPPED);
  NetDetectData orphan(nullptr);
  EXPECT_EQ(Fill(stub, &orphan, 0), E_INVALIDARG);
  NetDetectFileItem missing{sizeof(NetDetectFileItem), nullptr, u"/no/such/file", nullptr, 0, 0};
  NetDetectData unopenable(&missing);
  ZRefPtr<ZQfileCreator> creator(new ZQfileCreator());
  NetDetectData* list[] = {&unopenable};
  uint8_t stop = 0;
  FillNetDataInfo(list, 1, &stub, &stop, 1, 2, 0, 3, 0, creator.get(), nullptr, 0);
  EXPECT_EQ(unopenable.result->resultCode, ZQBW_E_OPEN_FAILED);
  // Covers all three records: each was given its code without the computation being asked.
  EXPECT_TRUE(stub.requests.empty());
}

TEST(FillNetDataInfoTest, PathItemsOpenThroughTheCreator) {
  TempDir folder;
  const std::string path = folder.File("payload.bin");
  std::ofstream(path) << "0123456789";
  const WString widePath = Utf8ToWide(path);
  NetDetectFileItem item{sizeof(NetDetectFileItem), nullptr, widePath.c_str(), nullptr, 0, 0};
  NetDetectData record(&item);
  ZRefPtr<ZQfileCreator> creator(new ZQfileCreator());
  ComputationStub stub;
  NetDetectData* list[] = {&record};
  uint8_t stop = 0;
  FillNetDataInfo(list, 1, &stub, &stop, 1, 2, 5, 3, 0, creator.get(), nullptr, 0);
  // Ten bytes exceed the threshold of 5, so the size of the opened file was what counted.
  EXPECT_EQ(record.queryType, kQueryTypeSignOnly);
  EXPECT_EQ(record.result->resultCode, ZQBW_S_OK);
}

// 0xFFFD is 0xFFFF without bit 0x0002, and 0xFFEF is 0xFFFF without bit 0x0010. An honoured
// package sets a flag in the record and keeps the mask whole.
TEST(FillNetDataInfoTest, ItemFlagsAdjustTheEvaluatedMaskOfFullQueries) {
  struct Case {
    const char* what;
    uint32_t itemFlags;
    uint8_t honourPackage;
    uint16_t flags;
    uint16_t evaluatedMask;
  } cases[] = {
      {"private copy drops the version bit", kNetItemFlagPrivateCopy, 1, 0, 0xFFFD},
      {"package honoured", kNetItemFlagPackage, 1, kInfoFlagPackage, 0xFFFF},
      {"package not honoured", kNetItemFlagPackage, 0, 0, 0xFFEF},
  };
  for (const Case& c : cases) {
    ComputationStub stub;
    Sized s = FileOfSize(10, c.itemFlags);
    Fill(stub, s.record.get(), kFullQueryThresholdNone, 0, c.honourPackage);
    EXPECT_EQ(s.record->FileRecord()->flags, c.flags) << c.what;
    EXPECT_EQ(s.record->FileRecord()->evaluatedMask, c.evaluatedMask) << c.what;
  }
  ComputationStub refused;
  refused.answer = ZQBW_E_KIND_REFUSED;
  Sized s = FileOfSize(10, kNetItemFlagPrivateCopy);
  EXPECT_EQ(Fill(refused, s.record.get(), kFullQueryThresholdNone), ZQBW_E_KIND_REFUSED);
  // A refused file keeps its mask: after a successful computation the private copy flag would have
  // cleared 0x0002.
  EXPECT_EQ(s.record->FileRecord()->evaluatedMask, 0xFFFF);
}

}  // namespace
