/*
 * Runs files through one detection request and checks what comes back: the return value, the
 * result code, the record and the extra data. A test builds its bytes in memory, as a PE image, a
 * ZIP archive or plain text, and passes them with a request to a newly made computation. The
 * return value tells whether the call itself worked, while the result code tells what became of
 * the file, so an unreadable or refused file still returns S_OK. Expected digests come from the
 * test oracle, or from running the digest or recogniser class alone on the same bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/object_factory.h"
#include "common/detect_result_codes.h"
#include "fileinfo/file_info_request.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/get_file_detected_info.h"
#include "fileinfo/izq_file_type_detector.h"
#include "fileinfo/izqbw_emerg_check.h"
#include "fileinfo/pe_partial_digest.h"
#include "platform/byte_reader.h"
#include "support/digest_oracle.h"
#include "support/pe_builder.h"

namespace {

// A fallback that claims whatever file it is shown. Its reference count is a constant 1 and
// Release deletes nothing, so a test can keep it on the stack, provided it outlives the request.
class AlwaysEmergency final : public IZQBWEmergCheck {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  BOOL IsEmergFile(IZQFile*, const WCHAR*) override { return 1; }
};

// Stores the raw stream pointer without taking a reference. The caller has to keep the stream
// alive until the computation has returned.
FileInfoRequest Request(IZQFile* file, uint32_t flags) {
  FileInfoRequest r = DefaultFileInfoRequest(flags);
  r.file = file;
  return r;
}

struct Outcome {
  // Both codes start as failures, so a call that leaves one unwritten cannot pass for a success.
  HRESULT ret = E_FAIL;
  HRESULT result = E_FAIL;
  ZRefPtr<IZQFileInfo> info;
  // Dereferences info without a check, as extra() does. Where a request may yield no info object,
  // the test has to assert on info first.
  FileDetectedInfo& record() const { return *info->GetRecord(); }
  // Copies the bytes out of the info object; a null pointer becomes an empty vector, so "no extra
  // data" can be tested with empty().
  std::vector<uint8_t> extra() const {
    const uint8_t* data = info->GetExtraData();
    return data ? std::vector<uint8_t>(data, data + info->GetExtraSize()) : std::vector<uint8_t>();
  }
};

class FileInfoComputation : public testing::Test {
 protected:
  // Uses a new computation for each request, so nothing carries over between the cases of a loop.
  // Init comes before GetInfoEx because it supplies the options. The computation is released on
  // return, while the info object lives on in the Outcome and is read only afterwards.
  Outcome Compute(const FileInfoRequest& request, uint32_t disabledMask = 0) {
    ZRefPtr<ZQGetFileDetectedInfoImpl> computation(new ZQGetFileDetectedInfoImpl());
    FileInfoOptions options{sizeof(FileInfoOptions), disabledMask, nullptr};
    computation->Init(&options);
    Outcome o;
    o.ret = computation->GetInfoEx(&request, o.info.put(), &o.result);
    return o;
  }
  // With a tweak, the whole request is replaced by it, so the flags argument then has no effect
  // and the flags set in the tweak count. The stream is created here, which is why callers build
  // their request with a null file and it is filled in below. The pointer left in the tweak has no
  // use after the return.
  Outcome ComputeBytes(std::vector<uint8_t> bytes, uint32_t flags, FileInfoRequest* tweak = nullptr,
                       uint32_t disabledMask = 0) {
    auto stream = MakeMemoryStream(std::move(bytes));
    FileInfoRequest request = Request(stream.get(), flags);
    if (tweak) {
      tweak->file = stream.get();
      request = *tweak;
    }
    return Compute(request, disabledMask);
  }
};

// Builds the smallest useful archive: 30 + 5 + 5 = 40 bytes of local entry, 46 + 5 = 51 bytes of
// central directory and a 22-byte end record, 113 bytes in all.
std::vector<uint8_t> ZipWithOneStoredFile() {
  // local header, data "hello", central directory entry, end of central directory
  const std::vector<uint8_t> name = {'a', '.', 't', 'x', 't'};
  const std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
  const uint32_t crc = TestCrc32(data);
  std::vector<uint8_t> z;
  auto u16 = [&](uint16_t v) { AppendU16(z, v); };
  auto u32 = [&](uint32_t v) { AppendU32(z, v); };
  // Method 0 means stored, so both size fields are 5 and the data follows unchanged. The date 0x21
  // is 1 January 1980, the earliest the format can express.
  u32(0x04034B50), u16(10), u16(0), u16(0), u16(0), u16(0x21), u32(crc), u32(5), u32(5), u16(5), u16(0);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), data.begin(), data.end());
  // Taken before the directory is appended, so it is 40 here. The directory size below is the
  // growth since then, 51, and the end record needs both numbers to be exact.
  const uint32_t cdOffset = static_cast<uint32_t>(z.size());
  u32(0x02014B50), u16(20), u16(10), u16(0), u16(0), u16(0), u16(0x21), u32(crc), u32(5), u32(5), u16(5), u16(0),
      u16(0), u16(0), u16(0), u32(0x20), u32(0);
  z.insert(z.end(), name.begin(), name.end());
  const uint32_t cdSize = static_cast<uint32_t>(z.size()) - cdOffset;
  u32(0x06054B50), u16(0), u16(0), u16(1), u16(1), u32(cdSize), u32(cdOffset), u16(0);
  return z;
}

TEST_F(FileInfoComputation, SignValuesOnlyForAPeImageLeaveDigestsAndExtraDataEmpty) {
  const auto image = BuildPeImage(DefaultPeSpec());
  const Outcome o = ComputeBytes(image, kRequestSignsOnly);
  ASSERT_EQ(o.ret, S_OK);
  EXPECT_EQ(o.result, ZQBW_S_OK);
  EXPECT_EQ(o.record().fileKind, kKindPe32);
  EXPECT_EQ(o.record().fileSize, image.size());
  // Request flags and present bits share their positions, so masking out the request must leave
  // nothing: no sign may appear that was not asked for.
  EXPECT_EQ(o.record().signPresentMask & ~kRequestSignsOnly, 0u);
  EXPECT_NE(o.record().signPresentMask, 0u);
  EXPECT_EQ(o.record().crc32, 0u);
  EXPECT_EQ(std::vector<uint8_t>(o.record().md5, o.record().md5 + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(o.record().peAnomalyFlags, 0u);
  EXPECT_EQ(o.record().evaluatedMask, 0u);
  EXPECT_TRUE(o.extra().empty());
}

TEST_F(FileInfoComputation, FullRequestForASmallPeHashesTheWholeImage) {
  const auto image = BuildPeImage(DefaultPeSpec());
  FileInfoRequest request = Request(nullptr, kRequestEverything);
  request.minAddFileInfo = 0;  // every image gets its section list
  const Outcome o = ComputeBytes(image, kRequestEverything, &request);
  ASSERT_EQ(o.result, ZQBW_S_OK);
  const auto md5 = TestMd5(image);
  EXPECT_EQ(std::vector<uint8_t>(o.record().md5, o.record().md5 + 16), std::vector<uint8_t>(md5.begin(), md5.end()));
  EXPECT_EQ(o.record().crc32, TestCrc32(image));
  // The whole-file sign leaves out the last four bytes.
  EXPECT_EQ(o.record().sign[15], TestCrc32(std::vector<uint8_t>(image.begin(), image.end() - 4)));
  // 0x8000 is 1 << 15, the present bit of sign 15.
  EXPECT_NE(o.record().signPresentMask & 0x8000u, 0u);
  EXPECT_EQ(o.record().evaluatedMask, kInfoMaskFullPe);
  EXPECT_EQ(o.record().flags, kInfoFlagWholeImageHashed);
  const auto extra = o.extra();
  // 16 bytes of header and 28 for each of the three sections make 100 bytes.
  ASSERT_EQ(extra.size(), 16u + 28u * 3);  // sections only: no signer names, not a DLL
  EXPECT_EQ(extra[2], 0);                  // record type
  EXPECT_EQ(extra[3], 3);                  // sections
  // The flags are a 16-bit little-endian field at offset 4 of the header.
  EXPECT_EQ(extra[4] | extra[5] << 8, kInfoFlagWholeImageHashed);
}

TEST_F(FileInfoComputation, LargePeGetsThePartialDigestInMd5CrcAndSign15) {
  const auto image = BuildPeImage(DefaultPeSpec());
  FileInfoRequest request = Request(nullptr, kRequestEverything);
  // Lowering the limit to one byte under the image size makes a small image count as large,
  // without building a huge one.
  request.maxCalcPeMd5 = static_cast<uint32_t>(image.size()) - 1;  // "large"
  const Outcome o = ComputeBytes(image, kRequestEverything, &request);
  ASSERT_EQ(o.result, ZQBW_S_OK);
  uint8_t expected[16];
  {
    auto stream = MakeMemoryStream(image);
    ZPEPartialDigest sign;
    ASSERT_EQ(sign.Open(stream.get()), 0);
    ASSERT_EQ(sign.Calc(expected), 0);
  }
  EXPECT_EQ(std::memcmp(o.record().md5, expected, 16), 0);
  const uint32_t c = TestCrc32(expected, 16);
  EXPECT_EQ(o.record().crc32, c);
  EXPECT_EQ(o.record().sign[15], c);
  // Sign 15 holds a value here although its present bit is clear, so the value alone does not tell
  // whether the sign counts as present.
  EXPECT_EQ(o.record().signPresentMask & 0x8000u, 0u);
  EXPECT_EQ(o.record().flags & kInfoFlagWholeImageHashed, 0);
}

// Sign 15 as the recogniser alone answers it for the stream: value and present bit.
std::pair<uint32_t, bool> RecogniserWholeFileSign(IZQFile* stream) {
  // Uses EXPECT throughout, because the ASSERT macros return without a value and cannot be used in
  // a function that returns one. The detector is closed before the same stream goes on to the
  // computation.
  ZRefPtr<IZQFileTypeDetector> detector;
  EXPECT_EQ(CreateHelperObject(IID_IZQFileTypeDetector, detector.put_void()), S_OK);
  uint32_t signs[16] = {};
  uint32_t present = 0;
  EXPECT_EQ(detector->Open(stream, nullptr), S_OK);
  EXPECT_EQ(detector->GetProperties(0xFFFF, signs, &present), S_OK);
  detector->Close();
  return {signs[15], (present & 0x8000u) != 0};
}

TEST_F(FileInfoComputation, WholeFileSignMatchesTheRecogniserAlone) {
  PeImageSpec noSections = DefaultPeSpec();
  noSections.numberOfSections = 0;  // the PE reader refuses it; the header still says PE32
  auto truncated = BuildPeImage(DefaultPeSpec());
  truncated.resize(0x4000);
  // The computation's own limit is raised to UINT32_MAX for this image, so it hashes everything,
  // while sign 15 must still be the value the recogniser gives above its size limit.
  PeImageSpec large = DefaultPeSpec();
  large.fileSize = (100u << 20) + 0x1000;  // above the size whose whole-file sign reads everything
  constexpr uint64_t kNoReadError = 1ull << 40;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t readLimit;  // reads past it fail
    uint32_t maxCalcPeMd5;
  };
  const Case cases[] = {
      {"whole image", BuildPeImage(DefaultPeSpec()), kNoReadError, kDefaultMaxCalcPeMd5},
      {"image the PE reader refuses", BuildPeImage(noSections), kNoReadError, kDefaultMaxCalcPeMd5},
      {"read error part-way", truncated, 0x3000, kDefaultMaxCalcPeMd5},
      {"read error in the last four bytes", truncated, 0x4000 - 2, kDefaultMaxCalcPeMd5},
      {"large image hashed whole", BuildPeImage(large), kNoReadError, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = MakeMemoryStream(c.bytes);
    stream->FailReadsPast(c.readLimit);
    // Both runs use the same stream with the same read limit, so they meet the same errors and
    // must agree on the value as well as on the present bit.
    const auto [value, present] = RecogniserWholeFileSign(stream.get());
    FileInfoRequest request = Request(stream.get(), kRequestEverything);
    request.maxCalcPeMd5 = c.maxCalcPeMd5;
    const Outcome o = Compute(request);
    ASSERT_TRUE(o.info);
    EXPECT_EQ(o.record().fileKind, kKindPe32);
    EXPECT_EQ(o.record().sign[15], value);
    EXPECT_EQ((o.record().signPresentMask & 0x8000u) != 0, present);
  }
}

// Over the limit and without force, only the digests are withheld: the kind, the signs and the
// entry list are still delivered along with the "too large" result.
TEST_F(FileInfoComputation, NonPeAboveTheDigestLimitNeedsForce) {
  const auto zip = ZipWithOneStoredFile();
  for (uint8_t force : {0, 1}) {
    FileInfoRequest request = Request(nullptr, kRequestEverything);
    request.maxCalcMd5 = static_cast<uint32_t>(zip.size()) - 1;
    request.force = force;
    const Outcome o = ComputeBytes(zip, kRequestEverything, &request);
    SCOPED_TRACE(force);
    EXPECT_EQ(o.record().fileKind, kKindZip);
    EXPECT_NE(o.record().signPresentMask, 0u);
    EXPECT_EQ(o.result, force ? ZQBW_S_OK : ZQBW_E_TOO_LARGE);
    EXPECT_EQ(o.record().crc32, force ? TestCrc32(zip) : 0u);
    EXPECT_FALSE(o.extra().empty());  // the entry list
  }
}

TEST_F(FileInfoComputation, RefusedKindStillReportsKindAndSize) {
  const auto zip = ZipWithOneStoredFile();
  // The mask 0x8 makes ZIP a refused kind. The refusal comes after recognition, so kind and size
  // are known, but no sign is computed.
  const Outcome o = ComputeBytes(zip, kRequestEverything, nullptr, /*disabledMask=*/0x8);
  EXPECT_EQ(o.ret, S_OK);
  EXPECT_EQ(o.result, ZQBW_E_KIND_REFUSED);
  ASSERT_TRUE(o.info);
  EXPECT_EQ(o.record().fileKind, kKindZip);
  EXPECT_EQ(o.record().fileSize, zip.size());
  EXPECT_EQ(o.record().signPresentMask, 0u);
}

TEST_F(FileInfoComputation, FallbackKindGetsNoSignValues) {
  AlwaysEmergency emergency;
  std::vector<uint8_t> text(300, 'x');
  FileInfoRequest request = Request(nullptr, kRequestSignsOnly);
  // The text has no format of its own, so its kind comes from the fallback, and the sign slots
  // must then all stay zero.
  request.fallback = &emergency;
  const Outcome o = ComputeBytes(text, kRequestSignsOnly, &request);
  EXPECT_EQ(o.result, ZQBW_S_OK);
  EXPECT_EQ(o.record().fileKind, kKindFallback);
  EXPECT_EQ(o.record().signPresentMask, 0u);
  for (uint32_t v : o.record().sign) EXPECT_EQ(v, 0u);
}

TEST_F(FileInfoComputation, ReadErrorPartWayIsNotASuccess) {
  auto image = BuildPeImage(DefaultPeSpec());
  image.resize(0x4000);
  const auto stream = MakeMemoryStream(image);
  // The file has 0x4000 bytes and the last 0x1000 cannot be read, so recognition has its headers
  // and the error comes later, while hashing.
  stream->FailReadsPast(0x3000);
  const Outcome o = Compute(Request(stream.get(), kRequestEverything));
  EXPECT_EQ(o.ret, S_OK);
  EXPECT_EQ(o.result, ZQBW_E_UNREADABLE);
  EXPECT_EQ(o.record().crc32, 0u);  // no digest of part of the file
}

TEST_F(FileInfoComputation, StreamReportingMoreThanAskedIsNotASuccess) {
  AlwaysEmergency emergency;
  auto stream = MakeMemoryStream(std::vector<uint8_t>(300, 'x'));
  // A count of 0x40000000 is far more than the 300 bytes in the file. Taken as a length, it would
  // lead a reader beyond its buffer, so it has to end as a read error.
  stream->OverstateReads(0x40000000);
  FileInfoRequest request = Request(stream.get(), kRequestEverything);
  request.fallback = &emergency;
  const Outcome o = Compute(request);
  EXPECT_EQ(o.ret, S_OK);
  EXPECT_EQ(o.result, ZQBW_E_UNREADABLE);
  EXPECT_EQ(o.record().crc32, 0u);
}

TEST_F(FileInfoComputation, RequestWithoutFileOrPath) {
  const Outcome o = Compute(Request(nullptr, kRequestEverything));
  EXPECT_EQ(o.ret, S_OK);
  EXPECT_EQ(o.result, E_INVALIDARG);
  EXPECT_FALSE(o.info);
  // A null request is an error of the call itself and comes back as the return value, unlike the
  // missing file above, which is reported through the result code.
  ZQGetFileDetectedInfoImpl computation;
  HRESULT result;
  EXPECT_EQ(computation.GetInfoEx(nullptr, nullptr, &result), E_POINTER);
}

}  // namespace
