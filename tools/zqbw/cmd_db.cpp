// zqbw db show [--key KEY] FILE: every row of every table of one keyed database, one JSON line per
// row, for support work. The key comes from --key, else from the setting; it is never printed. The
// file is only read: a missing file is not created, and a file marked damaged is not opened (the
// open would start it empty).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "json_text.h"
#include "storage/database_key.h"
#include "storage/sqlite_db.h"
#include "storage/sqlite_lib.h"

namespace {

constexpr char kUsage[] = "usage: zqbw db show [--key KEY] FILE\n";

int Fail(const std::string& path, const char* what, int result) {
  std::fprintf(stderr, "zqbw db: %s: %s (%d, %s)\n", path.c_str(), what, result, ZSqliteDB::ResultCodeName(result));
  return 1;
}

// The rows of a statement built with SQLite's formatter (%w quotes an identifier).
int QueryRows(ZSqliteDB& db, ZSqliteQueryPtr& out, const char* format, const char* name) {
  const ZSqliteText sql(ZSqliteLib::Instance()->MPrintf(format, name));
  if (!sql.get()) return SQLITE_NOMEM;
  ZSqliteQuery* query = nullptr;
  const int result = db.Query(sql.get(), &query);
  out.reset(query);
  return result;
}

int ShowTable(ZSqliteDB& db, const std::string& path, const std::string& table) {
  ZSqliteQueryPtr columns, rows;
  int result = QueryRows(db, columns, "PRAGMA table_info(\"%w\");", table.c_str());
  if (result == SQLITE_OK) result = QueryRows(db, rows, "select * from \"%w\";", table.c_str());
  if (result != SQLITE_OK) return Fail(path, ("cannot read table " + table).c_str(), result);
  for (int row = 0; row < rows->GetRowCount(); ++row) {
    std::string line = "{\"table\":" + JsonQuote(table);
    for (int column = 0; column < columns->GetRowCount(); ++column) {
      line += "," + JsonQuote(columns->GetText(column, 1)) + ":" + JsonQuote(rows->GetText(row, column));
    }
    std::printf("%s}\n", line.c_str());
  }
  return 0;
}

int RunDb(const ToolArgs& args) {
  std::string key = DatabaseKey(), path;
  size_t i = 0;
  if (args.empty() || args[i++] != "show") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      key = args[++i];
    } else if (path.empty()) {
      path = args[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Fail(path, "not a file", SQLITE_CANTOPEN);
  if (stat(ZSqliteDB::MarkerPath(path).c_str(), &info) == 0) {
    return Fail(path, "marked damaged; it would be started empty", SQLITE_CORRUPT);
  }
  ZSqliteDB db;
  int result = db.Open(path.c_str(), -1, key.c_str());
  if (result != SQLITE_OK) return Fail(path, "cannot open", result);
  ZSqliteQuery* query = nullptr;
  result = db.Query("select name from sqlite_master where type = 'table' order by name;", &query);
  const ZSqliteQueryPtr tables(query);
  if (result != SQLITE_OK) return Fail(path, "cannot read (wrong key or not a keyed database)", result);
  for (int t = 0; t < tables->GetRowCount(); ++t) {
    if (ShowTable(db, path, tables->GetText(t, 0)) != 0) return 1;
  }
  return 0;
}

}  // namespace

ZQBW_TOOL_COMMAND("db", "db show [--key KEY] FILE    the tables and rows of a keyed database, one JSON line per row",
                  RunDb);
