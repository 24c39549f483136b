#include "bench/result_set.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

namespace quorvane {
namespace {

using Kind = DatabaseValue::Kind;

// Beyond this many columns only the given order is compared.
constexpr size_t MAX_PERMUTED_COLUMNS = 6;
// The largest result whose rows are matched one by one when the sorted
// comparison fails.
constexpr size_t MAX_MATCHED_ROWS = 5'000;
constexpr double REAL_TOLERANCE = 1e-9;

bool is_number(const ResultValue& value) {
  return value.kind == Kind::Integer || value.kind == Kind::Real;
}

double as_real(const ResultValue& value) {
  return value.kind == Kind::Integer ? static_cast<double>(value.integer)
                                     : value.real;
}

// Null, then numbers, then texts, then blobs.
int kind_rank(const ResultValue& value) {
  switch (value.kind) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Real:
      return 1;
    case Kind::Text:
      return 2;
    case Kind::Blob:
      return 3;
  }
  return 3;
}

// A total order for sorting rows; numbers by value, without tolerance.
std::weak_ordering order_values(const ResultValue& a, const ResultValue& b) {
  if (const auto by_kind = kind_rank(a) <=> kind_rank(b);
      std::is_neq(by_kind)) {
    return by_kind;
  }
  if (is_number(a)) {
    if (a.kind == Kind::Integer && b.kind == Kind::Integer) {
      return a.integer <=> b.integer;
    }
    const double x = as_real(a);
    const double y = as_real(b);
    if (x < y) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  return a.bytes <=> b.bytes;
}

bool rows_less(const ResultRow& a, const ResultRow& b) {
  return std::is_lt(std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), order_values));
}

bool same_value(const ResultValue& a, const ResultValue& b) {
  if (is_number(a) && is_number(b)) {
    if (a.kind == Kind::Integer && b.kind == Kind::Integer) {
      return a.integer == b.integer;
    }
    const double x = as_real(a);
    const double y = as_real(b);
    return x == y || std::fabs(x - y) <=
                         REAL_TOLERANCE * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.kind != b.kind) return false;
  return a.kind == Kind::Null || a.bytes == b.bytes;
}

bool same_row(const ResultRow& a, const ResultRow& b) {
  return std::ranges::equal(a, b, same_value);
}

bool same_rows(const std::vector<ResultRow>& a,
               const std::vector<ResultRow>& b) {
  return std::ranges::equal(a, b, same_row);
}

bool holds_real(const std::vector<ResultRow>& rows) {
  return std::ranges::any_of(rows, [](const ResultRow& row) {
    return std::ranges::any_of(
        row, [](const ResultValue& value) { return value.kind == Kind::Real; });
  });
}

// Matches each expected row with an unused equal row of ours. Sorting can
// part rows whose numbers differ only within the tolerance; this cannot.
bool match_rows_one_by_one(const std::vector<ResultRow>& ours,
                           const std::vector<ResultRow>& expected) {
  std::vector<bool> used(ours.size(), false);
  for (const ResultRow& wanted : expected) {
    bool found = false;
    for (size_t i = 0; i < ours.size() && !found; ++i) {
      if (!used[i] && same_row(ours[i], wanted)) used[i] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Our rows with their columns in `order` (expected column j is our column
// order[j]).
std::vector<ResultRow> reorder_columns(const std::vector<ResultRow>& rows,
                                       const std::vector<size_t>& order) {
  std::vector<ResultRow> reordered;
  reordered.reserve(rows.size());
  for (const ResultRow& row : rows) {
    ResultRow moved;
    moved.reserve(order.size());
    for (const size_t column : order) moved.push_back(row[column]);
    reordered.push_back(std::move(moved));
  }
  return reordered;
}

// The comparison of one column order; `expected_rows` are sorted already
// when the result is unordered.
bool same_in_order(const std::vector<ResultRow>& our_rows,
                   const std::vector<size_t>& order,
                   const std::vector<ResultRow>& expected_rows, bool ordered) {
  std::vector<ResultRow> rows = reorder_columns(our_rows, order);
  if (ordered) return same_rows(rows, expected_rows);
  std::ranges::sort(rows, rows_less);
  if (same_rows(rows, expected_rows)) return true;
  return rows.size() <= MAX_MATCHED_ROWS && holds_real(rows) &&
         match_rows_one_by_one(rows, expected_rows);
}

// The values of one column, sorted.
std::vector<ResultValue> sorted_column(const std::vector<ResultRow>& rows,
                                       size_t column) {
  std::vector<ResultValue> values;
  values.reserve(rows.size());
  for (const ResultRow& row : rows) values.push_back(row[column]);
  std::ranges::sort(values, [](const ResultValue& a, const ResultValue& b) {
    return std::is_lt(order_values(a, b));
  });
  return values;
}

// For each expected column, our columns holding the same values: only these
// can stand in its place, which leaves few orders to try.
std::vector<std::vector<size_t>> candidate_columns(const ResultSet& ours,
                                                   const ResultSet& expected) {
  const size_t count = expected.column_count;
  std::vector<std::vector<ResultValue>> our_columns;
  for (size_t i = 0; i < count; ++i) {
    our_columns.push_back(sorted_column(ours.rows, i));
  }
  std::vector<std::vector<size_t>> candidates(count);
  for (size_t j = 0; j < count; ++j) {
    const std::vector<ResultValue> wanted = sorted_column(expected.rows, j);
    for (size_t i = 0; i < count; ++i) {
      if (std::ranges::equal(our_columns[i], wanted, same_value)) {
        candidates[j].push_back(i);
      }
    }
  }
  return candidates;
}

// The search over column orders: fills `order` from position `next` on with
// unused candidates, given order first, and compares each complete order.
struct OrderSearch {
  const std::vector<std::vector<size_t>>& candidates;
  const std::vector<ResultRow>& our_rows;
  const std::vector<ResultRow>& expected_rows;
  bool ordered;
  std::vector<size_t> order;
  std::vector<bool> used;

  bool finds_match(size_t next) {
    if (next == candidates.size()) {
      return same_in_order(our_rows, order, expected_rows, ordered);
    }
    for (const size_t column : candidates[next]) {
      if (used[column]) continue;
      used[column] = true;
      order[next] = column;
      if (finds_match(next + 1)) return true;
      used[column] = false;
    }
    return false;
  }
};

}  // namespace

Result<void> RowCollector::columns(std::span<const std::string_view> names) {
  result_.column_count = names.size();
  return {};
}

Result<void> RowCollector::row(std::span<const DatabaseValue> values) {
  if (result_.rows.size() >= max_rows_) {
    overflowed_ = true;
    return fail("more than " + std::to_string(max_rows_) + " rows");
  }
  ResultRow& kept = result_.rows.emplace_back();
  kept.reserve(values.size());
  for (const DatabaseValue& value : values) {
    kept.push_back(
        {value.kind, value.integer, value.real, std::string(value.bytes)});
  }
  return {};
}

bool same_result(const ResultSet& ours, const ResultSet& expected,
                 bool ordered) {
  const size_t count = expected.column_count;
  if (ours.column_count != count || ours.rows.size() != expected.rows.size()) {
    return false;
  }
  std::vector<ResultRow> expected_rows = expected.rows;
  if (!ordered) std::ranges::sort(expected_rows, rows_less);
  std::vector<size_t> given(count);
  for (size_t i = 0; i < count; ++i) given[i] = i;
  if (count > MAX_PERMUTED_COLUMNS) {
    return same_in_order(ours.rows, given, expected_rows, ordered);
  }
  const std::vector<std::vector<size_t>> candidates =
      candidate_columns(ours, expected);
  OrderSearch search{candidates, ours.rows, expected_rows,
                     ordered,    given,     std::vector<bool>(count, false)};
  return search.finds_match(0);
}

}  // namespace quorvane
