// zqbw http: one request through the module's exported client, answered by the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/http_test_server.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

// The tool runs as a child process, so the gateway address is handed over in its environment; no
// HttpClientFixture sets it here.
const std::vector<std::string> kEnvironment = {"ZQBW_TEST_GATEWAY=127.0.0.1"};

TEST(HttpTool, GetPrintsTheResultTheSizeAndTheBody) {
  HttpTestServer server;
  server.SetReply(HttpTestReply::Status(200, "OK", "tool body"));
  const ProgramResult run = RunProgram({ZQBW_TOOL_FILE, "http", "get", server.Url("/t"), "--body"}, kEnvironment);
  EXPECT_EQ(run.status, 0);
  // The first line is the result in hex and the body's byte count: "tool body" has 9 bytes. With
  // --body the bytes follow as received, with no newline added.
  EXPECT_EQ(run.output, "0x00000000 9\ntool body");
}

TEST(HttpTool, PostSendsTheFileAsAFilePart) {
  HttpTestServer server;
  server.SetReply(HttpTestReply::Status(404, "Not Found", "no"));
  TempDir folder;
  const std::string path = folder.File("zqbw-tool-post.txt");
  std::ofstream(path) << "payload";
  const ProgramResult run =
      RunProgram({ZQBW_TOOL_FILE, "http", "post", server.Url("/p"), path, "--timeout", "2000"}, kEnvironment);
  EXPECT_EQ(run.status, 1);
  // The low half is the HTTP status, 0x0194 = 404. The reply "no" counts as 2 bytes but is not
  // printed without --body.
  EXPECT_EQ(run.output, "0xFFFF0194 2\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].find("filename=\"zqbw-tool-post.txt\"\r\nContent-Type: application/octet-stream"
                                      "\r\n\r\npayload\r\n---TandemFoxglow---\r\n"),
            std::string::npos);
}

TEST(HttpTool, ProxyOptionIsUsedAndBadOptionsAreRefused) {
  const std::string deadProxy = "socks5://127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  HttpTestServer server;
  const ProgramResult viaDeadProxy =
      RunProgram({ZQBW_TOOL_FILE, "http", "get", server.Url(), "--proxy", deadProxy}, kEnvironment);
  // Eleven characters cover the result and the space after it, so the size is not compared.
  EXPECT_EQ(viaDeadProxy.output.substr(0, 11), "0x006F0007 ");  // could not connect to the proxy
  // A dead proxy must not lead to a direct connection.
  EXPECT_TRUE(server.Requests().empty());
  // Exit status 2 marks a refused command line, as against 1 for a request that was made and
  // failed.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "http", "get", server.Url(), "--proxy", "ftp://x:1"}).status, 2);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "http", "fetch", server.Url()}).status, 2);
}

}  // namespace
