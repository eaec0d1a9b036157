// Windows Installer feature: which compound files it accepts and the two sign values over the
// header and the first 2048 bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "fileinfo/file_type_codes.h"
#include "fileinfo/msi_feature.h"
#include "platform/byte_reader.h"
#include "support/compound_file_builder.h"
#include "support/memory_file.h"

namespace {

// Computes the expected value straight from zlib. The length must not exceed the size of the
// vector; the shortest accepted case has exactly the 2048 bytes needed.
uint32_t CrcOfPrefix(const std::vector<uint8_t>& bytes, size_t length) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(length)));
}

// One row of the table. The shape function gets a 512-byte-sector installer layout and an empty
// file, and must fill the file itself. Layout changes count only before Rebuild, and changes to
// the file only after it, since Rebuild replaces the bytes. It is a plain function pointer, so the
// lambdas cannot capture.
struct MsiCase {
  const char* label;
  void (*shape)(CompoundFileLayout& layout, std::vector<uint8_t>& file);  // file is rebuilt after layout
  bool accepted;
};

void Rebuild(CompoundFileLayout& layout, std::vector<uint8_t>& file) { file = BuildCompoundFile(layout); }

const MsiCase kCases[] = {
    {"Sectors512", [](CompoundFileLayout& l, std::vector<uint8_t>& f) { Rebuild(l, f); }, true},
    {"Sectors4096",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       // Sector shift 12 gives 1 << 12 = 4096-byte sectors; the layout is replaced as a whole
       // instead of having one field changed.
       l = InstallerLayout(12);
       Rebuild(l, f);
     },
     true},
    {"ClassId000C1080",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       // The lower end of the accepted class ids tested here. 0x000C1087 is the upper end, and
       // 0x000C1088, one further, must be refused.
       l.rootClassId = InstallerClassId(0x000C1080);
       Rebuild(l, f);
     },
     true},
    {"ClassId000C1087",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.rootClassId = InstallerClassId(0x000C1087);
       Rebuild(l, f);
     },
     true},
    {"DirectoryInALaterSector",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       // Sector 3 starts at (3 + 1) << 9 = 2048, just behind the signed blocks, so the directory
       // is found only by following the sector number in the header.
       l.directorySector = 3;
       Rebuild(l, f);
     },
     true},
    {"Exactly2048Bytes",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.payloadSectors = 1;
       Rebuild(l, f);
     },
     true},
    {"ClassId000C1088",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.rootClassId = InstallerClassId(0x000C1088);
       Rebuild(l, f);
     },
     false},
    {"WordDocumentClassId",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.rootClassId = InstallerClassId(0x00020906);
       Rebuild(l, f);
     },
     false},
    {"RootIsAStream",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       // Object type 2 is a stream; a root entry has type 5. The right class id alone is not
       // enough.
       l.rootObjectType = 2;
       Rebuild(l, f);
     },
     false},
    {"SectorShift10",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       // The format knows only shifts 9 and 12, that is 512 and 4096 bytes.
       l.sectorShift = 10;
       Rebuild(l, f);
     },
     false},
    {"MajorVersion5",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.majorVersion = 5;
       Rebuild(l, f);
     },
     false},
    {"MiniSectorShift7",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.miniSectorShift = 7;
       Rebuild(l, f);
     },
     false},
    {"Below2048Bytes",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.payloadSectors = 0;
       Rebuild(l, f);
       // Cut after the build, to one byte less than sign 0 covers.
       f.resize(2047);
     },
     false},
    {"DirectoryBeyondTheFile",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       // The directory would start at (1000 + 1) << 9 = 512512, beyond the end.
       l.directorySector = 1000;
       Rebuild(l, f);
     },
     false},
    // Sector 0xFFFFFFFF: in 32 bits (n + 1) << 9 is 0, the header itself, which is dressed up as
    // an installer root entry here. The directory lies beyond the file.
    {"DirectorySectorWrapsToTheHeader",
     [](CompoundFileLayout& l, std::vector<uint8_t>& f) {
       l.directorySector = 0xFFFFFFFF;
       Rebuild(l, f);
       // In a directory entry, byte 66 is the object type and bytes 80 to 95 are the class id.
       // With these set, a wrapped offset of 0 would find a valid-looking root.
       f[66] = 5;
       const auto id = InstallerClassId();
       for (size_t i = 0; i < id.size(); ++i) f[80 + i] = id[i];
     },
     false},
};

class MsiFeatureTest : public ::testing::TestWithParam<MsiCase> {};

TEST_P(MsiFeatureTest, AcceptsInstallerRootsAndSignsTheFirstBlocks) {
  CompoundFileLayout layout = InstallerLayout(9);
  std::vector<uint8_t> file;
  GetParam().shape(layout, file);
  MemoryFile* stream = new MemoryFile(file);
  ZMsiFeature* feature = new ZMsiFeature();
  const HRESULT opened = feature->Open(stream);
  // Drops the test's reference straight after Open, so the later reads work only if the feature
  // holds its own.
  stream->Release();
  uint32_t value = 0;
  if (!GetParam().accepted) {
    EXPECT_EQ(opened, E_FAIL);
    // A refused file leaves the feature answering E_FAIL, which differs from the E_UNEXPECTED of
    // one that was not opened or has been closed.
    EXPECT_EQ(feature->GetValue(0, &value), E_FAIL);
    EXPECT_EQ(feature->GetValue(kValueKindFormatCode, &value), E_FAIL);
    EXPECT_EQ(value, 0u);
    feature->Release();
    return;
  }
  ASSERT_EQ(opened, S_OK);
  EXPECT_EQ(feature->GetValue(kValueKindFormatCode, &value), S_OK);
  EXPECT_EQ(value, kFormatMsi);
  // The lengths 512 and 2048 are fixed and hold for the 4096-byte-sector file too.
  EXPECT_EQ(feature->GetValue(9, &value), S_OK);
  EXPECT_EQ(value, CrcOfPrefix(file, 512));
  EXPECT_EQ(feature->GetValue(0, &value), S_OK);
  EXPECT_EQ(value, CrcOfPrefix(file, 2048));
  // Samples of unsupported kinds, with 16 lying past the last sign number. The value still holds a
  // CRC from the call before, so this also shows that a failure overwrites it.
  for (uint32_t kind : {1u, 8u, 10u, 15u, 16u}) {
    EXPECT_EQ(feature->GetValue(kind, &value), E_FAIL) << kind;
    EXPECT_EQ(value, kAbsentSignValue);
  }
  EXPECT_EQ(feature->EnumEntries(nullptr), S_OK);
  feature->Close();
  EXPECT_EQ(feature->GetValue(0, &value), E_UNEXPECTED);
  feature->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, MsiFeatureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MsiFeature, NotOpenedAndCallerErrors) {
  ZMsiFeature* feature = new ZMsiFeature();
  uint32_t value = 0;
  EXPECT_EQ(feature->GetValue(0, &value), E_UNEXPECTED);
  EXPECT_EQ(value, kAbsentSignValue);
  // The null output pointer is reported ahead of the missing Open.
  EXPECT_EQ(feature->GetValue(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(feature->Open(nullptr), E_INVALIDARG);
  feature->Release();
}

}  // namespace
