// zqbw db show: the rows of a database the engine wrote, read with its key, and refusals that
// leave the file alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "logic_db_fixture.h"
#include "sqlite_test_support.h"
#include "support/subprocess_runner.h"

namespace {

// Runs the command line tool as a separate program on database files the engine wrote, and judges
// it by exit status and printed text. Both tests close the fixture's object before the tool
// starts. A successful show ends with 0, a refused file with 1, and the word list in place of show
// with 2.
TEST_F(LogicDbTest, DbShowPrintsEveryRowAsOneJsonLine) {
  UploadRecordList list;
  list.push_back(FileRecord(kUploadWaiting, 1, "tick\"et"));
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveData(list, u"c"));
  mgt_.Close();
  const ProgramResult run = RunProgram({ZQBW_TOOL_FILE, "db", "show", uploadPath_});
  ASSERT_EQ(0, run.status);
  const std::string md5 = FileRecord(0, 1).md5;
  EXPECT_NE(std::string::npos, run.output.find("{\"table\":\"tb_up_file\",\"md5\":\"" + md5 +
                                               "\",\"filename\":\"/host/file1\",\"ticket\":\"tick\\\"et\""))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("tb_upmd5_success\",")) << "an empty table prints no row";
  EXPECT_EQ(std::string::npos, run.output.find(DatabaseKey()));
}

TEST_F(LogicDbTest, DbShowRefusesWrongKeysMissingAndMarkedFilesWithoutTouchingThem) {
  mgt_.Close();
  // Taken after the close, so a later difference in the bytes can only come from the tool runs.
  const std::string before = FileBytes(uploadPath_);
  EXPECT_EQ(1, RunProgram({ZQBW_TOOL_FILE, "db", "show", "--key", "another-key", uploadPath_}).status);
  EXPECT_EQ(1, RunProgram({ZQBW_TOOL_FILE, "db", "show", dir_.File("missing.dat")}).status);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.dat")));
  // An empty file with this suffix beside the database is enough for a refusal, though the same
  // command without it would succeed.
  WriteBytes(uploadPath_ + "-badfile", "");
  EXPECT_EQ(1, RunProgram({ZQBW_TOOL_FILE, "db", "show", uploadPath_}).status);
  EXPECT_EQ(before, FileBytes(uploadPath_));
  EXPECT_EQ(2, RunProgram({ZQBW_TOOL_FILE, "db", "list", uploadPath_}).status);
  EXPECT_EQ(0, RunProgram({ZQBW_TOOL_FILE, "db", "show", "--key", DatabaseKey(), basePath_}).status);
}

}  // namespace
