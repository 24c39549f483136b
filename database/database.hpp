// A user's database, seen the way the text-to-SQL synthesizer needs it: its
// schema in the catalogue shape, and one read-only statement run with its
// rows handed on as they come, never collected. Each database system has one
// implementation (sqlite_database.cpp, postgresql_database.cpp), and
// open_database picks it
// from the location the user gave; the synthesizer and the reports never see
// which. A Database is used from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/schema/schema.hpp"
#include "engine/schema/value_index.hpp"

namespace quorvane {

// One value of a result row. `bytes` (a text's UTF-8 or a blob's bytes)
// points into the database's buffers and is valid only during the call that
// hands the row on.
struct DatabaseValue {
  enum class Kind : uint8_t { Null, Integer, Real, Text, Blob };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;
};

// Receives a statement's result as it streams: the column names once, then
// each row in order. An error it returns ends the run with that error.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Result<void> columns(std::span<const std::string_view> names) = 0;
  virtual Result<void> row(std::span<const DatabaseValue> values) = 0;
  // Told now and then, while the rows past the ones handed on are only
  // counted, how many rows the statement has given so far.
  virtual void counted(uint64_t /*rows*/) {}
};

// How many rows past those handed on make one RowSink::counted call.
inline constexpr uint64_t ROWS_BETWEEN_COUNT_REPORTS = 4096;

// When database work stops early: `timeout` after the database was opened
// (waiting for a lock included), or as soon as `cancelled` returns true
// (it is polled while the work runs; empty means never).
struct DatabaseLimits {
  std::chrono::seconds timeout{};  // the caller's: no default of its own
  std::function<bool()> cancelled;
};

// The errors of work that its limits stopped, alike for every engine.
inline Error time_limit_error(std::chrono::seconds timeout) {
  return Error("interrupted after the time limit of " +
               std::to_string(timeout.count()) + " s");
}
inline Error cancelled_error() { return Error("interrupted by Ctrl-C"); }

// What a run handed on and what it left out.
struct RunSummary {
  uint64_t rows_shown = 0;   // rows handed to the sink
  uint64_t rows_beyond = 0;  // rows after the first max_rows, only counted
};

// The longest text or blob one value may hold; a statement that would make
// a longer one fails, naming this limit.
inline constexpr int64_t VALUE_LIMIT_BYTES = int64_t{64} * 1024 * 1024;

// The bounds of Database::read_values.
inline constexpr uint64_t VALUE_SCAN_ROWS = 20'000;
inline constexpr uint64_t VALUE_MAX_BYTES = 64;
inline constexpr uint64_t VALUE_MAX_SITES = 250'000;
inline constexpr std::chrono::milliseconds VALUE_READ_TIME{2000};

// One column of a table as the schema tool shows it.
struct ColumnDescription {
  std::string name;
  std::string sql_type;  // as declared; may be empty (SQLite)
  bool nullable = true;
  int primary_key_position = 0;  // 1 and up in the key's order; 0: not in it
  bool holds_text = false;       // of a string type: examples are read
  // A few distinct values of a text column (EXAMPLE_VALUES at most, among
  // its first EXAMPLE_SCAN_ROWS rows, in the database's sort order), each
  // cut to EXAMPLE_MAX_CHARACTERS.
  std::vector<std::string> examples;
};

// A foreign key, of one column or several, whose target the user may read.
struct ForeignKeyDescription {
  std::vector<std::string> columns;
  std::string target_table;
  std::vector<std::string> target_columns;
};

// Where an estimate of a table's rows comes from; neither counts the rows.
enum class RowEstimateSource : uint8_t {
  None,          // no cheap estimate (never analysed; no rowid)
  Statistics,    // the statistics the database keeps (ANALYZE)
  LargestRowid,  // the largest rowid: found in the table's b-tree at once
};

struct TableDescription {
  std::string name;
  std::vector<ColumnDescription> columns;
  std::vector<ForeignKeyDescription> foreign_keys;
  int64_t estimated_rows = 0;  // meaningful unless the source is None
  RowEstimateSource estimated_from = RowEstimateSource::None;
};

// The bounds of the example values of Database::describe_tables.
inline constexpr size_t EXAMPLE_VALUES = 3;
inline constexpr uint64_t EXAMPLE_SCAN_ROWS = 1000;
inline constexpr size_t EXAMPLE_MAX_CHARACTERS = 40;

class Database {
 public:
  virtual ~Database() = default;

  // The dialect in which statements for this database are written.
  virtual SqlDialect dialect() const = 0;

  // The tables in the database's own order, each with its columns and
  // declared types in order and its one-column foreign keys as relations;
  // views, the database system's own tables and the tables that store a
  // virtual table's data are left out. Fails when the file is not a
  // database, is locked or corrupt, or has no tables.
  virtual Result<std::vector<SchemaTable>> read_schema() = 0;

  // The tables the last read_schema or describe_tables left out because the
  // user may not read them, in the database's order; empty where every
  // table can be read.
  virtual std::vector<std::string> tables_not_readable() const { return {}; }

  // The text values of `tables` (the catalogue read_schema returned), for
  // linking the words of a question to columns. Bounded: per column the
  // distinct values among its first VALUE_SCAN_ROWS rows, each of at most
  // VALUE_MAX_BYTES bytes, at most VALUE_MAX_SITES in all; the columns are
  // read in order until VALUE_READ_TIME has passed, and what was read by
  // then is the index. Fails with the database's error or an interruption
  // (the time limit or Ctrl-C).
  virtual Result<ValueIndex> read_values(
      std::span<const SchemaTable> tables) = 0;

  // The tables the user may read, in the database's order, as read_schema
  // lists them, or only the one named `only_table` (its exact name, or
  // else the one name that matches it ignoring ASCII case): each column
  // with its declared type, nullability, place in the primary key and, for
  // text columns, a few example values; its foreign keys whose target the
  // user may read; and an estimate of its rows that never scans the table.
  // Fails with the database's error or an interruption, when there are no
  // tables, or when there is no `only_table` the user may read (without
  // saying whether it exists).
  virtual Result<std::vector<TableDescription>> describe_tables(
      std::optional<std::string_view> only_table) = 0;

  // Checks a statement of the caller's own without running it: it must be
  // exactly one statement that only reads and calls no function that may
  // have side effects, as the database system itself judges it (each
  // engine says how it asks). Fails with the refusal, beginning "refused:",
  // or with the database's own error (a syntax error, an unknown column),
  // an interruption, or a lost connection; nothing of the statement runs.
  virtual Result<void> check_statement(std::string_view statement) = 0;

  // Runs a statement of the caller's own once check_statement accepts it,
  // as run runs one: the first `max_rows` rows to `sink`, the rest counted.
  virtual Result<RunSummary> run_statement(std::string_view statement,
                                           uint64_t max_rows,
                                           RowSink& sink) = 0;

  // Runs one statement, refused unless the database system itself judges it
  // read-only; hands the first `max_rows` rows to `sink` and counts the rest.
  // The limits are looked at while the statement runs and after every row.
  // Fails with the database's error, the sink's, an interruption, a value
  // longer than VALUE_LIMIT_BYTES, or a database that changed while it was
  // read; then the rows handed on are not one state of the database.
  virtual Result<RunSummary> run(std::string_view statement, uint64_t max_rows,
                                 RowSink& sink) = 0;
};

// Opens the database at `location` read-only, with the engine the location
// calls for: a PostgreSQL server for a connection URI ("postgresql://...",
// "postgres://...") or "postgres:" and libpq's keyword=value pairs; else the
// path of a SQLite file, in UTF-8. Fails when that engine cannot open it.
Result<std::unique_ptr<Database>> open_database(std::string_view location,
                                                DatabaseLimits limits);

// `text` as an example value: cut after EXAMPLE_MAX_CHARACTERS characters
// (a byte that is not UTF-8 counts as one), with "…" after a cut.
std::string example_value(std::string_view text);

// The dialect of the engine open_database chooses for `location`.
SqlDialect location_dialect(std::string_view location);

// `location` as reports and errors show it: a password in it blanked.
std::string shown_location(std::string_view location);

}  // namespace quorvane
