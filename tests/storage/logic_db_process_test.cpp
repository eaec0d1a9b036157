// Several processes writing the same two databases at once, and a writer killed inside a
// transaction: every committed row is there, no uncommitted one is, and nobody stays blocked.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "logic_db_fixture.h"
#include "support/child_process.h"

namespace {

// Starts real child processes that write the same two files as the test process, then counts rows
// once they have ended. Each writer derives its row numbers from its index, so the expected totals
// are plain sums and a lost row shows up as a lower count. Parent and child agree on timing
// through short messages: a child reports how far it has come, and the parent waits for that
// before it goes on or kills it.
constexpr uint32_t kPatienceMs = 120000;  // only reached when something is broken
constexpr int kWriters = 4;
// Must not exceed 1000, the distance between the first seeds of two writers, or their rows would
// share digests and the totals would fall short.
constexpr int kRowsPerWriter = 25;

std::string Md5(int seed) { return FileRecord(0, seed).md5; }

HRESULT OpenAt(ZQBWLogicDataMgt& mgt, const std::string& upload, const std::string& base) {
  return mgt.SetParams(kDefaultFileQueueExpiry, kDefaultMd5QueueExpiry, Utf8ToWide(upload).c_str(),
                       Utf8ToWide(base).c_str());
}

// Writes kRowsPerWriter upload records and sign ids, one transaction each, seeded from its index.
ZQBW_CHILD_ROUTINE(WriteQueues) {
  // Sent before the open, because the open itself may have to wait for another process. Each
  // failing step below returns its own exit code.
  SendToParent("starting");
  ZQBWLogicDataMgt mgt;
  if (OpenAt(mgt, args.at(0), args.at(1)) != S_OK) return 1;
  const int first = std::stoi(args.at(2)) * 1000;
  for (int i = first; i < first + kRowsPerWriter; ++i) {
    UploadRecordList list;
    list.push_back(FileRecord(kUploadWaiting, i));
    std::vector<uint32_t> ids = {static_cast<uint32_t>(i)};
    // S_OK alone is not enough: a refused insert shows only in the record's status.
    if (mgt.ExcuteSaveData(list, u"shared") != S_OK || list.front().status != kUploadWaiting) return 2;
    if (mgt.SaveSignIds(ids) != S_OK) return 3;
  }
  mgt.Close();
  return 0;
}

// Commits some rows, then dies (killed by the parent) inside a transaction holding more.
ZQBW_CHILD_ROUTINE(DieInsideTransaction) {
  ZQBWLogicDataMgt mgt;
  if (OpenAt(mgt, args.at(0), args.at(1)) != S_OK) return 1;
  UploadRecordList list;
  for (int i = 9000; i < 9010; ++i) list.push_back(FileRecord(kUploadWaiting, i));
  std::vector<uint32_t> ids = {9000, 9001};
  if (mgt.ExcuteSaveData(list, u"shared") != S_OK || mgt.SaveSignIds(ids) != S_OK) return 2;
  // Connections of its own, since the manager object commits its work by itself and could not be
  // stopped halfway.
  ZSqliteDB upload, base;
  if (upload.Open(args.at(0).c_str(), -1, DatabaseKey().c_str()) != 0 ||
      base.Open(args.at(1).c_str(), -1, DatabaseKey().c_str()) != 0) {
    return 3;
  }
  if (upload.Begin(nullptr) != 0 || base.Begin(nullptr) != 0) return 4;
  for (int i = 0; i < 50; ++i) {
    const std::string row = "insert into tb_up_file(md5, status) values('uncommitted" + std::to_string(i) + "', 4);";
    if (upload.Exec(row.c_str(), nullptr) != 0) return 5;
  }
  if (base.Exec("insert into tb_sign_id values(123456);", nullptr) != 0) return 6;
  // Sent only when both transactions are open and filled, so a kill after this message always hits
  // uncommitted rows.
  SendToParent("inside");
  // Keeps the process and its locks in place until the kill; the return below is reached only if
  // that never comes.
  ReadFromParent(kPatienceMs);
  return 7;
}

class LogicDbProcessTest : public LogicDbTest {
 protected:
  std::unique_ptr<ChildProcess> StartWriter(const std::string& routine, int index) {
    auto child = std::make_unique<ChildProcess>();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // and the test goes on.
    EXPECT_TRUE(child->Start(routine, {uploadPath_, basePath_, std::to_string(index)}));
    return child;
  }
  static void ExpectSucceeded(ChildProcess& child) {
    ASSERT_TRUE(child.WaitForExit(kPatienceMs));
    EXPECT_EQ(0, child.exit_code());
  }
};

TEST_F(LogicDbProcessTest, ConcurrentWritersLoseNoRow) {
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int i = 0; i < kWriters; ++i) writers.push_back(StartWriter("WriteQueues", i));
  for (auto& writer : writers) ExpectSucceeded(*writer);
  EXPECT_EQ(std::to_string(kWriters * kRowsPerWriter), UploadCell("select count(*) from tb_up_file;"));
  EXPECT_EQ(std::to_string(kWriters * kRowsPerWriter), BaseCell("select count(*) from tb_sign_id;"));
  EXPECT_EQ("1", BaseCell("select count(*) from tb_upload_ctrl;"));  // one host program, one row
}

TEST_F(LogicDbProcessTest, WriterKilledInsideATransactionKeepsOnlyCommittedRowsAndBlocksNobody) {
  const auto dying = StartWriter("DieInsideTransaction", 0);
  ASSERT_TRUE(dying->Expect("inside", kPatienceMs));
  // These writers wait for the dying one's mutex and its SQLite locks.
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int i = 1; i <= 2; ++i) writers.push_back(StartWriter("WriteQueues", i));
  // Makes sure both writers are running before the kill, so they overlap with the process that
  // holds the locks.
  for (auto& writer : writers) ASSERT_TRUE(writer->Expect("starting", kPatienceMs));
  dying->Kill();
  for (auto& writer : writers) ExpectSucceeded(*writer);

  std::string committed;
  // Builds a quoted list for the in clause, such as 'x','y', with a comma before each entry but
  // the first.
  for (int i = 9000; i < 9010; ++i) committed += (committed.empty() ? "'" : ",'") + Md5(i) + "'";
  EXPECT_EQ("10", UploadCell("select count(*) from tb_up_file where md5 in (" + committed + ");"));
  EXPECT_EQ("0", UploadCell("select count(*) from tb_up_file where md5 like 'uncommitted%';"));
  // Ten committed rows plus 2 * 25 from the writers make 60; the sign ids come to 2 + 50 = 52.
  EXPECT_EQ(std::to_string(10 + 2 * kRowsPerWriter), UploadCell("select count(*) from tb_up_file;"));
  EXPECT_EQ(std::to_string(2 + 2 * kRowsPerWriter), BaseCell("select count(*) from tb_sign_id;"));
  EXPECT_EQ("0", BaseCell("select count(*) from tb_sign_id where signid = 123456;"));
  // And this process writes too.
  UploadRecordList list;
  // No child uses this seed, so the record meets no stored row.
  list.push_back(FileRecord(kUploadWaiting, 7777));
  EXPECT_EQ(S_OK, mgt_.ExcuteSaveData(list, u"shared"));
}

}  // namespace
