/*
 * Wraps one SQLite connection and pairs it with a named mutex derived from the database path, so
 * that processes using the same path take turns. Begin takes the mutex and Commit or Rollback
 * gives it back; ExecLocked and Query hold it for one statement, while Exec and QueryNoLock leave
 * it to the caller. Waits for the mutex and for SQLite's own locks follow the same delay schedule
 * and end early when Shutdown signals the event. MarkBad leaves a marker beside the file, and the
 * next Open that gets the mutex starts with an empty database.
 */
#include "storage/sqlite_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "com/call_guard.h"
#include "platform/event.h"
#include "platform/logger.h"
#include "platform/named_mutex.h"
#include "platform/object_names.h"
#include "platform/security_attributes.h"
#include "storage/sqlite_lib.h"

namespace {

constexpr char kTag[] = "ZSqliteDB";
constexpr char16_t kMutexPrefix[] = u"{B5A8A931-8118-40ee-9E16-CC6B335F433B}_SQLIETE_";
constexpr char kMarkerSuffix[] = "-badfile";
constexpr char kJournalSuffix[] = "-journal";
constexpr char kClosedMessage[] = "db is closed";

// SQLite's default busy schedule (sqliteDefaultBusyCallback).
constexpr int kBusyDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
// The total waited before each step, that is the sum of the delays in front of it: step 3 has 1 +
// 2 + 5 = 8. Both tables need the same length and must be changed together.
constexpr int kBusyPriors[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
constexpr int kBusySteps = static_cast<int>(sizeof kBusyDelays / sizeof kBusyDelays[0]);

enum class PathKind { kMissing, kFile, kOther };

PathKind KindOf(const std::string& path) {
  struct stat info {};
  // Any lstat failure counts as missing, not just an absent file. A link is reported as kOther
  // because lstat does not follow it.
  if (lstat(path.c_str(), &info) != 0) return PathKind::kMissing;
  return S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
}

// Deletes path only when it is a plain file: a folder, FIFO or link there is never touched.
void RemoveFile(const std::string& path) {
  if (KindOf(path) == PathKind::kFile) unlink(path.c_str());
}

}  // namespace

// Gives the milliseconds to wait at this step, or nothing once the timeout is used up; -1 means no
// limit. With a timeout of 100, step 7 has waited 78 and would add 25, so it is cut to 22, and
// step 8 gives nothing. Beyond the table each step adds 100: step 12 has waited 228 + 100 = 328.
std::optional<int> BusyDelay(int step, int busyTimeoutMs) {
  if (step < 0) step = 0;
  const int delay = step < kBusySteps ? kBusyDelays[step] : kBusyDelays[kBusySteps - 1];
  const int prior =
      step < kBusySteps ? kBusyPriors[step] : kBusyPriors[kBusySteps - 1] + delay * (step - (kBusySteps - 1));
  if (busyTimeoutMs == -1) return delay;
  if (prior >= busyTimeoutMs) return std::nullopt;
  return prior + delay > busyTimeoutMs ? busyTimeoutMs - prior : delay;
}

ZSqliteText::~ZSqliteText() { ZSqliteLib::Instance()->Free(text_); }

// Frees the text held so far, so one object can serve several calls in a row without leaking the
// earlier message.
char** ZSqliteText::put() {
  ZSqliteLib::Instance()->Free(std::exchange(text_, nullptr));
  return &text_;
}

// The event is manual-reset: once Shutdown sets it, each later wait ends at once until Open resets
// it.
ZSqliteDB::ZSqliteDB() : shutdownEvent_(CreateEventW(nullptr, 1, 0, nullptr)) { ZSqliteLib::Instance(); }

ZSqliteDB::~ZSqliteDB() { Close(); }

WString ZSqliteDB::MutexName(const std::string& pathUtf8) {
  return MakeGlobalObjectName(WString(kMutexPrefix) + Utf8ToWide(pathUtf8));
}

std::string ZSqliteDB::MarkerPath(const std::string& pathUtf8) { return pathUtf8 + kMarkerSuffix; }

// Returns 0, a SQLite code or an HRESULT, so callers should compare with 0. The event is reset and
// the timeout stored before the marker is handled, because Lock depends on both. Any earlier
// connection is closed first.
int ZSqliteDB::Open(const char* pathUtf8, int busyMs, const char* key) {
  if (!pathUtf8) return E_INVALIDARG;
  Close();
  const std::string path = pathUtf8;
  closed_ = false;
  ResetEvent(shutdownEvent_.get());

  NullDaclAttributes security;
  InitNullDaclAttributes(&security);
  mutex_.reset(CreateMutexW(&security.attributes, 0, MutexName(path).c_str()));
  if (!mutex_) {
    LogPrint(GetLogger(), LOG_ERROR, kTag, "the mutex of %s cannot be made", path.c_str());
    return E_FAIL;
  }
  path_ = path;
  busyTimeoutMs_ = busyMs;
  if (KindOf(path) == PathKind::kOther) {
    LogPrint(GetLogger(), LOG_ERROR, kTag, "%s is not a file", path.c_str());
    mutex_.reset();
    return SQLITE_CANTOPEN;
  }
  // The marker is honoured under the mutex, so no other process is opening the file meanwhile.
  if (KindOf(MarkerPath(path)) != PathKind::kMissing && Lock()) {
    LogPrint(GetLogger(), LOG_WARNING, kTag, "%s was marked damaged: it starts empty", path.c_str());
    // The journal has to go too, or SQLite could roll its old pages into the new file. The marker
    // goes last, so an interruption before that point makes the next Open repeat the removal. If
    // the mutex was not obtained, none of this runs and the marker stays.
    RemoveFile(path);
    RemoveFile(path + kJournalSuffix);
    RemoveFile(MarkerPath(path));
    Unlock();
  }

  ZSqliteLib* lib = ZSqliteLib::Instance();
  int result = lib->Load();
  if (result == 0) result = lib->Open(path.c_str(), &db_);
  // The key must be set before the first statement touches the file.
  if (result == 0 && key) result = lib->Key(db_, key, static_cast<int>(std::strlen(key)));
  if (result == 0 && busyMs != 0) result = lib->BusyHandler(db_, &ZSqliteDB::BusyHandler, this);
  if (result != 0) {
    LogPrint(GetLogger(), LOG_ERROR, kTag, "open of %s failed: %d (%s)", path.c_str(), result, ResultCodeName(result));
    Close();
  }
  return result;
}

// Does not set closed_: afterwards Exec returns E_POINTER, and the locking calls return
// SQLITE_BUSY because the mutex is gone.
int ZSqliteDB::Close() {
  if (db_) ZSqliteLib::Instance()->Close(db_);
  db_ = nullptr;
  mutex_.reset();
  return 0;
}

// Ends waits through the event and a running statement through the interrupt. Later statements
// return SQLITE_INTERRUPT, but the connection stays open until Close.
void ZSqliteDB::Shutdown() {
  SetEvent(shutdownEvent_.get());
  if (db_) {
    ZSqliteLib::Instance()->Interrupt(db_);
    closed_ = true;
  }
}

void ZSqliteDB::SetMessage(char** errmsg, const char* text) {
  // The text is allocated by the library because the caller frees it with the library's Free.
  if (errmsg) *errmsg = ZSqliteLib::Instance()->MPrintf("%s", text);
}

// On success *errmsg is NULL. When a statement fails it holds SQLite's message, or the name of the
// code if there was none, and the caller must free it.
int ZSqliteDB::Exec(const char* sql, char** errmsg) {
  if (errmsg) *errmsg = nullptr;
  if (closed_) {
    SetMessage(errmsg, kClosedMessage);
    return SQLITE_INTERRUPT;
  }
  if (!db_ || !sql) return E_POINTER;
  const ZSqliteLib* lib = ZSqliteLib::Instance();
  char* message = nullptr;
  const int result = lib->Exec(db_, sql, &message);
  if (result == SQLITE_OK) {
    lib->Free(message);
    return result;
  }
  if (!errmsg) {
    lib->Free(message);
  } else if (message) {
    *errmsg = message;
  } else {
    SetMessage(errmsg, ResultCodeName(result));
  }
  return result;
}

int ZSqliteDB::ExecLocked(const char* sql, char** errmsg) {
  if (!Lock()) return SQLITE_BUSY;
  const int result = Exec(sql, errmsg);
  Unlock();
  return result;
}

// On success the mutex stays held, so each successful Begin needs a Commit or Rollback on the same
// thread.
int ZSqliteDB::Begin(char** errmsg) {
  if (!Lock()) return SQLITE_BUSY;
  const int result = Exec("begin transaction;", errmsg);
  if (result != SQLITE_OK) Unlock();
  return result;
}

int ZSqliteDB::Commit(char** errmsg) {
  const int result = Exec("commit transaction;", errmsg);
  // A failed commit leaves the transaction open: it must not outlive the mutex, or another
  // process would write while this connection still holds uncommitted changes and locks.
  if (result != SQLITE_OK && db_ && ZSqliteLib::Instance()->GetAutocommit(db_) == 0) {
    Exec("rollback transaction;", nullptr);
  }
  Unlock();
  // Reports the commit's own result; that of the rollback is dropped.
  return result;
}

int ZSqliteDB::Rollback(char** errmsg) {
  const int result = Exec("rollback transaction;", errmsg);
  Unlock();
  return result;
}

int ZSqliteDB::Query(const char* sql, ZSqliteQuery** out) {
  if (!Lock()) return SQLITE_BUSY;
  const int result = QueryNoLock(sql, out);
  Unlock();
  return result;
}

int ZSqliteDB::QueryNoLock(const char* sql, ZSqliteQuery** out) {
  if (closed_) return SQLITE_INTERRUPT;
  if (!out || !db_ || !sql) return E_POINTER;
  *out = nullptr;
  const ZSqliteLib* lib = ZSqliteLib::Instance();
  sqlite3_stmt* statement = nullptr;
  int result = lib->Prepare(db_, sql, &statement);
  ZSqliteQueryPtr query;
  if (result == SQLITE_OK) {
    query.reset(new ZSqliteQuery());
    // An empty statement prepares to NULL without an error; it has no columns and yields an empty
    // result.
    result = RunQuery(statement, query.get());
  }
  const int finalized = statement ? lib->Finalize(statement) : SQLITE_OK;
  // The legacy interface reports a failed step as SQLITE_ERROR; finalize gives the real code.
  if (result != SQLITE_OK && finalized != SQLITE_OK) result = finalized;
  if (result == SQLITE_OK) *out = query.release();
  return result;
}

int ZSqliteDB::RunQuery(sqlite3_stmt* statement, ZSqliteQuery* into) {
  const ZSqliteLib* lib = ZSqliteLib::Instance();
  const int columns = lib->ColumnCount(statement);
  // A statement without result columns, such as an insert, is not stepped and so has no effect
  // here; it belongs in Exec.
  if (columns <= 0) return SQLITE_OK;
  for (;;) {
    const int step = lib->Step(statement);
    if (step == SQLITE_DONE) return SQLITE_OK;
    if (step != SQLITE_ROW) return step;
    ZSqliteQuery::Row row(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
      const unsigned char* text = lib->ColumnText(statement, column);
      // A NULL column leaves its field as the row was constructed. SQLite's text pointer does not
      // outlive the next step.
      if (text) row[static_cast<size_t>(column)] = reinterpret_cast<const char*>(text);
    }
    into->AddRow(std::move(row));
  }
}

char* ZSqliteDB::Format(const char* format, va_list args) { return ZSqliteLib::Instance()->VMPrintf(format, args); }

void ZSqliteDB::Free(void* pointer) { ZSqliteLib::Instance()->Free(pointer); }

bool ZSqliteDB::BusyWait(int step) {
  const std::optional<int> delay = BusyDelay(step, busyTimeoutMs_);
  if (!delay) return false;
  // A timeout means the delay passed undisturbed and another try is due; a signalled event means
  // shutdown.
  return WaitForSingleObject(shutdownEvent_.get(), static_cast<uint32_t>(*delay)) == WAIT_TIMEOUT;
}

int ZSqliteDB::BusyHandler(void* connection, int count) {
  // Called from inside the library: nothing may unwind through it.
  const HRESULT retry = GuardCall("ZSqliteDB::BusyHandler", [&]() -> HRESULT {
    return static_cast<ZSqliteDB*>(connection)->BusyWait(count) ? S_FALSE : S_OK;
  });
  // SQLite tries again on 1 and gives up with a busy result on 0, which is also the answer when
  // the guarded call fails.
  return retry == S_FALSE ? 1 : 0;
}

// Polls with a zero wait and sleeps in BusyWait, so Shutdown can end it. The delay comes before
// each try, even the first. An abandoned mutex, whose owner ended while holding it, is owned by
// this thread all the same and has to be released.
bool ZSqliteDB::Lock() {
  if (!mutex_) return false;
  for (int step = 0;; ++step) {
    if (!BusyWait(step)) return false;
    const uint32_t result = WaitForSingleObject(mutex_.get(), 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return true;
    if (result != WAIT_TIMEOUT) {
      LogPrint(GetLogger(), LOG_ERROR, kTag, "the wait for the mutex of %s failed", path_.c_str());
      return false;
    }
  }
}

void ZSqliteDB::Unlock() {
  if (mutex_) ReleaseMutex(mutex_.get());
}

void ZSqliteDB::MarkBad() {
  if (path_.empty()) return;
  // Only the marker's existence counts, so an existing one is left as it is and the failed open is
  // ignored.
  const int fd = open(MarkerPath(path_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

const char* ZSqliteDB::ResultCodeName(int result) {
  static const char* const kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT", "SQLITE_BUSY",
      "SQLITE_LOCKED",   "SQLITE_NOMEM",      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR", "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY", "SQLITE_SCHEMA",
      "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS", "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE"};
  // The code is the index, so the names must keep this order: 5 gives SQLITE_BUSY and 11
  // SQLITE_CORRUPT. Failure HRESULTs are negative and end as UNKNOWN_ERROR.
  if (result >= 0 && result < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[result];
  if (result == SQLITE_ROW) return "SQLITE_ROW";
  if (result == SQLITE_DONE) return "SQLITE_DONE";
  return "UNKNOWN_ERROR";
}
