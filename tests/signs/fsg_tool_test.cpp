// zqbw fsg build, fsg dump and local, end to end through the tool: real PE files whose signs are
// listed come out white with the listed SignID, the others gray, and a listed absent-value marker
// whitelists nothing.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>

#include "fsg_strict_reader.h"
#include "support/json_lines.h"
#include "support/pe_builder.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

// Runs the command-line tool as a separate process and judges it by exit status, JSON lines and
// the files it leaves. The main test writes PE files, asks the tool for their signs, puts some of
// those into a text list, builds a sign file from it and scans the same PE files against the
// result. In between, the strict reader and the tool's own dump are compared on that sign file.
// The second test feeds in broken input and checks the exit codes.
constexpr char kAbsent[] = "0x758D6336";

// The sixteen sign values the tool's info command gives the file, as "0x..." texts.
std::vector<std::string> SignsOf(const std::string& path) {
  const ProgramResult run = RunProgram({ZQBW_TOOL_FILE, "info", "--fast", path});
  const std::vector<Json::Value> lines = JsonLines(run.output);
  std::vector<std::string> signs;
  // Unexpected output gives an empty vector, which the callers' check for 16 signs turns into a
  // test failure.
  if (lines.size() != 1 || !lines[0]["signs"].isArray()) return signs;
  for (const Json::Value& s : lines[0]["signs"]) signs.push_back("0x" + s.asString());
  return signs;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are out before a tool
  // process opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(FsgTool, BuildThenLocalGivesTheListedVerdicts) {
  TempDir dir;
  const std::string listed = dir.File("listed.exe");
  const std::string other = dir.File("other.exe");
  const std::string partial = dir.File("partial.exe");
  const std::string mz = dir.File("stub.bin");
  PeImageSpec spec = DefaultPeSpec();
  WriteFile(listed, BuildPeImage(spec));
  // A new seed gives the next image other contents, so the listed file's signs should not fit it.
  spec.patternSeed = 2;
  WriteFile(other, BuildPeImage(spec));
  spec.patternSeed = 3;
  WriteFile(partial, BuildPeImage(spec));
  // Starts like a PE file but has only zeros after the two letters, so there is no PE header to
  // find.
  std::vector<uint8_t> stub = {'M', 'Z'};
  stub.resize(512, 0);
  WriteFile(mz, stub);

  const std::vector<std::string> a = SignsOf(listed);
  const std::vector<std::string> c = SignsOf(partial);
  ASSERT_EQ(a.size(), 16u);
  ASSERT_EQ(c.size(), 16u);
  int absentAt = -1;  // a position whose sign the partial file lacks
  for (int i = 0; i < 16; ++i) {
    // Position 9 is left out because the list below uses that sign as the record's first value.
    if (c[i] == kAbsent && i != 9) absentAt = i;
  }
  ASSERT_GE(absentAt, 0);
  const std::string list = dir.File("signs.txt");
  // The columns are value1, type, pos2, value2 and an optional SignID. The partial file's line
  // pairs its real sign 9 with the marker at a position where that file has no sign, so comparing
  // the marker as a plain value would wrongly turn the file white.
  std::ofstream(list) << "# listed.exe by its sign 9 and sign 0\n"
                      << a[9] << " 9 0 " << a[0] << " 4242\n"
                      << a[9] << " 9 0 " << a[0] << " 5353   # a duplicate keeps the first id\n"
                      << c[9] << " 9 " << absentAt << " " << kAbsent << " 6464\n"
                      << kAbsent << " 24 0 " << kAbsent << "\n";
  const std::string fsg = dir.File("out.fsg");
  const ProgramResult build = RunProgram({ZQBW_TOOL_FILE, "fsg", "build", list, fsg, "--version", "2012031507"});
  ASSERT_EQ(build.status, 0) << build.output;

  StrictFsgFile parsed;
  ASSERT_EQ(ParseStrictFsg(ReadFile(fsg), parsed), "");
  // 2012031507 splits into year, month, day and a two-digit build: the date packs to 0x07DC030F
  // and the build is 7.
  EXPECT_EQ(parsed.date, (2012u << 16) | (3 << 8) | 15);
  EXPECT_EQ(parsed.build, 7);
  // Four record lines less the duplicate; the two with markers are stored all the same, so it is
  // the matching that must ignore them.
  ASSERT_EQ(parsed.records.size(), 3u);

  const std::vector<Json::Value> dump = JsonLines(RunProgram({ZQBW_TOOL_FILE, "fsg", "dump", fsg}).output);
  // One header line, then one line for each record in file order.
  ASSERT_EQ(dump.size(), 4u);
  EXPECT_EQ(dump[0]["version"].asUInt(), 2012031507u);
  EXPECT_EQ(dump[0]["count"].asUInt(), 3u);
  for (size_t i = 0; i < parsed.records.size(); ++i)
    EXPECT_EQ(dump[i + 1]["signId"].asUInt(), parsed.records[i].signId);

  const ProgramResult local = RunProgram({ZQBW_TOOL_FILE, "local", "--sign", fsg, listed, other, partial, mz});
  // Gray files do not make the run fail; the verdicts come in the order of the arguments.
  ASSERT_EQ(local.status, 0);
  const std::vector<Json::Value> verdicts = JsonLines(local.output);
  ASSERT_EQ(verdicts.size(), 4u);
  EXPECT_EQ(verdicts[0]["verdict"].asString(), "white");
  EXPECT_EQ(verdicts[0]["signId"].asUInt(), 4242u);
  EXPECT_EQ(verdicts[0]["value1"].asString(), a[9]);
  EXPECT_EQ(verdicts[0]["type"].asUInt(), 9u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(verdicts[i]["verdict"].asString(), "gray") << verdicts[i]["path"];
}

TEST(FsgTool, MalformedListsAndFilesAreRefused) {
  TempDir dir;
  const std::string list = dir.File("bad.txt");
  // The first line is well formed, but 300 in the second does not fit the one byte of pos2. One
  // bad line refuses the whole list.
  std::ofstream(list) << "1 9 0 2 3\n0x1 9 300 2\n";
  const std::string fsg = dir.File("out.fsg");
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "fsg", "build", list, fsg}).status, 1);
  EXPECT_FALSE(std::ifstream(fsg).good());
  std::ofstream(dir.File("junk.fsg")) << "not a sign file";
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "fsg", "dump", dir.File("junk.fsg")}).status, 1);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "local", "--sign", dir.File("junk.fsg"), list}).status, 1);
  // A missing argument exits with 2, unlike the 1 for input that was read and refused.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "fsg", "build", list}).status, 2);
  // A folder opens like a file but cannot be read: no list, so no (empty) sign file either.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "fsg", "build", dir.path(), fsg}).status, 1);
  EXPECT_FALSE(std::ifstream(fsg).good());
}

}  // namespace
