// The complete result of one query, every cell as UTF-8 text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZSqliteQuery {
 public:
  using Row = std::vector<std::string>;

  ZSqliteQuery() = default;
  ZSqliteQuery(const ZSqliteQuery&) = delete;
  ZSqliteQuery& operator=(const ZSqliteQuery&) = delete;

  int GetRowCount() const { return static_cast<int>(rows_.size()); }
  // The number of cells of the first row; 0 without rows.
  int GetColumnCount() const { return rows_.empty() ? 0 : static_cast<int>(rows_.front().size()); }
  // Destroys the object: it has one owner and no reference count.
  void Release() { delete this; }
  // The cell parsed as a signed / unsigned decimal. A cell outside the counts, or one that is not
  // a number, gives 0; an empty text too.
  int64_t GetInt64(int row, int column) const;
  uint64_t GetUInt64(int row, int column) const;
  // Valid until Release; "" outside the counts.
  const char* GetText(int row, int column) const;

  void AddRow(Row row) { rows_.push_back(std::move(row)); }

 private:
  ~ZSqliteQuery() = default;
  const std::string* Cell(int row, int column) const;

  std::vector<Row> rows_;
};

// The owner of a query result handed out by ZSqliteDB.
struct ZSqliteQueryRelease {
  void operator()(ZSqliteQuery* query) const { query->Release(); }
};
using ZSqliteQueryPtr = std::unique_ptr<ZSqliteQuery, ZSqliteQueryRelease>;
