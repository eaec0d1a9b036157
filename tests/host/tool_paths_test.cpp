// The tool on file names that are bytes, not UTF-8: every file on disk is analysed, and every line
// it prints is valid UTF-8 JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wide_string.h"
#include "support/pe_builder.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

constexpr char kLatin1Name[] = "caf\xE9.exe";  // a Latin-1 e-acute: no UTF-8 sequence starts there
constexpr char kPlainName[] = "plain.exe";

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsValidUtf8(const std::string& text) {
  for (const char16_t unit : BytesToWideEscaped(text)) {
    if (IsEscapedByte(unit)) return false;
  }
  return true;
}

// The line without its path member, to compare the records of two names for the same bytes.
std::string WithoutPath(const std::string& line) {
  const size_t end = line.find("\",");
  return end == std::string::npos ? line : line.substr(end + 2);
}

class ToolFileNames : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    for (const char* name : {kLatin1Name, kPlainName}) {
      const std::vector<uint8_t> image = BuildPeImage(DefaultPeSpec());
      std::ofstream(folder_.File(name), std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
  }
  std::vector<std::string> Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZQBW_TOOL_FILE};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    return Lines(run.output);
  }
  TempDir folder_;
};

TEST_F(ToolFileNames, ALatin1NameGetsTheSameRecordAsAnAsciiName) {
  for (const char* command : {"info", "type"}) {
    SCOPED_TRACE(command);
    const std::vector<std::string> lines = Run({command, folder_.path()});
    ASSERT_EQ(lines.size(), 2u);
    // Names are walked in byte order: "c" (0x63) before "p" (0x70).
    EXPECT_NE(lines[0].find("caf\\uDCE9.exe\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("plain.exe\""), std::string::npos) << lines[1];
    for (const std::string& line : lines) EXPECT_TRUE(IsValidUtf8(line)) << line;
    EXPECT_EQ(WithoutPath(lines[0]), WithoutPath(lines[1]));
    EXPECT_EQ(lines[0].find("\"0xE00D"), std::string::npos) << lines[0];  // no failure code: the file was read
  }
  const std::vector<std::string> verdicts = Run({"verify", folder_.File(kLatin1Name), folder_.File(kPlainName)});
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_TRUE(IsValidUtf8(verdicts[0])) << verdicts[0];
  EXPECT_EQ(WithoutPath(verdicts[0]), WithoutPath(verdicts[1]));
}

TEST_F(ToolFileNames, VerifyReportsWhyAPathCannotBeOpened) {
  const std::string fifo = folder_.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> verdicts = Run({"verify", folder_.File("missing"), folder_.path(), fifo});
  ASSERT_EQ(verdicts.size(), 3u);
  for (const std::string& line : verdicts) {
    EXPECT_EQ(line.find("\"result\":\"0x00000000\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"source\":\"none\""), std::string::npos) << line;
  }
}

}  // namespace
