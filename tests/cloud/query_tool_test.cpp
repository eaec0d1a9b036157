// zqbw query: one query call over files named on the command line, answered by the test cloud.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/md5.h"
#include "support/pe_builder.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"
#include "support/test_cloud.h"

namespace {

const std::vector<std::string> kEnvironment = {"ZQBW_TEST_GATEWAY=127.0.0.1"};

// Writes a small PE image with one extra byte at its end and returns the MD5 of exactly those
// bytes. Two files that differ only in the overlay byte thus have different keys, so the cloud can
// be given a verdict for each.
CloudKey WriteImage(const std::string& path, uint8_t overlay) {
  std::vector<uint8_t> image = BuildPeImage(DefaultPeSpec());
  image.push_back(overlay);
  // The stream is a temporary that closes at the end of this statement, so the content is on disk
  // before the tool is started.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  Digest16 digest{};
  Md5Of(image.data(), image.size(), digest);
  CloudKey key;
  std::copy(digest.begin(), digest.end(), key.begin());
  return key;
}

TEST(QueryTool, PrintsTheScriptedVerdictOfEachFileInCallbackOrder) {
  CloudExpectation expectation;
  // Must equal the --channel value passed below, since the test cloud checks requests against this
  // expectation.
  expectation.product = "tool-test";
  TestCloud cloud(expectation);
  TempDir folder;
  const std::string black = folder.File("a-black.exe");
  const std::string white = folder.File("b-white.exe");
  CloudVerdict blackVerdict;
  blackVerdict.status = 3;
  blackVerdict.level = 7;
  blackVerdict.signId = 99;
  blackVerdict.pos2 = 2;
  blackVerdict.virusName = "w32.test";
  blackVerdict.ticket = "1@2";
  blackVerdict.upload = true;
  cloud.SetVerdict(WriteImage(black, 1), blackVerdict);
  CloudVerdict whiteVerdict;
  whiteVerdict.status = 2;
  whiteVerdict.cover = 5;
  whiteVerdict.appType = 3;
  cloud.SetVerdict(WriteImage(white, 2), whiteVerdict);
  std::ofstream(folder.File("c-text.txt")) << "not a checked kind";

  const ProgramResult run = RunProgram(
      {ZQBW_TOOL_FILE, "query", "--url", cloud.Url(), "--channel", "tool-test", folder.path()}, kEnvironment);
  EXPECT_EQ(run.status, 0);
  // Lines come in the order a, b, c. The cloud's virus name gains the ".(zcloud)" suffix, and
  // fields the verdict leaves unset print as zero, false or empty. The text file is not a kind
  // that is asked about, so it keeps zero fields and its own error code, yet the exit status stays
  // 0.
  EXPECT_EQ(run.output,
            "{\"path\":\"" + black +
                "\",\"result\":\"0x200D0000\",\"status\":3,\"level\":7,\"cover\":0,\"appType\":0,\"signId\":99,"
                "\"pos1\":9,\"pos2\":2,\"upload\":true,\"virusName\":\"w32.test.(zcloud)\",\"ticket\":\"1@2\","
                "\"queryType\":1}\n"
                "{\"path\":\"" +
                white +
                "\",\"result\":\"0x200D0000\",\"status\":2,\"level\":0,\"cover\":5,\"appType\":3,\"signId\":0,"
                "\"pos1\":9,\"pos2\":0,\"upload\":false,\"virusName\":\"\",\"ticket\":\"\",\"queryType\":1}\n"
                "{\"path\":\"" +
                folder.File("c-text.txt") +
                "\",\"result\":\"0xE00D0013\",\"status\":0,\"level\":0,\"cover\":0,\"appType\":0,\"signId\":0,"
                "\"pos1\":0,\"pos2\":0,\"upload\":false,\"virusName\":\"\",\"ticket\":\"\",\"queryType\":1}\n");
  // Both images travel in one request; a count of 2 would mean that the files are no longer
  // batched.
  EXPECT_EQ(cloud.RequestCount(), 1u);
}

TEST(QueryTool, RefusesAChannelThatWouldAddFieldsAndBadOptions) {
  // Put unescaped into a request, this value would end the channel field and begin a cid field, so
  // it is refused as a usage error with status 2, like an unknown option or an empty file list.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "query", "--channel", "a&cid=1", "/x"}).status, 2);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "query", "--bogus", "/x"}).status, 2);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "query"}).status, 2);
}

}  // namespace
