#include "database/sqlite_database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/hex.hpp"
#include "common/text.hpp"

namespace quorvane {
namespace {

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// How many virtual-machine steps SQLite runs between two looks at the
// limits, and how many rows the run loop hands on between two looks at the
// file of a database read as unchanging (the limits it looks at after every
// row).
constexpr int PROGRESS_STEPS = 100;
constexpr uint64_t ROWS_BETWEEN_FILE_CHECKS = 256;

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The error of a failed SQLite call, naming the database.
Error describe_failure(sqlite3* connection, int code, std::string_view label) {
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
      return Error(in_quotes(label) + " is not a SQLite database");
    case SQLITE_CORRUPT:
      return Error("the database " + in_quotes(label) + " is corrupt");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error("the database " + in_quotes(label) +
                   " is locked by another connection");
    case SQLITE_CANTOPEN:
      return Error("cannot open " + in_quotes(label) + ": " +
                   sqlite3_errstr(code));
    case SQLITE_TOOBIG:
      return Error("the database " + in_quotes(label) +
                   ": a value is longer than the limit of " +
                   std::to_string(VALUE_LIMIT_BYTES) + " bytes");
    default:
      return Error("the database " + in_quotes(label) + ": " +
                   (connection != nullptr ? sqlite3_errmsg(connection)
                                          : sqlite3_errstr(code)));
  }
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

// Runs `sql` with `argument` bound to ?1 (when given) and calls `on_row` for
// each row.
template <typename OnRow>
Result<void> for_each_row(sqlite3* connection, std::string_view label,
                          const char* sql,
                          std::optional<std::string_view> argument,
                          OnRow on_row) {
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
  const Statement statement(raw);
  if (code != SQLITE_OK) {
    return tl::unexpected(describe_failure(connection, code, label));
  }
  if (argument) {
    code =
        sqlite3_bind_text(statement.get(), 1, argument->data(),
                          static_cast<int>(argument->size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK) {
      return tl::unexpected(describe_failure(connection, code, label));
    }
  }
  while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
    on_row(statement.get());
  }
  if (code != SQLITE_DONE) {
    return tl::unexpected(describe_failure(connection, code, label));
  }
  return {};
}

// One read transaction over several statements: the database's lock is
// taken once for all of them instead of once each, and they all see one
// state of it. Ended (rolled back: nothing was written) with the object.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* connection) : connection_(connection) {
    began_ = sqlite3_exec(connection_, "BEGIN", nullptr, nullptr, nullptr) ==
             SQLITE_OK;
  }
  ~ReadTransaction() {
    if (began_)
      sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* connection_;
  bool began_ = false;
};

// A foreign key as SQLite lists it, before its names are matched to the
// catalogue's spelling.
struct ForeignKey {
  int64_t id = 0;
  std::string target_table;
  std::string column;
  std::optional<std::string> target_column;  // none: the target's key
  int columns = 0;                           // more than one: left out
};

struct TableReading {
  SchemaTable table;
  std::vector<std::string> primary_key;  // in key order
  std::vector<ForeignKey> foreign_keys;
};

// The name in `names` that SQLite takes `name` for: the same text, or else
// the same ignoring the case of ASCII letters, as SQLite compares names.
template <typename Range, typename NameOf>
auto find_by_name(Range& range, std::string_view name, NameOf name_of)
    -> decltype(&*std::begin(range)) {
  for (auto& item : range) {
    if (name_of(item) == name) return &item;
  }
  for (auto& item : range) {
    if (equals_ignoring_ascii_case(name_of(item), name)) return &item;
  }
  return nullptr;
}

// The tables of a catalogue by name, as SQLite finds a table: the same
// text, or else the same ignoring the case of ASCII letters.
class TablesByName {
 public:
  explicit TablesByName(const std::vector<TableReading>& readings) {
    for (const TableReading& reading : readings) {
      exact_.emplace(reading.table.name, &reading);
      folded_.emplace(fold(reading.table.name), &reading);  // the first stays
    }
  }

  const TableReading* find(const std::string& name) const {
    if (const auto found = exact_.find(name); found != exact_.end()) {
      return found->second;
    }
    const auto found = folded_.find(fold(name));
    return found == folded_.end() ? nullptr : found->second;
  }

 private:
  static std::string fold(std::string name) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
  }

  std::unordered_map<std::string, const TableReading*> exact_;
  std::unordered_map<std::string, const TableReading*> folded_;
};

// The relations of one table: its one-column foreign keys whose target table
// is in the catalogue and whose target column that table has; names are
// spelled as the catalogue spells them.
std::vector<SchemaRelation> resolve_relations(const TableReading& reading,
                                              const TablesByName& tables) {
  std::vector<SchemaRelation> relations;
  for (const ForeignKey& key : reading.foreign_keys) {
    if (key.columns != 1) continue;
    const TableReading* target = tables.find(key.target_table);
    if (target == nullptr) continue;
    std::string target_column;
    if (key.target_column) {
      const SchemaColumn* column = find_by_name(
          target->table.columns, *key.target_column,
          [](const SchemaColumn& c) { return std::string_view(c.name); });
      if (column == nullptr) continue;
      target_column = column->name;
    } else {
      if (target->primary_key.size() != 1) continue;
      target_column = target->primary_key.front();
    }
    relations.push_back({key.column, target->table.name, target_column});
  }
  return relations;
}

// What shows that a file read as unchanging has not changed: its size and
// time of last change, and that no write-ahead log has appeared beside it.
// A writer creates the log before it changes anything, and changes the
// file itself only when it moves the log's pages into it.
struct FileIdentity {
  std::filesystem::path path;
  std::filesystem::path wal_log;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type changed;

  static std::optional<FileIdentity> of(const std::filesystem::path& path) {
    FileIdentity identity{path, path, 0, {}};
    identity.wal_log += "-wal";
    std::error_code error;
    identity.size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    identity.changed = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return identity;
  }

  bool still_holds() const {
    std::error_code error;
    if (std::filesystem::exists(wal_log, error) || error) return false;
    const std::optional<FileIdentity> now = of(path);
    return now && now->size == size && now->changed == changed;
  }
};

// The functions a caller's statement may call: SQLite's built-in scalar,
// aggregate, window, date, math and JSON functions that only compute a
// value from their arguments. Left out are those that reach past the
// statement (changes, last_insert_rowid, load_extension, the fts3
// tokenizer), random ones (random, randomblob) and zeroblob, whose value
// is as large as asked. Sorted, lower case.
constexpr std::string_view CALLER_FUNCTIONS[] = {
    "abs",
    "acos",
    "acosh",
    "asin",
    "asinh",
    "atan",
    "atan2",
    "atanh",
    "avg",
    "ceil",
    "ceiling",
    "char",
    "coalesce",
    "concat",
    "concat_ws",
    "cos",
    "cosh",
    "count",
    "cume_dist",
    "date",
    "datetime",
    "degrees",
    "dense_rank",
    "exp",
    "first_value",
    "floor",
    "format",
    "glob",
    "group_concat",
    "hex",
    "ifnull",
    "iif",
    "instr",
    "json",
    "json_array",
    "json_array_length",
    "json_each",
    "json_error_position",
    "json_extract",
    "json_group_array",
    "json_group_object",
    "json_insert",
    "json_object",
    "json_patch",
    "json_pretty",
    "json_quote",
    "json_remove",
    "json_replace",
    "json_set",
    "json_tree",
    "json_type",
    "json_valid",
    "jsonb",
    "julianday",
    "lag",
    "last_value",
    "lead",
    "length",
    "like",
    "likelihood",
    "likely",
    "ln",
    "log",
    "log10",
    "log2",
    "lower",
    "ltrim",
    "max",
    "min",
    "mod",
    "nth_value",
    "ntile",
    "nullif",
    "octet_length",
    "percent_rank",
    "pi",
    "pow",
    "power",
    "printf",
    "quote",
    "radians",
    "rank",
    "replace",
    "round",
    "row_number",
    "rtrim",
    "sign",
    "sin",
    "sinh",
    "sqrt",
    "strftime",
    "string_agg",
    "substr",
    "substring",
    "sum",
    "tan",
    "tanh",
    "time",
    "timediff",
    "total",
    "trim",
    "trunc",
    "typeof",
    "unhex",
    "unicode",
    "unixepoch",
    "unlikely",
    "upper",
};

// Why SQLite's authorizer was asked to refuse an action of a caller's
// statement; empty when nothing was refused.
struct CallerRefusal {
  std::string reason;
};

std::string lowered_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The authorizer of a caller's statement, consulted by SQLite for each
// action of the statement while it prepares it: reading tables and columns,
// SELECT itself, recursive common table expressions and the functions of
// CALLER_FUNCTIONS are allowed, and table-valued functions; everything else
// (writes, ATTACH and DETACH, PRAGMA, transactions, schema changes, other
// functions) is denied, and the first denial is noted.
int authorize_caller(void* refusal, int action, const char* first,
                     const char* second, const char* /*database*/,
                     const char* /*trigger_or_view*/) {
  auto& noted = static_cast<CallerRefusal*>(refusal)->reason;
  const auto refuse = [&](std::string reason) {
    if (noted.empty()) noted = std::move(reason);
    return SQLITE_DENY;
  };
  const auto name = [](const char* text) {
    return "\"" + escape_control_characters(text != nullptr ? text : "") + "\"";
  };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION: {
      const std::string function =
          lowered_ascii(second != nullptr ? second : "");
      if (std::ranges::binary_search(CALLER_FUNCTIONS, function)) {
        return SQLITE_OK;
      }
      return refuse("it calls the function " + name(second) +
                    ", which is not one of those that only compute a value");
    }
    case SQLITE_UPDATE:
      // A table-valued function (json_each, pragma_table_info) is asked as
      // an update of the schema table's columns while SQLite sets it up; a
      // statement that would write there is still refused, as one that
      // SQLite does not judge read-only.
      if (first != nullptr &&
          (std::string_view(first) == "sqlite_master" ||
           std::string_view(first) == "sqlite_temp_master")) {
        return SQLITE_OK;
      }
      return refuse("it writes to the table " + name(first));
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      return refuse("it writes to the table " + name(first));
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return refuse("it attaches or detaches a database");
    case SQLITE_PRAGMA:
      return refuse("it runs PRAGMA " + name(first));
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return refuse("it begins or ends a transaction");
    default:
      return refuse("it is not a query");
  }
}

// authorize_caller set on a connection for as long as the object lives.
class CallerAuthorizer {
 public:
  explicit CallerAuthorizer(sqlite3* connection) : connection_(connection) {
    sqlite3_set_authorizer(connection_, &authorize_caller, refusal_.get());
  }
  ~CallerAuthorizer() { sqlite3_set_authorizer(connection_, nullptr, nullptr); }
  CallerAuthorizer(const CallerAuthorizer&) = delete;
  CallerAuthorizer& operator=(const CallerAuthorizer&) = delete;

  // The first action denied so far.
  const CallerRefusal& refusal() const { return *refusal_; }

 private:
  sqlite3* connection_;
  std::unique_ptr<CallerRefusal> refusal_ = std::make_unique<CallerRefusal>();
};

// A table as listed for describe_sqlite_tables.
struct ListedTable {
  std::string name;
  bool virtual_table = false;
  bool without_rowid = false;
};

// Whether a column declared `type` has text affinity, by SQLite's rules
// (a type naming INT has integer affinity first), or no declared type, so
// that it holds whatever was put in it, text often.
bool may_hold_text(std::string_view type) {
  if (trim_ascii_space(type).empty()) return true;
  const std::string upper = to_upper(type);
  if (contains(upper, "INT")) return false;
  return contains(upper, "CHAR") || contains(upper, "CLOB") ||
         contains(upper, "TEXT");
}

// The estimate of a table's rows: the row count sqlite_stat1 holds after
// ANALYZE (the largest, as a partial index counts fewer), else the largest
// rowid of an ordinary table, which SQLite finds at the right edge of the
// table's b-tree without reading the rest. A virtual table or one without
// rowid has none.
Result<void> estimate_rows(sqlite3* connection, std::string_view label,
                           bool has_statistics, const ListedTable& listed,
                           TableDescription& table) {
  if (has_statistics) {
    auto read = for_each_row(
        connection, label,
        "SELECT max(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = ?1",
        listed.name, [&](sqlite3_stmt* row) {
          if (sqlite3_column_type(row, 0) == SQLITE_NULL) return;
          table.estimated_rows = sqlite3_column_int64(row, 0);
          table.estimated_from = RowEstimateSource::Statistics;
        });
    if (!read) return read;
    if (table.estimated_from != RowEstimateSource::None) return {};
  }
  if (listed.virtual_table || listed.without_rowid) return {};
  const std::string sql = "SELECT max(rowid) FROM " +
                          quote_identifier(listed.name, SqlDialect::Sqlite);
  return for_each_row(connection, label, sql.c_str(), std::nullopt,
                      [&](sqlite3_stmt* row) {
                        table.estimated_rows = sqlite3_column_int64(row, 0);
                        table.estimated_from = RowEstimateSource::LargestRowid;
                      });
}

// The example values of a column that may hold text: the first distinct
// texts, in order, among its first EXAMPLE_SCAN_ROWS rows.
Result<void> read_examples(sqlite3* connection, std::string_view label,
                           std::string_view table, ColumnDescription& column) {
  const std::string name = quote_identifier(column.name, SqlDialect::Sqlite);
  const std::string sql = "SELECT DISTINCT substr(v, 1, " +
                          std::to_string(EXAMPLE_MAX_CHARACTERS + 1) +
                          ") FROM (SELECT " + name + " AS v FROM " +
                          quote_identifier(table, SqlDialect::Sqlite) +
                          " LIMIT " + std::to_string(EXAMPLE_SCAN_ROWS) +
                          ") WHERE typeof(v) = 'text' ORDER BY 1 LIMIT " +
                          std::to_string(EXAMPLE_VALUES);
  auto read = for_each_row(
      connection, label, sql.c_str(), std::nullopt, [&](sqlite3_stmt* row) {
        column.examples.push_back(example_value(column_text(row, 0)));
      });
  // A value past the length limit leaves the column without examples.
  if (!read && sqlite3_errcode(connection) == SQLITE_TOOBIG) {
    column.examples.clear();
    return {};
  }
  return read;
}

// The primary key's columns of `table`, in key order.
Result<std::vector<std::string>> primary_key_of(sqlite3* connection,
                                                std::string_view label,
                                                const std::string& table) {
  std::vector<std::pair<int64_t, std::string>> keyed;
  auto read = for_each_row(
      connection, label,
      "SELECT pk, name FROM pragma_table_info(?1) WHERE pk > 0", table,
      [&](sqlite3_stmt* row) {
        keyed.emplace_back(sqlite3_column_int64(row, 0), column_text(row, 1));
      });
  if (!read) return tl::unexpected(std::move(read.error()));
  std::ranges::sort(keyed);
  std::vector<std::string> names;
  for (auto& [position, name] : keyed) names.push_back(std::move(name));
  return names;
}

// The tables of the main database as Database::describe_tables gives them.
Result<std::vector<TableDescription>> describe_sqlite_tables(
    sqlite3* connection, std::string_view label,
    std::optional<std::string_view> only_table) {
  std::vector<ListedTable> listed;
  auto read = for_each_row(
      connection, label,
      "SELECT s.name, l.type = 'virtual', l.wr FROM sqlite_schema s "
      "JOIN pragma_table_list l ON l.schema = 'main' AND l.name = s.name "
      "WHERE s.type = 'table' AND l.type <> 'shadow' AND "
      "s.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY s.rowid",
      std::nullopt, [&](sqlite3_stmt* row) {
        listed.push_back({column_text(row, 0),
                          sqlite3_column_int64(row, 1) != 0,
                          sqlite3_column_int64(row, 2) != 0});
      });
  if (!read) return tl::unexpected(std::move(read.error()));
  if (listed.empty()) {
    return fail("the database " + in_quotes(label) + " has no tables");
  }
  std::vector<const ListedTable*> chosen;
  if (only_table) {
    const ListedTable* found = find_by_name(
        listed, *only_table,
        [](const ListedTable& table) { return std::string_view(table.name); });
    if (found == nullptr) {
      return fail("the database " + in_quotes(label) + " has no table " +
                  in_quotes(escape_control_characters(*only_table)));
    }
    chosen.push_back(found);
  } else {
    for (const ListedTable& table : listed) chosen.push_back(&table);
  }

  bool has_statistics = false;
  read = for_each_row(
      connection, label,
      "SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_stat1' AND "
      "type = 'table'",
      std::nullopt, [&](sqlite3_stmt* /*row*/) { has_statistics = true; });
  if (!read) return tl::unexpected(std::move(read.error()));

  std::vector<TableDescription> tables;
  for (const ListedTable* listing : chosen) {
    TableDescription& table = tables.emplace_back();
    table.name = listing->name;
    int key_columns = 0;
    read = for_each_row(connection, label,
                        "SELECT name, type, \"notnull\", pk, hidden FROM "
                        "pragma_table_xinfo(?1)",
                        listing->name, [&](sqlite3_stmt* row) {
                          if (sqlite3_column_int64(row, 4) == 1) return;
                          ColumnDescription column;
                          column.name = column_text(row, 0);
                          column.sql_type = column_text(row, 1);
                          column.nullable = sqlite3_column_int64(row, 2) == 0;
                          column.primary_key_position =
                              static_cast<int>(sqlite3_column_int64(row, 3));
                          column.holds_text = may_hold_text(column.sql_type);
                          if (column.primary_key_position > 0) ++key_columns;
                          table.columns.push_back(std::move(column));
                        });
    if (!read) return tl::unexpected(std::move(read.error()));
    // The key of a table without rowid, and an INTEGER PRIMARY KEY (the
    // rowid itself), never hold NULL; other key columns may, by SQLite's
    // old rule.
    for (ColumnDescription& column : table.columns) {
      if (column.primary_key_position > 0 &&
          (listing->without_rowid ||
           (key_columns == 1 &&
            equals_ignoring_ascii_case(column.sql_type, "INTEGER")))) {
        column.nullable = false;
      }
    }

    std::vector<ForeignKey> keys;
    std::vector<std::vector<std::pair<std::string, std::optional<std::string>>>>
        key_columns_by_key;
    read = for_each_row(
        connection, label,
        "SELECT id, \"table\", \"from\", \"to\" FROM "
        "pragma_foreign_key_list(?1) ORDER BY id, seq",
        listing->name, [&](sqlite3_stmt* row) {
          const int64_t id = sqlite3_column_int64(row, 0);
          if (keys.empty() || keys.back().id != id) {
            keys.push_back({id, column_text(row, 1), {}, std::nullopt, 0});
            key_columns_by_key.emplace_back();
          }
          std::optional<std::string> target;
          if (sqlite3_column_type(row, 3) != SQLITE_NULL) {
            target = column_text(row, 3);
          }
          key_columns_by_key.back().emplace_back(column_text(row, 2),
                                                 std::move(target));
        });
    if (!read) return tl::unexpected(std::move(read.error()));
    for (size_t k = 0; k < keys.size(); ++k) {
      const ListedTable* target = find_by_name(
          listed, keys[k].target_table,
          [](const ListedTable& t) { return std::string_view(t.name); });
      if (target == nullptr) continue;
      ForeignKeyDescription key{{}, target->name, {}};
      bool to_primary_key = false;
      for (auto& [from, to] : key_columns_by_key[k]) {
        key.columns.push_back(from);
        if (to) {
          key.target_columns.push_back(*to);
        } else {
          to_primary_key = true;
        }
      }
      if (to_primary_key) {
        auto primary = primary_key_of(connection, label, target->name);
        if (!primary) return tl::unexpected(std::move(primary.error()));
        if (primary->size() != key.columns.size()) continue;
        key.target_columns = std::move(*primary);
      }
      table.foreign_keys.push_back(std::move(key));
    }

    if (auto estimated =
            estimate_rows(connection, label, has_statistics, *listing, table);
        !estimated) {
      return tl::unexpected(std::move(estimated.error()));
    }
    for (ColumnDescription& column : table.columns) {
      if (!column.holds_text) continue;
      if (auto examples = read_examples(connection, label, table.name, column);
          !examples) {
        return tl::unexpected(std::move(examples.error()));
      }
    }
  }
  return tables;
}

// The SQLite database behind Database. The limits are checked by SQLite's
// progress handler while a statement runs, by the busy handler while a lock
// is awaited, and by the run loop between rows.
class SqliteDatabase final : public Database {
 public:
  // `unchanging`, when given, is the file read as one that does not change.
  SqliteDatabase(Connection connection, std::string label,
                 DatabaseLimits limits, std::optional<FileIdentity> unchanging)
      : connection_(std::move(connection)),
        label_(std::move(label)),
        unchanging_(std::move(unchanging)),
        timeout_(limits.timeout),
        deadline_(std::chrono::steady_clock::now() + limits.timeout),
        cancelled_(std::move(limits.cancelled)) {
    sqlite3_progress_handler(connection_.get(), PROGRESS_STEPS,
                             &SqliteDatabase::on_progress, this);
    sqlite3_busy_handler(connection_.get(), &SqliteDatabase::on_busy, this);
  }

  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  SqlDialect dialect() const override { return SqlDialect::Sqlite; }

  Result<std::vector<SchemaTable>> read_schema() override {
    const ReadTransaction transaction(connection_.get());
    auto tables = read_sqlite_schema(connection_.get(), label_);
    if (!tables) return tl::unexpected(stop_error().value_or(tables.error()));
    if (has_changed()) return tl::unexpected(*stop_error());
    if (tables->empty()) {
      return fail("the database " + in_quotes(label_) + " has no tables");
    }
    return tables;
  }

  Result<ValueIndex> read_values(std::span<const SchemaTable> tables) override {
    const ReadTransaction transaction(connection_.get());
    ValueIndex index;
    const auto budget_end = std::chrono::steady_clock::now() + VALUE_READ_TIME;
    for (size_t t = 0; t < tables.size(); ++t) {
      const SchemaTable& table = tables[t];
      for (size_t c = 0; c < table.columns.size(); ++c) {
        if (index.size() >= VALUE_MAX_SITES ||
            std::chrono::steady_clock::now() >= budget_end) {
          return index;
        }
        const std::string column =
            quote_identifier(table.columns[c].name, SqlDialect::Sqlite);
        const std::string sql =
            "SELECT DISTINCT " + column + " FROM (SELECT " + column + " FROM " +
            quote_identifier(table.name, SqlDialect::Sqlite) + " LIMIT " +
            std::to_string(VALUE_SCAN_ROWS) + ") WHERE typeof(" + column +
            ") = 'text' AND length(CAST(" + column +
            " AS BLOB)) <= " + std::to_string(VALUE_MAX_BYTES);
        auto read = for_each_row(connection_.get(), label_, sql.c_str(),
                                 std::nullopt, [&](sqlite3_stmt* row) {
                                   if (index.size() >= VALUE_MAX_SITES) return;
                                   index.add(static_cast<uint32_t>(t),
                                             static_cast<uint32_t>(c),
                                             column_text(row, 0));
                                 });
        if (!read) {
          if (stop_error()) return tl::unexpected(*stop_error());
          // A column with a value past the length limit is not indexed; the
          // limit is reported only if the statement reads that value.
          if (sqlite3_errcode(connection_.get()) == SQLITE_TOOBIG) continue;
          return tl::unexpected(read.error());
        }
      }
    }
    if (has_changed()) return tl::unexpected(*stop_error());
    return index;
  }

  Result<std::vector<TableDescription>> describe_tables(
      std::optional<std::string_view> only_table) override {
    const ReadTransaction transaction(connection_.get());
    auto tables = describe_sqlite_tables(connection_.get(), label_, only_table);
    if (!tables) return tl::unexpected(stop_error().value_or(tables.error()));
    if (has_changed()) return tl::unexpected(*stop_error());
    return tables;
  }

  Result<void> check_statement(std::string_view statement) override {
    const CallerAuthorizer authorizer(connection_.get());
    auto prepared = prepare_callers(statement, authorizer);
    if (!prepared) return tl::unexpected(std::move(prepared.error()));
    return {};
  }

  Result<RunSummary> run_statement(std::string_view statement,
                                   uint64_t max_rows, RowSink& sink) override {
    // The authorizer stays while the statement runs: should SQLite prepare
    // it again (its schema changed), it is judged again.
    const CallerAuthorizer authorizer(connection_.get());
    auto prepared = prepare_callers(statement, authorizer);
    if (!prepared) return tl::unexpected(std::move(prepared.error()));
    auto summary = run_prepared(prepared->get(), max_rows, sink);
    // A table-valued PRAGMA function runs its pragma only once it reads.
    if (!summary && !authorizer.refusal().reason.empty()) {
      return fail("refused: " + authorizer.refusal().reason);
    }
    return summary;
  }

  Result<RunSummary> run(std::string_view statement, uint64_t max_rows,
                         RowSink& sink) override {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int code =
        sqlite3_prepare_v2(connection_.get(), statement.data(),
                           static_cast<int>(statement.size()), &raw, &tail);
    const Statement prepared(raw);
    if (code != SQLITE_OK) return tl::unexpected(failure(code));
    const std::string_view rest(
        tail, static_cast<size_t>(statement.data() + statement.size() - tail));
    if (!prepared || !trim_ascii_space(rest).empty()) {
      return fail("refused: the text is not exactly one statement");
    }
    if (sqlite3_stmt_readonly(prepared.get()) == 0) {
      return fail("refused: SQLite does not judge the statement read-only");
    }
    return run_prepared(prepared.get(), max_rows, sink);
  }

 private:
  enum class Stop : uint8_t { None, Timeout, Cancelled, Changed };

  // A caller's statement prepared under authorize_caller, or its refusal:
  // more than one statement, an action the authorizer denied, one that
  // SQLite does not judge read-only, or one that gives no columns; SQLite's
  // own error (syntax, an unknown name) as it is.
  Result<Statement> prepare_callers(std::string_view statement,
                                    const CallerAuthorizer& authorizer) {
    const CallerRefusal& refusal = authorizer.refusal();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int code =
        sqlite3_prepare_v2(connection_.get(), statement.data(),
                           static_cast<int>(statement.size()), &raw, &tail);
    Statement prepared(raw);
    if (code != SQLITE_OK) {
      if (!refusal.reason.empty()) {
        return fail("refused: " + refusal.reason);
      }
      return tl::unexpected(failure(code));
    }
    if (!prepared) return fail("refused: the text holds no statement");
    // What follows the statement may be blanks and comments alone.
    std::string_view rest(
        tail, static_cast<size_t>(statement.data() + statement.size() - tail));
    while (!trim_ascii_space(rest).empty()) {
      sqlite3_stmt* next_raw = nullptr;
      const char* next_tail = nullptr;
      const int next = sqlite3_prepare_v2(connection_.get(), rest.data(),
                                          static_cast<int>(rest.size()),
                                          &next_raw, &next_tail);
      const Statement following(next_raw);
      if (next != SQLITE_OK || following) {
        return fail("refused: the text holds more than one statement");
      }
      rest = std::string_view(
          next_tail,
          static_cast<size_t>(rest.data() + rest.size() - next_tail));
    }
    if (sqlite3_stmt_readonly(prepared.get()) == 0) {
      return fail("refused: SQLite does not judge the statement read-only");
    }
    // A query has columns; a statement without them (REINDEX of nothing,
    // say) may pass the authorizer, yet is no query.
    if (sqlite3_column_count(prepared.get()) == 0) {
      return fail("refused: it is not a query");
    }
    return prepared;
  }

  // Runs a prepared statement as run describes.
  Result<RunSummary> run_prepared(sqlite3_stmt* statement, uint64_t max_rows,
                                  RowSink& sink) {
    int code = SQLITE_OK;
    const int count = sqlite3_column_count(statement);
    std::vector<std::string_view> names;
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(statement, i);
      names.emplace_back(name != nullptr ? name : "");
    }
    if (auto accepted = sink.columns(names); !accepted) {
      return tl::unexpected(std::move(accepted.error()));
    }

    std::vector<DatabaseValue> values(static_cast<size_t>(count));
    RunSummary summary;
    uint64_t rows = 0;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
      if (summary.rows_shown < max_rows) {
        for (int i = 0; i < count; ++i) {
          values[static_cast<size_t>(i)] = read_value(statement, i);
        }
        if (auto accepted = sink.row(values); !accepted) {
          return tl::unexpected(std::move(accepted.error()));
        }
        ++summary.rows_shown;
      } else if (++summary.rows_beyond % ROWS_BETWEEN_COUNT_REPORTS == 0) {
        sink.counted(summary.rows_shown + summary.rows_beyond);
      }
      // A row may take long to make or to write: the limits are looked at
      // after each one, not only while SQLite runs the statement.
      if (should_stop() ||
          (++rows % ROWS_BETWEEN_FILE_CHECKS == 0 && has_changed())) {
        return tl::unexpected(*stop_error());
      }
    }
    if (code != SQLITE_DONE) return tl::unexpected(failure(code));
    if (has_changed()) return tl::unexpected(*stop_error());
    return summary;
  }

  static DatabaseValue read_value(sqlite3_stmt* statement, int column) {
    DatabaseValue value;
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        value.kind = DatabaseValue::Kind::Integer;
        value.integer = sqlite3_column_int64(statement, column);
        break;
      case SQLITE_FLOAT:
        value.kind = DatabaseValue::Kind::Real;
        value.real = sqlite3_column_double(statement, column);
        break;
      case SQLITE_TEXT: {
        value.kind = DatabaseValue::Kind::Text;
        const auto* text = sqlite3_column_text(statement, column);
        value.bytes = {
            reinterpret_cast<const char*>(text),
            static_cast<size_t>(sqlite3_column_bytes(statement, column))};
        break;
      }
      case SQLITE_BLOB: {
        value.kind = DatabaseValue::Kind::Blob;
        const void* blob = sqlite3_column_blob(statement, column);
        value.bytes = {
            static_cast<const char*>(blob),
            static_cast<size_t>(sqlite3_column_bytes(statement, column))};
        break;
      }
      default:
        break;
    }
    return value;
  }

  // True, and the reason noted, once the time is up or the user cancelled.
  bool should_stop() {
    if (stop_ == Stop::None) {
      if (cancelled_ && cancelled_()) {
        stop_ = Stop::Cancelled;
      } else if (std::chrono::steady_clock::now() >= deadline_) {
        stop_ = Stop::Timeout;
      }
    }
    return stop_ != Stop::None;
  }

  // True, and the reason noted, once a file read as unchanging has changed.
  bool has_changed() {
    if (stop_ == Stop::None && unchanging_ && !unchanging_->still_holds()) {
      stop_ = Stop::Changed;
    }
    return stop_ == Stop::Changed;
  }

  std::optional<Error> stop_error() const {
    switch (stop_) {
      case Stop::Changed:
        return Error("the database " + in_quotes(label_) +
                     " changed while it was read");
      case Stop::Timeout:
        return time_limit_error(timeout_);
      case Stop::Cancelled:
        return cancelled_error();
      case Stop::None:
        break;
    }
    return std::nullopt;
  }

  // A failure of SQLite's, unless the read was stopped or the file changed
  // under it (then the failure, "corrupt" say, is a symptom of that).
  Error failure(int code) {
    has_changed();
    return stop_error().value_or(
        describe_failure(connection_.get(), code, label_));
  }

  static int on_progress(void* self) {
    return static_cast<SqliteDatabase*>(self)->should_stop() ? 1 : 0;
  }

  // Waits in short naps while another connection holds the lock; gives up
  // (SQLITE_BUSY, reported as a locked database) at the deadline, and on
  // Ctrl-C (reported as such).
  static int on_busy(void* self, int /*attempts*/) {
    auto* database = static_cast<SqliteDatabase*>(self);
    if (database->cancelled_ && database->cancelled_()) {
      database->stop_ = Stop::Cancelled;
      return 0;
    }
    const auto left = database->deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto nap = std::min<std::chrono::steady_clock::duration>(
        left, std::chrono::milliseconds(10));
    sqlite3_sleep(static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(nap).count()));
    return 1;
  }

  Connection connection_;
  std::string label_;
  std::optional<FileIdentity> unchanging_;
  std::chrono::seconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<bool()> cancelled_;
  Stop stop_ = Stop::None;
};

// The file as an SQLite URI, every byte but the unreserved ones
// percent-encoded, so that no character of the path reads as URI syntax.
std::string file_uri(std::string_view path, std::string_view parameters) {
  std::string uri = "file:" + percent_encoded(path);
  uri += "?mode=ro";
  uri += parameters;
  return uri;
}

// True when the file's header marks a database in WAL mode (its read or
// write format version is 2).
bool is_wal_database(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20] = {};
  if (!file.read(header, sizeof header)) return false;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  return header[18] == 2 || header[19] == 2;
}

}  // namespace

Result<std::vector<SchemaTable>> read_sqlite_schema(sqlite3* connection,
                                                    std::string_view label) {
  // The tables that store a virtual table's data are listed once and left
  // out by name: a look-up per table would make the listing quadratic.
  std::unordered_set<std::string> shadow_tables;
  auto shadows = for_each_row(
      connection, label,
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
      "type = 'shadow'",
      std::nullopt,
      [&](sqlite3_stmt* row) { shadow_tables.insert(column_text(row, 0)); });
  if (!shadows) return tl::unexpected(std::move(shadows.error()));
  std::vector<TableReading> readings;
  auto listed =
      for_each_row(connection, label,
                   "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                   "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
                   std::nullopt, [&](sqlite3_stmt* row) {
                     std::string name = column_text(row, 0);
                     if (shadow_tables.contains(name)) return;
                     readings.push_back({{std::move(name), {}, {}}, {}, {}});
                   });
  if (!listed) return tl::unexpected(std::move(listed.error()));

  for (TableReading& reading : readings) {
    // Hidden columns of virtual tables (hidden = 1) are not in SELECT *;
    // generated columns (2 and 3) are.
    std::vector<std::pair<int64_t, std::string>> key_columns;
    auto columns = for_each_row(
        connection, label,
        "SELECT name, type, hidden, pk FROM pragma_table_xinfo(?1)",
        reading.table.name, [&](sqlite3_stmt* row) {
          if (sqlite3_column_int64(row, 2) == 1) return;
          reading.table.columns.push_back(
              {column_text(row, 0), column_text(row, 1)});
          if (const int64_t position = sqlite3_column_int64(row, 3);
              position > 0) {
            key_columns.emplace_back(position, column_text(row, 0));
          }
        });
    if (!columns) return tl::unexpected(std::move(columns.error()));
    std::ranges::sort(key_columns);
    for (auto& [position, name] : key_columns) {
      reading.primary_key.push_back(std::move(name));
    }

    auto keys =
        for_each_row(connection, label,
                     "SELECT id, \"table\", \"from\", \"to\" FROM "
                     "pragma_foreign_key_list(?1) ORDER BY id, seq",
                     reading.table.name, [&](sqlite3_stmt* row) {
                       const int64_t id = sqlite3_column_int64(row, 0);
                       if (!reading.foreign_keys.empty() &&
                           reading.foreign_keys.back().id == id) {
                         ++reading.foreign_keys.back().columns;
                         return;
                       }
                       ForeignKey key{id, column_text(row, 1),
                                      column_text(row, 2), std::nullopt, 1};
                       if (sqlite3_column_type(row, 3) != SQLITE_NULL) {
                         key.target_column = column_text(row, 3);
                       }
                       reading.foreign_keys.push_back(std::move(key));
                     });
    if (!keys) return tl::unexpected(std::move(keys.error()));
  }

  const TablesByName by_name(readings);
  std::vector<SchemaTable> tables;
  tables.reserve(readings.size());
  for (const TableReading& reading : readings) {
    tables.push_back(reading.table);
    tables.back().relations = resolve_relations(reading, by_name);
  }
  return tables;
}

Result<std::unique_ptr<Database>> open_sqlite_database(
    const std::filesystem::path& path, DatabaseLimits limits) {
  const std::u8string utf8 = path.u8string();
  const std::string label(utf8.begin(), utf8.end());
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    return fail("cannot open " + in_quotes(label) + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    return fail("cannot open " + in_quotes(label) + ": not a file");
  }

  // A read-only connection to a WAL database opens, and creates when it is
  // missing, the -wal file beside it. When there is none, every committed
  // page is in the database file itself, and SQLite is told the file will
  // not change (immutable), so it reads that file alone and creates
  // nothing; its identity is kept to notice a writer that starts meanwhile.
  // When there is a log, its index (-shm) is opened read-only, so that it is
  // neither created nor rewritten.
  std::filesystem::path wal_log = path;
  wal_log += "-wal";
  const bool wal_mode = is_wal_database(path);
  const bool has_log = std::filesystem::exists(wal_log, error);
  std::optional<FileIdentity> unchanging;
  std::string_view parameters;
  if (wal_mode && !has_log) {
    unchanging = FileIdentity::of(path);
    if (!unchanging) return fail("cannot open " + in_quotes(label));
    parameters = "&immutable=1";
  } else if (wal_mode) {
    std::filesystem::path index = path;
    index += "-shm";
    if (!std::filesystem::exists(index, error)) {
      return fail("cannot read " + in_quotes(label) + " without creating " +
                  in_quotes(label + "-shm") +
                  ", the index its write-ahead log needs");
    }
    parameters = "&readonly_shm=1";
  }

  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(
      file_uri(label, parameters).c_str(), &raw,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (code != SQLITE_OK) {
    return tl::unexpected(describe_failure(raw, code, label));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, static_cast<int>(VALUE_LIMIT_BYTES));
  // Defensive: no writes to the schema or to shadow tables; an untrusted
  // schema may not call functions with side effects.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  for (const char* pragma :
       {"PRAGMA query_only = ON", "PRAGMA cell_size_check = ON"}) {
    const int set = sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr);
    if (set != SQLITE_OK) {
      return tl::unexpected(describe_failure(raw, set, label));
    }
  }
  return std::make_unique<SqliteDatabase>(
      std::move(connection), label, std::move(limits), std::move(unchanging));
}

}  // namespace quorvane
