#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "common/file_version.h"
#include "platform/version_resource.h"
#include "support/pe_builder.h"

namespace {

void Pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

// One version-block node: header, key, value and children, aligned as linkers write them.
std::vector<uint8_t> Node(const std::u16string& key, const std::vector<uint8_t>& value, uint16_t type,
                          uint16_t valueLength, const std::vector<std::vector<uint8_t>>& children = {}) {
  std::vector<uint8_t> b(6, 0);
  for (char16_t c : key + u'\0') AppendU16(b, c);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    Pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  PutU16(b, 0, static_cast<uint16_t>(b.size()));
  PutU16(b, 2, valueLength);
  PutU16(b, 4, type);
  return b;
}

std::vector<uint8_t> Text(const std::u16string& text) {
  std::vector<uint8_t> b;
  for (char16_t c : text + u'\0') AppendU16(b, c);
  return b;
}

std::vector<uint8_t> TextNode(const std::u16string& key, const std::u16string& text) {
  return Node(key, Text(text), 1, static_cast<uint16_t>(text.size() + 1));
}

std::vector<uint8_t> SampleBlock(const std::u16string& tableKey = u"040704e4") {
  std::vector<uint8_t> fixed(52, 0x11);
  PutU32(fixed, 0, 0xFEEF04BD);
  std::vector<uint8_t> translation;
  AppendU16(translation, 0x0407);
  AppendU16(translation, 0x04E4);
  return Node(
      u"VS_VERSION_INFO", fixed, 0, 52,
      {Node(u"StringFileInfo", {}, 1, 0,
            {Node(tableKey, {}, 1, 0, {TextNode(u"FileVersion", u"3, 1, 4, 1"), TextNode(u"ProductName", u"Sample")})}),
       Node(u"VarFileInfo", {}, 1, 0, {Node(u"Translation", translation, 0, 4)})});
}

// A resource tree in section .rsrc (RVA 0x4000, file offset 0x1000): root, type 16, name 1,
// language 0x409, the data entry at 0x48 and the block at 0x60.
constexpr uint32_t kRsrcRva = 0x4000;
constexpr uint32_t kRsrcAt = 0x1000;

std::vector<uint8_t> ImageWithVersion(const std::vector<uint8_t>& block) {
  PeImageSpec spec = DefaultPeSpec();
  spec.fileSize = 0x1400;
  spec.sections.push_back({".rsrc", 0x400, kRsrcRva, 0x400, kRsrcAt, 0x40000040});
  spec.directories[2] = {kRsrcRva, 0x400};
  std::vector<uint8_t> image = BuildPeImage(spec);
  auto directory = [&image](uint32_t at, uint32_t id, uint32_t target) {
    FillBytes(image, kRsrcAt + at, 16, 0);
    PutU16(image, kRsrcAt + at + 14, 1);
    PutU32(image, kRsrcAt + at + 16, id);
    PutU32(image, kRsrcAt + at + 20, target);
  };
  directory(0x00, 16, 0x80000018);
  directory(0x18, 1, 0x80000030);
  directory(0x30, 0x409, 0x48);
  PutU32(image, kRsrcAt + 0x48, kRsrcRva + 0x60);
  PutU32(image, kRsrcAt + 0x4C, static_cast<uint32_t>(block.size()));
  PutBytes(image, kRsrcAt + 0x60, block.data(), block.size());
  return image;
}

std::optional<std::vector<uint8_t>> FindIn(const std::vector<uint8_t>& image) {
  ZMemoryImageSource bytes{ByteView(image)};
  return FindVersionResource(bytes);
}

std::u16string TextOf(const VersionValue& v) {
  std::u16string s;
  for (uint16_t c = 0, i = 0; v.bytes.ReadU16(2ull * i, c) && c != 0; ++i) s.push_back(c);
  return s;
}

TEST(PEVersionResource, FindsTheBlockAndAnswersValuePaths) {
  const std::vector<uint8_t> block = SampleBlock();
  const auto found = FindIn(ImageWithVersion(block));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, block);
  const ByteView view(*found);

  const auto fixed = QueryVersionValue(view, u"\\");
  ASSERT_TRUE(fixed);
  uint32_t signature = 0;
  EXPECT_EQ(fixed->bytes.size(), 52u);
  EXPECT_TRUE(fixed->bytes.ReadU32(0, signature));
  EXPECT_EQ(signature, 0xFEEF04BDu);

  const auto translation = QueryVersionValue(view, u"\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  EXPECT_EQ(translation->bytes.size(), 4u);
  const auto name = QueryVersionValue(view, u"\\StringFileInfo\\040704E4\\productname");
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->isText);
  EXPECT_EQ(TextOf(*name), u"Sample");
  EXPECT_FALSE(QueryVersionValue(view, u"\\StringFileInfo\\040904b0\\ProductName"));
  EXPECT_FALSE(QueryVersionValue(view, u"\\StringFileInfo\\040704e4\\ProductName\\More"));

  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(VerQueryValueW(found->data(), static_cast<uint32_t>(found->size()),
                             u"\\StringFileInfo\\040704e4\\FileVersion", &value, &length));
  EXPECT_EQ(length, 11u);  // characters, with the terminating zero
  EXPECT_FALSE(VerQueryValueW(found->data(), 40, u"\\StringFileInfo\\040704e4\\FileVersion", &value, &length));
}

struct HostileImage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
};

// Whatever the tree says, the reader stays inside the image and the walk ends.
TEST(PEVersionResource, HostileTreesFindNothing) {
  const HostileImage cases[] = {
      {"no resource directory", [](auto& b) { PutU32(b, 0x80 + 120 + 16, 0); }},
      {"no version type", [](auto& b) { PutU32(b, kRsrcAt + 16, 6); }},
      {"type leads to data, not a directory", [](auto& b) { PutU32(b, kRsrcAt + 20, 0x18); }},
      {"name directory points back at the root", [](auto& b) { PutU32(b, kRsrcAt + 0x18 + 20, 0x80000000); }},
      {"entry counts beyond the section",
       [](auto& b) { PutU16(b, kRsrcAt + 12, 0xFFFF), PutU16(b, kRsrcAt + 14, 0xFFFF); }},
      {"directory offset beyond 4 GiB", [](auto& b) { PutU32(b, kRsrcAt + 20, 0xFFFFFFF0); }},
      {"data RVA near 4 GiB", [](auto& b) { PutU32(b, kRsrcAt + 0x48, 0xFFFFFFF0); }},
      {"data runs past the file end", [](auto& b) { PutU32(b, kRsrcAt + 0x4C, 0x3A1); }},
      {"data size of 4 GiB", [](auto& b) { PutU32(b, kRsrcAt + 0x4C, 0xFFFFFFFF); }},
      {"raw pointer near 4 GiB", [](auto& b) { PutU32(b, 0x178 + 3 * 40 + 20, 0xFFFFFF00); }},
      {"new-header offset beyond the file", [](auto& b) { PutU32(b, 60, 0x7FFFFFF0); }},
  };
  for (const HostileImage& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = ImageWithVersion(SampleBlock());
    c.patch(image);
    EXPECT_FALSE(FindIn(image));
  }
}

// Where the image lays out its .rsrc section header and resource directory entry.
constexpr size_t kRsrcSectionHeader = 0x178 + 3 * 40;
constexpr size_t kResourceDirectoryEntry = 0x80 + 120 + 16;

// Writes a second name directory at 0x200 of .rsrc with a named entry first and ID 1 second; the
// named entry leads to a block of its own at 0x260.
void NamedEntryBeforeIdOne(std::vector<uint8_t>& b, const std::vector<uint8_t>& otherBlock) {
  FillBytes(b, kRsrcAt + 0x200, 0x48, 0);
  PutU16(b, kRsrcAt + 0x200 + 12, 1);      // one named entry
  PutU16(b, kRsrcAt + 0x200 + 14, 1);      // one ID entry
  PutU32(b, kRsrcAt + 0x210, 0x80000100);  // a name string (never read)
  PutU32(b, kRsrcAt + 0x214, 0x80000220);
  PutU32(b, kRsrcAt + 0x218, 1);
  PutU32(b, kRsrcAt + 0x21C, 0x80000030);  // the tree's own language directory
  PutU16(b, kRsrcAt + 0x220 + 14, 1);
  PutU32(b, kRsrcAt + 0x230, 0x409);
  PutU32(b, kRsrcAt + 0x234, 0x238);
  PutU32(b, kRsrcAt + 0x238, kRsrcRva + 0x260);
  PutU32(b, kRsrcAt + 0x23C, static_cast<uint32_t>(otherBlock.size()));
  PutBytes(b, kRsrcAt + 0x260, otherBlock.data(), otherBlock.size());
  PutU32(b, kRsrcAt + 20, 0x80000200);  // the type entry leads to the new name directory
}

// Rewrites the PE32 headers as PE32+: the directories move 16 bytes on (after the 64-bit fields),
// the optional header grows by 16 and the section table follows it.
void MakePe32Plus(std::vector<uint8_t>& b) {
  constexpr size_t kNt = 0x80, kOptional = kNt + 24, kSectionTable = kOptional + 224;
  const std::vector<uint8_t> directories(b.begin() + kOptional + 96, b.begin() + kOptional + 96 + 128);
  const std::vector<uint8_t> sections(b.begin() + kSectionTable, b.begin() + kSectionTable + 4 * 40);
  PutU16(b, kNt + 20, 240);
  PutU16(b, kOptional, 0x20B);
  PutU32(b, kOptional + 108, 16);
  PutBytes(b, kOptional + 112, directories.data(), directories.size());
  PutBytes(b, kSectionTable + 16, sections.data(), sections.size());
}

struct LookupCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
  bool found;  // the sample block is found
};

// The lookup the loader does: type 16, name ID 1, the first language; the data entry's RVA inside
// a section's raw data, the block read from there with its stored length.
TEST(PEVersionResource, LookupFollowsTheLoader) {
  const LookupCase cases[] = {
      {"name ID 1", {}, true},
      {"PE32+ headers", MakePe32Plus, true},
      {"PE32+ magic on PE32 headers", [](auto& b) { PutU16(b, 0x80 + 24, 0x20B); }, false},
      {"only name ID 2", [](auto& b) { PutU32(b, kRsrcAt + 0x18 + 16, 2); }, false},
      {"named entry before name ID 1", [](auto& b) { NamedEntryBeforeIdOne(b, SampleBlock(u"040904b0")); }, true},
      {"language of any ID", [](auto& b) { PutU32(b, kRsrcAt + 0x30 + 16, 0x407); }, true},
      {"resource directory of size 0", [](auto& b) { PutU32(b, kResourceDirectoryEntry + 4, 0); }, false},
      {"block runs past the section's raw data", [](auto& b) { PutU32(b, kRsrcSectionHeader + 16, 0x80); }, true},
      {"data RVA at the last raw byte",
       [](auto& b) { PutU32(b, kRsrcSectionHeader + 16, 0x61), PutU32(b, kRsrcSectionHeader + 8, 0x400); }, true},
      {"data RVA just past the raw data, inside the virtual size",
       [](auto& b) { PutU32(b, kRsrcSectionHeader + 16, 0x60), PutU32(b, kRsrcSectionHeader + 8, 0x400); }, false},
      {"data RVA below the section", [](auto& b) { PutU32(b, kRsrcAt + 0x48, kRsrcRva - 4); }, false},
      {"block of 64 KiB and one byte", [](auto& b) { PutU32(b, kRsrcAt + 0x4C, 0x10001); }, false},
  };
  const std::vector<uint8_t> block = SampleBlock();
  ASSERT_LT(block.size(), 0x1A0u);  // the layout above leaves room up to 0x200
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = ImageWithVersion(block);
    if (c.patch) c.patch(image);
    const auto found = FindIn(image);
    EXPECT_EQ(found.has_value(), c.found);
    if (found && c.found) {
      EXPECT_EQ(*found, block);
    }
  }
}

struct HostileBlock {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
  bool found;
};

TEST(PEVersionResource, HostileBlocksAreReadWithinTheirBounds) {
  const auto path = u"\\StringFileInfo\\040704e4\\ProductName";
  const HostileBlock cases[] = {
      {"intact", {}, true},
      {"root longer than the block", [](auto& b) { PutU16(b, 0, static_cast<uint16_t>(b.size() + 4)); }, false},
      {"root shorter than a header", [](auto& b) { PutU16(b, 0, 5); }, false},
      {"key without its terminator", [](auto& b) { b.resize(20), PutU16(b, 0, 20); }, false},
      {"child of length 0", [](auto& b) { PutU16(b, 92, 0); }, false},
      {"value length beyond its node", [](auto& b) { PutU16(b, 2, 0xFFFF); }, false},
  };
  for (const HostileBlock& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = SampleBlock();
    if (c.patch) c.patch(block);
    // An exact-size heap copy, so reading one byte too far is a sanitizer error.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[block.size()]);
    std::copy(block.begin(), block.end(), exact.get());
    const auto value = QueryVersionValue(ByteView(exact.get(), block.size()), path);
    EXPECT_EQ(value.has_value(), c.found);
  }
}

WString WriteImage(const char* name, const std::vector<uint8_t>& image) {
  const std::string path = std::string(ZQBW_TEST_BINARY_DIR) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  return Utf8ToWide(path);
}

// The translation names 040704e4; a block whose first table has another key is answered from the
// table that key names, the key ending at its terminator.
TEST(PEVersionResource, FallbackTableIsNamedByTheFirstTablesKey) {
  const struct {
    const char16_t* key;
    const char* file;
  } cases[] = {{u"040704e4", "pe_version_key_translated.exe"},
               {u"040904b0", "pe_version_key_other.exe"},
               {u"0407", "pe_version_key_short.exe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const WString path = WriteImage(c.file, ImageWithVersion(SampleBlock(c.key)));
    WCHAR out[16] = {};
    ASSERT_TRUE(GetFileVersionString(path.c_str(), u"ProductName", out, 16));
    EXPECT_EQ(std::u16string(out), u"Sample");
  }
}

// Without a writer, opening a FIFO for reading would block for ever.
TEST(PEVersionResource, OnlyRegularFilesAreOpened) {
  const std::string fifo = std::string(ZQBW_TEST_BINARY_DIR) + "/pe_version_fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  uint32_t handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(Utf8ToWide(fifo).c_str(), &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(Utf8ToWide(ZQBW_TEST_BINARY_DIR).c_str(), &handle), 0u);  // a directory
  ::unlink(fifo.c_str());
}
#ifdef ZQBW_PE_FIXTURE_DIR
WString Fixture(const char* name) { return Utf8ToWide(std::string(ZQBW_PE_FIXTURE_DIR) + "/" + name); }

std::u16string VersionString(const WString& file, const char16_t* name, uint32_t capacity = 64) {
  std::vector<WCHAR> out(capacity, u'#');
  if (!GetFileVersionString(file.c_str(), name, out.data(), capacity)) return u"<none>";
  return out.data();
}

TEST(PEVersionResource, MingwImagesThroughTheFileFunctions) {
  const WString versioned = Fixture("versioned.exe");
  uint32_t handle = 7;
  const uint32_t size = GetFileVersionInfoSizeW(versioned.c_str(), &handle);
  ASSERT_GE(size, 150u);
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(versioned.c_str(), handle, size, block.data()));
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), size, u"\\", &value, &length));
  ASSERT_EQ(length, 52u);
  std::vector<uint8_t> fixed(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + length);
  uint32_t versionHigh = 0;
  uint32_t versionLow = 0;
  ByteView(fixed).ReadU32(8, versionHigh);
  ByteView(fixed).ReadU32(12, versionLow);
  EXPECT_EQ(versionHigh, 0x00010002u);
  EXPECT_EQ(versionLow, 0x00030004u);

  EXPECT_EQ(VersionString(versioned, u"FileVersion"), u"1, 2, 3, 4");
  EXPECT_EQ(VersionString(versioned, u"ProductName"), u"ZQBW Fixture");
  EXPECT_EQ(VersionString(versioned, u"FileDescription"), u"Version fixture");
  EXPECT_EQ(VersionString(versioned, u"FileVersion", 5), u"1, 2");
  EXPECT_EQ(VersionString(versioned, u"CompanyName"), u"<none>");

  // The translation names 080403a8, which the block lacks: the first table answers.
  const WString mistranslated = Fixture("mistranslated.exe");
  EXPECT_EQ(VersionString(mistranslated, u"FileVersion"), u"9, 8, 7, 6");

  const WString plain = Fixture("plain.exe");
  EXPECT_EQ(GetFileVersionInfoSizeW(plain.c_str(), &handle), 0u);
  EXPECT_EQ(VersionString(plain, u"FileVersion"), u"<none>");
  EXPECT_EQ(GetFileVersionInfoSizeW(Fixture("missing.exe").c_str(), &handle), 0u);
  WCHAR out[4];
  EXPECT_FALSE(GetFileVersionString(versioned.c_str(), u"FileVersion", out, 0));
}

// A copy cut inside its version block: the file reads fail cleanly at the end of the file.
TEST(PEVersionResource, TruncatedFileHasNoVersion) {
  const std::string source = std::string(ZQBW_PE_FIXTURE_DIR) + "/versioned.exe";
  std::vector<char> bytes;
  if (FILE* f = std::fopen(source.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  ASSERT_FALSE(bytes.empty());
  const std::vector<uint8_t> image(bytes.begin(), bytes.end());
  const auto block = FindIn(image);
  ASSERT_TRUE(block);
  // Where the block starts in the file: cut the copy 16 bytes into it.
  const auto at = std::search(image.begin(), image.end(), block->begin(), block->end());
  ASSERT_NE(at, image.end());
  const std::string cut = std::string(ZQBW_TEST_BINARY_DIR) + "/pe_version_cut.exe";
  FILE* f = std::fopen(cut.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, static_cast<size_t>(at - image.begin()) + 16, f);
  std::fclose(f);
  uint32_t handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeW(Utf8ToWide(cut).c_str(), &handle), 0u);
  EXPECT_EQ(VersionString(Utf8ToWide(cut), u"FileVersion"), u"<none>");
}

#endif

}  // namespace
