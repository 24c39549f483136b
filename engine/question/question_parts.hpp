// The question parser's stages and what passes between them. Internal to
// the engine: synthesize_question (question_to_sql.hpp) is the interface.
// The stages, in order: the question is split into tokens
// (engine/schema/words.hpp); phrases of the lexicon, schema names and database
// values are linked to runs of tokens, the units (question_link.cpp); the
// units are read into a query: what is selected, from which tables, on which
// conditions, grouped and ordered how (question_read.cpp); the tables are
// joined along the foreign-key graph and the query is written as SQL with
// the reading of each part (question_write.cpp). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/hive/autonomous_text_to_sql.hpp"
#include "engine/question/question_lexicon.hpp"
#include "engine/schema/value_index.hpp"
#include "engine/schema/words.hpp"

namespace quorvane::question {

// The schema as words.

struct ColumnNames {
  std::vector<std::string> words;  // the whole name
  std::vector<std::string> core;   // without the table's own words in front
};

struct TableNames {
  std::vector<std::string> words;
  std::vector<ColumnNames> columns;
  int key = -1;    // the column other tables refer to, or the likeliest id
  int label = -1;  // the column that names a row: name, title...
};

struct ColumnRef {
  int table = -1;
  int column = -1;  // -1: every column (*)
  bool operator==(const ColumnRef&) const = default;
};

// Names of the schema as words, table by table.
std::vector<TableNames> name_schema(std::span<const SchemaTable> tables);

// Where each word of the schema's names stands: (table, column) pairs in
// catalogue order, column -1 for the table's own name.
using WordSites =
    std::unordered_map<std::string, std::vector<std::pair<int, int>>>;
WordSites index_schema_words(const std::vector<TableNames>& names);

// True when a declared SQL type holds numbers.
bool is_numeric_type(std::string_view sql_type);

// Units: runs of tokens linked to a meaning.

struct ColumnChoice {
  ColumnRef ref;
  double score = 0;
  std::string value;  // a value's spelling in this column, as stored
};

struct Unit {
  enum class Kind : uint8_t { Cue, Table, Column, Value, Number };
  Kind kind = Kind::Cue;
  size_t first = 0;  // tokens [first, last)
  size_t last = 0;
  Cue cue = Cue::Count;
  std::string_view implied;           // a cue's implied column words
  int table = -1;                     // Table
  std::vector<ColumnChoice> columns;  // Column candidates, Value sites
  std::string value;                  // Value as stored or typed; Number
  // A name in two columns ("Art Turcotte": first and last name): the
  // second word's column and value; `columns` then holds the first's.
  std::optional<std::pair<ColumnRef, std::string>> second;
  bool quoted = false;
  bool used = false;
  // A Column or Value unit's candidate that the question's other words
  // favour as much as the first: the choice between them is a guess.
  std::optional<ColumnRef> rival;
  // The word of the schema, or the value, that a word of the unit was
  // taken to mean though it is spelled otherwise ("remuneration": salary);
  // empty when every word is the schema's own.
  std::string meant;
};

// A unit of `kind` over tokens [first, last).
Unit make_unit(Unit::Kind kind, size_t first, size_t last);

// A number of rows to keep: a whole number from 1 to a billion, or none.
std::optional<int64_t> row_count(std::string_view number);

// Which part of a person's name a column's words name: 0 the first name
// (first_name, FName, given_name), 1 the middle, 2 the last (last_name,
// LName, surname); -1 for any other column.
int name_part(const std::vector<std::string>& words);

// True for average, sum, maximum and minimum.
bool is_aggregate_cue(Cue cue);

// True for the comparisons: more than, at least, between...
bool is_comparison_cue(Cue cue);

// Splits a '|'-separated list of words.
std::vector<std::string_view> split_bar(std::string_view list);

// The units of the question: its runs of tokens linked to phrases, tables,
// columns, values and numbers, in the order of the question.
std::vector<Unit> link_question(const std::vector<QuestionToken>& tokens,
                                const std::vector<TableNames>& names,
                                const WordSites& word_sites,
                                std::span<const SchemaTable> tables,
                                const ValueIndex& values);

// The query the units are read into.

enum class Aggregate : uint8_t {
  None,
  Count,
  CountDistinct,
  Average,
  Sum,
  Max,
  Min
};

struct SelectItem {
  Aggregate aggregate = Aggregate::None;
  ColumnRef column;  // column -1 with Count: count(*)
  std::vector<const Unit*> sources;
};

struct Condition {
  ColumnRef column;
  Aggregate aggregate = Aggregate::None;  // a HAVING condition on count(*)
  std::string op;                         // =, >, LIKE, BETWEEN, NOT IN...
  std::string value;                      // SQL text of the right side
  std::string second_value;               // BETWEEN's upper bound
  bool join_with_or = false;              // joined to the previous with OR
  std::vector<const Unit*> sources;
  // A NOT IN over the rows of another table ("customers who do not have a
  // loan of type Mortgages"): the key column listed there, the tables the
  // question named for it, and the conditions those rows must meet.
  std::optional<ColumnRef> inner_key;
  std::vector<int> inner_tables;
  std::vector<Condition> inner;
};

struct Ordering {
  Aggregate aggregate = Aggregate::None;
  ColumnRef column;
  bool descending = false;
  std::optional<int64_t> limit;
  std::vector<const Unit*> sources;
};

struct Query {
  bool distinct = false;
  std::vector<SelectItem> select;
  std::vector<int> tables;  // the tables the question names, subject first
  std::vector<Condition> where;
  std::vector<ColumnRef> group_by;
  std::vector<const Unit*> group_sources;
  std::vector<Condition> having;
  std::optional<Ordering> order;
  std::optional<int64_t> limit;
  std::vector<const Unit*> limit_sources;
  std::vector<const Unit*> table_sources;
  std::vector<const Unit*> distinct_sources;
  // Two queries, each with some of the conditions, combined: "both 1989 and
  // 1990" (INTERSECT), "in Fall 2009 but not in Spring 2010" (EXCEPT).
  struct Combination {
    std::string_view keyword;   // INTERSECT or EXCEPT
    std::vector<size_t> first;  // positions in `where`
    std::vector<size_t> second;
    std::vector<const Unit*> sources;
  };
  std::optional<Combination> combination;
};

// A link between two tables: a foreign key, or where a schema declares
// none between them, a column name they share (a weaker link, used only
// when no path of foreign keys exists).
struct Edge {
  int other = -1;
  std::string column;        // of this table
  std::string other_column;  // of the other table
  bool implicit = false;     // no foreign key, only a shared column name
};

// Each table's links, by position in the catalogue.
using JoinGraph = std::vector<std::vector<Edge>>;
JoinGraph join_graph(std::span<const SchemaTable> tables);

// The query the units ask for, marking each unit it reads as used; none
// when no unit names a table, a column or a value. Of a word's columns it
// prefers those of tables the question names, then those of tables near
// them in `graph`.
std::optional<Query> read_query(std::string_view question,
                                const std::vector<QuestionToken>& tokens,
                                std::vector<Unit>& units,
                                const std::vector<TableNames>& names,
                                std::span<const SchemaTable> tables,
                                const JoinGraph& graph, SqlDialect dialect);

// A catalogue read into what every question over it needs: the words of
// its names, where each word stands, and its join graph.
struct SchemaWords {
  std::vector<TableNames> names;
  WordSites word_sites;
  JoinGraph graph;
};

// The query as one statement in `dialect`, with the reading of each part:
// the tables joined along the shortest paths of `graph` from the first.
SqlSynthesis write_query(const Query& query,
                         std::span<const SchemaTable> tables,
                         const JoinGraph& graph, SqlDialect dialect,
                         const std::vector<QuestionToken>& tokens,
                         std::string_view question);

}  // namespace quorvane::question
