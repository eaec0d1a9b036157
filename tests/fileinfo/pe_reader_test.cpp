/*
 * Tests the PE32 reader and the two flag functions built on it, using small images made in memory.
 * A test describes an image, may patch its bytes after the build, opens a ZPEReader on a stream
 * over it and compares headers, address translation, stream positions or flags with worked values.
 * Translation comes in two forms: the plain calls floor a section's raw pointer to 512, while the
 * calls ending in Raw use the stored pointer. Most tests are tables of cases in which a fresh
 * reader is opened per case, so that no state carries over.
 */
#include "fileinfo/pe_reader.h"
#include "fileinfo/pe_flags.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/pe_builder.h"

namespace {

// Builds the image from a tweaked image description, then applies the byte changes.
std::vector<uint8_t> BuildPatched(const std::function<void(PeImageSpec&)>& tweak,
                                  const std::function<void(std::vector<uint8_t>&)>& bytes = {}) {
  // The order matters: the tweak changes the description the builder works from, while the byte
  // changes come last and can make headers the description would not give. Either function may be
  // empty.
  PeImageSpec spec = DefaultPeSpec();
  if (tweak) tweak(spec);
  std::vector<uint8_t> image = BuildPeImage(spec);
  if (bytes) bytes(image);
  return image;
}

// A case sets one expected refusal; whether Open succeeds and IsOpen holds is derived from it.
struct OpenCase {
  const char* name;
  std::function<void(PeImageSpec&)> tweak;
  std::function<void(std::vector<uint8_t>&)> bytes;
  PERefusal refusal;  // kNone: the image opens
};

// Makes n sections that differ only in their RVA and share one raw range, so the file need not
// grow with n.
std::vector<PeSectionSpec> ManySections(size_t n) {
  std::vector<PeSectionSpec> out;
  // For i = 0 the RVA is 0x1000 and for i = 95 it is 0x60000.
  for (size_t i = 0; i < n; ++i) out.push_back({".s", 0x100, static_cast<uint32_t>(0x1000 * (i + 1)), 0x200, 0x1000});
  return out;
}

TEST(PEReaderOpen, AcceptsOnlyWellFormedPe32I386Headers) {
  // The size cases sit one byte below what is needed: 247 of the 248 bytes of NT headers, and a
  // table of three 40-byte entries less one byte. With 97 sections the table ends at 0x178 + 97 *
  // 40 = 0x10A0, well inside 0x2000, so the count alone refuses the image. The offset 0xFFFFFFF0
  // plus 248 would wrap to 0xE8 in 32 bits and seem to fit. An optional header of 0x100 bytes
  // moves the table from 0x178 to 0x198.
  const OpenCase cases[] = {
      {"valid image", {}, {}, PERefusal::kNone},
      {"ZM instead of MZ", {}, [](auto& b) { b[0] = 'Z', b[1] = 'M'; }, PERefusal::kNoDosHeader},
      {"AMD64 machine", [](PeImageSpec& s) { s.machine = 0x8664; }, {}, PERefusal::kNotI386},
      {"PE32+ magic", [](PeImageSpec& s) { s.magic = 0x20B; }, {}, PERefusal::kNotPE32},
      {"broken PE signature", {}, [](auto& b) { b[0x83] = 1; }, PERefusal::kBadNtSignature},
      {"no sections", [](PeImageSpec& s) { s.sections.clear(); }, {}, PERefusal::kBadSectionCount},
      {"96 sections", [](PeImageSpec& s) { s.sections = ManySections(96), s.fileSize = 0x2000; }, {}, PERefusal::kNone},
      {"97 sections",
       [](PeImageSpec& s) { s.sections = ManySections(97), s.fileSize = 0x2000; },
       {},
       PERefusal::kBadSectionCount},
      {"new header at the file end",
       {},
       [](auto& b) { PutU32(b, 60, static_cast<uint32_t>(b.size())); },
       PERefusal::kBadNewHeaderOffset},
      {"new header offset wraps", {}, [](auto& b) { PutU32(b, 60, 0xFFFFFFF0); }, PERefusal::kBadNewHeaderOffset},
      {"NT headers cut short", [](PeImageSpec& s) { s.fileSize = 0x80 + 247; }, {}, PERefusal::kNoNtHeaders},
      {"section table cut short",
       [](PeImageSpec& s) { s.fileSize = 0x80 + 248 + 3 * 40 - 1; },
       {},
       PERefusal::kNoSectionTable},
      {"section count far beyond the file", {}, [](auto& b) { PutU16(b, 0x86, 0xFFFF); }, PERefusal::kBadSectionCount},
      {"larger optional header moves the table",
       [](PeImageSpec& s) { s.sizeOfOptionalHeader = 0x100; },
       {},
       PERefusal::kNone},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = MakeMemoryStream(BuildPatched(c.tweak, c.bytes));
    ZPEReader reader;
    // The reader has to report kNone after success too, so the refusal is compared in both
    // outcomes.
    const bool opens = c.refusal == PERefusal::kNone;
    EXPECT_EQ(reader.Open(stream.get()), opens ? 0 : -1);
    EXPECT_EQ(reader.IsOpen(), opens);
    EXPECT_EQ(reader.refusal(), c.refusal);
    if (opens) {
      EXPECT_NE(reader.Section(0), nullptr);
    }
  }
}

TEST(PEReaderOpen, RefusesFilesOf2GiBAndMore) {
  const std::vector<uint8_t> image = BuildPeImage(DefaultPeSpec());
  // A size of its own over a small in-memory image: the 2 GiB limit without 2 GiB of memory.
  const auto atLimit = MakeMemoryStream(image);
  // 0x80000000 is the first size that no longer fits a signed 32-bit integer; one byte less must
  // still open.
  atLimit->ReportSize(0x80000000ull);
  const auto belowLimit = MakeMemoryStream(image);
  belowLimit->ReportSize(0x7FFFFFFFull);
  ZPEReader reader;
  EXPECT_EQ(reader.Open(atLimit.get()), -1);
  EXPECT_EQ(reader.refusal(), PERefusal::kBadSize);
  // The same reader is used after a refusal, which shows that a later Open clears the earlier
  // reason.
  ASSERT_EQ(reader.Open(belowLimit.get()), 0);
  EXPECT_EQ(reader.refusal(), PERefusal::kNone);
  EXPECT_EQ(reader.fileSize(), 0x7FFFFFFFu);
}

TEST(PEReaderOpen, SectionsAndHeaderFields) {
  PeImageSpec spec = DefaultPeSpec();
  spec.entryRva = 0x1234;
  auto stream = MakeMemoryStream(BuildPeImage(spec));
  ZPEReader reader;
  ASSERT_EQ(reader.Open(stream.get()), 0);
  EXPECT_EQ(reader.sectionCount(), 3);
  // An index outside 0 to sectionCount() - 1 gives null on both sides instead of reading past the
  // table.
  EXPECT_EQ(reader.Section(-1), nullptr);
  EXPECT_EQ(reader.Section(3), nullptr);
  EXPECT_STREQ(reader.Section(2)->name, ".data");
  EXPECT_EQ(reader.Section(1)->pointerToRawData, 0x800u);
  EXPECT_EQ(reader.entryPointRva(), 0x1234u);
  EXPECT_EQ(reader.ntHeadersOffset(), 0x80u);
  // The table follows the 4-byte signature, the 20-byte file header and the 224-byte PE32 optional
  // header: 0x80 + 24 + 224 = 0x178.
  EXPECT_EQ(reader.sectionTableOffset(), 0x80u + 24 + 224);
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.sectionCount(), 0);
  uint32_t offset = 0;
  // RVA 0x10 would lie in the headers of an open image, so the failure comes from the closed state
  // and not from the address.
  EXPECT_EQ(reader.RvaToOffset(0x10, &offset), -1);
  uint8_t b = 0;
  EXPECT_EQ(reader.Read(&b, 1, nullptr), -1);
}

// FileAlignment 0x10 and SizeOfHeaders 0x400 make the two translations differ.
PeImageSpec TranslationSpec() {
  PeImageSpec spec;
  spec.fileSize = 0x2000;
  spec.fileAlignment = 0x10;
  // The fields after the name are VirtualSize, RVA, SizeOfRawData and PointerToRawData.
  spec.sections = {
      {".text", 0x800, 0x1000, 0x400, 0x310},
      {".zero", 0, 0x2000, 0x200, 0x800},    // VirtualSize 0
      {".nodata", 0x100, 0x3000, 0, 0},      // SizeOfRawData 0
      {".low", 0x100, 0x200, 0x100, 0xA00},  // starts inside the headers
  };
  return spec;
}

// The first result, offset and index belong to RvaToOffset, the second three to RvaToOffsetRaw. An
// index of -1 with result 0 means that the address was found in the headers; offsets and indexes
// count only when the result is 0.
struct TranslationCase {
  uint32_t rva;
  int result;
  uint32_t offset;
  int32_t index;
  int rawResult;
  uint32_t rawOffset;
  int32_t rawIndex;
};

TEST(PEReaderTranslation, SignAndRawRulesAgreeOrDifferAsStored) {
  // For RVA 0x1010 the distance into .text is 0x10, which gives 0x200 + 0x10 for signs and 0x310 +
  // 0x10 raw. RVA 0x15F0 is 0x5F0 into .text, inside its VirtualSize 0x800 but past its 0x400 raw
  // bytes. RVA 0x250 shows the order of the checks: signs take the headers first and return the
  // RVA itself, while raw takes .low first and returns 0xA00 + 0x50.
  const TranslationCase cases[] = {
      {0x1010, 0, 0x210, 0, 0, 0x320, 0},   // PRD 0x310 starts at 0x200 for signs
      {0x15F0, -1, 0, -1, -1, 0, -1},       // inside VirtualSize, beyond the raw data
      {0x2010, -1, 0, -1, 0, 0x810, 1},     // VirtualSize 0 spans one SectionAlignment raw
      {0x3010, -1, 0, -1, -1, 0, -1},       // no raw data
      {0x250, 0, 0x250, -1, 0, 0xA50, 3},   // headers for signs, the section raw
      {0x300, 0, 0x300, -1, -1, 0, -1},     // raw: the section holds it but its data ends
      {0x100, 0, 0x100, -1, 0, 0x100, -1},  // headers only
      {0x9000, -1, 0, -1, -1, 0, -1},       // nowhere
  };
  auto stream = MakeMemoryStream(BuildPeImage(TranslationSpec()));
  ZPEReader reader;
  ASSERT_EQ(reader.Open(stream.get()), 0);
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "rva 0x" << c.rva);
    uint32_t offset = 0;
    // 7 is no valid index in this image, so an index that was not written would be noticed.
    int32_t index = 7;
    EXPECT_EQ(reader.RvaToOffset(c.rva, &offset, &index), c.result);
    if (c.result == 0) {
      EXPECT_EQ(offset, c.offset);
    }
    if (c.result == 0) {
      EXPECT_EQ(index, c.index);
    }
    // Set again so that the index left by the first call cannot satisfy the raw check.
    index = 7;
    EXPECT_EQ(reader.RvaToOffsetRaw(c.rva, &offset, &index), c.rawResult);
    if (c.rawResult == 0) {
      EXPECT_EQ(offset, c.rawOffset);
    }
    if (c.rawResult == 0) {
      EXPECT_EQ(index, c.rawIndex);
    }
  }
  uint32_t offset = 0;
  // The offset output is required, while the section index is optional and may be null.
  EXPECT_EQ(reader.RvaToOffset(0x1010, nullptr), -1);
  EXPECT_EQ(reader.RvaToOffset(0x1010, &offset, nullptr), 0);
}

// The overlay values are for GetOverlayOffset and the raw end values for GetRawEnd. A result of -1
// means that nothing follows the sections, and the offset beside it is then not compared.
struct EndCase {
  const char* name;
  uint32_t fileSize;
  uint32_t fileAlignment;
  std::vector<PeSectionSpec> sections;
  int overlayResult;
  uint32_t overlay;
  int rawEndResult;
  uint32_t rawEnd;
};

TEST(PEReaderTranslation, OverlayOffsetAndRawEnd) {
  // In the small alignment case the raw data ends at 0x310 + 0x105 = 0x415, which FileAlignment
  // 0x10 rounds up to 0x420, while the overlay offset keeps to multiples of 512 and is 0x400.
  // Sections without raw data add no end, so the result is 0 and the whole file counts as
  // following them. In the last case 0xFFFFFE00 + 0x400 is 0x100000200, kept as 0x200 in 32 bits.
  const EndCase cases[] = {
      {"no data after the sections", 0x1000, 0x200, DefaultPeSpec().sections, -1, 0, -1, 0},
      {"data after the sections", 0x1800, 0x200, DefaultPeSpec().sections, 0, 0x1000, 0, 0x1000},
      {"small alignment", 0x1000, 0x10, {{".text", 0x200, 0x1000, 0x105, 0x310}}, 0, 0x400, 0, 0x420},
      {"only empty sections", 0x1000, 0x200, {{".bss", 0x200, 0x1000, 0, 0x400}}, 0, 0, 0, 0},
      {"end wraps in 32 bits", 0x1000, 0x200, {{".text", 0x200, 0x1000, 0x400, 0xFFFFFE00}}, 0, 0x200, 0, 0x200},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeImageSpec spec;
    spec.fileSize = c.fileSize;
    spec.fileAlignment = c.fileAlignment;
    spec.sections = c.sections;
    auto stream = MakeMemoryStream(BuildPeImage(spec));
    ZPEReader reader;
    ASSERT_EQ(reader.Open(stream.get()), 0);
    uint32_t offset = 0;
    EXPECT_EQ(reader.GetOverlayOffset(&offset), c.overlayResult);
    if (c.overlayResult == 0) {
      EXPECT_EQ(offset, c.overlay);
    }
    EXPECT_EQ(reader.GetRawEnd(&offset), c.rawEndResult);
    if (c.rawEndResult == 0) {
      EXPECT_EQ(offset, c.rawEnd);
    }
  }
}

// The distance is a signed 64-bit number split as in the Windows seek calls: an unsigned low half
// and a signed high half. The position is compared only for a seek that succeeds.
struct SeekCase {
  const char* name;
  int32_t type;
  uint32_t low;
  int32_t high;
  bool raw;
  int result;
  uint64_t position;
};

TEST(PEReaderSeek, RegionsPositionTheStream) {
  PeImageSpec spec = DefaultPeSpec();
  spec.fileSize = 0x1800;
  spec.fileAlignment = 0x10;
  // With this pointer the plain seek counts from 0x400 and the raw one from 0x410, so the two
  // cannot be confused.
  spec.sections[0].pointerToRawData = 0x410;
  spec.entryRva = 0x1020;
  spec.directories[1] = {0x2010, 0x28};  // import, in .rdata at 0x800
  const uint64_t table = 0x80 + 248;
  // A high part of -1 makes the distance negative: 0xFFFFFFE0 with -1 is -0x20, which from the
  // file end gives 0x17E0. From the NT headers 0xFFFFFFFF is a positive distance, and 0x80 +
  // 0xFFFFFFFF = 0x10000007F needs the high half of the position; lying past the file end is no
  // error. The import directory at RVA 0x2010 is 0x10 into .rdata and so at 0x810.
  const SeekCase cases[] = {
      {"file start", kPERegionFileStart, 0x123, 0, false, 0, 0x123},
      {"current", kPERegionCurrent, 0x10, 0, false, 0, 0x110},
      {"file end", kPERegionFileEnd, 0xFFFFFFE0, -1, false, 0, 0x1800 - 0x20},
      {"NT headers", kPERegionNtHeaders, 4, 0, false, 0, 0x84},
      {"section table", kPERegionSectionTable, 40, 0, false, 0, table + 40},
      {"entry", kPERegionEntryPoint, 256, 0, false, 0, 0x400 + 0x20 + 256},
      {"entry raw", kPERegionEntryPoint, 0, 0, true, 0, 0x410 + 0x20},
      {"entry section", kPERegionEntrySection, 8, 0, false, 0, 0x400 + 8},
      {"entry section raw", kPERegionEntrySection, 8, 0, true, 0, 0x410 + 8},
      {"import directory", kPERegionImportDirectory, 0, 0, false, 0, 0x800 + 0x10},
      {"resource directory of size 0", kPERegionResourceDirectory, 0, 0, false, -1, 0},
      {"unknown type", 9, 0, 0, false, -1, 0},
      {"distance carries into the high part", kPERegionNtHeaders, 0xFFFFFFFF, 0, false, 0, 0x10000007Full},
      {"before the file start", kPERegionFileStart, 0xFFFFFFFF, -1, false, -1, 0},
  };
  auto stream = MakeMemoryStream(BuildPeImage(spec));
  ZPEReader reader;
  ASSERT_EQ(reader.Open(stream.get()), 0);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A known start of 0x100 serves two ends: the case relative to the current position counts
    // from it, and a failed seek must leave the stream there.
    ASSERT_EQ(reader.SeekRegion(0x100, 0, kPERegionFileStart), 0);
    EXPECT_EQ(c.raw ? reader.SeekRegionRaw(c.low, c.high, c.type) : reader.SeekRegion(c.low, c.high, c.type), c.result);
    uint64_t position = 0;
    stream->GetPosition(&position);
    EXPECT_EQ(position, c.result == 0 ? c.position : 0x100u);
  }
}

TEST(PEReaderSeek, EntryRegionsNeedATranslatableEntryInsideTheFile) {
  // The two results differ only for an entry in the headers: its RVA is also its file offset, but
  // there is no section to seek to.
  struct Case {
    const char* name;
    uint32_t entry;
    int entryResult;
    int sectionResult;
  } cases[] = {
      {"entry in the headers", 0x200, 0, -1},
      {"entry in no section", 0x9000, -1, -1},
      {"entry in a section beyond the file", 0x3010, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeImageSpec spec = DefaultPeSpec();
    // Entry 0x3010 would translate to 0xC00 + 0x10, past the last byte of this file, so both seeks
    // must fail although a section covers the address.
    spec.fileSize = 0xC00;  // .data (raw 0xC00) lies beyond the end
    spec.entryRva = c.entry;
    auto stream = MakeMemoryStream(BuildPeImage(spec));
    ZPEReader reader;
    ASSERT_EQ(reader.Open(stream.get()), 0);
    EXPECT_EQ(reader.SeekRegion(0, 0, kPERegionEntryPoint), c.entryResult);
    EXPECT_EQ(reader.SeekRegion(0, 0, kPERegionEntrySection), c.sectionResult);
  }
}

// Shared by the anomaly and .NET tests. The flags are the complete expected value, so a bit set
// without cause fails a case just as a missing one does.
struct FlagCase {
  const char* name;
  std::function<void(PeImageSpec&)> tweak;
  std::function<void(std::vector<uint8_t>&)> bytes;
  uint32_t flags;
};

TEST(PEAnomalyFlags, EachBitFromItsCondition) {
  // Some changes set a second bit. Without raw data no section gives an end, so the file counts as
  // overlay; shrinking .data to 0x100 bytes ends the raw data before the file end at 0x1000. An
  // entry at 0x2FF0 is 0xFF0 into .rdata and still inside the 0x1000 bytes that a VirtualSize of 0
  // stands for. With NT headers at 12, bytes 60 to 63 also belong to the optional header, so the
  // offset is written again after the build. The name .datadat fills all eight bytes and must not
  // pass for .data.
  const FlagCase cases[] = {
      {"plain executable", {}, {}, kPEFlagNotDll},
      {"DLL", [](PeImageSpec& s) { s.characteristics = 0x2102; }, {}, kPEFlagDll},
      {"DLL with entry 0",
       [](PeImageSpec& s) { s.characteristics = 0x2102, s.entryRva = 0; },
       {},
       kPEFlagDll | kPEFlagEntryInNoSection},
      {"native subsystem", [](PeImageSpec& s) { s.subsystem = 1; }, {}, kPEFlagNotDll | kPEFlagNativeSubsystem},
      {"entry in the last, writable section",
       [](PeImageSpec& s) { s.entryRva = 0x3010; },
       {},
       kPEFlagNotDll | kPEFlagEntryInLastSection | kPEFlagEntrySectionWritable},
      {"entry in no section", [](PeImageSpec& s) { s.entryRva = 0x9000; }, {}, kPEFlagNotDll | kPEFlagEntryInNoSection},
      {"entry in a VirtualSize 0 section spans one alignment",
       [](PeImageSpec& s) { s.sections[1].virtualSize = 0, s.entryRva = 0x2FF0; },
       {},
       kPEFlagNotDll},
      {"sections all without raw data",
       [](PeImageSpec& s) {
         for (auto& x : s.sections) x.sizeOfRawData = 0;
       },
       {},
       kPEFlagNotDll | kPEFlagSectionWithoutRawData | kPEFlagOverlay},
      {"small raw section",
       [](PeImageSpec& s) { s.sections[2].sizeOfRawData = 0x100; },
       {},
       kPEFlagNotDll | kPEFlagSectionUnderSector | kPEFlagOverlay},
      {"raw size 511 and 512",
       [](PeImageSpec& s) { s.sections[0].sizeOfRawData = 511, s.sections[1].sizeOfRawData = 512; },
       {},
       kPEFlagNotDll | kPEFlagSectionUnderSector},
      {"last section executable",
       [](PeImageSpec& s) { s.sections[2].characteristics = 0x60000020; },
       {},
       kPEFlagNotDll | kPEFlagLastSectionExecutable},
      {"first name .textbss",
       [](PeImageSpec& s) { s.sections[0].name = ".textbss"; },
       {},
       kPEFlagNotDll | kPEFlagUnusualFirstSectionName},
      {"first name TEXT", [](PeImageSpec& s) { s.sections[0].name = "TEXT"; }, {}, kPEFlagNotDll},
      {"first name CODE", [](PeImageSpec& s) { s.sections[0].name = "CODE"; }, {}, kPEFlagNotDll},
      {"first name .TEXT",
       [](PeImageSpec& s) { s.sections[0].name = ".TEXT"; },
       {},
       kPEFlagNotDll | kPEFlagUnusualFirstSectionName},
      {"new header below 60", [](PeImageSpec& s) { s.newHeaderOffset = 12; }, [](auto& b) { PutU32(b, 60, 12); },
       kPEFlagNotDll | kPEFlagLowNewHeaderOffset},
      {"ten data directories",
       [](PeImageSpec& s) { s.numberOfRvaAndSizes = 10; },
       {},
       kPEFlagNotDll | kPEFlagFewDataDirectories},
      {"small export directory",
       [](PeImageSpec& s) {
         // 0x28 bytes is just the fixed export directory structure; the next case has 256 bytes,
         // which no longer counts as small.
         s.directories[0] = {0x2000, 0x28};
       },
       {},
       kPEFlagNotDll | kPEFlagHasExports | kPEFlagSmallExports},
      {"export directory of 256",
       [](PeImageSpec& s) {
         s.directories[0] = {0x2000, 0x100};
       },
       {},
       kPEFlagNotDll | kPEFlagHasExports},
      {"overlay", [](PeImageSpec& s) { s.fileSize = 0x1200; }, {}, kPEFlagNotDll | kPEFlagOverlay},
      {"last name .bss",
       [](PeImageSpec& s) { s.sections[2].name = ".bss"; },
       {},
       kPEFlagNotDll | kPEFlagUnusualLastSectionName},
      {"last name of eight letters",
       [](PeImageSpec& s) { s.sections[2].name = ".datadat"; },
       {},
       kPEFlagNotDll | kPEFlagUnusualLastSectionName},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = MakeMemoryStream(BuildPatched(c.tweak, c.bytes));
    ZPEReader reader;
    ASSERT_EQ(reader.Open(stream.get()), 0);
    // Starts with stray bits to show that the function replaces the value, unlike GetDotNetFlags,
    // which keeps what is there.
    uint32_t flags = 0xDEAD;
    ASSERT_EQ(GetPEAnomalyFlags(&reader, &flags), 0);
    EXPECT_EQ(flags, c.flags) << std::hex << flags;
  }
  ZPEReader closed;
  uint32_t flags = 0;
  EXPECT_EQ(GetPEAnomalyFlags(&closed, &flags), -1);
  int32_t index = 0;
  EXPECT_EQ(GetEntrySection(&closed, &index), -1);
  // The index is written even on failure, so the 0 set above must not survive as a valid first
  // section.
  EXPECT_EQ(index, -1);
}

// A CLR header of 72 bytes at RVA 0x2000 (.rdata, file offset 0x800), no TLS directory.
void MakeClr(PeImageSpec& s) {
  // Directory 14 is the CLR header entry. Its size and the size field inside the header itself are
  // separate conditions, and the cases break them one at a time.
  s.directories[14] = {0x2000, 72};
  s.characteristics = 0x2102;
}
// The first field of a CLR header is its own size.
void PutClrHeader(std::vector<uint8_t>& b) { PutU32(b, 0x800, 72); }
void PutCorStub(std::vector<uint8_t>& b) {
  // FF 25 is the x86 jump through a memory address, the form of the entry stub in a 32-bit .NET
  // image.
  const uint8_t jump[2] = {0xFF, 0x25};
  PutBytes(b, 0x400, jump, 2);  // entry 0x1000
  // The two names of 11 letters with their terminators fill the 24 bytes exactly.
  const char names[24] = "_CorDllMain\0mscoree.dll";
  PutBytes(b, 0x900 + 50, names, sizeof names);  // import RVA 0x2100
}

TEST(PEDotNetFlags, ClrImageBits) {
  // Bit 0x2 marks a CLR image, 0x4 one with resources only and 0x8 one with the stub; the last two
  // come on top of the first, as in 0x2 + 0x8 = 0xA. Failing a CLR condition leaves no bit at all,
  // while a failed stub or resource condition still leaves 0x2.
  const FlagCase cases[] = {
      {"no CLR header", [](PeImageSpec& s) { s.characteristics = 0x2102; }, PutClrHeader, 0},
      {"CLR image", MakeClr, PutClrHeader, 0x2},
      {"CLR header size field not 72", MakeClr, [](auto& b) { PutU32(b, 0x800, 73); }, 0},
      {"CLR directory of another size", [](PeImageSpec& s) { MakeClr(s), s.directories[14].size = 80; }, PutClrHeader,
       0},
      {"TLS directory present",
       [](PeImageSpec& s) {
         MakeClr(s), s.directories[9] = {0x2100, 0x18};
       },
       PutClrHeader, 0},
      {"_CorDllMain stub",
       [](PeImageSpec& s) {
         // The names start 50 bytes into the import data and end at 74, inside the 75 bytes given
         // here. A directory of 76 bytes loses the stub bit although the bytes are the same.
         MakeClr(s), s.directories[1] = {0x2100, 75};
       },
       [](auto& b) { PutClrHeader(b), PutCorStub(b); }, 0xA},
      {"stub without the jump",
       [](PeImageSpec& s) {
         // The directory stays right and only the entry code changes: FF 15 is an indirect call,
         // not a jump.
         MakeClr(s), s.directories[1] = {0x2100, 75};
       },
       [](auto& b) { PutClrHeader(b), PutCorStub(b), b[0x401] = 0x15; }, 0x2},
      {"stub with an import directory of 76",
       [](PeImageSpec& s) {
         MakeClr(s), s.directories[1] = {0x2100, 76};
       },
       [](auto& b) { PutClrHeader(b), PutCorStub(b); }, 0x2},
      {"resources only",
       [](PeImageSpec& s) {
         // Entry 0 and a resource directory are not enough: the import directory has to be absent
         // too, as the next case shows.
         MakeClr(s), s.entryRva = 0, s.directories[2] = {0x3000, 0x100};
       },
       PutClrHeader, 0x6},
      {"resources only but imports",
       [](PeImageSpec& s) {
         MakeClr(s), s.entryRva = 0, s.directories[2] = {0x3000, 0x100}, s.directories[1] = {0x2100, 0x28};
       },
       PutClrHeader, 0x2},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = MakeMemoryStream(BuildPatched(c.tweak, c.bytes));
    ZPEReader reader;
    ASSERT_EQ(reader.Open(stream.get()), 0);
    // The preset DLL bit must come back beside the new ones, including where no .NET bit is
    // expected.
    uint16_t flags = kPEImageDll;  // only adds bits
    ASSERT_EQ(GetDotNetFlags(&reader, &flags), 0);
    EXPECT_EQ(flags, c.flags | kPEImageDll);
  }
}

}  // namespace
