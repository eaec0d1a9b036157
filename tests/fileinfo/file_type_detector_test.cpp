// The file-type recogniser: kinds, format codes and file-type codes of first-bytes fixtures, the
// fallback recogniser, and how sign values and entries are answered in each state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "com/live_objects.h"
#include "com/object_factory.h"
#include "fileinfo/file_feature_probe.h"
#include "fileinfo/file_header_checks.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/file_type_detector.h"
#include "fileinfo/izqbw_emerg_check.h"
#include "fileinfo/symbian_probe.h"
#include "platform/byte_reader.h"
#include "platform/ref_ptr.h"
#include "support/compound_file_builder.h"
#include "support/entry_sinks.h"
#include "support/memory_file.h"
#include "support/rar_archive_builder.h"
#include "support/zip_tool.h"

namespace {
// Set by a test to make the next nothrow allocations fail.
bool gFailNothrowNew = false;
}  // namespace

// Replaces the nothrow form for the whole test program, which is why it stands at global scope.
// Plain new is untouched by the flag, so fixtures and containers still allocate while a failure is
// being simulated. Exceptions must be turned into null here because the function is noexcept.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using Bytes = std::vector<uint8_t>;

// Writes little-endian and grows the buffer when the field would pass its end, so a fixture can be
// filled in any order. Bytes added by growth are zero.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// The length is passed in because tags such as "PE\0\0" contain zeros that a string length would
// drop.
void PutText(Bytes& b, size_t at, const char* text, size_t length) {
  if (b.size() < at + length) b.resize(at + length);
  std::memcpy(b.data() + at, text, length);
}

// Repeats the letters A to Z, so any field a fixture leaves unset reads as a non-zero value rather
// than as an empty one.
Bytes Filler(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(0x41 + i % 26);
  return b;
}

// A DOS header whose new-header offset points at `tag` (2 or 4 bytes) inside a file of `size` bytes.
Bytes MzWithNewHeader(uint32_t newHeaderOffset, const char* tag, size_t tagLength, size_t size) {
  Bytes b = Filler(size);
  PutText(b, 0, "MZ", 2);
  Put32(b, 60, newHeaderOffset);
  // An offset equal to the size writes no tag at all, and one near the end writes only the part
  // that fits: offset 598 in 600 bytes leaves room for two. The resize below then holds the file
  // to exactly the size asked for.
  if (newHeaderOffset < size) PutText(b, newHeaderOffset, tag, std::min(tagLength, size - newHeaderOffset));
  b.resize(size);
  return b;
}

// A PE image with headers at 0x40, a 0x200-byte header area and `sections` raw sections of 0x200.
Bytes Pe(uint16_t sections = 1, uint16_t machine = 0x14C, uint16_t magic = 0x10B, const char* dosMagic = "MZ") {
  // A body of 0x200 bytes is kept even with no sections, so that case differs from a normal image
  // in its section count and table rather than in its length.
  Bytes b = Filler(0x200 + 0x200 * std::max<uint16_t>(sections, 1));
  // The header area must be cleared first, since letters left by Filler would be read as directory
  // entries and other header fields.
  std::fill(b.begin(), b.begin() + 0x200, 0);
  PutText(b, 0, dosMagic, 2);
  Put32(b, 60, 0x40);
  PutText(b, 0x40, "PE\0\0", 4);
  Put16(b, 0x44, machine);
  Put16(b, 0x46, sections);
  Put16(b, 0x54, 224);     // optional-header size
  Put16(b, 0x56, 0x0102);  // executable image, 32-bit
  // The optional header follows the 4-byte signature and the 20-byte file header: 0x40 + 4 + 20 =
  // 0x58. Field offsets stay those of PE32 whatever magic is passed.
  const size_t opt = 0x58;
  Put16(b, opt, magic);
  Put32(b, opt + 16, 0x1000);  // entry point
  Put32(b, opt + 28, 0x400000);
  Put32(b, opt + 32, 0x1000);  // section alignment
  Put32(b, opt + 36, 0x200);   // file alignment
  // Each section takes one 0x1000 page after the header page, so two sections give an image size
  // of 0x3000, with the sections at 0x1000 and 0x2000.
  Put32(b, opt + 56, 0x1000 * (sections + 1));
  Put32(b, opt + 60, 0x200);  // size of headers
  Put16(b, opt + 68, 2);      // GUI
  Put32(b, opt + 92, 16);
  for (uint16_t i = 0; i < sections; ++i) {
    // The section table starts at 0x58 + 224 = 0x138, which leaves 200 bytes of header area. Five
    // 40-byte entries fill it exactly; a sixth would overwrite the first section's data.
    const size_t s = opt + 224 + 40 * i;
    PutText(b, s, i == 0 ? ".text\0\0\0" : ".data\0\0\0", 8);
    Put32(b, s + 8, 0x200);
    Put32(b, s + 12, 0x1000 * (i + 1));
    Put32(b, s + 16, 0x200);
    Put32(b, s + 20, 0x200 * (i + 1));
    Put32(b, s + 36, 0x60000020);
  }
  return b;
}

// The textbook bit-serial CRC-16/CCITT with initial value 0.
uint16_t ReferenceCrc16(const Bytes& bytes) {
  uint32_t reg = 0;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      // The register's top bit is compared with the next message bit before the shift, because the
      // shift discards it. The mask is needed as the register is held in 32 bits.
      const bool feedback = ((reg >> 15) & 1) != ((byte >> bit) & 1);
      reg = (reg << 1) & 0xFFFF;
      if (feedback) reg ^= 0x1021;
    }
  }
  return static_cast<uint16_t>(reg);
}

// Builds the three identifiers, their checksum at offset 12 and a 4-byte tag at offset 16. The
// default tag is four zeros, which replace the filler letters there.
Bytes Symbian(uint32_t uid1, uint32_t uid2, uint32_t uid3, bool goodChecksum = true, const char* tag = "\0\0\0\0") {
  Bytes b = Filler(200);
  Put32(b, 0, uid1);
  Put32(b, 4, uid2);
  Put32(b, 8, uid3);
  Bytes even, odd;
  // The checksum covers alternate bytes separately: 0x10201A7A is stored as 7A 1A 20 10, so 7A and
  // 20 go to the even half and 1A and 10 to the odd. The even CRC is the low word, the odd CRC the
  // high word.
  for (int i = 0; i < 12; ++i) (i % 2 ? odd : even).push_back(b[i]);
  const uint32_t checksum = (uint32_t{ReferenceCrc16(odd)} << 16) | ReferenceCrc16(even);
  // Flipping bit 16 spoils only the odd-byte CRC, so a check of the low word alone would wrongly
  // accept the bad fixture.
  Put32(b, 12, goodChecksum ? checksum : checksum ^ 0x10000);
  PutText(b, 16, tag, 4);
  return b;
}

// The marker sits at offset 7. This file gets a kind although FormatCodeOf finds no format code
// for it, so the table expects kKindAce together with 0.
Bytes Ace() {
  Bytes b = Filler(120);
  Put16(b, 0, 0x1234);
  Put16(b, 2, 31);
  b[4] = 0;
  Put16(b, 5, 0x8100);
  PutText(b, 7, "**ACE**", 7);
  return b;
}

Bytes Zip(std::vector<std::string> names) {
  std::vector<ZipToolInput> inputs;
  // Content length varies with the name's length, so entries with names of different lengths also
  // differ in size.
  for (std::string& name : names) inputs.push_back({name, Filler(64 + name.size())});
  return MakeZipWithTool(inputs, 1600000000);
}

Bytes ZipWithUnreadableDirectory() {
  Bytes zip = Zip({"a.txt", "b.txt"});
  // Offset 32 of a central directory header is the comment length. Claiming 65535 comment bytes
  // for the first entry puts the second one far beyond the data, so the directory walk breaks
  // while the end record stays intact.
  PatchU16(zip, ZipDirectoryHeaderOffset(zip, 0) + 32, 0xFFFF);
  return zip;
}

// The data is 40 bytes both packed and unpacked, and the CRC is a fixed number not computed from
// it. Passing 0x80 as the main flags gives the encrypted-header case, which is expected to have no
// kind.
Bytes Rar(uint16_t mainFlags = 0) {
  RarFileHeader file;
  file.name = "file.txt";
  file.packedData = Filler(40);
  file.unpackedSize = 40;
  file.fileCrc = 0x12345678;
  return RarArchiveBuilder(mainFlags).File(file).EndOfArchive().bytes();
}

// The sector size is two to the power of sectorShift, so 9 gives 512 bytes and 12 gives 4096.
// Changing only the class id group turns the same layout into a compound file that is not an
// installer.
Bytes Compound(uint16_t sectorShift, uint32_t classIdGroup = 0x000C1084) {
  CompoundFileLayout layout = InstallerLayout(sectorShift);
  layout.rootClassId = InstallerClassId(classIdGroup);
  return BuildCompoundFile(layout);
}

// The FormatCode the pieces of the recogniser give: the chosen feature's, else the Symbian
// probe's, else the header classification's.
uint32_t FormatCodeOf(const Bytes& bytes) {
  Bytes first = bytes;
  // The view below always spans 128 bytes, so shorter files are padded with zeros to keep it
  // inside the buffer. The file object itself gets the unpadded bytes.
  first.resize(std::max<size_t>(first.size(), 128));
  ZFileFeaturePtr feature = CreateFeatureForHeader(ByteView(first.data(), 128));
  MemoryFile* file = new MemoryFile(bytes);
  uint32_t code = 0;
  const ByteView head(bytes.data(), std::min<size_t>(bytes.size(), 1024));
  // A feature that was chosen but fails to open or to give a code does not end the search. A PE
  // without sections gets its code this way, from the header classification.
  if (!(feature && SUCCEEDED(feature->Open(file)) && SUCCEEDED(feature->GetValue(kValueKindFormatCode, &code)))) {
    code = ProbeSymbian(head);
    if (code == 0) code = ClassifyHeader(file, head, bytes.size());
  }
  file->Release();
  return code;
}

// Uses EXPECT because the fatal ASSERT macros can only be used in functions returning void; after
// a failed creation the pointer is returned as it is.
ZRefPtr<IZQFileTypeDetector> NewDetector() {
  ZRefPtr<IZQFileTypeDetector> detector;
  EXPECT_EQ(CreateHelperObject(CLSID_ZQFileTypeDetector, detector.put_void()), S_OK);
  return detector;
}

// Opens a recogniser on bytes; the stream's only other reference is the recogniser's.
struct OpenedDetector {
  explicit OpenedDetector(const Bytes& bytes, IZQBWEmergCheck* fallback = nullptr) : detector(NewDetector()) {
    MemoryFile* file = new MemoryFile(bytes);
    openResult = detector->Open(file, fallback);
    // Drops the creation reference straight after Open, so later property and entry calls work
    // only if the recogniser holds a reference of its own.
    file->Release();
  }
  // The names cross over: Kind asks GetType, while TypeCode asks GetKind. Both start from 1234, a
  // value no case expects from a successful answer, so an output left unwritten shows up.
  int32_t Kind() {
    int32_t kind = 1234;
    EXPECT_EQ(detector->GetType(&kind), S_OK);
    return kind;
  }
  int32_t TypeCode() {
    int32_t code = 1234;
    EXPECT_EQ(detector->GetKind(&code), S_OK);
    return code;
  }
  ZRefPtr<IZQFileTypeDetector> detector;
  HRESULT openResult;
};

struct RecogniserCase {
  const char* label;
  // A function rather than the bytes themselves, so a fixture is built when its test runs and not
  // during static initialisation.
  std::function<Bytes()> bytes;
  HRESULT openResult;
  int32_t kind;
  int32_t typeCode;  // meaningful when Open succeeds
  uint32_t formatCode;
};

// Kind and format code are judged separately. A 64-bit PE has a format code but kind -1, and an
// ACE archive the reverse, so a new row needs both worked out.
const RecogniserCase kCases[] = {
    {"Empty", [] { return Bytes(); }, S_OK, -1, -1, kFormatEmpty},
    {"EightBytes", [] { return Filler(8); }, S_OK, -1, -1, 0},
    {"Text", [] { return Filler(300); }, S_OK, -1, -1, 0},
    {"Pe32", [] { return Pe(); }, S_OK, kKindPe32, 9, kFormatPe32I386},
    // The PE reader refuses these; the header classification still calls them PE32.
    {"Pe32WithoutSections", [] { return Pe(0); }, S_OK, kKindPe32, 9, kFormatPe32I386},
    {"ZmPe32", [] { return Pe(1, 0x14C, 0x10B, "ZM"); }, S_OK, kKindPe32, 9, kFormatPe32I386},
    {"Pe32PlusAmd64", [] { return Pe(1, 0x8664, 0x20B); }, S_OK, -1, -1, kFormatPe32Plus},
    {"Pe32PlusIa64", [] { return Pe(1, 0x200, 0x20B); }, S_OK, -1, -1, kFormatPe32Plus},
    {"I386WithPe32PlusMagic", [] { return Pe(1, 0x14C, 0x20B); }, S_OK, kKindMzOther, 24, kFormatMzExecutable},
    {"Ne", [] { return MzWithNewHeader(0x80, "NE", 2, 600); }, S_OK, kKindNe, 25, kFormatNe},
    {"Le", [] { return MzWithNewHeader(0x80, "LE", 2, 600); }, S_OK, kKindLe, 26, kFormatLe},
    {"Lx", [] { return MzWithNewHeader(0x80, "LX", 2, 600); }, S_OK, -1, -1, kFormatLx},
    {"MzNewHeaderAtTheEnd", [] { return MzWithNewHeader(600, "NE", 2, 600); }, S_OK, kKindMzOther, 24,
     kFormatMzExecutable},
    {"MzNewHeaderBeyondTheFirstKiB", [] { return MzWithNewHeader(3000, "NE", 2, 4000); }, S_OK, kKindNe, 25, kFormatNe},
    // The last two bytes of the file are the new header; the rest of it reads as zero.
    {"MzNewHeaderCutShort", [] { return MzWithNewHeader(598, "LE", 2, 600); }, S_OK, kKindLe, 26, kFormatLe},
    {"MzOf64Bytes", [] { return MzWithNewHeader(0x20, "NE", 2, 64); }, S_OK, -1, -1, 0},
    {"Zip",
     [] {
       return Zip({"a.txt", "b/c.bin"});
     },
     S_OK, kKindZip, 18, kFormatZip},
    {"AndroidPackage",
     [] {
       return Zip({"classes.dex", "AndroidManifest.xml", "META-INF/MANIFEST.MF"});
     },
     S_OK, kKindApk, 17, kFormatApk},
    {"LocalHeaderWithoutEndRecord",
     [] {
       // A local header signature alone is not enough for a ZIP: without an end record the file
       // opens normally but stays unknown.
       Bytes b = Filler(400);
       PutText(b, 0, "PK\x03\x04", 4);
       return b;
     },
     S_OK, -1, -1, 0},
    {"ZipWithUnreadableDirectory", ZipWithUnreadableDirectory, E_FAIL, -1, 0, 0},
    {"Rar", [] { return Rar(); }, S_OK, kKindRar, 19, kFormatRar},
    {"RarWithEncryptedHeaders", [] { return Rar(0x80); }, S_OK, -1, -1, 0},
    {"Installer512", [] { return Compound(9); }, S_OK, kKindMsi, 16, kFormatMsi},
    {"Installer4096", [] { return Compound(12); }, S_OK, kKindMsi, 16, kFormatMsi},
    {"CompoundNotInstaller", [] { return Compound(9, 0x00020906); }, S_OK, -1, -1, 0},
    {"Ace", Ace, S_OK, kKindAce, 21, 0},
    {"Symbian9Install", [] { return Symbian(0x10201A7A, 0, 0); }, S_OK, kKindSymbianInstall, 22,
     kFormatSymbian9Install},
    {"SymbianInstall", [] { return Symbian(0x10003A12, 0x10000001, 0x10000419); }, S_OK, kKindSymbianInstall, 22,
     kFormatSymbianInstall},
    {"SymbianExecutable", [] { return Symbian(0x10000079, 0x1000008D, 0x10005A4F); }, S_OK, -1, -1,
     kFormatSymbianExecutable},
    {"SymbianEpocImage", [] { return Symbian(0x10001234, 0, 0, true, "EPOC"); }, S_OK, -1, -1,
     kFormatSymbianExecutable},
    {"SymbianStore", [] { return Symbian(0x10000037, 0x10000050, 0); }, S_OK, -1, -1, kFormatSymbianStore},
    {"SymbianBadChecksum", [] { return Symbian(0x10201A7A, 0, 0, false); }, S_OK, -1, -1, 0},
};

class RecogniserTableTest : public ::testing::TestWithParam<RecogniserCase> {};

TEST_P(RecogniserTableTest, KindFormatAndTypeCode) {
  const RecogniserCase& c = GetParam();
  const Bytes bytes = c.bytes();
  OpenedDetector opened(bytes);
  EXPECT_EQ(opened.openResult, c.openResult);
  EXPECT_EQ(opened.Kind(), c.kind);
  // After a failed Open, GetKind still returns S_OK but writes nothing, so the helper's initial
  // 1234 must survive.
  EXPECT_EQ(opened.TypeCode(), c.openResult == S_OK ? c.typeCode : 1234);
  EXPECT_EQ(FormatCodeOf(bytes), c.formatCode);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecogniserTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Lives on the stack, so its reference counts are fixed numbers and Release never deletes it. It
// records how it was called, which lets a test tell a refusal from not being asked.
class FallbackCheck final : public IZQBWEmergCheck {
 public:
  explicit FallbackCheck(bool accepts) : accepts_(accepts) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  BOOL IsEmergFile(IZQFile* file, const WCHAR* path) override {
    ++calls;
    sawFile = file != nullptr;
    sawPath = path != nullptr;
    return accepts_;
  }
  int calls = 0;
  bool sawFile = false;
  bool sawPath = false;

 private:
  bool accepts_;
};

// The fallback is asked once when Open succeeds but leaves the kind at -1. That includes empty
// files and 64-bit PE images, which do have a format code. A known kind or a failed Open bypasses
// it.
TEST(Recogniser, FallbackDecidesOnlyFilesOfUnknownKind) {
  struct Case {
    const char* label;
    Bytes bytes;
    bool accepts;
    int32_t kind;
    int calls;
  };
  const Case cases[] = {
      {"UnknownAccepted", Filler(300), true, kKindFallback, 1},
      {"UnknownRefused", Filler(300), false, -1, 1},
      {"EmptyAccepted", Bytes(), true, kKindFallback, 1},
      {"Pe32PlusAccepted", Pe(1, 0x8664, 0x20B), true, kKindFallback, 1},
      {"ZipNotAsked", Zip({"a.txt"}), true, kKindZip, 0},
      {"AceNotAsked", Ace(), true, kKindAce, 0},
      {"FailedOpenNotAsked", ZipWithUnreadableDirectory(), true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the recogniser so that it is destroyed after it.
    FallbackCheck fallback(c.accepts);
    OpenedDetector opened(c.bytes, &fallback);
    EXPECT_EQ(opened.Kind(), c.kind);
    EXPECT_EQ(fallback.calls, c.calls);
    if (c.calls) {
      EXPECT_TRUE(fallback.sawFile);
      EXPECT_FALSE(fallback.sawPath);
    }
    if (c.kind == kKindFallback) {
      EXPECT_EQ(opened.TypeCode(), 23);
      uint32_t value = 0;
      EXPECT_EQ(opened.detector->GetProperty(3, &value), S_OK);
      EXPECT_EQ(value, kAbsentSignValue);
    }
  }
}

TEST(Recogniser, PropertiesOfAnArchiveArePresentWhereAsked) {
  OpenedDetector opened(Zip({"a.txt", "b.txt"}));
  ASSERT_EQ(opened.openResult, S_OK);
  uint32_t values[16];
  uint32_t present = 0;
  ASSERT_EQ(opened.detector->GetProperties(0xFFFF, values, &present), S_OK);
  // Bit i of the mask stands for position i. A set bit means the position was answered, even where
  // the answer is the absent marker, as it is for positions 0 to 8 and 13 to 15.
  EXPECT_EQ(present, 0xFFFFu);  // a ZIP answers every position
  for (int i = 0; i < 16; ++i) {
    uint32_t single = 0;
    EXPECT_EQ(opened.detector->GetProperty(i, &single), S_OK);
    EXPECT_EQ(values[i], single) << i;
    if (i < 9 || i > 12) {
      EXPECT_EQ(values[i], kAbsentSignValue) << i;
    }
  }
  EXPECT_NE(values[9], kAbsentSignValue);
  // 0x0600 asks for positions 9 and 10 only, and the reported mask must not contain more than was
  // requested.
  ASSERT_EQ(opened.detector->GetProperties(0x0600, values, &present), S_OK);
  EXPECT_EQ(present, 0x0600u);
  EXPECT_EQ(values[8], kAbsentSignValue);
  // Positions above 15 read sign 9.
  uint32_t high = 0;
  EXPECT_EQ(opened.detector->GetProperty(20, &high), S_OK);
  EXPECT_EQ(high, values[9]);

  RecordingZipSink sink;
  EXPECT_EQ(opened.detector->EnumEntries(&sink), S_OK);
  EXPECT_EQ(sink.entries.size(), 2u);
}

TEST(Recogniser, PropertiesOfAnInstallerFileAreSignsZeroAndNine) {
  OpenedDetector opened(Compound(12));
  ASSERT_EQ(opened.openResult, S_OK);
  uint32_t values[16];
  // Starts with all bits set, so the expected 0x0201, bits 0 and 9, can only come from a write by
  // the call.
  uint32_t present = 0xFFFFFFFF;
  ASSERT_EQ(opened.detector->GetProperties(0xFFFF, values, &present), S_OK);
  EXPECT_EQ(present, 0x0201u);
  EXPECT_EQ(values[1], kAbsentSignValue);
  // An installer has no entries to report but still succeeds, even with a null sink, unlike kinds
  // that answer E_UNEXPECTED.
  EXPECT_EQ(opened.detector->EnumEntries(nullptr), S_OK);
}

TEST(Recogniser, PeSignNineAnswersHighPositions) {
  OpenedDetector opened(Pe(2));
  ASSERT_EQ(opened.openResult, S_OK);
  // The two start with different values, so the comparison cannot pass by both being left
  // unwritten.
  uint32_t nine = 0, twenty = 1;
  ASSERT_EQ(opened.detector->GetProperty(9, &nine), S_OK);
  ASSERT_EQ(opened.detector->GetProperty(20, &twenty), S_OK);
  EXPECT_EQ(nine, twenty);
  uint32_t values[16];
  uint32_t present = 0;
  ASSERT_EQ(opened.detector->GetProperties(1u << 9, values, &present), S_OK);
  EXPECT_EQ(present, 1u << 9);
  EXPECT_EQ(values[9], nine);
}

TEST(Recogniser, KindsWithoutSignValuesAnswerTheAbsentMarker) {
  for (const Bytes& bytes : {Ace(), MzWithNewHeader(0x80, "NE", 2, 600), Symbian(0x10201A7A, 0, 0)}) {
    OpenedDetector opened(bytes);
    ASSERT_EQ(opened.openResult, S_OK);
    uint32_t value = 0;
    EXPECT_EQ(opened.detector->GetProperty(20, &value), S_OK);
    EXPECT_EQ(value, kAbsentSignValue);
    uint32_t values[16] = {};
    // For these kinds the values are filled with the marker but the mask is not touched, so a
    // caller must set it beforehand and cannot rely on getting zero.
    uint32_t present = 0xABCD;
    EXPECT_EQ(opened.detector->GetProperties(0xFFFF, values, &present), S_OK);
    EXPECT_EQ(present, 0xABCDu);  // left as it was
    EXPECT_TRUE(std::all_of(values, values + 16, [](uint32_t v) { return v == kAbsentSignValue; }));
    EXPECT_EQ(opened.detector->EnumEntries(nullptr), E_UNEXPECTED);
  }
}

TEST(Recogniser, PeRefusedByTheReaderHasKindZeroAndNoValues) {
  OpenedDetector opened(Pe(0));
  ASSERT_EQ(opened.openResult, S_OK);
  EXPECT_EQ(opened.Kind(), kKindPe32);
  uint32_t value = 0;
  // A single property fails here, while the bulk call succeeds with an empty mask. This differs
  // from kinds without sign values, where the single call succeeds and the mask is left alone.
  EXPECT_EQ(opened.detector->GetProperty(9, &value), E_UNEXPECTED);
  uint32_t values[16];
  uint32_t present = 0xFF;
  EXPECT_EQ(opened.detector->GetProperties(0xFFFF, values, &present), S_OK);
  EXPECT_EQ(present, 0u);
  EXPECT_TRUE(std::all_of(values, values + 16, [](uint32_t v) { return v == kAbsentSignValue; }));
  EXPECT_EQ(opened.detector->EnumEntries(nullptr), E_UNEXPECTED);
}

TEST(Recogniser, StatesAndCallerErrors) {
  ZRefPtr<IZQFileTypeDetector> detector = NewDetector();
  // 77 marks an output that must not be written: GetKind reports S_OK before any Open, so the
  // return value alone does not show that there is no answer.
  int32_t code = 77;
  uint32_t value = 0, present = 0, values[16];
  // Not open: nothing answers but GetType.
  EXPECT_EQ(detector->GetKind(&code), S_OK);
  EXPECT_EQ(code, 77);
  EXPECT_EQ(detector->GetProperty(0, &value), E_FAIL);
  EXPECT_EQ(detector->GetProperties(0xFFFF, values, &present), E_FAIL);
  EXPECT_EQ(detector->EnumEntries(nullptr), E_UNEXPECTED);
  EXPECT_EQ(detector->GetType(nullptr), E_POINTER);
  int32_t kind = 0;
  EXPECT_EQ(detector->GetType(&kind), S_OK);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(detector->Open(nullptr, nullptr), E_FAIL);

  // The test keeps its own reference to this file until the end, because the same object is opened
  // again after Close and after the failed Open.
  MemoryFile* zip = new MemoryFile(Zip({"a.txt"}));
  ASSERT_EQ(detector->Open(zip, nullptr), S_OK);
  // A null output gives E_FAIL from the property calls, whereas GetType above answers E_POINTER.
  EXPECT_EQ(detector->GetProperty(9, nullptr), E_FAIL);
  EXPECT_EQ(detector->GetProperties(0xFFFF, values, nullptr), E_FAIL);
  // Close keeps the kind but nothing else.
  EXPECT_EQ(detector->Close(), S_OK);
  EXPECT_EQ(detector->GetType(&kind), S_OK);
  EXPECT_EQ(kind, kKindZip);
  EXPECT_EQ(detector->GetProperty(9, &value), E_FAIL);
  EXPECT_EQ(detector->EnumEntries(nullptr), E_UNEXPECTED);
  // Opening another file replaces the kind, also when that Open fails.
  MemoryFile* broken = new MemoryFile(ZipWithUnreadableDirectory());
  EXPECT_EQ(detector->Open(broken, nullptr), E_FAIL);
  EXPECT_EQ(detector->GetType(&kind), S_OK);
  EXPECT_EQ(kind, -1);
  // A failed Open does not spoil the recogniser; it can be opened again without a Close in
  // between.
  ASSERT_EQ(detector->Open(zip, nullptr), S_OK);
  zip->Release();
  broken->Release();
}

TEST(Recogniser, InterfacesAndLiveObjectCount) {
  const int32_t before = ZLiveObjects::Count();
  {
    ZRefPtr<IZQFileTypeDetector> detector = NewDetector();
    EXPECT_EQ(ZLiveObjects::Count(), before + 1);
    // This second pointer must be gone before the count is checked again, since it refers to the
    // same object; both are released at the end of the block.
    ZRefPtr<IUnknown> unknown;
    EXPECT_EQ(detector->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    int marker = 0;
    void* other = &marker;
    EXPECT_EQ(detector->QueryInterface(IID_IZQFile, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(ZLiveObjects::Count(), before);
  void* out = nullptr;
  // An interface id given in place of a class id is refused with E_NOINTERFACE.
  EXPECT_EQ(CreateHelperObject(IID_IZQFile, &out), E_NOINTERFACE);
}

// A second Open that cannot make its probe leaves nothing of the first file answering.
TEST(Recogniser, OpenOutOfMemoryClosesTheRecogniser) {
  OpenedDetector opened(Pe(2));
  ASSERT_EQ(opened.openResult, S_OK);
  MemoryFile* file = new MemoryFile(Pe(2));
  // The flag covers only the second Open. The file is allocated before it is set and the result is
  // checked after it is cleared, so neither the fixture nor the test framework meets the simulated
  // failure.
  gFailNothrowNew = true;
  const HRESULT hr = opened.detector->Open(file, nullptr);
  gFailNothrowNew = false;
  file->Release();
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  int32_t code = 77;
  EXPECT_EQ(opened.detector->GetKind(&code), S_OK);
  EXPECT_EQ(code, 77);
  uint32_t value = 0, present = 0, values[16];
  EXPECT_EQ(opened.detector->GetProperty(9, &value), E_FAIL);
  EXPECT_EQ(opened.detector->GetProperties(0xFFFF, values, &present), E_FAIL);
  EXPECT_EQ(opened.detector->EnumEntries(nullptr), E_UNEXPECTED);
}

// A stream whose reads all fail.
class UnreadableFile final : public IZQFile {
 public:
  // Hands out itself for any interface without counting, which suits the fixed reference counts:
  // the object lives on the stack and is never deleted by Release.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Open(const WCHAR*, uint32_t) override { return E_FAIL; }
  HRESULT Read(void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Write(const void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Seek(int32_t, int32_t, uint32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetPosition(uint64_t*) override { return E_FAIL; }
  HRESULT SetSize(uint32_t, int32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetSize(uint64_t*) override { return E_FAIL; }
  HRESULT Flush() override { return E_FAIL; }
  // The one method with a different error code. If Open passed this result on unchanged, the test
  // below would see E_HANDLE instead of the E_FAIL it expects.
  HRESULT ReadAt(uint32_t, int32_t, void*, uint32_t, uint32_t*) override { return E_HANDLE; }
  HRESULT GetFileName(WCHAR*, uint32_t*) override { return E_FAIL; }
};

TEST(Recogniser, UnreadableStreamFailsOpen) {
  ZRefPtr<IZQFileTypeDetector> detector = NewDetector();
  UnreadableFile file;
  // Would accept any file, so the expected failure also shows that a willing fallback does not
  // rescue an unreadable stream.
  FallbackCheck fallback(true);
  EXPECT_EQ(detector->Open(&file, &fallback), E_FAIL);
  uint32_t value = 0;
  EXPECT_EQ(detector->GetProperty(0, &value), E_FAIL);
}

TEST(SymbianProbe, CrcIsCcittWithInitialZero) {
  uint16_t crc = 0;
  for (char c : std::string("123456789")) crc = Crc16CcittUpdate(crc, static_cast<uint8_t>(c));
  // 0x31C3 is the published check value of this CRC for the digits 1 to 9. Testing the reference
  // version against it as well keeps the two from agreeing on a shared error in the Symbian
  // fixtures.
  EXPECT_EQ(crc, 0x31C3);
  EXPECT_EQ(ReferenceCrc16(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x31C3);
  // Exactly 20 bytes are needed.
  const Bytes header = Symbian(0x10201A7A, 0, 0);
  EXPECT_EQ(ProbeSymbian(ByteView(header.data(), 20)), kFormatSymbian9Install);
  EXPECT_EQ(ProbeSymbian(ByteView(header.data(), 19)), 0u);
}

}  // namespace
