// zqbw upload: the files of the command line as one upload call, answered by the test cloud.
#include <gtest/gtest.h>

#include <fstream>

#include "support/subprocess_runner.h"
#include "support/temp_dir.h"
#include "support/test_cloud_upload.h"

namespace {

const std::vector<std::string> kEnvironment = {"ZQBW_TEST_GATEWAY=127.0.0.1"};

TEST(UploadTool, SendsTheFilesAndPrintsEachOutcome) {
  // The key given here, to the upload receiver and to --key has to be the same, or the requests
  // would not match what the cloud expects.
  TestCloud cloud(CloudExpectation{"zarn2-1024", "harrowin", "tool-key", std::nullopt});
  TestCloudUpload upload(cloud, "tool-key");
  TempDir folder;
  const std::string a = folder.File("a.txt"), b = folder.File("b.txt");
  std::ofstream(a) << "first file";
  std::ofstream(b) << "second file";
  // A path that is never created; it must get its own error line without stopping the two real
  // files.
  const std::string missing = folder.File("missing");
  const ProgramResult run =
      RunProgram({ZQBW_TOOL_FILE, "upload", "--url", upload.SampleUrl(), "--key", "tool-key", "--store", a, b, missing},
                 kEnvironment);
  EXPECT_EQ(run.status, 1) << "a file was not sent";
  EXPECT_EQ(run.output, "{\"path\":\"" + a + "\",\"result\":\"0x200D0000\",\"serverCode\":0}\n" + "{\"path\":\"" + b +
                            "\",\"result\":\"0x200D0000\",\"serverCode\":0}\n" + "{\"path\":\"" + missing +
                            "\",\"result\":\"0xE00D0025\",\"serverCode\":0}\n");
  const auto archives = upload.Archives();
  ASSERT_EQ(archives.size(), 1u);
  // One archive holds both readable files, so the call sends them together and leaves the missing
  // one out.
  ASSERT_EQ(archives[0].files.size(), 2u);
  // The entry name is a prefix, "0@0_" for these files, followed by the base name; the folder is
  // dropped.
  EXPECT_EQ(archives[0].files[0].name, "0@0_a.txt");
  EXPECT_TRUE(archives[0].files[0].stored);
  EXPECT_EQ(archives[0].files[1].content, "second file");
  EXPECT_TRUE(cloud.Deviations().empty());
}

TEST(UploadTool, ARefusalAndABackupReachTheOutput) {
  TestCloud cloud(CloudExpectation{"zarn2-1024", "harrowin", "Zq7mB2xR9pL4tW6n", std::nullopt});
  TestCloudUpload upload(cloud);
  upload.SetAnswer(UploadAnswerScript::Refuse(42));
  TempDir folder;
  const std::string a = folder.File("a.bin");
  std::ofstream(a) << "content";
  // An unused port makes the first address fail at once, which drives the upload to the --backup
  // address.
  const std::string dead = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/uploadsample";
  const ProgramResult run =
      RunProgram({ZQBW_TOOL_FILE, "upload", "--url", dead, "--backup", upload.SampleUrl(), a}, kEnvironment);
  EXPECT_EQ(run.status, 1);
  // The server's refusal code 42 is passed through as serverCode, while result tells that the call
  // failed. It can only come from the backup, as the first address has no server.
  EXPECT_EQ(run.output, "{\"path\":\"" + a + "\",\"result\":\"0xE00D0004\",\"serverCode\":42}\n");
  // A refused archive was still received in full, so it can be inspected here.
  ASSERT_EQ(upload.Archives().size(), 1u);
  EXPECT_FALSE(upload.Archives()[0].files[0].stored) << "compressed unless --store";
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "upload"}).status, 2);
}

}  // namespace
