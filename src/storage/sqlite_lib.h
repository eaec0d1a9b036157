// SQLite with the key extension (SQLCipher), bound at run time. The module does not link it: the
// library is loaded by absolute path, beside the module first, then from the system library
// folder, and called through a table of 45 entry points resolved by name. A plain libsqlite3 is
// never loaded: its unkeyed symbols would shadow the keyed ones.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/module_loader.h"

// Load failed: the library is in none of the folders.
constexpr int kSqliteLibMissing = -1;

// The 45 entry points, in the order they are resolved.
#define ZQBW_SQLITE_ENTRIES(X)                            \
  X(open, sqlite3_open)                                   \
  X(key, sqlite3_key)                                     \
  X(busy_handler, sqlite3_busy_handler)                   \
  X(close, sqlite3_close)                                 \
  X(exec, sqlite3_exec)                                   \
  X(prepare, sqlite3_prepare)                             \
  X(column_count, sqlite3_column_count)                   \
  X(step, sqlite3_step)                                   \
  X(column_text, sqlite3_column_text)                     \
  X(finalize, sqlite3_finalize)                           \
  X(vmprintf, sqlite3_vmprintf)                           \
  X(free, sqlite3_free)                                   \
  X(interrupt, sqlite3_interrupt)                         \
  X(open_v2, sqlite3_open_v2)                             \
  X(prepare_v2, sqlite3_prepare_v2)                       \
  X(column_int, sqlite3_column_int)                       \
  X(column_bytes, sqlite3_column_bytes)                   \
  X(column_blob, sqlite3_column_blob)                     \
  X(bind_int64, sqlite3_bind_int64)                       \
  X(bind_int, sqlite3_bind_int)                           \
  X(bind_blob, sqlite3_bind_blob)                         \
  X(reset, sqlite3_reset)                                 \
  X(column_int64, sqlite3_column_int64)                   \
  X(bind_null, sqlite3_bind_null)                         \
  X(column_type, sqlite3_column_type)                     \
  X(open16, sqlite3_open16)                               \
  X(rekey, sqlite3_rekey)                                 \
  X(extended_result_codes, sqlite3_extended_result_codes) \
  X(get_autocommit, sqlite3_get_autocommit)               \
  X(last_insert_rowid, sqlite3_last_insert_rowid)         \
  X(busy_timeout, sqlite3_busy_timeout)                   \
  X(errmsg16, sqlite3_errmsg16)                           \
  X(errcode, sqlite3_errcode)                             \
  X(prepare16_v2, sqlite3_prepare16_v2)                   \
  X(changes, sqlite3_changes)                             \
  X(bind_text16, sqlite3_bind_text16)                     \
  X(bind_text, sqlite3_bind_text)                         \
  X(bind_zeroblob, sqlite3_bind_zeroblob)                 \
  X(bind_parameter_count, sqlite3_bind_parameter_count)   \
  X(bind_parameter_index, sqlite3_bind_parameter_index)   \
  X(column_name, sqlite3_column_name)                     \
  X(column_name16, sqlite3_column_name16)                 \
  X(column_decltype16, sqlite3_column_decltype16)         \
  X(column_bytes16, sqlite3_column_bytes16)               \
  X(column_text16, sqlite3_column_text16)

// One pointer per entry point, all NULL until the library is bound.
struct ZSqliteEntries {
#define ZQBW_SQLITE_ENTRY_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
  ZQBW_SQLITE_ENTRIES(ZQBW_SQLITE_ENTRY_MEMBER)
#undef ZQBW_SQLITE_ENTRY_MEMBER
};

class ZSqliteLib {
 public:
  // The process-wide binding, created on first use and never destroyed; the library, once bound,
  // stays loaded until the process ends.
  static ZSqliteLib* Instance();

  // Binds the library when not bound yet: libsqlcipher.so.0 from the module folder, else from the
  // system library folder. 0; kSqliteLibMissing when it is in neither; E_NOTIMPL when the file
  // found first lacks an entry point (it is unloaded again and no other file is tried).
  int Load();
  // The same over an explicit list of candidate files, tried in order.
  int LoadFrom(const std::vector<std::string>& candidates);

  bool loaded() const;
  // The file the library was bound from; empty while unbound.
  std::string LoadedPath() const;
  // The table. Callers that use entries beyond the wrappers below check them for NULL.
  const ZSqliteEntries& entries() const { return entries_; }

  // The calls of the connection and query classes: each returns E_NOTIMPL (or NULL) in place of a
  // result while its entry is NULL.
  int Open(const char* path, sqlite3** db) const;
  int Key(sqlite3* db, const void* key, int length) const;
  int BusyHandler(sqlite3* db, int (*handler)(void*, int), void* argument) const;
  int Close(sqlite3* db) const;
  int Exec(sqlite3* db, const char* sql, char** errmsg) const;
  int Prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement) const;
  int ColumnCount(sqlite3_stmt* statement) const;
  int Step(sqlite3_stmt* statement) const;
  const unsigned char* ColumnText(sqlite3_stmt* statement, int column) const;
  int Finalize(sqlite3_stmt* statement) const;
  char* VMPrintf(const char* format, va_list args) const;
  // SQLite's formatter: %Q and %w are its own, so the compiler cannot check these formats.
  char* MPrintf(const char* format, ...) const;
  void Free(void* pointer) const;
  void Interrupt(sqlite3* db) const;
  int GetAutocommit(sqlite3* db) const;

 private:
  ZSqliteLib() = default;

  // Resolves every entry of module; false (and the table cleared) at the first missing one.
  bool Resolve(const moduleapi::ZLoadedModule& module);

  mutable std::mutex lock_;
  moduleapi::ZLoadedModule module_;
  std::string loadedPath_;
  ZSqliteEntries entries_;
};

// The system library folder the Debian package installs the library into.
extern const char kSqliteSystemFolder[];
extern const char kSqliteLibraryFileName[];
