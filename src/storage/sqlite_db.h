// One keyed SQLite connection with the system's rules: every open database is keyed; a database
// marked damaged ("-badfile" beside it) starts empty at the next open; transactions and locked
// statements are serialised across processes by a named mutex polled on SQLite's own busy
// schedule; and every wait, for SQLite's locks and for the mutex, ends when Shutdown is called.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel_object.h"
#include "platform/wide_string.h"
#include "storage/sqlite_query.h"

// The wait of step i of SQLite's default busy schedule: delay milliseconds after prior already
// waited. With a busy timeout other than -1 the delay is cut to the time left; nothing (give up)
// once prior has reached the timeout.
std::optional<int> BusyDelay(int step, int busyTimeoutMs);

// The owner of a text the library allocated: a message (the errmsg of Exec, Begin, Commit...) or
// a statement its formatter built.
class ZSqliteText {
 public:
  ZSqliteText() = default;
  explicit ZSqliteText(char* text) : text_(text) {}
  ~ZSqliteText();
  ZSqliteText(const ZSqliteText&) = delete;
  ZSqliteText& operator=(const ZSqliteText&) = delete;

  // The slot to pass as errmsg; a message held before is freed.
  char** put();
  const char* str() const { return text_ ? text_ : ""; }
  const char* get() const { return text_; }

 private:
  char* text_ = nullptr;
};

class ZSqliteDB {
 public:
  ZSqliteDB();
  ~ZSqliteDB();
  ZSqliteDB(const ZSqliteDB&) = delete;
  ZSqliteDB& operator=(const ZSqliteDB&) = delete;

  // Opens (and keys, when key is not NULL) the database at pathUtf8. busyMs is the busy timeout (-1:
  // no limit; 0: no busy handler). An SQLite result, E_INVALIDARG for a NULL path, E_FAIL when the
  // mutex cannot be made, SQLITE_CANTOPEN when the path names something other than a file, and the
  // loading results of ZSqliteLib::Load. A "-badfile" marker beside the file makes the open delete
  // the file, its journal and the marker first.
  int Open(const char* pathUtf8, int busyMs, const char* key);
  // Closes the database and the mutex handle; 0.
  int Close();
  // Ends every busy and lock wait of this connection, interrupts a running statement and refuses
  // statements until the next Open. Callable from any thread.
  void Shutdown();

  // Without the cross-process mutex. SQLITE_INTERRUPT with "db is closed" after Shutdown;
  // E_POINTER without a database or sql. On failure errmsg (when given) receives the library's
  // message or the result's name; free it with Free.
  int Exec(const char* sql, char** errmsg);
  // Under the mutex; SQLITE_BUSY when it cannot be had.
  int ExecLocked(const char* sql, char** errmsg);
  // "begin transaction;" under the mutex, which stays held until Commit or Rollback; a failed
  // begin releases it at once. SQLITE_BUSY when it cannot be had.
  int Begin(char** errmsg);
  // A commit that fails rolls the transaction back; both release the mutex whatever the result.
  int Commit(char** errmsg);
  int Rollback(char** errmsg);
  // The whole result of sql into a new query object. A statement that fails part-way gives its
  // error and no object. Query holds the mutex, QueryNoLock does not.
  int Query(const char* sql, ZSqliteQuery** out);
  int QueryNoLock(const char* sql, ZSqliteQuery** out);

  // SQLite's own formatter (%Q quotes a text value as an SQL literal); free with Free.
  char* Format(const char* format, va_list args);
  void Free(void* pointer);

  // Takes the mutex, polling it on the busy schedule: false when Shutdown ends the wait, a finite
  // timeout passes, or the wait fails. Re-entrant for the owning thread.
  bool Lock();
  void Unlock();
  // One step of the busy schedule as a wait on the shutdown event: false to give up.
  bool BusyWait(int step);
  // SQLite's busy callback: 1 retry, 0 give up.
  static int BusyHandler(void* connection, int count);
  // Leaves the "-badfile" marker beside the database, so the next Open starts it empty.
  void MarkBad();

  static const char* ResultCodeName(int result);
  // The cross-process mutex of the database at pathUtf8.
  static WString MutexName(const std::string& pathUtf8);
  static std::string MarkerPath(const std::string& pathUtf8);

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

 private:
  int RunQuery(sqlite3_stmt* statement, ZSqliteQuery* into);
  // The library-allocated copy of text into errmsg, when given.
  void SetMessage(char** errmsg, const char* text);

  sqlite3* db_ = nullptr;
  std::atomic<bool> closed_{false};
  ZHandle mutex_;
  ZHandle shutdownEvent_;
  int busyTimeoutMs_ = -1;
  std::string path_;
};
