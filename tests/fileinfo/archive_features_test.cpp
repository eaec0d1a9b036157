// ZIP and RAR features: sign values from the central directory or the file headers, the end-record
// search, Android package recognition, entry listings and walks over damaged or hostile headers.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "fileinfo/file_type_codes.h"
#include "fileinfo/rar_feature.h"
#include "fileinfo/zip_feature.h"
#include "platform/byte_reader.h"
#include "support/digest_oracle.h"
#include "support/entry_sinks.h"
#include "support/memory_file.h"
#include "support/rar_archive_builder.h"
#include "support/zip_tool.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The bytes repeat every 13 positions, so longer patterns compress well, and the seed shifts them
// so that entries of equal size can still differ in CRC.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + (i % 13) * 3);
  return out;
}

// The MD5 of 32-bit little-endian words, split into the four sign values it gives.
std::vector<uint32_t> DigestWordsOf(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) AppendU32(bytes, w);
  const std::array<uint8_t, 16> digest = TestMd5(bytes);
  std::vector<uint32_t> out(4);
  for (int i = 0; i < 4; ++i) ByteView(digest.data(), digest.size()).ReadU32(4 * i, out[i]);
  return out;
}

// A feature object opened on bytes, owning its stream reference through the feature.
template <typename Feature>
struct OpenedFeature {
  // The feature member is declared first and therefore already exists when this body calls Open.
  // After the Release below, the file pointer no longer stands for a reference of its own, so
  // tests should reach the stream only through the feature.
  explicit OpenedFeature(std::vector<uint8_t> bytes) : file(new MemoryFile(std::move(bytes))) {
    openResult = feature->Open(file);
    file->Release();
  }
  ~OpenedFeature() { feature->Release(); }
  // Collects kinds 9 to 12 in ascending order, the same order in which DigestWordsOf splits an
  // MD5, so the two vectors compare directly. A failing kind is reported but still adds its value,
  // which keeps the result at four words.
  std::vector<uint32_t> DigestWords() {
    std::vector<uint32_t> out;
    for (uint32_t kind = 9; kind <= 12; ++kind) {
      uint32_t value = 0;
      EXPECT_EQ(feature->GetValue(kind, &value), S_OK) << "kind " << kind;
      out.push_back(value);
    }
    return out;
  }
  // The expected result is a parameter so that tests of unreadable archives can use the same
  // helper. The value starts at zero, which is what those tests then compare with.
  uint32_t FormatCode(HRESULT expected = S_OK) {
    uint32_t value = 0;
    EXPECT_EQ(feature->GetValue(kValueKindFormatCode, &value), expected);
    return value;
  }

  // The creating reference belongs to this struct and is given back in the destructor, whether or
  // not Open succeeded.
  Feature* feature = new Feature();
  MemoryFile* file;
  HRESULT openResult;
};

// Noon on 15 June 2021 in the local zone, because ZIP dates carry local time. std::tm counts
// months from 0, so June is 5 here but 6 in kFixedDosDate, and tm_isdst of -1 lets mktime work out
// daylight saving itself.
time_t FixedLocalTime() {
  std::tm t{};
  t.tm_year = 2021 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
// A DOS date packs years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in bits 0
// to 4: 41, 6 and 15 give 0x52CF.
constexpr uint16_t kFixedDosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;

// ---------------------------------------------------------------- ZIP

struct ZipFixture {
  // The inputs stay beside the archive so that expected sizes and CRCs come from the original
  // content and not from parsing the result.
  std::vector<ZipToolInput> inputs;
  std::vector<uint8_t> zip;
};

ZipFixture PlainZip() {
  ZipFixture f;
  // The folder sits between files to show that a listing carries on past it. The .txt entries are
  // the stored ones and the .bin entry is deflated; the listing test relies on that suffix. Four
  // entries also matter to the end-record cases, which patch the counts.
  f.inputs = {{"alpha.txt", Bytes("alpha file, stored as it is")},
              {"sub/", {}},
              {"sub/packed.bin", Pattern(3000, 7)},
              {"omega.txt", Bytes("last entry")}};
  f.zip = MakeZipWithTool(f.inputs, FixedLocalTime());
  return f;
}

// The sign values of a plain archive: MD5 over {uncompressed size, CRC-32} of every directory
// header, folders included.
std::vector<uint32_t> PlainDigest(const std::vector<ZipToolInput>& inputs) {
  std::vector<uint32_t> words;
  for (const ZipToolInput& input : inputs) {
    words.push_back(static_cast<uint32_t>(input.content.size()));
    // The CRC-32 of no data is 0, so a folder adds the pair {0, 0} to the digest instead of being
    // skipped. The four entries of PlainZip thus hash as eight words, or 32 bytes.
    words.push_back(input.content.empty() ? 0 : TestCrc32(input.content));
  }
  return DigestWordsOf(words);
}

TEST(ZipFeature, DigestsEveryDirectoryHeaderAndListsFilesPastAFolder) {
  const ZipFixture f = PlainZip();
  OpenedFeature<ZZipFeature> zip(f.zip);
  ASSERT_EQ(zip.openResult, S_OK);
  EXPECT_EQ(zip.FormatCode(), kFormatZip);
  EXPECT_EQ(zip.DigestWords(), PlainDigest(f.inputs));
  // Outside 9 to 12 every position answers, with the absent marker.
  for (uint32_t kind : {0u, 8u, 13u, 15u}) {
    uint32_t value = 0;
    EXPECT_EQ(zip.feature->GetValue(kind, &value), S_OK);
    EXPECT_EQ(value, kAbsentSignValue);
  }

  RecordingZipSink sink;
  ASSERT_EQ(zip.feature->EnumEntries(&sink), S_OK);
  // Four headers enter the digest, but only the three files are listed.
  ASSERT_EQ(sink.entries.size(), 3u);
  const ZipToolInput* files[] = {&f.inputs[0], &f.inputs[2], &f.inputs[3]};
  for (size_t i = 0; i < 3; ++i) {
    const RecordedEntry& e = sink.entries[i];
    SCOPED_TRACE(files[i]->name);
    EXPECT_EQ(e.name, files[i]->name);
    EXPECT_EQ(e.cName, files[i]->name);
    EXPECT_EQ(e.uncompressedSize, files[i]->content.size());
    EXPECT_EQ(e.dosDate, kFixedDosDate);
    EXPECT_EQ(e.attributes >> 16, 0100640u);  // Unix mode of a regular file
    const bool stored = files[i]->name.ends_with(".txt");
    // Method 0 means stored and 8 means deflate.
    EXPECT_EQ(e.flags >> 16, stored ? 0u : 8u);  // method in the high half
    if (stored) {
      EXPECT_EQ(e.compressedSize, e.uncompressedSize);
    } else {
      EXPECT_LT(e.compressedSize, e.uncompressedSize);
    }
  }
  // The listing leaves the digest alone.
  EXPECT_EQ(zip.DigestWords(), PlainDigest(f.inputs));
}

// A directory of tens of KiB, read through many buffer refills with headers and names that cross
// the refill boundaries.
TEST(ZipFeature, LargeDirectoryDigestsAndListsEveryEntry) {
  std::vector<ZipToolInput> inputs;
  for (int i = 0; i < 400; ++i) {
    // The run of 0 to 36 letters varies the header lengths so that they do not line up with a
    // fixed buffer size, and the number keeps names unique. Content sizes run from 10 to 409, so a
    // skipped or swapped entry changes the digest.
    inputs.push_back({"folder-with-a-long-name/entry-" + std::string(i % 37, 'n') + std::to_string(i) + ".txt",
                      Pattern(10 + i, static_cast<uint8_t>(i))});
  }
  OpenedFeature<ZZipFeature> zip(MakeZipWithTool(inputs, FixedLocalTime()));
  ASSERT_EQ(zip.openResult, S_OK);
  EXPECT_EQ(zip.DigestWords(), PlainDigest(inputs));
  RecordingZipSink sink;
  ASSERT_EQ(zip.feature->EnumEntries(&sink), S_OK);
  ASSERT_EQ(sink.entries.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(sink.entries[i].name, inputs[i].name);
}

struct PackageCase {
  const char* label;
  std::vector<std::string> names;
  bool isPackage;
};

class ZipPackageTest : public ::testing::TestWithParam<PackageCase> {};

TEST_P(ZipPackageTest, RootPackageEntriesMakeAnAndroidPackage) {
  const PackageCase& c = GetParam();
  std::vector<ZipToolInput> inputs;
  uint8_t seed = 1;
  // Each entry gets its own size and pattern, starting with 137 and 174 bytes, so a digest taken
  // over the wrong entry cannot pass unnoticed.
  for (const std::string& name : c.names) inputs.push_back({name, Pattern(100 + 37 * seed, seed)}), ++seed;
  const std::vector<uint8_t> bytes = MakeZipWithTool(inputs, FixedLocalTime());
  OpenedFeature<ZZipFeature> zip(bytes);
  ASSERT_EQ(zip.openResult, S_OK);
  RecordingZipSink sink;
  // Without all three names the archive stays an ordinary ZIP: the digest covers every entry and
  // listing works.
  if (!c.isPackage) {
    EXPECT_EQ(zip.FormatCode(), kFormatZip);
    EXPECT_EQ(zip.DigestWords(), PlainDigest(inputs));
    EXPECT_EQ(zip.feature->EnumEntries(&sink), S_OK);
    return;
  }
  EXPECT_EQ(zip.FormatCode(), kFormatApk);
  auto find = [&](const char* name) {
    for (const ZipToolInput& i : inputs)
      if (i.name == name) return &i;
    // The cast gives both return statements the same type, which the deduced return type of a
    // lambda requires.
    return static_cast<const ZipToolInput*>(nullptr);
  };
  const ZipToolInput* dex = find("classes.dex");
  const ZipToolInput* manifest = find("AndroidManifest.xml");
  // Only the dex and the Android manifest are hashed. META-INF/MANIFEST.MF is needed for
  // recognition, as the NoJarManifest case shows, but adds no words.
  EXPECT_EQ(zip.DigestWords(),
            DigestWordsOf({static_cast<uint32_t>(dex->content.size()), TestCrc32(dex->content),
                           static_cast<uint32_t>(manifest->content.size()), TestCrc32(manifest->content)}));
  // A package lists no entries.
  EXPECT_EQ(zip.feature->EnumEntries(&sink), E_FAIL);
  EXPECT_TRUE(sink.entries.empty());
}

// The three negative cases show that a name has to match as a whole path, that a missing jar
// manifest is enough to rule a package out, and that names of the right length but other letters
// do not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipPackageTest,
    ::testing::Values(
        PackageCase{"AllThreeAtTheRoot",
                    {"res.bin", "classes.dex", "META-INF/MANIFEST.MF", "AndroidManifest.xml", "z.txt"},
                    true},
        PackageCase{"DexInAFolder", {"lib/classes.dex", "AndroidManifest.xml", "META-INF/MANIFEST.MF"}, false},
        PackageCase{"NoJarManifest", {"classes.dex", "AndroidManifest.xml"}, false},
        PackageCase{"SameLengthOtherNames", {"classes.dey", "AndroidManifest.xmk", "META-INF/MANIFEST.MG"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ZipFeature, LaterEntryOfAPackageNameReplacesTheEarlier) {
  std::vector<ZipToolInput> inputs = {{"classes.dex", Pattern(500, 1)},
                                      {"AndroidManifest.xml", Pattern(300, 2)},
                                      {"META-INF/MANIFEST.MF", Pattern(40, 3)},
                                      {"classes.de2", Pattern(700, 4)}};
  std::vector<uint8_t> bytes = MakeZipWithTool(inputs, FixedLocalTime());
  // Rename the fourth directory entry to a second "classes.dex".
  const size_t fourth = ZipDirectoryHeaderOffset(bytes, 3);
  // A central directory header has 46 fixed bytes before the name, and index 10 in "classes.de2"
  // is the final 2. The length stays the same, so no offset moves. The local header keeps the old
  // name, which means recognition here rests on the directory.
  bytes.at(fourth + 46 + 10) = 'x';
  OpenedFeature<ZZipFeature> zip(bytes);
  ASSERT_EQ(zip.openResult, S_OK);
  EXPECT_EQ(zip.FormatCode(), kFormatApk);
  // The 700-byte entry wins over the 500-byte one. It also stands after the manifest in the
  // directory, yet its words come first, so the digest order is fixed by role and not by position.
  EXPECT_EQ(zip.DigestWords(), DigestWordsOf({700, TestCrc32(inputs[3].content), 300, TestCrc32(inputs[1].content)}));
}

// Damaged or unusual end records and directories, made by patching a plain archive.
struct EndRecordCase {
  const char* label;
  // A plain function pointer is enough because none of the patch lambdas captures anything.
  void (*patch)(std::vector<uint8_t>& zip);
  bool opens;
};

void AppendComment(std::vector<uint8_t>& zip, const std::vector<uint8_t>& comment) {
  // The comment length is the 16-bit field at offset 20 of the end record. The record is located
  // before the comment is added, while it still ends the file.
  PatchU16(zip, ZipEndRecordOffset(zip) + 20, static_cast<uint16_t>(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
}

// LongestComment puts the record 22 + 65535 = 65557 bytes before the end of the file, the furthest
// a 16-bit comment length allows. TooShort leaves 21 bytes, one less than a bare end record.
const EndRecordCase kEndRecordCases[] = {
    {"LongestComment", [](std::vector<uint8_t>& z) { AppendComment(z, Pattern(65535, 9)); }, true},
    {"FailingRecordInsideTheComment",
     [](std::vector<uint8_t>& z) {
       std::vector<uint8_t> comment = Pattern(200, 9);
       // The last 22 bytes are the whole end record, since the plain archive has no comment.
       std::vector<uint8_t> fake(z.end() - 22, z.end());
       PatchU32(fake, 16, 0x7FFFFFF0);  // directory offset beyond the file
       // The copy lies nearer the end of the file than the real record, so a backward search meets
       // it first. Its bad offset must make the search go on rather than fail the archive.
       comment.insert(comment.begin() + 50, fake.begin(), fake.end());
       AppendComment(z, comment);
     },
     true},
    {"DoubledPerDiskCount",
     [](std::vector<uint8_t>& z) {
       const size_t end = ZipEndRecordOffset(z);
       // The field at offset 8 counts the entries on this disk and the one at offset 10 the total,
       // which stays 4. Exactly twice the total is accepted, while the value 7 in the next case is
       // refused.
       PatchU16(z, end + 8, 8);
     },
     true},
    {"PerDiskCountTooLargeForTheDirectory", [](std::vector<uint8_t>& z) { PatchU16(z, ZipEndRecordOffset(z) + 8, 7); },
     false},
    {"DirectoryOffsetAtTheEndRecord",
     [](std::vector<uint8_t>& z) {
       const size_t end = ZipEndRecordOffset(z);
       PatchU32(z, end + 16, static_cast<uint32_t>(end));
       // With size and both counts at zero the fields agree with each other and describe an empty
       // directory that ends where the end record begins. Open still refuses it.
       PatchU32(z, end + 12, 0);
       PatchU16(z, end + 8, 0);
       PatchU16(z, end + 10, 0);
     },
     false},
    // Offset plus size wraps round in 32 bits to a sum that would fit.
    {"OffsetPlusSizeWraps",
     [](std::vector<uint8_t>& z) {
       const size_t end = ZipEndRecordOffset(z);
       uint32_t offset = 0;
       ByteView(z).ReadU32(end + 16, offset);
       // The size is chosen to make the 32-bit sum 16. With an offset of 1000 it would be
       // 0xFFFFFC28, and adding the two passes 2^32 and leaves 16, so the range check has to add
       // in a wider type.
       PatchU32(z, end + 12, 0u - offset + 16);
     },
     false},
    {"DirectoryOffsetNotAtAHeader",
     [](std::vector<uint8_t>& z) {
       const size_t end = ZipEndRecordOffset(z);
       uint32_t offset = 0;
       ByteView(z).ReadU32(end + 16, offset);
       PatchU32(z, end + 16, offset + 1);
       // The size drops to 184, the least that four headers can take, so the shifted directory
       // still ends before the end record. What remains wrong is that no header signature stands
       // at the offset.
       PatchU32(z, end + 12, 46 * 4);
     },
     false},
    {"EndRecordOnlyAtOffsetZero",
     [](std::vector<uint8_t>& z) {
       std::vector<uint8_t> empty(z.end() - 22, z.end());
       PatchU16(empty, 8, 0);
       PatchU16(empty, 10, 0);
       PatchU32(empty, 12, 0);
       PatchU32(empty, 16, 0);
       // The additional byte makes the file 23 bytes long, so it is longer than a bare record and
       // the record still starts at offset 0.
       empty.push_back(0);
       z = empty;
     },
     false},
    {"TooShort", [](std::vector<uint8_t>& z) { z.resize(21); }, false},
};

class ZipEndRecordTest : public ::testing::TestWithParam<EndRecordCase> {};

TEST_P(ZipEndRecordTest, FindsAndChecksTheEndRecord) {
  const ZipFixture f = PlainZip();
  std::vector<uint8_t> bytes = f.zip;
  GetParam().patch(bytes);
  OpenedFeature<ZZipFeature> zip(bytes);
  if (!GetParam().opens) {
    EXPECT_EQ(zip.openResult, E_FAIL);
    uint32_t value = 0;
    // A feature that never opened answers E_UNEXPECTED, which callers can tell from the E_FAIL of
    // an open archive whose directory cannot be read.
    EXPECT_EQ(zip.feature->GetValue(9, &value), E_UNEXPECTED);
    return;
  }
  ASSERT_EQ(zip.openResult, S_OK);
  // Whatever the patch did to the end record or comment, an accepted archive must give the digest
  // of the untouched one.
  EXPECT_EQ(zip.DigestWords(), PlainDigest(f.inputs));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipEndRecordTest, ::testing::ValuesIn(kEndRecordCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipFeature, UnreadableDirectoryFailsEveryValueAndTheFormatQuery) {
  ZipFixture f = PlainZip();
  // The first header's comment length sends the walk past the end of the file.
  PatchU16(f.zip, ZipDirectoryHeaderOffset(f.zip, 0) + 32, 0xFFFF);
  OpenedFeature<ZZipFeature> zip(f.zip);
  // Open succeeds because it does not walk the whole directory; the damage only shows once a query
  // needs the entries.
  ASSERT_EQ(zip.openResult, S_OK);
  // Telling a package from a plain ZIP takes the entry names, so even the format query depends on
  // the walk.
  EXPECT_EQ(zip.FormatCode(E_FAIL), 0u);
  uint32_t value = 0;
  EXPECT_EQ(zip.feature->GetValue(9, &value), E_FAIL);
  EXPECT_EQ(value, kAbsentSignValue);
  RecordingZipSink sink;
  EXPECT_EQ(zip.feature->EnumEntries(&sink), E_FAIL);
}

TEST(ZipFeature, ForeignHeaderEndsTheDirectoryWithoutFailing) {
  ZipFixture f = PlainZip();
  // The third header now bears the signature of a local file header. The walk treats it as the end
  // of the directory, so alpha.txt and the folder are hashed, and of these only alpha.txt is
  // listed.
  PatchU32(f.zip, ZipDirectoryHeaderOffset(f.zip, 2), 0x04034B50);
  OpenedFeature<ZZipFeature> zip(f.zip);
  ASSERT_EQ(zip.openResult, S_OK);
  EXPECT_EQ(zip.DigestWords(), PlainDigest({f.inputs[0], f.inputs[1]}));
  RecordingZipSink sink;
  ASSERT_EQ(zip.feature->EnumEntries(&sink), S_OK);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].name, "alpha.txt");
}

TEST(ZipFeature, CallerErrors) {
  OpenedFeature<ZZipFeature> zip(PlainZip().zip);
  ASSERT_EQ(zip.openResult, S_OK);
  EXPECT_EQ(zip.feature->GetValue(9, nullptr), E_INVALIDARG);
  EXPECT_EQ(zip.feature->EnumEntries(nullptr), E_INVALIDARG);
  RecordingRarSink wrongSink;
  // A sink made for RAR entries is a valid object of the wrong kind, so the result is E_FAIL and
  // not the E_INVALIDARG given for null.
  EXPECT_EQ(zip.feature->EnumEntries(&wrongSink), E_FAIL);
  // Closing brings back the state before Open: values answer E_UNEXPECTED and the output is set to
  // the absent marker.
  zip.feature->Close();
  uint32_t value = 0;
  EXPECT_EQ(zip.feature->GetValue(9, &value), E_UNEXPECTED);
  EXPECT_EQ(value, kAbsentSignValue);
  EXPECT_EQ(zip.feature->Open(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------- RAR

RarFileHeader RarFile(std::string name, size_t packed, uint32_t unpacked, uint32_t crc) {
  RarFileHeader f;
  f.name = std::move(name);
  f.packedData = Pattern(packed, static_cast<uint8_t>(unpacked));
  f.unpackedSize = unpacked;
  f.fileCrc = crc;
  // The DOS date fills the high half and the time the low half, where 0x6000 has 12 in the hour
  // bits from bit 11 up, which is noon.
  f.fileTime = (uint32_t{kFixedDosDate} << 16) | 0x6000;
  return f;
}

// Mirrors the ZIP rule with RAR fields: unpacked size and then file CRC for each file header in
// archive order, folders included. Other block types add nothing.
std::vector<uint32_t> RarDigest(const std::vector<RarFileHeader>& files) {
  std::vector<uint32_t> words;
  for (const RarFileHeader& f : files) {
    words.push_back(f.unpackedSize);
    words.push_back(f.fileCrc);
  }
  return DigestWordsOf(words);
}

struct RarFixture {
  std::vector<RarFileHeader> files;
  std::vector<uint8_t> bytes;
};

RarFixture PlainRar(uint16_t mainFlags = 0) {
  RarFixture f;
  f.files.push_back(RarFile("readme.txt", 120, 400, 0x11223344));
  RarFileHeader folder = RarFile("docs", 0, 0, 0);
  folder.attributes = 0x10;
  f.files.push_back(folder);
  // The explicit length of 12 keeps the zero byte and the three bytes after it: 8 characters, the
  // zero and 3 more. Without it the string would stop at "cafe.txt".
  RarFileHeader wide = RarFile(std::string("cafe.txt\0\x01\x02\x03", 12), 33, 99, 0xCAFEF00D);
  // Flag 0x200 marks a name field that holds a plain name, a zero byte and then encoded Unicode
  // data.
  wide.flags |= 0x200;
  wide.hostOS = 3;
  f.files.push_back(wide);
  RarArchiveBuilder rar(mainFlags);
  // The block between the first two files has a 20-byte header and 10 added bytes, so the walk
  // must step over 30 bytes to find the folder.
  rar.File(f.files[0]).Block(0x7A, 0x8000, 20, 10, 10).File(f.files[1]).File(f.files[2]).EndOfArchive();
  rar.Raw(Pattern(50, 1));  // data after the end block is never read
  f.bytes = rar.bytes();
  return f;
}

TEST(RarFeature, DigestsFileHeadersAndListsEntries) {
  // Both main header variants must give the same digest and listing.
  for (uint16_t mainFlags : {uint16_t{0}, uint16_t{0x200}}) {
    SCOPED_TRACE(mainFlags);
    const RarFixture f = PlainRar(mainFlags);
    OpenedFeature<ZRarFeature> rar(f.bytes);
    ASSERT_EQ(rar.openResult, S_OK);
    EXPECT_EQ(rar.FormatCode(), kFormatRar);
    EXPECT_EQ(rar.DigestWords(), RarDigest(f.files));
    uint32_t value = 0;
    // An unsupported kind fails here but still sets the marker, whereas the ZIP feature returns
    // S_OK for it.
    EXPECT_EQ(rar.feature->GetValue(0, &value), E_FAIL);
    EXPECT_EQ(value, kAbsentSignValue);

    RecordingRarSink sink;
    ASSERT_EQ(rar.feature->EnumEntries(&sink), S_OK);
    ASSERT_EQ(sink.entries.size(), 2u);  // the folder is not listed
    EXPECT_EQ(sink.entries[0].name, "readme.txt");
    EXPECT_EQ(sink.entries[0].compressedSize, 120u);
    EXPECT_EQ(sink.entries[0].uncompressedSize, 400u);
    EXPECT_EQ(sink.entries[0].dosDate, kFixedDosDate);
    EXPECT_EQ(sink.entries[0].flags, 0x8000u);
    EXPECT_EQ(sink.entries[0].attributes, 0x20u);
    EXPECT_EQ(sink.entries[0].hostOS, 2u);
    // A Unicode name is listed up to its first zero byte.
    EXPECT_EQ(sink.entries[1].name, "cafe.txt");
    EXPECT_EQ(sink.entries[1].flags, 0x8200u);
    EXPECT_EQ(sink.entries[1].hostOS, 3u);
    EXPECT_EQ(rar.DigestWords(), RarDigest(f.files));
    // Without a sink the walk still recomputes the digest.
    EXPECT_EQ(rar.feature->EnumEntries(nullptr), S_OK);
  }
}

TEST(RarFeature, NamesLongerThanTheReadBufferAreListedWhole) {
  RarFixture f;
  f.files.push_back(RarFile(std::string(9000, 'a') + ".txt", 300, 300, 0xAAAA0001));
  f.files.push_back(RarFile("short.txt", 5, 5, 0xAAAA0002));
  // The header size field has 16 bits, and 32 fixed bytes plus this name make 20032, which still
  // fits. The short entry between the two long ones shows that the walk finds its place again
  // after a long name.
  f.files.push_back(RarFile(std::string(20000, 'b'), 0, 0, 0xAAAA0003));
  RarArchiveBuilder rar;
  for (const RarFileHeader& file : f.files) rar.File(file);
  OpenedFeature<ZRarFeature> feature(rar.EndOfArchive().bytes());
  ASSERT_EQ(feature.openResult, S_OK);
  RecordingRarSink sink;
  ASSERT_EQ(feature.feature->EnumEntries(&sink), S_OK);
  ASSERT_EQ(sink.entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sink.entries[i].name, f.files[i].name);
  EXPECT_EQ(feature.DigestWords(), RarDigest(f.files));
}

struct RarOpenCase {
  const char* label;
  std::vector<uint8_t> bytes;
};

std::vector<RarOpenCase> RarRefusals() {
  const RarFileHeader file = RarFile("a.bin", 10, 10, 1);
  std::vector<uint8_t> wrongType = RarArchiveBuilder().File(file).bytes();
  // The archive starts with a 7-byte marker block, and the main header's type follows its 2-byte
  // CRC, at offset 9.
  wrongType[9] = 0x72;
  const std::vector<uint8_t> mainOnly = RarArchiveBuilder().bytes();
  // In every case except the truncated one a well-formed file header follows the fault, so the
  // refusal comes from the fault itself. EndBeforeAnyFile shows that Open does not look past an
  // end block.
  return {
      {"EncryptedHeaders", RarArchiveBuilder(0x80).File(file).bytes()},
      {"MainHeaderSizeBelow13", RarArchiveBuilder(0, 12).File(file).bytes()},
      {"WrongMainHeaderType", wrongType},
      {"EndBeforeAnyFile", RarArchiveBuilder().Block(0x7A, 0x8000, 11, 4, 4).EndOfArchive().File(file).bytes()},
      {"HeaderSizeBelow7", RarArchiveBuilder().Block(0x7A, 0, 6).File(file).bytes()},
      {"TruncatedMainHeader", std::vector<uint8_t>(mainOnly.begin(), mainOnly.begin() + 15)},
  };
}

TEST(RarFeature, OpenRefusesArchivesWithoutAReadableFileHeader) {
  for (const RarOpenCase& c : RarRefusals()) {
    SCOPED_TRACE(c.label);
    OpenedFeature<ZRarFeature> rar(c.bytes);
    EXPECT_EQ(rar.openResult, E_FAIL);
    uint32_t value = 0;
    EXPECT_EQ(rar.feature->GetValue(kValueKindFormatCode, &value), E_UNEXPECTED);
  }
}

TEST(RarFeature, NameLongerThanItsHeaderFailsTheWalk) {
  RarFileHeader bad = RarFile("overlong-name.bin", 10, 10, 1);
  bad.overrideSizes = true;
  // The name has 17 bytes, so the full header would take 49; declaring 48 leaves the name one byte
  // too long for it.
  bad.headerSize = static_cast<uint16_t>(32 + bad.name.size() - 1);
  bad.packedSize = 10;
  OpenedFeature<ZRarFeature> rar(RarArchiveBuilder().File(RarFile("ok", 5, 5, 2)).File(bad).EndOfArchive().bytes());
  // Open is satisfied by the first, good file header and does not look at the second.
  ASSERT_EQ(rar.openResult, S_OK);
  EXPECT_EQ(rar.FormatCode(), kFormatRar);  // the format needs no walk
  uint32_t value = 0;
  EXPECT_EQ(rar.feature->GetValue(9, &value), E_FAIL);
  RecordingRarSink sink;
  EXPECT_EQ(rar.feature->EnumEntries(&sink), E_FAIL);
}

// Sizes that, added in 32 bits, would bring the walk back to the header it just read.
TEST(RarFeature, WalkEndsOnSizesThatWrapIn32Bits) {
  const RarFileHeader first = RarFile("first.bin", 16, 64, 0x01020304);
  RarFileHeader looping = RarFile("loop.bin", 0, 77, 0x0BADF00D);
  looping.overrideSizes = true;
  looping.headerSize = static_cast<uint16_t>(32 + looping.name.size());
  // The name has 8 characters, so the header size is 40 and the packed size becomes 0xFFFFFFD8.
  // Added in 64 bits, the next header lies beyond the file, and the walk ends normally with this
  // entry counted and never.bin not reached.
  looping.packedSize = 0u - looping.headerSize;  // header + packed size = 2^32
  {
    RarArchiveBuilder rar;
    rar.File(first).File(looping).File(RarFile("never.bin", 4, 4, 4)).EndOfArchive();
    OpenedFeature<ZRarFeature> feature(rar.bytes());
    ASSERT_EQ(feature.openResult, S_OK);
    EXPECT_EQ(feature.DigestWords(), RarDigest({first, looping}));
  }
  {
    // A block whose added size is 2^32 - 11: the next header would be this one again.
    RarArchiveBuilder rar;
    rar.File(first).Block(0x7A, 0x8000, 11, 0xFFFFFFF5).File(RarFile("never.bin", 4, 4, 4)).EndOfArchive();
    OpenedFeature<ZRarFeature> feature(rar.bytes());
    ASSERT_EQ(feature.openResult, S_OK);
    // The oversized block is no file header, so only the first file is hashed, and the walk still
    // reports success.
    EXPECT_EQ(feature.DigestWords(), RarDigest({first}));
  }
}

TEST(RarFeature, HeaderSizeCountsItsAddedSizeField) {
  // A block of size 8 with an added-size field of 20: the next header starts 28 bytes after the
  // block's start, 3 bytes before the end of the 11 bytes just read plus its data.
  const RarFileHeader first = RarFile("first.bin", 16, 64, 0x01020304);
  const RarFileHeader second = RarFile("second.bin", 3, 9, 0x55667788);
  RarArchiveBuilder rar;
  // The 11 header bytes written and the 17 data bytes make 28, which equals the declared 8 + 20,
  // so the second file starts exactly where the walk has to look.
  rar.File(first).Block(0x7A, 0x8000, 8, 20, 17).File(second).EndOfArchive();
  OpenedFeature<ZRarFeature> feature(rar.bytes());
  ASSERT_EQ(feature.openResult, S_OK);
  EXPECT_EQ(feature.DigestWords(), RarDigest({first, second}));
}

TEST(RarFeature, WalkGivesUpAfterTheHeaderBound) {
  // The file header and this many minimal blocks.
  const struct {
    const char* name;
    uint32_t blocks;
    bool overBound;
  } cases[] = {
      {"well below the bound", ZRarFeature::kMaxHeaders - 10, false},
      {"exactly the bound", ZRarFeature::kMaxHeaders - 1, false},
      {"one header over the bound", ZRarFeature::kMaxHeaders, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool overBound = c.overBound;
    const RarFileHeader file = RarFile("x", 1, 1, 1);
    RarArchiveBuilder rar;
    rar.File(file);
    std::vector<uint8_t> bytes = rar.bytes();
    // Minimal 7-byte blocks, one after another.
    const uint32_t blocks = c.blocks;
    // The fields are a 2-byte CRC, the type, 2 flag bytes and a little-endian size of 7. With the
    // 0x8000 flag clear there is no added size. The CRC is left at zero, and the walk accepts
    // that.
    const uint8_t block[7] = {0, 0, 0x7A, 0, 0, 7, 0};
    bytes.reserve(bytes.size() + 7ull * blocks);
    for (uint32_t i = 0; i < blocks; ++i) bytes.insert(bytes.end(), block, block + 7);
    OpenedFeature<ZRarFeature> feature(bytes);
    // Opening succeeds even over the bound because the file header comes first; the limit takes
    // effect in the full walk that the digest needs.
    ASSERT_EQ(feature.openResult, S_OK);
    uint32_t value = 0;
    EXPECT_EQ(feature.feature->GetValue(9, &value), overBound ? E_FAIL : S_OK);
  }
}

}  // namespace
