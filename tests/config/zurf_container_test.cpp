/*
 * Feeds containers built by a separate test writer through LoadZurfContainer, then loads
 * configuration text files through LoadCfgFile. The container tests damage one property at a time
 * and check the result code together with what the request object holds afterwards. Expected bytes
 * come from TestZurfContainer rather than the production writer, and one test compares the two
 * writers so that they cannot drift apart. The file tests write into a temporary folder and judge
 * success by whether the returned document has a root.
 */
#include "config/zurf_container.h"

#include <gtest/gtest.h>

#include "config/cfg_test_support.h"
#include "config/cfg_xml.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace {

constexpr char kDocument[] = "<cfg><basecfg><productid>7</productid></basecfg></cfg>";

struct ContainerCase {
  const char* name;
  ZurfDamage damage;
  bool loads;
};

// The document is 54 bytes long without its terminator, so the last delta plus that length comes
// to exactly 0xFFFFFF00.
const ContainerCase kContainerCases[] = {
    {"Intact", {}, true},
    {"BadMagic", {.magic = 0x4652555B}, false},
    {"BadVersion", {.version = 0xAE120101}, false},
    {"StoredCrcWrong", {.storedCrcXor = 0x80}, false},
    {"PlainCrcDoesNotMatchSeed", {.seedMismatch = true}, false},
    {"HeaderCut", {.truncateTo = 31}, false},
    {"PayloadCut", {.truncateTo = 40}, false},
    {"SizeOneShort", {.sizeDelta = -1}, false},
    {"SizeOneLong", {.sizeDelta = 1}, false},
    {"SizeNearFourGiB", {.sizeDelta = 0xFFFFFF00LL - static_cast<int64_t>(sizeof kDocument - 1)}, false},
};

class ContainerTable : public testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTable, LoadsOnlyAnIntactContainer) {
  const ContainerCase& c = GetParam();
  auto* file = new MemoryFile(TestZurfContainer(kDocument, c.damage, 11, 22, 33));
  ZurfContainerRequest request;
  request.stream = file;
  const HRESULT hr = LoadZurfContainer(&request);
  if (c.loads) {
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::string(request.payload.begin(), request.payload.end()), kDocument);
    EXPECT_EQ(request.words.a, 11u);
    EXPECT_EQ(request.words.b, 22u);
    EXPECT_EQ(request.words.c, 33u);
  } else {
    // A refused load must leave no partial output: the payload is empty and the words keep zero,
    // although the container was built with 11, 22 and 33.
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_TRUE(request.payload.empty());
    EXPECT_EQ(request.words.a, 0u);
  }
  file->Release();
}

INSTANTIATE_TEST_SUITE_P(Zurf, ContainerTable, testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZurfContainer, OversizedPayloadIsRefusedBeforeReadingIt) {
  auto* file = new MemoryFile(TestZurfContainer(kDocument, {.sizeDelta = 0x7FFFFFFF}));
  ZurfContainerRequest request;
  request.stream = file;
  EXPECT_EQ(LoadZurfContainer(&request), E_FAIL);
  // Reading exactly the header proves that the declared size alone led to the refusal.
  EXPECT_EQ(file->bytesRead(), kZurfHeaderSize);
  file->Release();
}

TEST(ZurfContainer, StreamThatDeliversLessThanItsSizeIsRefused) {
  auto* file = new MemoryFile(TestZurfContainer(kDocument, {.truncateTo = 40}));
  // The stream now claims 4096 bytes while only 40 exist, so a check against the reported size is
  // not enough and the short read itself has to be noticed.
  file->ReportSize(4096);
  ZurfContainerRequest request;
  request.stream = file;
  EXPECT_EQ(LoadZurfContainer(&request), E_FAIL);
  file->Release();
}

TEST(ZurfContainer, BadRequestsAreInvalidArguments) {
  EXPECT_EQ(LoadZurfContainer(nullptr), E_INVALIDARG);
  ZurfContainerRequest noStream;
  EXPECT_EQ(LoadZurfContainer(&noStream), E_INVALIDARG);
  auto* file = new MemoryFile(TestZurfContainer(kDocument));
  ZurfContainerRequest wrongTag;
  // The stream is a good one here, which leaves the tag as the only reason to refuse.
  wrongTag.tag = 0xAE110101;
  wrongTag.stream = file;
  EXPECT_EQ(LoadZurfContainer(&wrongTag), E_INVALIDARG);
  file->Release();
}

TEST(ZurfContainer, WriterOutputIsWhatTheIndependentWriterMakes) {
  const std::vector<uint8_t> built = BuildZurfContainer(ByteView(kDocument, sizeof kDocument - 1), {1, 2, 3});
  EXPECT_EQ(built, TestZurfContainer(kDocument, {}, 1, 2, 3));
}

TEST(CfgFile, MixedLineEndsParseLikePlainLineFeeds) {
  TempDir dir;
  WriteTestCfgFile(dir.File("lf.ini"), "<cfg>\n<baseurl>\n<query>http://a/</query>\n</baseurl>\n</cfg>\n");
  // This mixes CRLF, a lone CR and CRLF followed by CR. The additional blank line is whitespace
  // between elements and must not show in the printed tree.
  WriteTestCfgFile(dir.File("mixed.ini"), "<cfg>\r\n<baseurl>\r<query>http://a/</query>\r\n\r</baseurl>\n</cfg>\r");
  const CfgDocument lf = LoadCfgFile(dir.WideFile("lf.ini"));
  const CfgDocument mixed = LoadCfgFile(dir.WideFile("mixed.ini"));
  ASSERT_TRUE(lf.root);
  ASSERT_TRUE(mixed.root);
  TiXmlPrinter a, b;
  lf.document->Accept(&a);
  mixed.document->Accept(&b);
  EXPECT_EQ(a.Str(), b.Str());
  EXPECT_STREQ(CfgChildText(mixed.root->FirstChildElement("baseurl"), "query"), "http://a/");
}

TEST(CfgFile, TextAfterAnEmbeddedNulIsIgnored) {
  TempDir dir;
  // The explicit length keeps the string from ending at the NUL: 54 document bytes, the NUL, 5
  // bytes of trailing text and the literal's own terminator make 61.
  const std::string text("<cfg><basecfg><productid>5</productid></basecfg></cfg>\0<oops", 61);
  WriteTestCfgFile(dir.File("nul.ini"), text);
  const CfgDocument doc = LoadCfgFile(dir.WideFile("nul.ini"));
  ASSERT_TRUE(doc.root);
  EXPECT_STREQ(CfgChildText(doc.root->FirstChildElement("basecfg"), "productid"), "5");
}

TEST(CfgFile, MissingDamagedOrRootlessFilesGiveNoDocument) {
  TempDir dir;
  EXPECT_FALSE(LoadCfgFile(dir.WideFile("missing.ini")).root);
  // A lone comment holds no element, so there is nothing to serve as root.
  WriteTestCfgFile(dir.File("comment.ini"), "<!-- nothing -->");
  EXPECT_FALSE(LoadCfgFile(dir.WideFile("comment.ini")).root);
  WriteTestCfgFile(dir.File("broken.ini"), "<cfg><basecfg>");
  EXPECT_FALSE(LoadCfgFile(dir.WideFile("broken.ini")).root);
}

}  // namespace
