// zqbw config pack, unpack and show: a document that sets every section round-trips through the
// scrambled file into the values the interface gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

// The command-line tool runs as a real process on files in a temporary folder and is judged by its
// exit status, its output and the files it leaves. One large document is packed, unpacked for an
// exact comparison and then shown; the shown lines are turned into a map by getter name and
// compared with the expected values. A second test gives the tool damaged, missing and unreadable
// inputs and an unknown subcommand. In the round trip, environment variables point the data and
// module folders into the temporary folder.
constexpr char kDocument[] = R"(<zqbwdt>
<debug rank="2"/>
<basecfg><wnfsg>a.fsg</wnfsg><wbfsg>b.fsg</wbfsg><wdfsg>c.fsg</wdfsg><wdssg>d.ssg</wdssg>
<zqsgcache>e.che</zqsgcache><fileuploaddb>f.dat</fileuploaddb><basedb>g.dat</basedb>
<nofsgscan>1</nofsgscan><productid>42</productid><localscanctl>2</localscanctl><netscanctl>6</netscanctl>
<upsignlogp>10000</upsignlogp><upblacklogp>10000</upblacklogp><usezns>0</usezns></basecfg>
<baseurl><query>http://127.0.0.1/query</query><uploadfile>http://127.0.0.1/up</uploadfile>
<zns_query>http://127.0.0.1/zns</zns_query><remotectrl>http://127.0.0.1/rc</remotectrl></baseurl>
<backupurl><query><url>http://127.0.0.4/q</url></query><zns><url>http://127.0.0.5/z</url><url>http://127.0.0.6/z</url></zns></backupurl>
<interval><upsignlog>11</upsignlog><checkfsg>12</checkfsg><merge_zqg>13</merge_zqg></interval>
<validtime><gray>14</gray><tmpwsign>15</tmpwsign></validtime>
<sizectrl><maxzip>16</maxzip><oncequery>300</oncequery><samllfilespeed>17</samllfilespeed></sizectrl>
<limitedquery><channel percent="10000">lq</channel></limitedquery>
<limitedzqsquery><channel percent="10000">21</channel></limitedzqsquery>
<usenamecache><channel percent="10000">nc</channel></usenamecache>
<nolimitupload><channel percent="10000">nl</channel></nolimitupload>
<scanctl><channel percent="10000" ctl="3">sc</channel></scanctl>
<emergquery><channel percent="10000">.exe;.js#channel1</channel></emergquery>
<whitezqg><zqg percent="10000" version="31">http://127.0.0.1/zqg</zqg></whitezqg>
</zqbwdt>
)";

// Each line has the form of a slot number, a space, a name, a colon with a space, and the value.
// In "12 GetMaxZip: 104857600" the space is at 2 and the colon at 12, so the name is the 9
// characters from 3 and the value starts at 14.
std::map<std::string, std::string> ShownValues(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    // Searching for the colon together with a space keeps URLs whole, and taking the first match
    // leaves later ones, as in "0 for: lq", inside the value.
    const size_t colon = line.find(": ");
    if (space != std::string::npos && colon != std::string::npos) {
      values[line.substr(space + 1, colon - space - 1)] = line.substr(colon + 2);
    }
  }
  return values;
}

TEST(ConfigTool, PackThenShowRoundTripsEverySection) {
  TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(dir.File("doc.xml")) << kDocument;
  const std::vector<std::string> env = {"ZQBW_COMMON_APPDATA=" + dir.File("appdata"),
                                        "ZQBW_MODULE_DIR=" + dir.File("module")};
  ASSERT_EQ(RunProgram({ZQBW_TOOL_FILE, "config", "pack", dir.File("doc.xml"), dir.File("zqbwdt.ini")}, env).status, 0);
  const ProgramResult unpacked = RunProgram({ZQBW_TOOL_FILE, "config", "unpack", dir.File("zqbwdt.ini")}, env);
  // The raw string ends with a newline, so equality also shows that packing neither trims nor pads
  // the text.
  EXPECT_EQ(unpacked.output, kDocument);

  const ProgramResult shown = RunProgram({ZQBW_TOOL_FILE, "config", "show", dir.File("zqbwdt.ini")}, env);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(std::count(shown.output.begin(), shown.output.end(), '\n'), 88);  // slots 3 to 90
  // The document gives bare file names while the getters return full paths, so this folder is put
  // in front of each expected file.
  const std::string data = dir.File("appdata") + "/Harrowin/zqbw/";
  // These are the values of the getters, not the texts of the document. checkfsg 12 becomes 12000
  // milliseconds while upsignlog 11 stays as it is, oncequery 300 becomes 255, and a list is
  // printed with its count first. The signature upload URL and the upload list are not in the
  // document, so they show defaults. 0x80004001 is E_NOTIMPL.
  const std::map<std::string, std::string> expected = {
      {"GetWnFsgFile", data + "a.fsg"},
      {"GetWbFsgFile", data + "b.fsg"},
      {"GetWdFsgFile", data + "c.fsg"},
      {"GetWdSsgFile", data + "d.ssg"},
      {"GetZqsgCacheFile", data + "e.che"},
      {"GetFileUploadDbFile", data + "f.dat"},
      {"GetBaseDbFile", data + "g.dat"},
      {"CheckNoFsgScan", "1"},
      {"GetProductId", "42"},
      {"GetLocalScanCtl", "2"},
      {"IsUpSignLogEnabled", "1"},
      {"IsUpBlackLogEnabled", "1"},
      {"IsZnsEnabled", "0"},
      {"GetQueryUrl", "http://127.0.0.1/query"},
      {"GetUploadFileUrl", "http://127.0.0.1/up"},
      {"GetZnsQueryUrl", "http://127.0.0.1/zns"},
      {"GetRemoteCtrlUrl", "http://127.0.0.1/rc"},
      {"GetUploadSignUrl", "http://upload.zqbw.invalid:8080/uploadsignature"},
      {"GetQueryUrlList", "1 http://127.0.0.4/q"},
      {"GetUploadFileUrlList", "2 http://127.0.0.2:8080/uploadsample http://127.0.0.3:8080/uploadsample"},
      {"GetZnsQueryUrlList", "2 http://127.0.0.5/z http://127.0.0.6/z"},
      {"GetUpSignLogInterval", "11"},
      {"GetCheckFsgInterval", "12000"},
      {"GetMergeZqgInterval", "13000"},
      {"GetGrayValidTime", "14"},
      {"GetTmpWSignValidTime", "15000"},
      {"GetMaxZip", "16"},
      {"GetOnceQuery", "255"},
      {"GetSmallFileSpeed", "17"},
      {"CheckCanQuery", "0 for: lq"},
      {"CheckCanZqsQuery", "0 for: 21"},
      {"CheckUseNameCache", "1 for: nc"},
      {"CheckLimitUpload", "0 for: nl"},
      {"GetScanCtl", "default 6; sc=3"},
      {"CheckEmergQuery", "channel1=.exe .js"},
      {"GetWhiteZqgInfo", "1 version 31 url http://127.0.0.1/zqg"},
      {"GetCloseCloudFlag", "0"},
      {"Reserved", "0x80004001"},
  };
  const std::map<std::string, std::string> values = ShownValues(shown.output);
  // at() throws for a name that was not shown, so a missing line fails the test instead of
  // comparing as empty text.
  for (const auto& [name, value] : expected) EXPECT_EQ(values.at(name), value) << name;
}

TEST(ConfigTool, DamagedFilesAndBadArgumentsAreRefused) {
  TempDir dir;
  std::ofstream(dir.File("junk.ini")) << "not a container";
  // Status 1 reports an input that cannot be used; the unknown subcommand below gets 2, so scripts
  // can tell the two apart.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "config", "unpack", dir.File("junk.ini")}).status, 1);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "config", "pack", dir.File("missing.xml"), dir.File("o.ini")}).status, 1);
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "config", "frobnicate"}).status, 2);
  // A named file that gives no document still shows the defaults, and says so.
  const ProgramResult missing =
      RunProgram({"sh", "-c", std::string(ZQBW_TOOL_FILE) + " config show \"$0\" 2>&1", dir.File("missing.ini")});
  // Unlike unpack, show succeeds without a readable file. The shell is there to merge the error
  // stream into the captured output, and the path is passed as $0 so that the shell does not
  // interpret its characters.
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.output.find("missing.ini holds no readable configuration"), std::string::npos) << missing.output;
  // 104857600 is 0x6400000, the built-in default for this slot.
  EXPECT_NE(missing.output.find("12 GetMaxZip: 104857600"), std::string::npos) << missing.output;
  // A folder opens like a file but cannot be read: refused, not packed and not a crash.
  EXPECT_EQ(RunProgram({ZQBW_TOOL_FILE, "config", "pack", dir.path(), dir.File("folder.ini")}).status, 1);
  // The output must not even exist, so the input has to be read successfully before the target
  // file is created.
  EXPECT_FALSE(std::ifstream(dir.File("folder.ini")).good());
}

}  // namespace
