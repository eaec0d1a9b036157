/*
 * Checks the sign values of the PE feature against values worked out separately from the same
 * image bytes. A test describes an image with a spec, builds it, opens a feature on a memory
 * stream and asks for values by sign number. Most expectations are file regions whose offsets
 * follow from the spec, hashed as CRC-32 or as the CRC-32 of an MD5. Other tests cover refusals,
 * the order of Open, GetValue and Close, the amount of data read and, where fixtures are
 * configured, real executables.
 */
#include "fileinfo/pe_feature.h"

#include <gtest/gtest.h>

#include <functional>

#include "fileinfo/pe_flags.h"
#include "platform/hresult.h"
#include "support/digest_oracle.h"
#include "support/pe_builder.h"

namespace {

// A value kind outside the sign numbers 0 to 15. Being answered only while an image is open, it
// also serves to probe the state of the feature.
constexpr uint32_t kGft = 0x544647;

struct Region {
  uint32_t offset;
  uint32_t length;
};

// CRC-32 of a region as the feature must read it: zero-filled past the end of the file.
uint32_t RegionCrc(const std::vector<uint8_t>& image, Region r) {
  return TestCrc32(RegionBytes(image, r.offset, r.length));
}

// Signs 12 and 13 are built this way: the MD5 of the bytes first, then the CRC-32 of its 16 digest
// bytes.
uint32_t CrcOfMd5(const std::vector<uint8_t>& bytes) {
  const auto digest = TestMd5(bytes);
  return TestCrc32(std::vector<uint8_t>(digest.begin(), digest.end()));
}

// Opens a feature on the image; the feature keeps its own stream reference.
struct OpenFeature {
  // A constructor cannot use ASSERT, so the Open result is kept for the test to check. The stream
  // is declared ahead of the feature and is therefore destroyed after it.
  explicit OpenFeature(const std::vector<uint8_t>& image) : stream(MakeMemoryStream(image)) {
    result = feature.Open(stream.get());
  }
  HRESULT Value(uint32_t kind, uint32_t* value) { return feature.GetValue(kind, value); }
  ZRefPtr<MemoryFile> stream;
  ZPEFeature feature;
  HRESULT result;
};

// 5000 bytes: three 0x400-byte sections from 0x400, 904 bytes after them, entry at 0x420, imports
// at 0x810.
PeImageSpec FiveThousandSpec() {
  PeImageSpec spec = DefaultPeSpec();
  spec.fileSize = 5000;
  // The first section maps RVA 0x1000 to offset 0x400, so the entry is at 0x400 + 0x20. The import
  // directory at RVA 0x2010 maps the same way from 0x2000 and 0x800 to 0x810.
  spec.entryRva = 0x1020;
  spec.directories[1] = {0x2010, 0x28};
  return spec;
}

// 3000 bytes, FileAlignment 0x10 (signs floor it at 512), a raw-less last section.
PeImageSpec ThreeThousandSpec() {
  PeImageSpec spec;
  spec.fileSize = 3000;
  spec.fileAlignment = 0x10;
  spec.entryRva = 0x1010;
  // Fields are name, virtual size, RVA, raw size and raw offset. The offset 0x610 is no multiple
  // of 512, so signs that round it down to 0x600 can be told from signs that do not.
  spec.sections = {
      {".text", 0x200, 0x1000, 0x200, 0x400},
      {".data", 0x300, 0x2000, 0x300, 0x610},
      {".bss", 0x100, 0x3000, 0, 0},
  };
  return spec;
}

struct SignCase {
  uint32_t sign;
  Region region;
};

// A failed ASSERT leaves only this helper, not the calling test. The trace names the sign and
// offset, because the cases share the same two checks.
void ExpectRegionSigns(const std::vector<uint8_t>& image, std::initializer_list<SignCase> cases) {
  OpenFeature f(image);
  ASSERT_EQ(f.result, S_OK);
  for (const SignCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "sign " << c.sign << " at " << c.region.offset);
    uint32_t value = 0;
    ASSERT_EQ(f.Value(c.sign, &value), S_OK);
    EXPECT_EQ(value, RegionCrc(image, c.region));
  }
}

// Offsets that depend on the size: sign 4 starts at 5000 / 2 - 256 = 2244 and sign 5 at 2 * 5000 /
// 3 = 3333. Sign 3 takes the third section, 0xC00 plus half of its 0x400 bytes. The overlay of
// sign 7 starts where the raw data ends, at 0x1000.
TEST(PEFeatureSigns, RegionsOfAFiveThousandByteImage) {
  const std::vector<uint8_t> image = BuildPeImage(FiveThousandSpec());
  ExpectRegionSigns(image, {
                               {0, {4032, 64}},           // the 64 bytes before the 4096 boundary
                               {1, {0x420 + 256, 64}},    // entry + 256
                               {2, {0x400 + 256, 64}},    // entry section + 256
                               {3, {0xC00 + 0x200, 64}},  // middle of the last raw section
                               {4, {2500 - 256, 64}},
                               {5, {3333, 64}},
                               {6, {0x800, 64}},   // raw section n - 2 of 3
                               {7, {0x1000, 64}},  // overlay
                               {8, {0x810, 64}},   // import directory
                               {10, {0x400, 256}},
                               {11, {0x420, 256}},
                           });
}

// The .bss section has no raw data, so .data is the last raw section and sign 3 starts at 0x600 +
// 0x300 / 2 = 0x780. For sign 7 the raw size is rounded up to 0x400, giving 0x600 + 0x400 = 0xA00,
// which leaves 440 bytes up to the end of the file.
TEST(PEFeatureSigns, RegionsOfAThreeThousandByteImageWithSmallAlignment) {
  const std::vector<uint8_t> image = BuildPeImage(ThreeThousandSpec());
  ExpectRegionSigns(image, {
                               {0, {2936, 64}},           // the last 64 bytes
                               {2, {0x400 + 256, 64}},    //
                               {3, {0x600 + 0x180, 64}},  // PRD 0x610 aligned down to 512
                               {6, {0x400, 64}},          // first raw section when fewer than 3
                               {7, {0xA00, 64}},          // 0x600 + align_up(0x300, 512)
                               {10, {0x400, 256}},
                           });
  OpenFeature f(image);
  uint32_t value = 0;
  EXPECT_EQ(f.Value(8, &value), E_FAIL);  // no import directory
  EXPECT_EQ(value, kAbsentSignValue);
  EXPECT_EQ(f.Value(13, &value), E_FAIL);  // neither exports nor imports
}

// Half of 400 is 200, less than the 256 to be subtracted, so sign 4 starts at 0 instead of
// wrapping. Sign 5 is at 2 * 400 / 3 = 266 and sign 0 at 400 - 64 = 336.
TEST(PEFeatureSigns, SmallImageTakesSign4FromTheStart) {
  PeImageSpec spec;
  spec.fileSize = 400;
  spec.newHeaderOffset = 0x40;
  spec.sizeOfHeaders = 0x200;
  spec.sections = {{".text", 0x100, 0x1000, 0x30, 0x160}};
  ExpectRegionSigns(BuildPeImage(spec), {{4, {0, 64}}, {5, {266, 64}}, {0, {336, 64}}});
}

// A region cut by the end of the file is hashed over its whole length, the missing bytes as zeros;
// offsets are 32-bit and wrap as the stored values were computed.
TEST(PEFeatureSigns, CutRegionsAreZeroFilledAndOffsetsWrap) {
  PeImageSpec spec = DefaultPeSpec();
  spec.fileSize = 0x1000 + 20;  // 20 bytes of overlay, then 44 zeros in sign 7's region
  ExpectRegionSigns(BuildPeImage(spec), {{7, {0x1000, 64}}});

  // The fill counts as content when a region is tested for long runs: 44 zeros are let through
  // above, while 54 reach the 52 at which a region is refused.
  spec.fileSize = 0x1000 + 10;  // 54 zeros: refused
  OpenFeature f(BuildPeImage(spec));
  uint32_t value = 0;
  EXPECT_EQ(f.Value(7, &value), E_FAIL);

  // Half of the raw size, 0x400, is added to 0xFFFFFE00 in 32 bits, giving 0x200. A 64-bit sum
  // would lie beyond the file and hash nothing but fill.
  spec = DefaultPeSpec();
  spec.sections[2].pointerToRawData = 0xFFFFFF00;  // aligned down to 0xFFFFFE00
  spec.sections[2].sizeOfRawData = 0x800;          // + 0x400 wraps to 0x200
  ExpectRegionSigns(BuildPeImage(spec), {{3, {0x200, 64}}});
}

TEST(PEFeatureSigns, HeaderValueIgnoresStampsVersionsAndSectionNames) {
  PeImageSpec spec = FiveThousandSpec();
  const std::vector<uint8_t> image = BuildPeImage(spec);
  // Expected: the NT headers with the volatile fields zeroed, then each section header with its
  // name replaced by zeros.
  std::vector<uint8_t> headers(image.begin() + 0x80, image.begin() + 0x80 + 248);
  // Relative to the NT headers these are the time stamp with the symbol table fields, the linker
  // version, the OS, image and subsystem versions with the reserved field after them, the checksum
  // and the DLL characteristics.
  for (auto [at, n] : {std::pair{8, 12}, {26, 2}, {64, 16}, {88, 4}, {94, 2}}) FillBytes(headers, at, n, 0);
  uint32_t expected = TestCrc32(headers);
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> section(image.begin() + 0x178 + 40 * i, image.begin() + 0x178 + 40 * (i + 1));
    FillBytes(section, 0, 8, 0);
    // The CRC so far is passed on as the start value, so all headers form one running CRC and the
    // order of the sections matters.
    expected = TestCrc32(section, expected);
  }
  auto valueOf = [](const std::vector<uint8_t>& bytes) {
    OpenFeature f(bytes);
    uint32_t v = 0;
    EXPECT_EQ(f.Value(9, &v), S_OK);
    return v;
  };
  EXPECT_EQ(valueOf(image), expected);

  std::vector<uint8_t> restamped = image;
  PutU32(restamped, 0x80 + pe_layout::kTimeDateStamp, 0x11111111);
  PutU32(restamped, 0x80 + pe_layout::kCheckSum, 0x22222222);
  PutBytes(restamped, 0x178, ".code\0\0\0", 8);
  EXPECT_EQ(valueOf(restamped), expected);
  std::vector<uint8_t> resized = image;
  // SizeOfImage comes directly after the 16 zeroed bytes at 64, so zeroing one field too many
  // would go unnoticed without this check.
  PutU32(resized, 0x80 + pe_layout::kSizeOfImage, 0x20000);
  EXPECT_NE(valueOf(resized), expected);
}

// The position moves on in steps of 512 bytes, twice at most, as long as 512 bytes remain behind
// it. With 1024 bytes, 1024 - 512 = 512 allows one step; with 1535 the second step would leave 511
// and is not taken; 4000 bytes still give two steps. The cases sit on both sides of each limit.
TEST(PEFeatureSigns, EndOfDataValueMovesIntoTheOverlay) {
  const struct {
    uint32_t after;  // bytes after the raw end 0x1000
    uint32_t at;
  } cases[] = {{1023, 0x1000}, {1024, 0x1200}, {1535, 0x1200}, {1536, 0x1400}, {4000, 0x1400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    PeImageSpec spec = DefaultPeSpec();
    spec.fileSize = 0x1000 + c.after;
    const std::vector<uint8_t> image = BuildPeImage(spec);
    OpenFeature f(image);
    uint32_t value = 0;
    ASSERT_EQ(f.Value(12, &value), S_OK);
    EXPECT_EQ(value, CrcOfMd5(RegionBytes(image, c.at, 256)));
  }
}

// One MD5 covers 256 bytes from the entry followed by 512 from a directory, whatever size the
// directory states. Exports at 0x2020 map to 0x820 and win over the imports. Exports at 0x3020 map
// to 0xC20, past the 0xC00 bytes of the file, so the imports are used.
TEST(PEFeatureSigns, EntryAndDirectoryValuePrefersExports) {
  struct Case {
    const char* name;
    PeDirectorySpec exports;
    uint32_t directoryAt;
  } cases[] = {
      {"imports", {}, 0x810},
      {"exports", {0x2020, 0x40}, 0x820},
      {"exports beyond the file fall back to imports", {0x3020, 0x40}, 0x810},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeImageSpec spec = FiveThousandSpec();
    spec.fileSize = 0xC00;  // .data lies beyond the end
    spec.fileAlignment = 0x10;
    // An offset that is no multiple of 512 shows that the entry is translated without rounding:
    // 0x410 + 0x20 = 0x430, where rounding would give 0x420.
    spec.sections[0].pointerToRawData = 0x410;  // raw translation: entry at 0x430
    spec.directories[0] = c.exports;
    const std::vector<uint8_t> image = BuildPeImage(spec);
    std::vector<uint8_t> bytes = RegionBytes(image, 0x430, 256);
    const std::vector<uint8_t> directory = RegionBytes(image, c.directoryAt, 512);
    bytes.insert(bytes.end(), directory.begin(), directory.end());
    OpenFeature f(image);
    uint32_t value = 0;
    ASSERT_EQ(f.Value(13, &value), S_OK);
    EXPECT_EQ(value, CrcOfMd5(bytes));
  }
}

TEST(PEFeatureSigns, WholeFileValueLeavesOutTheLastFourBytes) {
  const std::vector<uint8_t> image = BuildPeImage(FiveThousandSpec());
  OpenFeature f(image);
  uint32_t value = 0;
  ASSERT_EQ(f.Value(15, &value), S_OK);
  EXPECT_EQ(value, TestCrc32(std::vector<uint8_t>(image.begin(), image.end() - 4)));
}

// 100 MiB is still hashed whole; one byte more switches to the CRC-32 of the partial digest.
TEST(PEFeatureSigns, WholeFileValueSwitchesToThePartialDigestAbove100MiB) {
  for (uint32_t size : {0x6400000u, 0x6400001u}) {
    SCOPED_TRACE(size);
    PeImageSpec spec = DefaultPeSpec();
    spec.fileSize = size;
    std::vector<uint8_t> image = BuildPeImage(spec);
    uint32_t expected = 0;
    if (size == 0x6400000u) {
      expected = TestCrc32(std::vector<uint8_t>(image.begin(), image.end() - 4));
    } else {
      // Blocks of offset and length in the order they are digested. Overlaps and repeats count, so
      // the two equal blocks at 0x400 must both stay. The block at 0x800 - 2048 starts at 0. The
      // last one starts at size - 2049, leaving out the final byte.
      const auto digest = ExpectedPartialDigest(image, {{0, 1024},
                                                        {0x80, 1024},
                                                        {0x400, 2048},
                                                        {0x400, 2048},
                                                        {0x800 - 2048, 2048},
                                                        {0x600, 4096},
                                                        {0xC00, 2048},
                                                        {0x1000 - 2048, 2048},
                                                        {0x1000, 2048},
                                                        {0x1000 + (size - 0x1000) / 2, 2048},
                                                        {int64_t{size} - 2049, 2048}});
      expected = TestCrc32(std::vector<uint8_t>(digest.begin(), digest.end()));
    }
    OpenFeature f(image);
    // The stream holds its own copy, so the 100 MiB vector can be freed before the hashing starts.
    // The expected value therefore has to be computed above.
    image = {};
    uint32_t value = 0;
    ASSERT_EQ(f.Value(15, &value), S_OK);
    EXPECT_EQ(value, expected);
  }
}

// A region is refused for one unbroken run of at least 52 equal bytes among its 64. The total does
// not count: 26 zeros next to 26 0xFF bytes pass, and so do 60 zeros in two runs, kept apart by
// the single byte at 4062.
TEST(PEFeatureSigns, LowEntropyRegionsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> fill;  // within sign 0's region 4032..4095
    bool refused;
  } cases[] = {
      {"52 zero bytes", [](auto& b) { FillBytes(b, 4040, 52, 0x00); }, true},
      {"51 zero bytes", [](auto& b) { FillBytes(b, 4040, 51, 0x00); }, false},
      {"52 0xFF bytes", [](auto& b) { FillBytes(b, 4032, 52, 0xFF); }, true},
      {"26 zero then 26 0xFF bytes", [](auto& b) { FillBytes(b, 4032, 26, 0x00), FillBytes(b, 4058, 26, 0xFF); },
       false},
      {"two runs of 30 zero bytes", [](auto& b) { FillBytes(b, 4032, 30, 0), FillBytes(b, 4063, 30, 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = BuildPeImage(FiveThousandSpec());
    c.fill(image);
    OpenFeature f(image);
    uint32_t value = 0;
    EXPECT_EQ(f.Value(0, &value), c.refused ? E_FAIL : S_OK);
    // The fill is part of the image by now, so a region that passes is hashed with the filled
    // bytes in it.
    EXPECT_EQ(value, c.refused ? kAbsentSignValue : RegionCrc(image, {4032, 64}));
  }
}

TEST(PEFeatureSigns, RefusedSigns) {
  struct Case {
    const char* name;
    std::function<void(PeImageSpec&)> tweak;
    std::vector<uint32_t> refused;
    // A sign in neither list is not checked, such as sign 1 for the executable with entry 0.
    std::vector<uint32_t> present;
  } cases[] = {
      {"DLL with entry 0",
       [](PeImageSpec& s) { s.characteristics = 0x2102, s.entryRva = 0; },
       {1, 2, 11, 13, 14},
       {0, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15}},
      {"executable with entry 0", [](PeImageSpec& s) { s.entryRva = 0; }, {2, 14}, {11, 13}},
      {"no data after the sections", [](PeImageSpec& s) { s.fileSize = 0x1000; }, {7, 12, 14}, {0, 9, 15}},
      {"no raw sections",
       [](PeImageSpec& s) {
         for (auto& x : s.sections) x.sizeOfRawData = 0;
       },
       {3, 6, 10, 14},
       {0, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeImageSpec spec = FiveThousandSpec();
    c.tweak(spec);
    OpenFeature f(BuildPeImage(spec));
    ASSERT_EQ(f.result, S_OK);
    for (uint32_t sign : c.refused) {
      uint32_t value = 0;
      EXPECT_EQ(f.Value(sign, &value), E_FAIL) << "sign " << sign;
      EXPECT_EQ(value, kAbsentSignValue);
    }
    for (uint32_t sign : c.present) {
      uint32_t value = 0;
      EXPECT_EQ(f.Value(sign, &value), S_OK) << "sign " << sign;
    }
  }
}

TEST(PEFeature, OpenValueKindsAndState) {
  ZPEFeature feature;
  uint32_t value = 0;
  EXPECT_EQ(feature.GetValue(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(feature.GetValue(0, &value), E_UNEXPECTED);
  EXPECT_EQ(value, kAbsentSignValue);

  std::vector<uint8_t> notPe = BuildPeImage(FiveThousandSpec());
  // Swapping the first two letters spoils the DOS signature and nothing else. After the refusal
  // the feature counts as not opened, and the same object can be opened again below.
  notPe[0] = 'Z', notPe[1] = 'M';
  auto refused = MakeMemoryStream(notPe);
  EXPECT_EQ(feature.Open(refused.get()), E_FAIL);
  EXPECT_EQ(feature.GetValue(kGft, &value), E_UNEXPECTED);

  auto stream = MakeMemoryStream(BuildPeImage(FiveThousandSpec()));
  ASSERT_EQ(feature.Open(stream.get()), S_OK);
  EXPECT_EQ(feature.GetValue(kGft, &value), S_OK);
  EXPECT_EQ(value, 0x20002u);
  // 16 is one past the last sign number.
  EXPECT_EQ(feature.GetValue(16, &value), E_FAIL);
  EXPECT_EQ(value, kAbsentSignValue);
  EXPECT_EQ(feature.EnumEntries(nullptr), S_OK);
  EXPECT_EQ(feature.Close(), S_OK);
  EXPECT_EQ(feature.GetValue(kGft, &value), E_UNEXPECTED);

  // Release closes and destroys; the stream reference the feature took goes with it.
  ZPEFeature* owned = new ZPEFeature();
  ASSERT_EQ(owned->Open(stream.get()), S_OK);
  static_cast<IZFileFeature*>(owned)->Release();
  // AddRef returns 2: the test's reference and the one just added. Had either feature kept its
  // own, the count would be higher. The Release that follows restores it.
  EXPECT_EQ(stream->AddRef(), 2u);
  stream->Release();
}

// Sign values take one region read each: a value does not read the file beyond its region.
TEST(PEFeature, SignValuesReadOnlyTheirRegions) {
  PeImageSpec spec = DefaultPeSpec();
  spec.fileSize = 8 << 20;
  auto stream = MakeMemoryStream(BuildPeImage(spec));
  ZPEFeature feature;
  ASSERT_EQ(feature.Open(stream.get()), S_OK);
  // Open reads the headers, so the count starts after it. Sign 15 is left out of the loop because
  // it hashes the whole file.
  const uint64_t afterOpen = stream->bytesRead();
  for (uint32_t sign = 0; sign < 15; ++sign) {
    uint32_t value = 0;
    // The return value is ignored on purpose, since a refused sign must keep within the read limit
    // too.
    feature.GetValue(sign, &value);
  }
  // The bound is 16 KiB against a file of 8 MiB, so even one value that scanned the file would
  // exceed it.
  EXPECT_LE(stream->bytesRead() - afterOpen, 16u * 1024);
}

#ifdef ZQBW_PE_FIXTURE_DIR
// Returns an empty vector if the file cannot be opened; the size check in the test turns that into
// a failure.
std::vector<uint8_t> ReadFixture(const char* name) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen((std::string(ZQBW_PE_FIXTURE_DIR) + "/" + name).c_str(), "rb")) {
    // An int, so that EOF stays distinct from a 0xFF byte.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// Images from a real linker: the reader accepts them and whole-region signs match their bytes.
TEST(PEFeatureRealImages, MingwExecutables) {
  for (const char* name : {"plain.exe", "versioned.exe", "mistranslated.exe"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> image = ReadFixture(name);
    ASSERT_GT(image.size(), 1024u);
    auto stream = MakeMemoryStream(image);
    ZPEReader reader;
    ASSERT_EQ(reader.Open(stream.get()), 0);
    EXPECT_STREQ(reader.Section(0)->name, ".text");
    uint32_t flags = 0;
    ASSERT_EQ(GetPEAnomalyFlags(&reader, &flags), 0);
    // an executable whose first section is .text
    EXPECT_EQ(flags & (kPEFlagDll | kPEFlagNotDll | kPEFlagUnusualFirstSectionName), kPEFlagNotDll);
    reader.Close();

    OpenFeature f(image);
    ASSERT_EQ(f.result, S_OK);
    uint32_t value = 0;
    ASSERT_EQ(f.Value(15, &value), S_OK);
    EXPECT_EQ(value, TestCrc32(std::vector<uint8_t>(image.begin(), image.end() - 4)));
    const uint32_t size = static_cast<uint32_t>(image.size());
    ASSERT_EQ(f.Value(5, &value), S_OK);
    // The same rule as for the built images, 2 * size / 3 with the fraction dropped.
    EXPECT_EQ(value, RegionCrc(image, {2 * size / 3, 64}));
  }
}
#endif

}  // namespace
