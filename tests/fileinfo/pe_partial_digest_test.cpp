/*
 * Checks the partial digest of a PE image against regions worked out by hand. A case bends the
 * base layout and states the byte ranges as offset and length; ExpectedPartialDigest makes the
 * reference value from them, and ZPEPartialDigest must give the same 16 bytes from a stream over
 * the same image. Calc needs a successful Open first, and the second test takes one object through
 * its refused, open and closed states.
 */
#include "fileinfo/pe_partial_digest.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/pe_builder.h"

namespace {

// FileAlignment 0x10 (the digest floors it at 512): .text at 0x410, the largest section .rdata,
// .data ending at 0x3E00, entry RVA 0x1100 (offset 0x500), 0x900 bytes of overlay.
PeImageSpec LayoutSpec() {
  PeImageSpec spec;
  spec.fileAlignment = 0x10;
  spec.entryRva = 0x1100;
  spec.sections = {
      {".text", 0x1000, 0x1000, 0x1000, 0x410},
      {".rdata", 0x2000, 0x2000, 0x2000, 0x1400},
      {".data", 0x800, 0x4000, 0xA00, 0x3400},
  };
  spec.fileSize = 0x3E00 + 0x900;
  return spec;
}

// The regions depend on the final file size because the last one is placed from the end of the
// file. A region of {-1, 0} stands for one that the layout does not provide.
struct DigestCase {
  const char* name;
  std::function<void(PeImageSpec&)> tweak;
  std::function<std::vector<DigestRegion>(int64_t size)> regions;
};

TEST(PEPartialDigest, TwelveRegionsAsLaidOut) {
  const DigestCase cases[] = {
      {"overlay of 0x900 bytes, the middle region cut by the end",
       {},
       [](int64_t s) {
         // The .text pointer 0x410 is floored to 0x400, so the entry is at 0x400 + 0x100 = 0x500
         // and the section's last 2048 bytes start at 0x1400 - 0x800 = 0xC00. The overlay starts
         // at 0x3E00 and its middle is 0x3E00 + 0x480 = 0x4280, from where 2048 bytes would pass
         // the file end at 0x4700.
         return std::vector<DigestRegion>{{0, 1024},      {0x80, 1024},   {0x400, 2048},   {0x500, 2048},
                                          {0xC00, 2048},  {0x2400, 4096}, {0x3400, 2048},  {0x3600, 2048},
                                          {0x3E00, 2048}, {0x4280, 2048}, {s - 2049, 2048}};
       }},
      {"overlay of 10 bytes: the last region stops before the last byte",
       [](PeImageSpec& spec) { spec.fileSize = 0x3E00 + 10; },
       [](int64_t s) {
         // The middle is 0x3E00 + 5. The last region starts far before the 10-byte overlay, since
         // its start comes from the file size alone.
         return std::vector<DigestRegion>{{0, 1024},      {0x80, 1024},   {0x400, 2048},   {0x500, 2048},
                                          {0xC00, 2048},  {0x2400, 4096}, {0x3400, 2048},  {0x3600, 2048},
                                          {0x3E00, 2048}, {0x3E05, 2048}, {s - 2049, 2048}};
       }},
      {"no data after the sections", [](PeImageSpec& spec) { spec.fileSize = 0x3E00; },
       [](int64_t) {
         return std::vector<DigestRegion>{{0, 1024},     {0x80, 1024},   {0x400, 2048},  {0x500, 2048},
                                          {0xC00, 2048}, {0x2400, 4096}, {0x3400, 2048}, {0x3600, 2048},
                                          {-1, 0},       {-1, 0},        {-1, 0}};
       }},
      {"entry in the headers: its section regions are 0, the entry region is the RVA itself",
       [](PeImageSpec& spec) { spec.entryRva = 0x200; },
       [](int64_t s) {
         return std::vector<DigestRegion>{{0, 1024},      {0x80, 1024},   {-1, 0},         {0x200, 2048},
                                          {-1, 0},        {0x2400, 4096}, {0x3400, 2048},  {0x3600, 2048},
                                          {0x3E00, 2048}, {0x4280, 2048}, {s - 2049, 2048}};
       }},
      {"small sections: regions ending before 2048 start before 0 and give 0",
       [](PeImageSpec& spec) {
         spec.fileAlignment = 0x200;
         spec.entryRva = 0x1000;
         spec.sections = {{".text", 0x100, 0x1000, 0x200, 0x200}, {".data", 0x100, 0x2000, 0x200, 0x400}};
         spec.fileSize = 0x600 + 0x100;
       },
       [](int64_t s) {
         // Both sections end less than 2048 bytes into the file: 0x400 - 0x800 and 0x600 - 0x800
         // are negative. So is 0x700 - 2049 for the last region.
         return std::vector<DigestRegion>{{0, 1024},     {0x80, 1024},  {0x200, 2048}, {0x200, 2048},
                                          {-1, 0},       {0x200, 4096}, {0x400, 2048}, {-1, 0},
                                          {0x600, 2048}, {0x680, 2048}, {-1, 0}};
       }},
      {"the largest section ignores raw data claimed beyond the file",
       [](PeImageSpec& spec) {
         // Inserted second, so .data stays the last section. The claimed end 0x400 + 0x9000 =
         // 0x9400 lies past the file, which also leaves no overlay regions.
         spec.sections.insert(spec.sections.begin() + 1, {".big", 0x100, 0x8000, 0x9000, 0x400});
       },
       [](int64_t) {
         return std::vector<DigestRegion>{{0, 1024},     {0x80, 1024},   {0x400, 2048},  {0x500, 2048},
                                          {0xC00, 2048}, {0x2400, 4096}, {0x3400, 2048}, {0x3600, 2048},
                                          {-1, 0},       {-1, 0},        {-1, 0}};
       }},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeImageSpec spec = LayoutSpec();
    // An empty std::function throws when called, so the case without a tweak has to be skipped
    // here.
    if (c.tweak) c.tweak(spec);
    const std::vector<uint8_t> image = BuildPeImage(spec);
    auto stream = MakeMemoryStream(image);
    ZPEPartialDigest sign;
    ASSERT_EQ(sign.Open(stream.get()), 0);
    std::array<uint8_t, 16> digest{};
    ASSERT_EQ(sign.Calc(digest.data()), 0);
    EXPECT_EQ(digest, ExpectedPartialDigest(image, c.regions(static_cast<int64_t>(image.size()))));
  }
}

TEST(PEPartialDigest, OpenAndCalcStates) {
  auto stream = MakeMemoryStream(BuildPeImage(LayoutSpec()));
  std::vector<uint8_t> notPe = BuildPeImage(LayoutSpec());
  // Breaks the first byte of the PE signature, which makes Open refuse the image.
  notPe[0x80] = 'X';
  auto refused = MakeMemoryStream(notPe);
  uint8_t digest[16] = {};

  ZPEPartialDigest sign;
  EXPECT_EQ(sign.Calc(digest), -1);
  EXPECT_EQ(sign.Open(nullptr), -1);
  EXPECT_EQ(sign.Open(refused.get()), -1);
  EXPECT_EQ(sign.Calc(digest), -1);
  ASSERT_EQ(sign.Open(stream.get()), 0);
  // A null output fails without closing the object: the next Calc still succeeds.
  EXPECT_EQ(sign.Calc(nullptr), -1);
  EXPECT_EQ(sign.Calc(digest), 0);
  // A second Open fails and leaves the object closed.
  EXPECT_EQ(sign.Open(stream.get()), -1);
  EXPECT_EQ(sign.Calc(digest), -1);
  // The failed second Open does not use the object up; it can be opened again on the same stream.
  ASSERT_EQ(sign.Open(stream.get()), 0);
  sign.Close();
  EXPECT_EQ(sign.Calc(digest), -1);
}

}  // namespace
