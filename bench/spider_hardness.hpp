// Spider's hardness levels of a gold query (easy, medium, hard, extra hard),
// read from the top level of its SQL text by a small tokenizer of our own
// that accepts Spider's informal SQL: keywords in any case, `T1.name`,
// strings in single or double quotes, `!=`, `BETWEEN x AND y`. Pure
// functions, safe to call from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class Hardness : uint8_t { Easy, Medium, Hard, Extra };

inline constexpr std::array<Hardness, 4> ALL_HARDNESS = {
    Hardness::Easy, Hardness::Medium, Hardness::Hard, Hardness::Extra};

// The level's name as the report prints it ("easy", "medium", "hard",
// "extra").
std::string_view to_string(Hardness hardness);

// The three counts Spider's rule combines. component1: WHERE, GROUP BY,
// ORDER BY and LIMIT present, tables joined beyond the first, ORs and LIKEs
// in the conditions. component2: set operations and nested queries in the
// conditions. others: more than one aggregate, select item, WHERE condition
// or GROUP BY column.
struct QueryShape {
  int component1 = 0;
  int component2 = 0;
  int others = 0;
  bool operator==(const QueryShape&) const = default;
};

// The shape of the query's top level: its first SELECT up to any set
// operation, with the set operations counted as nested queries.
QueryShape measure_query_shape(std::string_view sql);

// The level Spider's rule gives a query of that shape.
Hardness classify_hardness(const QueryShape& shape);

// The hardness of the gold query `sql`.
Hardness spider_hardness(std::string_view sql);

// True when the query's result is ordered: it has an ORDER BY outside every
// parenthesis.
bool has_top_level_order_by(std::string_view sql);

// Runs the classifier over a table of hand-checked gold queries; returns one
// line per query whose level differs from the expected one, so empty when
// all agree.
std::vector<std::string> check_hardness_examples();

}  // namespace quorvane
