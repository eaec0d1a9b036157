// Opening, schema, expiry and the statement plumbing of the logic databases.
#include "storage/logic_data_mgt.h"

#include "platform/clock.h"
#include "platform/file_times.h"
#include "platform/kernel_object.h"
#include "platform/logger.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "storage/database_damage.h"
#include "storage/database_key.h"

namespace {

constexpr char kTag[] = "ZQBWLogicDataMgt";
// Used when the executable's path gives no name. Processes in that state share one row of
// tb_upload_ctrl, whose key is the name.
constexpr char kDefaultProcessName[] = "invalid.exe";
// In seconds, 60 x 86400, and used for tb_upmd5_success alone; the other two expiries come from
// SetParams.
constexpr int64_t kAnsweredExpiry = 5184000;  // 60 days
// How long a recovery waits for other processes' statements on a damaged file.
constexpr uint32_t kRecoveryWaitMs = 60000;

// Run at every open, not just for a new file, hence "if not exists".
const char* const kUploadCreates[] = {
    "create table if not exists tb_up_md5(_key text primary key, filename text, tmupload integer, "
    "status integer, channel text, realname text, filetype integer);",
    "create table if not exists tb_upmd5_success(md5 text primary key, lastupdate integer);",
    "create table if not exists tb_up_file(md5 text primary key, filename text, ticket text, tmupload integer, "
    "filesize integer, status integer, channel text, filetype integer, max_count integer default 20, "
    "realname text);",
};
// Migrations of files written before these columns existed; they fail once the column is there.
const char* const kUploadAlters[] = {
    "alter table tb_up_file add column realname text;",
    "alter table tb_up_file add column max_count integer default 20;",
};

// In order: a statement, and whether its failure ends the schema creation.
struct SchemaStep {
  const char* sql;
  // When false, a failure is also logged at LOG_NORMAL instead of LOG_ERROR. Added columns and
  // seed rows need this, since they fail at every open once they are in place.
  bool required;
};
// Each table is created before the steps that alter or fill it. The seed rows have the fixed id 0,
// so at later opens the primary key refuses them and the stored versions are kept.
const SchemaStep kBaseSteps[] = {
    {"create table if not exists tb_sign_cfg(lastime integer, lastblacktime integer);", true},
    {"alter table tb_sign_cfg add column lastblacktime integer;", false},
    {"create table if not exists tb_sign_id(signid integer primary key);", true},
    {"create table if not exists tb_basic_data(id integer primary key, installtime integer, "
     "lastuploadlogtime integer, uploadlogmask integer, reserved1 integer, reserved2 integer, reserved3 integer);",
     true},
    {"create table if not exists tb_false_sign(id integer primary key, falseversion integer, "
     "lastfalsetime integer);",
     true},
    {"insert into tb_false_sign values(0, 0, 0);", false},
    {"create table if not exists tb_zqg_info(id integer primary key, zqgversion integer);", true},
    {"insert into tb_zqg_info values(0, 0);", false},
    {"create table if not exists tb_apptype_info(id integer primary key, atversion integer);", true},
    {"insert into tb_apptype_info values(0, 0);", false},
    {"create table if not exists tb_channel_info(channelName text primary key, channelKey text, "
     "canUpload integer);",
     true},
    {"alter table tb_channel_info add column canUpload integer;", false},
    {"create table if not exists tb_white_sign(id integer primary key, pos1 integer, pos2 integer, "
     "value1 integer, value2 integer);",
     true},
    {"create table if not exists tb_upload_ctrl(process text primary key, history integer, now integer, "
     "today integer, canUpload integer);",
     false},
    {"create table if not exists tb_zqs_dynamic_white_sign(md5 text primary key, signid integer, level integer);",
     false},
};

// One per thread, so a result cannot be overwritten by a statement on another thread, but shared
// by all objects and both databases used on the same thread.
thread_local int tLastResult = SQLITE_OK;

std::string HostProcessName() {
  const WString name = PathFileName(GetHostExecutablePath());
  return name.empty() ? std::string(kDefaultProcessName) : WideToUtf8(name);
}

int64_t CreationTimeOr(const std::string& path, int64_t fallback) {
  FILETIME creation{};
  if (!GetFileTimesOfPath(path.c_str(), &creation, nullptr, nullptr)) return fallback;
  // FILETIME counts units of 100 ns, so 25000000 ticks past the Unix epoch give 2 seconds. A time
  // at or before that epoch yields the fallback, as the unsigned subtraction would wrap for
  // earlier ones.
  const uint64_t ticks = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  return ticks > kFileTimeOfUnixEpoch ? static_cast<int64_t>((ticks - kFileTimeOfUnixEpoch) / 10000000) : fallback;
}

}  // namespace

// The key is fetched once here; a setting changed later does not reach this object.
ZQBWLogicDataMgt::ZQBWLogicDataMgt() : processName_(HostProcessName()), key_(DatabaseKey()) {}

HRESULT ZQBWLogicDataMgt::SetParams(uint32_t fileExpiry, uint32_t md5Expiry, const WCHAR* uploadDbPath,
                                    const WCHAR* baseDbPath) {
  if (!uploadDbPath || !baseDbPath) return E_FAIL;
  {
    std::lock_guard<std::recursive_mutex> guard(initLock_);
    fileExpiry_ = fileExpiry;
    md5Expiry_ = md5Expiry;
    uploadPath_ = WideToUtf8(uploadDbPath);
    basePath_ = WideToUtf8(baseDbPath);
  }
  // If the databases are already open this returns at once, so new paths and expiries take effect
  // only at the next open after Close().
  return InitDB(true) ? S_OK : ZQBW_E_LOGIC_DB_UNAVAILABLE;
}

int ZQBWLogicDataMgt::OpenAndProbe(ZSqliteDB& db, const std::string& path) {
  int result = db.Open(path.c_str(), -1, key_.c_str());
  if (result != SQLITE_OK) return result;
  // The open is lazy: only reading shows whether the key fits and every page is sound (damage in
  // a queue's pages would otherwise fail each later statement and never be repaired).
  ZSqliteQuery* check = nullptr;
  // A sound file answers with a first row of "ok" and a broken one with a description of the
  // problem. The query itself succeeds either way, so a text other than "ok" is turned into
  // SQLITE_CORRUPT, which the damage test recognises.
  result = db.Query("PRAGMA quick_check;", &check);
  const ZSqliteQueryPtr owned(check);
  if (result == SQLITE_OK && std::string(owned->GetText(0, 0)) != "ok") result = SQLITE_CORRUPT;
  return result;
}

// Opens the file and, only with force set and only for damage, makes it anew. Any other failure,
// such as a wrong key, returns the code and leaves the file alone.
int ZQBWLogicDataMgt::OpenDatabase(ZSqliteDB& db, const std::string& path, bool force) {
  int result = OpenAndProbe(db, path);
  if (result == SQLITE_OK) return result;
  if (!force || !IsDamagedDatabase(result, path)) {
    LogPrint(GetLogger(), LOG_ERROR, kTag, "%s cannot be used: %d (%s); it is kept", path.c_str(), result,
             ZSqliteDB::ResultCodeName(result));
    return result;
  }
  // Decided again on a fresh look under the file's mutex: another process may have made the file
  // anew since, and its new rows must not be deleted.
  NullDaclAttributes security;
  // A null DACL admits every account, so processes running as different users can open the same
  // mutex.
  InitNullDaclAttributes(&security);
  ZHandle mutex(CreateMutexW(&security.attributes, 0, ZSqliteDB::MutexName(path).c_str()));
  const uint32_t wait = mutex ? WaitForSingleObject(mutex.get(), kRecoveryWaitMs) : WAIT_FAILED;
  // An abandoned mutex is still acquired: its last owner ended without releasing it, and the probe
  // below looks at whatever state that owner left. After a timeout nothing is touched and the
  // caller sees a busy database.
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return SQLITE_BUSY;
  result = OpenAndProbe(db, path);
  if (result != SQLITE_OK && IsDamagedDatabase(result, path)) {
    LogPrint(GetLogger(), LOG_WARNING, kTag, "%s is damaged (%s): it is made anew", path.c_str(),
             ZSqliteDB::ResultCodeName(result));
    db.MarkBad();
    // This result is final: if the new file fails as well, it is not made anew a second time.
    result = OpenAndProbe(db, path);
  }
  ReleaseMutex(mutex.get());
  return result;
}

void ZQBWLogicDataMgt::CloseBoth() {
  uploadDb_.Close();
  baseDb_.Close();
}

// inited_ becomes true only when both files are open and the schema is in place, so the other
// methods never work with just one of them. The lock is recursive because this method calls itself
// while holding it.
bool ZQBWLogicDataMgt::InitDB(bool force) {
  std::lock_guard<std::recursive_mutex> guard(initLock_);
  if (inited_) return true;
  int error = OpenDatabase(uploadDb_, uploadPath_, force);
  if (error == SQLITE_OK) error = OpenDatabase(baseDb_, basePath_, force);
  bool ok = false;
  if (error == SQLITE_OK) {
    ZSqliteDB* failed = nullptr;
    error = CreateSchema(&failed);
    ok = error == SQLITE_OK;
    if (!ok && force && failed && IsDamagedDatabase(error, failed->path())) {
      // Damage beyond the first page shows only when the schema is read: that file starts anew.
      LogPrint(GetLogger(), LOG_WARNING, kTag, "%s is damaged (%s): it is made anew", failed->path().c_str(),
               ZSqliteDB::ResultCodeName(error));
      failed->MarkBad();
      CloseBoth();
      // Both files are opened again, this time without force, so a second failure is returned
      // instead of starting another round.
      return InitDB(false);
    }
  }
  LogPrint(GetLogger(), LOG_WARNING, nullptr, "ZQBWLogicDataMgt::[InitDB] Result:%d, ErrorCode:%d", ok ? 1 : 0, error);
  // Nothing stays half open, so the next Ready() can try again from the start.
  if (!ok) CloseBoth();
  inited_ = ok;
  return ok;
}

// Not final: a later call that goes through Ready() opens both files again with the same paths.
void ZQBWLogicDataMgt::Close() {
  std::lock_guard<std::recursive_mutex> guard(initLock_);
  if (!inited_) return;
  uploadDb_.Shutdown();
  baseDb_.Shutdown();
  CloseBoth();
  inited_ = false;
}

// Sets *failed only when a required statement fails, so InitDB knows which of the two files to
// examine. The tables must exist before ExpireRows and WriteDefaultRows run; failures in those two
// are logged and do not fail the open.
int ZQBWLogicDataMgt::CreateSchema(ZSqliteDB** failed) {
  for (const char* sql : kUploadCreates) {
    if (!ExecuteSQL(uploadDb_, false, LOG_ERROR, "%s", sql)) {
      *failed = &uploadDb_;
      return tLastResult;
    }
  }
  // The results are ignored, as an existing column makes these statements fail in the normal case.
  for (const char* sql : kUploadAlters) ExecuteSQL(uploadDb_, false, LOG_NORMAL, "%s", sql);
  for (const SchemaStep& step : kBaseSteps) {
    if (!ExecuteSQL(baseDb_, false, step.required ? LOG_ERROR : LOG_NORMAL, "%s", step.sql) && step.required) {
      *failed = &baseDb_;
      return tLastResult;
    }
  }
  ExpireRows();
  WriteDefaultRows();
  return SQLITE_OK;
}

// Runs at each open, not on a timer. now is a signed 64-bit value, so an expiry larger than it
// gives a negative limit instead of wrapping. With now 1000000 and an expiry of 86400, rows older
// than 913600 go.
void ZQBWLogicDataMgt::ExpireRows() {
  const int64_t now = GetUnixTime();
  ExecuteSQL(uploadDb_, false, LOG_ERROR, "delete from tb_upmd5_success where lastupdate < %lld;",
             static_cast<long long>(now - kAnsweredExpiry));
  // Finished rows (status 1) go at once here whatever their age, the reverse of tb_up_file below.
  ExecuteSQL(uploadDb_, false, LOG_ERROR, "delete from tb_up_md5 where tmupload < %lld or status = 1;",
             static_cast<long long>(now - md5Expiry_));
  // Done rows never expire: a content uploaded once is never queued again.
  ExecuteSQL(uploadDb_, false, LOG_ERROR, "delete from tb_up_file where tmupload < %lld and status <> 1;",
             static_cast<long long>(now - fileExpiry_));
}

void ZQBWLogicDataMgt::WriteDefaultRows() {
  const int64_t now = GetUnixTime();
  ZSqliteQueryPtr rows;
  // This table has no key that would refuse a second row, so the count has to be checked before
  // inserting.
  if (QuerySql(baseDb_, false, rows, "select count(*) from tb_sign_cfg;") && rows->GetInt64(0, 0) == 0) {
    ExecuteSQL(baseDb_, false, LOG_ERROR, "insert into tb_sign_cfg values(%lld, %lld);", static_cast<long long>(now),
               static_cast<long long>(now));
  }
  if (QuerySql(baseDb_, false, rows, "select count(*) from tb_basic_data;") && rows->GetInt64(0, 0) == 0) {
    ExecuteSQL(baseDb_, false, LOG_ERROR, "insert into tb_basic_data values(0, %lld, 0, 0, 0, 0, 0);",
               static_cast<long long>(CreationTimeOr(basePath_, now)));
  }
  // One row per process name. At later opens the key refuses the insert and the counts are kept.
  // Its day starts as 0, so the first GetTodayUploaded treats the row as belonging to an earlier
  // day.
  ExecuteSQL(baseDb_, false, LOG_NORMAL, "insert into tb_upload_ctrl values(%Q, 0, 0, 0, 1);", processName_.c_str());
}

// Covers ExecuteSQL and QuerySql only; Begin, Commit and Rollback do not change it.
int ZQBWLogicDataMgt::LastResult() { return tLastResult; }

// Opens the databases on first use; once they are open it costs a lock and a flag test.
HRESULT ZQBWLogicDataMgt::Ready() { return InitDB(true) ? S_OK : E_FAIL; }

// The caller owns the returned text; both callers hold it in a ZSqliteText. Only the format is
// logged, never the values.
char* ZQBWLogicDataMgt::FormatSql(ZSqliteDB& db, const char* format, va_list args) {
  char* sql = db.Format(format, args);
  if (!sql) LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[EscapeSqlString] error, sql:%s", format);
  return sql;
}

// plain selects Exec and is passed by statements inside an open transaction; the others go through
// ExecLocked. A duplicate key returns false too, though unlogged, so a caller that tolerates it
// must check LastResult() for SQLITE_CONSTRAINT.
bool ZQBWLogicDataMgt::ExecuteSQL(ZSqliteDB& db, bool plain, int logLevel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ZSqliteText sql(FormatSql(db, format, args));
  va_end(args);
  if (!sql.get()) {
    tLastResult = SQLITE_NOMEM;
    return false;
  }
  ZSqliteText error;
  tLastResult = plain ? db.Exec(sql.get(), error.put()) : db.ExecLocked(sql.get(), error.put());
  // Duplicate keys are expected (an id already queued); the statement's values are never logged,
  // they may hold channel keys, paths and names.
  if (tLastResult != SQLITE_OK && tLastResult != SQLITE_CONSTRAINT) {
    LogPrint(GetLogger(), logLevel, nullptr, "ZQBWLogicDataMgt::[ExecuteSQL] sql:%s, Error:%s", format,
             error.get() ? error.get() : ZSqliteDB::ResultCodeName(tLastResult));
  }
  return tLastResult == SQLITE_OK;
}

bool ZQBWLogicDataMgt::QuerySql(ZSqliteDB& db, bool plain, ZSqliteQueryPtr& out, const char* format, ...) {
  // Callers reuse one variable for several queries; clearing it first keeps a failed query from
  // leaving the previous rows in it.
  out.reset();
  va_list args;
  va_start(args, format);
  const ZSqliteText sql(FormatSql(db, format, args));
  va_end(args);
  if (!sql.get()) {
    tLastResult = SQLITE_NOMEM;
    return false;
  }
  ZSqliteQuery* query = nullptr;
  tLastResult = plain ? db.QueryNoLock(sql.get(), &query) : db.Query(sql.get(), &query);
  // Taken over before the result is checked, so a query object handed back along with an error is
  // still released.
  out.reset(query);
  if (tLastResult != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[QuerySql] Error:%d", tLastResult);
  }
  // true guarantees that out is set, so callers may read it without a null check; it does not
  // promise any rows.
  return tLastResult == SQLITE_OK && out;
}
