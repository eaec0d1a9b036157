/*
 * Checks the bytes of the extra data that the archive and PE info objects build. Tests feed
 * entries or a PE description to a fresh object, copy its blob out and compare it with
 * hand-written hex or with fields at fixed offsets. An archive blob is a 9-byte header, then
 * 7-byte extension entries, then variable-length records, so the first record's offset depends on
 * the number of extension entries. Multi-byte fields are little-endian.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fileinfo/archive_file_info.h"
#include "fileinfo/file_info.h"
#include "platform/ref_ptr.h"

namespace {

// Digits are taken two at a time, so spaces may stand only between whole bytes: "4B00 00" gives
// 4B, 00, 00.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

std::vector<uint8_t> Extra(IZQFileInfo* info) {
  // Null data becomes an empty vector; otherwise the bytes are copied, so the result stays valid
  // when the object changes.
  const uint8_t* data = info->GetExtraData();
  if (!data) return {};
  return std::vector<uint8_t>(data, data + info->GetExtraSize());
}

template <typename T>
ZRefPtr<T> MakeInfo() {
  return ZRefPtr<T>(new T());
}

// The entry borrows the characters of name, so that string must outlive it. The length is the
// string's size, which keeps embedded and trailing zeros in the count.
ArchiveEntryInfo Entry(const std::string& name, uint32_t compressed = 0, uint32_t uncompressed = 0, uint16_t date = 0) {
  return ArchiveEntryInfo{compressed, uncompressed, date, name.c_str(), static_cast<uint16_t>(name.size())};
}

TEST(FileDetectedInfoRecord, NewRecordHasSizeKindAndZeros) {
  const FileDetectedInfo info = NewFileDetectedInfo();
  std::vector<uint8_t> bytes(sizeof info);
  std::memcpy(bytes.data(), &info, sizeof info);
  std::vector<uint8_t> expected(108, 0);
  // Vectors of different lengths never compare equal, so this also fixes the structure's size at
  // 108. Bytes 8 to 11 hold -1.
  expected[0] = 108;
  std::memset(&expected[8], 0xFF, 4);
  EXPECT_EQ(bytes, expected);
}

// A ZIP record is 20 fixed bytes, the name and a closing zero, so a 5-byte name gives 26 (1A). The
// uncompressed size comes first, the reverse of Entry's arguments.
TEST(FileListBlob, ZipEntriesMatchHandWrittenBytes) {
  auto info = MakeInfo<ZZipFileInfo>();
  const std::string a = "a.txt", b = "dir/b";
  auto ea = Entry(a, 0x10, 0x20, 0x5A21);
  auto eb = Entry(b, 1, 2, 3);
  EXPECT_EQ(info->AddEntry(&ea, 0x0808, 0x20), 0);
  EXPECT_EQ(info->AddEntry(&eb, 0x0000, 0x10), 0);
  // header: length 9+14+26+26=75, 0, 2 keys, 2 entries, 2 extension entries, 2 records
  // keys in byte order: all-zero (dir/b), then "txt"
  const auto expected =
      Hex("4B00 00 0200 0200 02 02"
          "01 000000000000"
          "01 747874000000"
          "1A00 20000000 10000000 215A 0808 20000000 0500 612E747874 00"
          "1A00 02000000 01000000 0300 0000 10000000 0500 6469722F62 00");
  EXPECT_EQ(Extra(info.get()), expected);
}

// A RAR record has one extra byte between name length and name: 21 + 5 + 1 = 27 (1B), and the blob
// is 9 + 7 + 27 = 43 (2B).
TEST(FileListBlob, RarRecordCarriesHostOs) {
  auto info = MakeInfo<ZRarFileInfo>();
  const std::string name = "x.rar";
  auto e = Entry(name, 7, 8, 9);
  EXPECT_EQ(info->AddEntry(&e, 0x9020, 0x21, 2), 0);
  const auto expected =
      Hex("2B00 00 0100 0100 01 01"
          "01 726172000000"
          "1B00 08000000 07000000 0900 2090 21000000 0500 02 782E726172 00");
  EXPECT_EQ(Extra(info.get()), expected);
}

TEST(FileListBlob, RecordAreaFillsAt2048BytesAndCountsEveryEntry) {
  auto info = MakeInfo<ZZipFileInfo>();
  int full = 0;
  for (int i = 0; i < 150; ++i) {
    char name[11];
    // The remainder keeps each name at ten characters, so a record takes 20 + 10 + 1 = 31 bytes.
    std::snprintf(name, sizeof name, "file%02d.bin", i % 100);
    const std::string n(name, 10);
    auto e = Entry(n);
    full += info->AddEntry(&e, 0, 0) == 1;
  }
  EXPECT_EQ(full, 1);  // only the entry that found the area full says so
  const auto blob = Extra(info.get());
  ASSERT_GE(blob.size(), 9u);
  EXPECT_EQ(blob[5] | blob[6] << 8, 150);  // entries reported
  EXPECT_EQ(blob[8], 66);                  // 66 x 31 = 2046 bytes; a 67th would pass 2048
  EXPECT_EQ(blob.size(), 9u + 7u * 1 + 66u * 31);
}

TEST(FileListBlob, LongNameKeepsItsLast64BytesAndFullLength) {
  auto info = MakeInfo<ZZipFileInfo>();
  std::string name(90, 'n');
  name += "0123456789";  // 100 bytes
  auto e = Entry(name);
  info->AddEntry(&e, 0, 0);
  const auto blob = Extra(info.get());
  // With one extension entry the first record starts at 16. Its own length counts the 64 stored
  // bytes, while the name-length field still says 100.
  const size_t record = 9 + 7;
  EXPECT_EQ(blob[record] | blob[record + 1] << 8, 21 + 64);
  EXPECT_EQ(blob[record + 18] | blob[record + 19] << 8, 100);
  EXPECT_EQ(std::string(blob.begin() + record + 20, blob.begin() + record + 84), name.substr(36));
}

// A key is padded with zeros to six bytes; an empty extension or one longer than six bytes, such
// as the seven letters of ".profile", gives all zeros.
struct ExtensionCase {
  const char* name;
  std::string entryName;
  std::array<uint8_t, 6> key;
};

class ExtensionKeys : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionKeys, KeyIsTheBytesAfterTheLastDot) {
  auto info = MakeInfo<ZZipFileInfo>();
  auto e = Entry(GetParam().entryName);
  info->AddEntry(&e, 0, 0);
  const auto blob = Extra(info.get());
  // Byte 9 is the extension's count, so its key is at bytes 10 to 15.
  EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 10, blob.begin() + 16),
            std::vector<uint8_t>(GetParam().key.begin(), GetParam().key.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionKeys,
    testing::Values(ExtensionCase{"double_extension", "setup.tar.gz", {'g', 'z', 0, 0, 0, 0}},
                    ExtensionCase{"six_letters", "a.abcdef", {'a', 'b', 'c', 'd', 'e', 'f'}},
                    ExtensionCase{"ends_in_dot", "name.", {}}, ExtensionCase{"leading_dot_only", ".profile", {}},
                    ExtensionCase{"seven_letters_or_more", "photo.jpeg2000", {}},
                    ExtensionCase{"slash_is_no_boundary", "a.b/c", {'b', '/', 'c', 0, 0, 0}},
                    ExtensionCase{"trailing_zeros_ignored", std::string("x.doc\0\0", 7), {'d', 'o', 'c', 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(FileListBlob, CountByteWrapsAndExtensionEntriesStopAtFifty) {
  auto same = MakeInfo<ZZipFileInfo>();
  const std::string n = "a.exe";
  for (int i = 0; i < 256; ++i) {
    auto e = Entry(n);
    same->AddEntry(&e, 0, 0);
  }
  EXPECT_EQ(Extra(same.get())[9], 0);

  auto many = MakeInfo<ZZipFileInfo>();
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("f." + std::to_string(100 + i));
  for (const auto& name : names) {
    auto e = Entry(name);
    many->AddEntry(&e, 0, 0);
  }
  const auto blob = Extra(many.get());
  // The two-byte key total goes on to 60 though 50 entries are written, so byte 7, not this total,
  // locates the first record.
  EXPECT_EQ(blob[3] | blob[4] << 8, 60);
  EXPECT_EQ(blob[7], 50);
}

TEST(FileListBlob, NoEntriesMeansNoExtraDataAndMissingNameIsRefused) {
  auto info = MakeInfo<ZRarFileInfo>();
  EXPECT_EQ(info->GetExtraData(), nullptr);
  EXPECT_EQ(info->GetExtraSize(), 0u);
  ArchiveEntryInfo noName{1, 1, 0, nullptr, 0};
  EXPECT_EQ(info->AddEntry(nullptr, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(info->AddEntry(&noName, 0, 0, 0), E_INVALIDARG);
}

SectionItem Section(const char* name, uint32_t raw, uint32_t pointer, uint32_t vsize, uint32_t va, uint32_t ch) {
  SectionItem s{};
  // An 8-byte name fills the field without a terminator; a shorter one keeps the initialiser's
  // zeros as padding.
  std::memcpy(s.name, name, std::min<size_t>(8, std::strlen(name)));
  s.sizeOfRawData = raw, s.pointerToRawData = pointer, s.virtualSize = vsize, s.virtualAddress = va;
  s.characteristics = ch;
  return s;
}

// Each record opens with its own length: 16 + 2 x 28 = 72 (48), then 10 + 4 + 2 = 16 (10), then 5.
TEST(PEExtra, AllThreeRecordsMatchHandWrittenBytes) {
  auto info = MakeInfo<ZPEFileInfo>();
  PEExtraInfo pe;
  pe.flags = 0x000D;
  pe.mask = 0x001F;
  pe.fileChileType = 0x0003;
  pe.signedKind = kSignedEmbedded;
  pe.sections = {Section(".text", 0x200, 0x400, 0x1F0, 0x1000, 0x60000020),
                 Section(".data", 0xFFFFFFFF, 0x600, 0x10, 0x2000, 0xC0000040)};
  pe.sendSign = "Leaf";
  pe.recSign = "CA";
  pe.verifyResult = static_cast<int32_t>(0x800B0109);
  info->AddPEExtra(pe);
  const auto expected =
      Hex("4800 00 02 0D00 1F00 FFFFFFFF FFFFFFFF"
          "2E74657874000000 00020000 00040000 F0010000 00100000 20000060"
          "2E64617461000000 FFFFFFFF 00060000 10000000 00200000 400000C0"
          "1000 03 09010B80 02 04 02 4C656166 4341"
          "0500 04 0300");
  EXPECT_EQ(Extra(info.get()), expected);
}

TEST(PEExtra, RecordsArePresentOnlyWhenTheirDataIs) {
  auto sectionsOnly = MakeInfo<ZPEFileInfo>();
  PEExtraInfo pe;
  pe.sections = {Section("A", 1, 2, 3, 4, 5)};
  // One signer name without the other adds no record, so the size below covers only the section
  // record.
  pe.sendSign = "only one name";
  sectionsOnly->AddPEExtra(pe);
  EXPECT_EQ(Extra(sectionsOnly.get()).size(), 16u + 28u);

  auto nothing = MakeInfo<ZPEFileInfo>();
  nothing->AddPEExtra(PEExtraInfo{});
  EXPECT_EQ(nothing->GetExtraData(), nullptr);
  EXPECT_EQ(nothing->GetExtraSize(), 0u);
}

TEST(PEExtra, SignerNamesAreCutTo255Bytes) {
  auto info = MakeInfo<ZPEFileInfo>();
  PEExtraInfo pe;
  pe.sendSign = std::string(300, 'S');
  pe.recSign = "R";
  info->AddPEExtra(pe);
  const auto extra = Extra(info.get());
  // Each name length is a single byte, so 255 is the largest it can hold.
  ASSERT_EQ(extra.size(), 10u + 255 + 1);
  EXPECT_EQ(extra[8], 255);
  EXPECT_EQ(extra[9], 1);
  EXPECT_EQ(extra.back(), 'R');
}

TEST(EntrySinks, ForwardTheLowHalfOfFlagsToTheirInfoObject) {
  auto zip = MakeInfo<ZZipFileInfo>();
  ZRefPtr<IZZipEntrySink> sink(new ZZipEntrySink(zip.get()));
  // Starts non-null so that the null check below proves the refused query cleared it.
  void* other = &other;
  EXPECT_EQ(sink->QueryInterface(IID_IZRarEntrySink, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  const std::string name = "a.b";
  auto e = Entry(name);
  EXPECT_EQ(sink->OnEntry(&e, 0x00080808, 0x20), 0);
  const auto blob = Extra(zip.get());
  // The record starts at 9 + 7 = 16 with its flags at offset 12; the upper half of 0x00080808 is
  // dropped.
  EXPECT_EQ(blob[16 + 12] | blob[16 + 13] << 8, 0x0808);
}

}  // namespace
