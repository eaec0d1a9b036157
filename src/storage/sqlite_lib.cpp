/*
 * Binds the keyed SQLite library at run time and forwards calls to it through a table of function
 * pointers. Loading tries candidate files in order under a mutex, resolves the symbols into a
 * local table and publishes that only when it is complete, so the shared table is either all NULL
 * or fully filled. The call wrappers read it without the mutex, so a successful load has to come
 * before them; until then they answer E_NOTIMPL, NULL or do nothing.
 */
#include "storage/sqlite_lib.h"

#include <cstdarg>

#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/paths.h"

const char kSqliteSystemFolder[] = "/usr/lib/x86_64-linux-gnu";
const char kSqliteLibraryFileName[] = "libsqlcipher.so.0";

namespace {
constexpr char kTag[] = "ZSqliteLib";
}

ZSqliteLib* ZSqliteLib::Instance() {
  // Never destroyed: connections owned by other process-wide objects close during the exit-time
  // destruction, in an order nobody controls, and must still find the library bound.
  static ZSqliteLib* const instance = new ZSqliteLib();
  return instance;
}

int ZSqliteLib::Load() {
  const std::string besideModule = ToFsPath(GetModuleFolder()) + "/" + kSqliteLibraryFileName;
  return LoadFrom({besideModule, std::string(kSqliteSystemFolder) + "/" + kSqliteLibraryFileName});
}

// Once a library is bound the candidates are ignored and the answer is 0, so the table never
// changes under connections that already use it.
int ZSqliteLib::LoadFrom(const std::vector<std::string>& candidates) {
  std::lock_guard<std::mutex> guard(lock_);
  if (module_) return 0;
  for (const std::string& path : candidates) {
    moduleapi::ZLoadedModule module(moduleapi::LoadLibraryW(Utf8ToWide(path).c_str()));
    // A file that fails to load for whatever reason counts as absent, and the next candidate is
    // tried.
    if (!module) continue;
    if (!Resolve(module)) {
      LogPrint(GetLogger(), LOG_ERROR, kTag, "%s lacks an entry point of the keyed SQLite library", path.c_str());
      return E_NOTIMPL;
    }
    module_ = std::move(module);
    loadedPath_ = path;
    return 0;
  }
  LogPrint(GetLogger(), LOG_ERROR, kTag, "no %s beside the module or in %s", kSqliteLibraryFileName,
           kSqliteSystemFolder);
  return kSqliteLibMissing;
}

bool ZSqliteLib::Resolve(const moduleapi::ZLoadedModule& module) {
  ZSqliteEntries table;
#define ZQBW_SQLITE_RESOLVE(member, symbol)                                        \
  table.member = reinterpret_cast<decltype(table.member)>(module.Symbol(#symbol)); \
  if (!table.member) return false;
  ZQBW_SQLITE_ENTRIES(ZQBW_SQLITE_RESOLVE)
#undef ZQBW_SQLITE_RESOLVE
  entries_ = table;
  return true;
}

bool ZSqliteLib::loaded() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<bool>(module_);
}

std::string ZSqliteLib::LoadedPath() const {
  std::lock_guard<std::mutex> guard(lock_);
  return loadedPath_;
}

int ZSqliteLib::Open(const char* path, sqlite3** db) const {
  return entries_.open ? entries_.open(path, db) : E_NOTIMPL;
}

int ZSqliteLib::Key(sqlite3* db, const void* key, int length) const {
  return entries_.key ? entries_.key(db, key, length) : E_NOTIMPL;
}

int ZSqliteLib::BusyHandler(sqlite3* db, int (*handler)(void*, int), void* argument) const {
  return entries_.busy_handler ? entries_.busy_handler(db, handler, argument) : E_NOTIMPL;
}

int ZSqliteLib::Close(sqlite3* db) const { return entries_.close ? entries_.close(db) : E_NOTIMPL; }

int ZSqliteLib::Exec(sqlite3* db, const char* sql, char** errmsg) const {
  // No row callback is passed, so rows a statement produces are discarded; reading them takes
  // Prepare and Step.
  return entries_.exec ? entries_.exec(db, sql, nullptr, nullptr, errmsg) : E_NOTIMPL;
}

int ZSqliteLib::Prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement) const {
  // The -1 makes SQLite read sql up to its terminator. With a NULL tail pointer only the first
  // statement is compiled, and text after it is dropped without an error.
  return entries_.prepare ? entries_.prepare(db, sql, -1, statement, nullptr) : E_NOTIMPL;
}

int ZSqliteLib::ColumnCount(sqlite3_stmt* statement) const {
  return entries_.column_count ? entries_.column_count(statement) : E_NOTIMPL;
}

int ZSqliteLib::Step(sqlite3_stmt* statement) const { return entries_.step ? entries_.step(statement) : E_NOTIMPL; }

const unsigned char* ZSqliteLib::ColumnText(sqlite3_stmt* statement, int column) const {
  // The text belongs to the statement and lasts only until the next Step or Finalize, so a caller
  // that keeps it has to copy it.
  return entries_.column_text ? entries_.column_text(statement, column) : nullptr;
}

int ZSqliteLib::Finalize(sqlite3_stmt* statement) const {
  return entries_.finalize ? entries_.finalize(statement) : E_NOTIMPL;
}

char* ZSqliteLib::VMPrintf(const char* format, va_list args) const {
  return entries_.vmprintf ? entries_.vmprintf(format, args) : nullptr;
}

char* ZSqliteLib::MPrintf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  char* text = VMPrintf(format, args);
  va_end(args);
  return text;
}

void ZSqliteLib::Free(void* pointer) const {
  if (entries_.free && pointer) entries_.free(pointer);
}

void ZSqliteLib::Interrupt(sqlite3* db) const {
  if (entries_.interrupt) entries_.interrupt(db);
}

int ZSqliteLib::GetAutocommit(sqlite3* db) const {
  // E_NOTIMPL is not zero, so while unbound a caller testing for zero sees autocommit mode, that
  // is, no open transaction.
  return entries_.get_autocommit ? entries_.get_autocommit(db) : E_NOTIMPL;
}
