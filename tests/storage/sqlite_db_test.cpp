// The keyed connection: statements, results, the damaged-file marker, the busy schedule, the
// cross-process mutex and Shutdown.
#include "storage/sqlite_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "sqlite_test_support.h"
#include "storage/database_key.h"
#include "storage/sqlite_lib.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;  // only reached when something is broken
// The child routine calls DatabaseKey() in its own process, and both calls must give the same key
// or the child could not use the parent's table.
const std::string kKey = DatabaseKey();

// The pointer starts as null, so a caller that passes no result can test the returned
// ZSqliteQueryPtr instead.
ZSqliteQueryPtr Select(ZSqliteDB& db, const char* sql, int* result = nullptr) {
  ZSqliteQuery* query = nullptr;
  const int r = db.Query(sql, &query);
  if (result) *result = r;
  return ZSqliteQueryPtr(query);
}

class SqliteDbTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, db_.Open(path_.c_str(), -1, kKey.c_str())); }
  // This also runs after a failed SetUp and after tests that closed db_ themselves, so Close has
  // to accept a connection that is not open.
  void TearDown() override { db_.Close(); }

  // The order of these members matters: path_ is built from dir_, and db_ is destroyed before
  // dir_.
  TempDir dir_;
  std::string path_ = dir_.File("test.dat");
  ZSqliteDB db_;
};

TEST_F(SqliteDbTest, StatementsAndResultsRoundTrip) {
  // 18446744073709551615 is above the signed 64-bit maximum, so SQLite reads it as a
  // floating-point value. The checks below use that row for its NULL text and leave its number
  // alone.
  ASSERT_EQ(SQLITE_OK, db_.ExecLocked("create table t(a integer, b text); insert into t values(-7, 'x');"
                                      "insert into t values(18446744073709551615, NULL);",
                                      nullptr));
  int result = -1;
  ZSqliteQueryPtr rows = Select(db_, "select a, b from t order by rowid;", &result);
  ASSERT_EQ(SQLITE_OK, result);
  ASSERT_EQ(2, rows->GetRowCount());
  EXPECT_EQ(2, rows->GetColumnCount());
  EXPECT_EQ(-7, rows->GetInt64(0, 0));
  EXPECT_STREQ("x", rows->GetText(0, 1));
  EXPECT_STREQ("", rows->GetText(1, 1));  // NULL
  EXPECT_STREQ("", rows->GetText(5, 5));  // outside the counts
  EXPECT_EQ(0, rows->GetInt64(9, 0));

  // No match is a success with an empty result object, and its column count is 0 although the
  // select names a column. GetInt64 also gives 0 outside the counts, so the row count is what
  // tells an absent row from a stored 0.
  ZSqliteQueryPtr none = Select(db_, "select a from t where a = 99;", &result);
  ASSERT_EQ(SQLITE_OK, result);
  EXPECT_EQ(0, none->GetRowCount());
  EXPECT_EQ(0, none->GetColumnCount());
}

TEST_F(SqliteDbTest, FailingStatementGivesItsMessage) {
  ZSqliteText message;
  EXPECT_EQ(SQLITE_ERROR, db_.Exec("select * from missing;", message.put()));
  EXPECT_NE(std::string::npos, std::string(message.str()).find("missing"));
}

// A step that fails after some rows gives the error and no partial result.
TEST_F(SqliteDbTest, QueryFailingPartWayGivesTheError) {
  ASSERT_EQ(SQLITE_OK, db_.Exec("create table t(a); insert into t values(1); insert into t values(2);"
                                "insert into t values(3);",
                                nullptr));
  // The start value is neither null nor a real object, so the last check proves that Query clears
  // the pointer itself. Select would hide this because it starts from null.
  ZSqliteQuery* query = reinterpret_cast<ZSqliteQuery*>(1);
  // For a = 3 the argument is -9223372036854775808, whose absolute value is one more than a signed
  // 64-bit integer can hold, so abs raises an overflow error while the statement runs.
  const int result =
      db_.Query("select case when a = 3 then abs(-9223372036854775807 - 1) else a end from t order by a;", &query);
  EXPECT_NE(SQLITE_OK, result);
  EXPECT_EQ(nullptr, query);
}

// The file holds no plain text, and only the key opens it (checked with the sqlcipher tool).
TEST_F(SqliteDbTest, FileIsEncryptedAndOpensOnlyWithItsKey) {
  ASSERT_EQ(SQLITE_OK, db_.ExecLocked("create table t(a text); insert into t values('plain-row-text-4711');", nullptr));
  db_.Close();
  EXPECT_EQ(std::string::npos, FileBytes(path_).find("plain-row-text-4711"));
  // A plain SQLite file begins with this text, so its absence shows that the header is covered as
  // well as the rows.
  EXPECT_EQ(std::string::npos, FileBytes(path_).find("SQLite format 3"));
  EXPECT_EQ("plain-row-text-4711\n", SqlcipherOutput(path_, kKey, "select a from t;"));
  EXPECT_EQ("error", SqlcipherOutput(path_, "another-key-13", "select a from t;"));
  EXPECT_EQ("error", SqlcipherOutput(path_, "", "select a from t;"));
}

TEST_F(SqliteDbTest, WrongKeyOpensAndTheFirstStatementFails) {
  // The table puts a first page into the file. An empty database file has nothing to decrypt and
  // would work with another key too.
  ASSERT_EQ(SQLITE_OK, db_.ExecLocked("create table t(a);", nullptr));
  db_.Close();
  ZSqliteDB other;
  // SQLite reads no page while the key is being set, so a successful Open says nothing about the
  // key being right.
  ASSERT_EQ(SQLITE_OK, other.Open(path_.c_str(), -1, "another-key-13"));
  const int result = other.Exec("select count(*) from t;", nullptr);
  EXPECT_EQ(SQLITE_NOTADB, result);
  EXPECT_STREQ("UNKNOWN_ERROR", ZSqliteDB::ResultCodeName(result));
}

TEST_F(SqliteDbTest, MarkedDatabaseStartsEmptyAtTheNextOpen) {
  ASSERT_EQ(SQLITE_OK, db_.ExecLocked("create table t(a);", nullptr));
  db_.MarkBad();
  db_.Close();
  // A leftover journal could be rolled back into the new database, so Open has to remove it
  // together with the marked file.
  WriteBytes(path_ + "-journal", "stale");
  ASSERT_TRUE(std::filesystem::exists(path_ + "-badfile"));
  ASSERT_EQ(SQLITE_OK, db_.Open(path_.c_str(), -1, kKey.c_str()));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-badfile"));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-journal"));
  EXPECT_EQ(SQLITE_ERROR, db_.Exec("select * from t;", nullptr));
  EXPECT_EQ(SQLITE_OK, db_.Exec("create table t(a);", nullptr));
}

TEST_F(SqliteDbTest, AfterShutdownStatementsAreRefused) {
  db_.Shutdown();
  ZSqliteText message;
  EXPECT_EQ(SQLITE_INTERRUPT, db_.Exec("select 1;", message.put()));
  EXPECT_STREQ("db is closed", message.str());
  // The locked call reports SQLITE_BUSY where the two unlocked ones report SQLITE_INTERRUPT, so
  // code that looks for a shutdown has to accept both.
  EXPECT_EQ(SQLITE_BUSY, db_.ExecLocked("select 1;", nullptr));
  ZSqliteQuery* query = nullptr;
  EXPECT_EQ(SQLITE_INTERRUPT, db_.QueryNoLock("select 1;", &query));
  // A new open accepts statements again.
  ASSERT_EQ(SQLITE_OK, db_.Open(path_.c_str(), -1, kKey.c_str()));
  EXPECT_EQ(SQLITE_OK, db_.Exec("select 1;", nullptr));
}

// A commit refused by a deferred constraint leaves no open transaction behind the released mutex.
TEST_F(SqliteDbTest, FailedCommitRollsBackBeforeReleasing) {
  // SQLite does not enforce foreign keys until a connection asks for it. The deferred constraint
  // moves the check from the insert to the commit, so inserting 42 without a parent row succeeds
  // and Commit is the call that fails.
  ASSERT_EQ(SQLITE_OK, db_.Exec("PRAGMA foreign_keys = ON; create table p(id integer primary key);"
                                "create table c(pid integer references p(id) deferrable initially deferred);",
                                nullptr));
  ASSERT_EQ(SQLITE_OK, db_.Begin(nullptr));
  ASSERT_EQ(SQLITE_OK, db_.Exec("insert into c values(42);", nullptr));
  EXPECT_EQ(SQLITE_CONSTRAINT, db_.Commit(nullptr));
  // SQLite itself keeps a transaction open after a refused commit. The value 1 means none is open,
  // so Commit must have rolled back.
  EXPECT_EQ(1, ZSqliteLib::Instance()->GetAutocommit(db_.handle()));
  ZSqliteQueryPtr rows = Select(db_, "select count(*) from c;");
  ASSERT_TRUE(rows);
  EXPECT_EQ(0, rows->GetInt64(0, 0));
  // Another thread gets the mutex: it was released.
  ZSqliteDB other;
  ASSERT_EQ(SQLITE_OK, other.Open(path_.c_str(), 100, kKey.c_str()));
  // The call runs on a second thread because a mutex that lets its owner in again would hide a
  // missing release.
  EXPECT_TRUE(std::async(std::launch::async, [&] { return other.ExecLocked("select 1;", nullptr); }).get() == 0);
}

struct BusyScheduleCase {
  const char* name;
  int timeoutMs;
  std::vector<int> delays;  // until the schedule gives up
  friend void PrintTo(const BusyScheduleCase& c, std::ostream* os) { *os << c.name; }
};

class BusyScheduleTest : public testing::TestWithParam<BusyScheduleCase> {};

TEST_P(BusyScheduleTest, FollowsSqlitesDefaultSchedule) {
  const BusyScheduleCase& c = GetParam();
  std::vector<int> delays;
  // The bound of 64 steps ends the loop even if the schedule never gives up.
  for (int step = 0; step < 64; ++step) {
    const std::optional<int> delay = BusyDelay(step, c.timeoutMs);
    if (!delay) break;
    delays.push_back(*delay);
  }
  EXPECT_EQ(c.delays, delays);
}

// The last delay is cut to what is left of the limit. For 100, the delays 1+2+5+10+15+20+25 make
// 78, so the next one is 22 and not 25. For 300, the first eleven make 228, which leaves 72 of a
// step of 100.
INSTANTIATE_TEST_SUITE_P(Cases, BusyScheduleTest,
                         testing::Values(BusyScheduleCase{"Timeout100", 100, {1, 2, 5, 10, 15, 20, 25, 22}},
                                         BusyScheduleCase{"Timeout1", 1, {1}}, BusyScheduleCase{"Timeout0", 0, {}},
                                         BusyScheduleCase{
                                             "Timeout300", 300, {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 72}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusySchedule, WithoutLimitNeverGivesUp) {
  // Step 11 is the one that the limit of 300 cuts to 72. Without a limit it keeps its full 100,
  // and later steps stay there.
  EXPECT_EQ(100, BusyDelay(11, -1));
  EXPECT_EQ(100, BusyDelay(100000, -1));
}

// A worker blocked on the mutex, or on SQLite's own lock, is released by Shutdown from another
// thread.
TEST_F(SqliteDbTest, ShutdownEndsAWaitPromptly) {
  ASSERT_EQ(SQLITE_OK, db_.Exec("create table t(a);", nullptr));
  ASSERT_EQ(SQLITE_OK, db_.Begin(nullptr));
  ASSERT_EQ(SQLITE_OK, db_.Exec("insert into t values(1);", nullptr));  // holds SQLite's write lock

  // With true the waiter blocks on the mutex that Begin took. With false it skips the mutex and
  // meets SQLite's write lock, which the insert above holds.
  for (const bool locked : {true, false}) {
    ZSqliteDB waiter;
    ASSERT_EQ(SQLITE_OK, waiter.Open(path_.c_str(), -1, kKey.c_str()));
    std::promise<void> started;
    // The future is declared after waiter and so is destroyed first. Its destructor waits for the
    // thread, which keeps waiter alive while the thread uses it.
    auto outcome = std::async(std::launch::async, [&] {
      started.set_value();
      return locked ? waiter.ExecLocked("select 1;", nullptr) : waiter.Exec("insert into t values(2);", nullptr);
    });
    started.get_future().wait();
    EXPECT_EQ(std::future_status::timeout, outcome.wait_for(std::chrono::milliseconds(50))) << locked;
    waiter.Shutdown();
    ASSERT_EQ(std::future_status::ready, outcome.wait_for(std::chrono::milliseconds(kPatienceMs))) << locked;
    const int result = outcome.get();
    EXPECT_TRUE(result == SQLITE_BUSY || result == SQLITE_INTERRUPT) << locked << " " << result;
    waiter.Close();
  }
  EXPECT_EQ(SQLITE_OK, db_.Commit(nullptr));
}

// Holds a transaction on the database until the parent says "commit".
ZQBW_CHILD_ROUTINE(HoldTransaction) {
  ZSqliteDB db;
  if (db.Open(args.at(0).c_str(), -1, DatabaseKey().c_str()) != 0) return 1;
  if (db.Begin(nullptr) != 0 || db.Exec("insert into t values('child');", nullptr) != 0) return 2;
  SendToParent("begun");
  // A timeout or a closed pipe gives an empty optional, which also differs from "commit". The
  // distinct exit codes tell the parent which step failed.
  if (ReadFromParent(kPatienceMs) != "commit") return 3;
  if (db.Commit(nullptr) != 0) return 4;
  db.Close();
  return 0;
}

TEST_F(SqliteDbTest, LockedStatementOfAnotherProcessWaitsForTheCommit) {
  ASSERT_EQ(SQLITE_OK, db_.Exec("create table t(a text);", nullptr));
  ChildProcess child;
  ASSERT_TRUE(child.Start("HoldTransaction", {path_}));
  ASSERT_TRUE(child.Expect("begun", kPatienceMs));
  auto locked = std::async(std::launch::async, [&] { return Select(db_, "select count(*) from t;"); });
  EXPECT_EQ(std::future_status::timeout, locked.wait_for(std::chrono::milliseconds(100)));
  ASSERT_TRUE(child.Send("commit"));
  ASSERT_EQ(std::future_status::ready, locked.wait_for(std::chrono::milliseconds(kPatienceMs)));
  ZSqliteQueryPtr rows = locked.get();
  ASSERT_TRUE(rows);
  EXPECT_EQ(1, rows->GetInt64(0, 0));  // the committed row is seen, so the wait lasted until the commit
  ASSERT_TRUE(child.WaitForExit(kPatienceMs));
  EXPECT_EQ(0, child.exit_code());
}

struct CodeNameCase {
  int code;
  const char* name;
};

TEST(SqliteResultNames, NameEveryCode) {
  // The cases sit at the edges of the named ranges: 25 is named, 26 and 27 are not, and names
  // resume at 100 and 101.
  const CodeNameCase cases[] = {{0, "SQLITE_OK"},          {5, "SQLITE_BUSY"},   {11, "SQLITE_CORRUPT"},
                                {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"}, {26, "UNKNOWN_ERROR"},
                                {100, "SQLITE_ROW"},       {101, "SQLITE_DONE"}, {-1, "UNKNOWN_ERROR"},
                                {27, "UNKNOWN_ERROR"}};
  for (const CodeNameCase& c : cases) EXPECT_STREQ(c.name, ZSqliteDB::ResultCodeName(c.code)) << c.code;
}

}  // namespace
