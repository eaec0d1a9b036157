// The keyed SQLite binding against SQLCipher called straight, measured in the same run: 10,000
// upload records inserted in one transaction and read back, in records per second, as a ratio to
// the same statements run on the library directly without the binding's locking (aim: >= 0.8);
// and the cost of the cross-process lock of one locked statement against the same statement
// unlocked.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/database_key.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_lib.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 10000;
constexpr char kCreate[] =
    "create table if not exists tb_up_file(md5 text primary key, filename text, ticket text, tmupload integer, "
    "filesize integer, status integer, channel text, filetype integer, max_count integer default 20, realname text);";
constexpr char kInsert[] = "insert into tb_up_file values(%Q, %Q, %Q, %lld, 0, 4, %Q, 0, 20, %Q);";
constexpr char kSelect[] = "select * from tb_up_file;";

// Named objects and the database live in a folder of the run, removed at its end.
struct Scratch {
  Scratch() { setenv("ZQBW_COMMON_APPDATA", dir.path().c_str(), 1); }
  TempDir dir;
};
Scratch& GetScratch() {
  static Scratch scratch;
  return scratch;
}

std::string Md5Text(int i) {
  char text[33];
  std::snprintf(text, sizeof text, "%032X", i);
  return text;
}

char* FormatInsert(int i) {
  const std::string md5 = Md5Text(i);
  return ZSqliteLib::Instance()->MPrintf(kInsert, md5.c_str(), "/var/lib/Harrowin/zqbw/temp/zvf1234.tmp",
                                         "ticket-0123456789", 1700000000LL + i, "channel", "c:\\dir\\sample.exe");
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Through the binding: Begin (with the cross-process mutex), Exec, Commit, Query.
double InsertAndReadThroughBinding(ZSqliteDB& db) {
  db.Exec("delete from tb_up_file;", nullptr);
  const Clock::time_point start = Clock::now();
  db.Begin(nullptr);
  for (int i = 0; i < kRecords; ++i) {
    char* sql = FormatInsert(i);
    db.Exec(sql, nullptr);
    db.Free(sql);
  }
  db.Commit(nullptr);
  ZSqliteQuery* rows = nullptr;
  db.Query(kSelect, &rows);
  ZSqliteQueryPtr owned(rows);
  benchmark::DoNotOptimize(owned->GetRowCount());
  return Seconds(start);
}

// The same statements on the library's own calls, no mutex, the rows collected as text alike.
double InsertAndReadStraight(sqlite3* db) {
  const ZSqliteEntries& lib = ZSqliteLib::Instance()->entries();
  lib.exec(db, "delete from tb_up_file;", nullptr, nullptr, nullptr);
  const Clock::time_point start = Clock::now();
  lib.exec(db, "begin transaction;", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    char* sql = FormatInsert(i);
    lib.exec(db, sql, nullptr, nullptr, nullptr);
    lib.free(sql);
  }
  lib.exec(db, "commit transaction;", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  lib.prepare(db, kSelect, -1, &statement, nullptr);
  const int columns = lib.column_count(statement);
  std::vector<std::vector<std::string>> rows;
  while (lib.step(statement) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = lib.column_text(statement, c);
      if (text) row[static_cast<size_t>(c)] = reinterpret_cast<const char*>(text);
    }
  }
  lib.finalize(statement);
  benchmark::DoNotOptimize(rows.size());
  return Seconds(start);
}

void OpenBenchDatabase(ZSqliteDB& db, const char* name) {
  db.Open(GetScratch().dir.File(name).c_str(), -1, DatabaseKey().c_str());
  db.Exec(kCreate, nullptr);
}

void BM_UploadRecordsInOneTransaction(benchmark::State& state) {
  ZSqliteDB binding, straight;  // opened alike; the second is used without the binding
  OpenBenchDatabase(binding, "binding.dat");
  OpenBenchDatabase(straight, "straight.dat");
  double bindingSeconds = 0, straightSeconds = 0;
  for (auto _ : state) {
    const double seconds = InsertAndReadThroughBinding(binding);
    state.SetIterationTime(seconds);
    bindingSeconds += seconds;
    straightSeconds += InsertAndReadStraight(straight.handle());
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(kRecords) * state.iterations() / bindingSeconds);
  state.counters["ratio_to_straight"] = straightSeconds / bindingSeconds;
}
BENCHMARK(BM_UploadRecordsInOneTransaction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LockedStatement(benchmark::State& state) {
  ZSqliteDB db;
  OpenBenchDatabase(db, "lock.dat");
  constexpr int kRounds = 200;
  double lockedSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) db.ExecLocked("select 1;", nullptr);
    lockedSeconds += Seconds(start);
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) db.Exec("select 1;", nullptr);
    plainSeconds += Seconds(start);
  }
  const double statements = static_cast<double>(kRounds) * state.iterations();
  state.counters["lock_us_per_statement"] = (lockedSeconds - plainSeconds) / statements * 1e6;
  state.counters["ratio_to_unlocked"] = lockedSeconds / plainSeconds;
}
BENCHMARK(BM_LockedStatement)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
