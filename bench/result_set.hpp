// A statement's result collected in memory, and the execution-accuracy
// comparison of two results: rows as multisets of tuples (as sequences when
// the expected result is ordered), values compared by kind, columns matched
// in any order as test-suite evaluation does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "database/database.hpp"

namespace quorvane {

// One value of a collected row, owning its text or blob bytes.
struct ResultValue {
  DatabaseValue::Kind kind = DatabaseValue::Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

using ResultRow = std::vector<ResultValue>;

struct ResultSet {
  size_t column_count = 0;
  std::vector<ResultRow> rows;
};

// A RowSink that keeps every row, up to `max_rows`: one more ends the run
// with an error and marks the collector as overflowed, so that a runaway
// statement cannot fill the memory.
class RowCollector final : public RowSink {
 public:
  explicit RowCollector(uint64_t max_rows) : max_rows_(max_rows) {}

  Result<void> columns(std::span<const std::string_view> names) override;
  Result<void> row(std::span<const DatabaseValue> values) override;

  // True when the statement returned more than `max_rows` rows.
  bool overflowed() const { return overflowed_; }

  const ResultSet& result() const { return result_; }

 private:
  uint64_t max_rows_;
  bool overflowed_ = false;
  ResultSet result_;
};

// True when `ours` answers as `expected` does. NULL equals NULL; integers
// and reals compare as numbers (reals within a relative 1e-9); texts and
// blobs byte for byte; values of other kinds never match, so the text "3"
// is not the number 3. With the same number of columns, any order of our
// columns is tried (up to six columns; beyond, only the given order).
bool same_result(const ResultSet& ours, const ResultSet& expected,
                 bool ordered);

}  // namespace quorvane
