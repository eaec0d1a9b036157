/*
 * Reads cells of a stored query result by row and column; the getters share one bounds check and
 * convert the text at each call.
 */
#include "storage/sqlite_query.h"

#include <charconv>

namespace {

template <typename Number>
Number ParseDecimal(const std::string* cell) {
  Number value = 0;
  // Parsing stops at the first non-digit and leaves 0 on overflow: "12ab" gives 12, "-5" read as
  // unsigned gives 0.
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), value);
  return value;
}

}  // namespace

const std::string* ZSqliteQuery::Cell(int row, int column) const {
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
  const Row& cells = rows_[static_cast<size_t>(row)];
  return static_cast<size_t>(column) < cells.size() ? &cells[static_cast<size_t>(column)] : nullptr;
}

int64_t ZSqliteQuery::GetInt64(int row, int column) const { return ParseDecimal<int64_t>(Cell(row, column)); }

uint64_t ZSqliteQuery::GetUInt64(int row, int column) const { return ParseDecimal<uint64_t>(Cell(row, column)); }

const char* ZSqliteQuery::GetText(int row, int column) const {
  const std::string* cell = Cell(row, column);
  return cell ? cell->c_str() : "";
}
