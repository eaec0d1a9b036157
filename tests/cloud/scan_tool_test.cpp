// zqbw scan end to end, as a host runs the engine: a sign file built by the tool answers some real
// files locally, the strict test cloud answers the others black, white and gray, and a second run
// answers the cloud's white file from the result cache without asking.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/json_lines.h"
#include "support/pe_builder.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"
#include "support/test_cloud.h"

namespace {

// Runs the tool's info command on one file. Anything but exactly one output line gives a null
// value, whose fields read as empty strings.
Json::Value InfoOf(const std::string& path) {
  const std::vector<Json::Value> lines = JsonLines(RunProgram({ZQBW_TOOL_FILE, "info", path}).output);
  return lines.size() == 1 ? lines[0] : Json::Value();
}

// Takes the digest from the tool's own info output, so a verdict is filed under the same key the
// tool will ask for. Byte i comes from the hex digits 2i and 2i+1, for example byte 3 from digits
// 6 and 7.
CloudKey Md5Of(const std::string& path) {
  const std::string hex = InfoOf(path)["md5"].asString();
  CloudKey key{};
  // The second condition stops at the end of a short or empty string, where substr or stoul would
  // throw; the bytes left over stay zero.
  for (size_t i = 0; i < key.size() && 2 * i + 1 < hex.size(); ++i) {
    key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}

// The seed changes the image content, so files written with different seeds get different digests
// and can receive different verdicts.
void WritePe(const std::string& path, uint32_t seed) {
  PeImageSpec spec = DefaultPeSpec();
  spec.patternSeed = seed;
  const std::vector<uint8_t> image = BuildPeImage(spec);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
}

class ScanTool : public testing::Test {
 protected:
  void SetUp() override {
    // The images get a folder of their own, so that scanning it does not pick up the sign file and
    // its text source next to it.
    std::filesystem::create_directory(files_.File("tree"));
    WritePe(Tree("a-local.exe"), 11);
    WritePe(Tree("b-black.exe"), 12);
    WritePe(Tree("c-white.exe"), 13);
    WritePe(Tree("d-gray.exe"), 14);
    // The sign file lists the local file by its sign 9 and sign 0.
    const Json::Value signs = InfoOf(Tree("a-local.exe"))["signs"];
    // The line gives sign 9 with its index, then sign 0, and ends with the id 4242, which the scan
    // later prints as signId for this file.
    std::ofstream(files_.File("signs.txt"))
        << "0x" << signs[9].asString() << " 9 0 0x" << signs[0].asString() << " 4242\n";
    const ProgramResult build =
        RunProgram({ZQBW_TOOL_FILE, "fsg", "build", files_.File("signs.txt"), Fsg(), "--version", "2026121901"});
    // A fatal failure here keeps the test body from running, so no test scans with a sign file
    // that was not built.
    ASSERT_EQ(build.status, 0) << build.output;
  }

  // A data folder of the test's own, so no cache of an earlier run answers.
  std::vector<std::string> Environment() const { return {"ZQBW_COMMON_APPDATA=" + appData_.path()}; }
  std::string Tree(const std::string& name) const { return files_.File("tree/" + name); }
  std::string Fsg() const { return files_.File("local.fsg"); }

  // Each run is a new process; what one run passes to the next is the data folder named by
  // Environment, which is how the result cache survives between two scans of one test.
  ProgramResult Scan(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {ZQBW_TOOL_FILE, "scan",       "--sign",    Fsg(),
                                     "--url",        cloud_.Url(), "--channel", "test-channel"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    return RunProgram(argv, Environment());
  }

  std::map<std::string, Json::Value> ByName(const std::string& output) {
    std::map<std::string, Json::Value> lines;
    for (const Json::Value& line : JsonLines(output)) {
      const std::string path = line["path"].asString();
      // Keyed by base name, so names must be unique within one output. Without a slash
      // find_last_of gives npos, and npos + 1 is 0, which keeps the whole path.
      lines[path.substr(path.find_last_of('/') + 1)] = line;
    }
    return lines;
  }

  TempDir files_, appData_;
  TestCloud cloud_;
};

TEST_F(ScanTool, GivesEveryFileItsVerdictAndSource) {
  CloudVerdict black;
  black.status = 3;
  black.level = 70;
  black.signId = 901;
  black.virusName = "Test.Black.A";
  // Only b and c get a verdict. d-gray.exe has none, and the test cloud's answer for such a key is
  // gray.
  cloud_.SetVerdict(Md5Of(Tree("b-black.exe")), black);
  CloudVerdict white;
  white.status = 2;
  white.signId = 0;  // a white answer by MD5 alone is kept in the result cache
  cloud_.SetVerdict(Md5Of(Tree("c-white.exe")), white);

  const ProgramResult first = Scan({files_.File("tree")});
  // This tree holds a black file and the status is 1; the white file scanned alone below gives 0.
  EXPECT_EQ(first.status, 1) << first.output;
  std::map<std::string, Json::Value> lines = ByName(first.output);
  // Must stop the test on a mismatch, as indexing the map with a missing name would quietly insert
  // a null value.
  ASSERT_EQ(lines.size(), 4u) << first.output;
  struct Expected {
    const char* name;
    const char* status;
    const char* source;
  };
  for (const Expected& e : {Expected{"a-local.exe", "white", "local"}, Expected{"b-black.exe", "black", "cloud"},
                            Expected{"c-white.exe", "white", "cloud"}, Expected{"d-gray.exe", "gray", "cloud"}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(lines[e.name]["status"].asString(), e.status);
    EXPECT_EQ(lines[e.name]["source"].asString(), e.source);
  }
  EXPECT_EQ(lines["a-local.exe"]["signId"].asUInt(), 4242u);
  // Compares the start only, because the tool adds a suffix to names that come from the cloud.
  EXPECT_TRUE(lines["b-black.exe"]["virusName"].asString().starts_with("Test.Black.A"));
  EXPECT_EQ(lines["b-black.exe"]["level"].asUInt(), 70u);
  // Directories are walked in name order.
  const std::vector<Json::Value> ordered = JsonLines(first.output);
  EXPECT_EQ(ordered.front()["path"].asString(), Tree("a-local.exe"));
  EXPECT_EQ(ordered.back()["path"].asString(), Tree("d-gray.exe"));

  const size_t requests = cloud_.RequestCount();
  // The number of requests depends on how the files are grouped, so only the need for one is
  // checked and the exact count is remembered for the cache run.
  EXPECT_GE(requests, 1u);
  const ProgramResult second = Scan({Tree("c-white.exe")});
  EXPECT_EQ(second.status, 0) << second.output;
  lines = ByName(second.output);
  EXPECT_EQ(lines["c-white.exe"]["status"].asString(), "white");
  EXPECT_EQ(lines["c-white.exe"]["source"].asString(), "cache");
  // An unchanged count shows that the cached answer really replaced the request, which the printed
  // source alone would not prove.
  EXPECT_EQ(cloud_.RequestCount(), requests);
}

TEST_F(ScanTool, WithoutACloudFilesKeepTheirLocalVerdictAndAClearCode) {
  // Nothing is expected to listen on this loopback port, so the connection fails. The local
  // verdict needs no cloud and stands.
  const ProgramResult run = RunProgram({ZQBW_TOOL_FILE, "scan", "--sign", Fsg(), "--url", "http://127.0.0.1:9/q",
                                        Tree("a-local.exe"), Tree("d-gray.exe")},
                                       Environment());
  EXPECT_EQ(run.status, 0) << run.output;
  std::map<std::string, Json::Value> lines = ByName(run.output);
  EXPECT_EQ(lines["a-local.exe"]["status"].asString(), "white");
  EXPECT_EQ(lines["d-gray.exe"]["status"].asString(), "unknown");
  EXPECT_NE(lines["d-gray.exe"]["result"].asString(), "0x00000000");
  // Checks just the leading 0xE00D of the code, so the exact connection error may vary. The exit
  // status is still 0, since not reaching the cloud is not a finding.
  EXPECT_EQ(lines["d-gray.exe"]["result"].asString().substr(0, 6), "0xE00D");
}

TEST_F(ScanTool, AnUnusableSignFileStopsTheScan) {
  std::ofstream(files_.File("junk.fsg")) << "not a sign file";
  // Status 2 means the scan could not start, as opposed to 1 for a run with findings.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "scan", "--sign", files_.File("junk.fsg"), Tree("a-local.exe")}, Environment())
                .status,
            2);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "scan"}).status, 2);
}

}  // namespace
