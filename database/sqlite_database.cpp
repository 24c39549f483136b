#include "database/sqlite_database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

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
// limits, and how many rows the run loop hands on between two looks.
constexpr int PROGRESS_STEPS = 1000;
constexpr uint64_t ROWS_BETWEEN_CHECKS = 256;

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

// The relations of one table: its one-column foreign keys whose target table
// is in the catalogue and whose target column that table has; names are
// spelled as the catalogue spells them.
std::vector<SchemaRelation> resolve_relations(
    const TableReading& reading, const std::vector<TableReading>& readings) {
  std::vector<SchemaRelation> relations;
  for (const ForeignKey& key : reading.foreign_keys) {
    if (key.columns != 1) continue;
    const TableReading* target = find_by_name(
        readings, key.target_table,
        [](const TableReading& r) { return std::string_view(r.table.name); });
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

// The SQLite database behind Database. The limits are checked by SQLite's
// progress handler while a statement runs, by the busy handler while a lock
// is awaited, and by the run loop between rows.
class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(Connection connection, std::string label,
                 DatabaseLimits limits)
      : connection_(std::move(connection)),
        label_(std::move(label)),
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
    auto tables = read_sqlite_schema(connection_.get(), label_);
    if (!tables) return tl::unexpected(stop_error().value_or(tables.error()));
    if (tables->empty()) {
      return fail("the database " + in_quotes(label_) + " has no tables");
    }
    return tables;
  }

  Result<ValueIndex> read_values(std::span<const SchemaTable> tables) override {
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
        if (!read) return tl::unexpected(stop_error().value_or(read.error()));
      }
    }
    return index;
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

    const int count = sqlite3_column_count(prepared.get());
    std::vector<std::string_view> names;
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(prepared.get(), i);
      names.emplace_back(name != nullptr ? name : "");
    }
    if (auto accepted = sink.columns(names); !accepted) {
      return tl::unexpected(std::move(accepted.error()));
    }

    std::vector<DatabaseValue> values(static_cast<size_t>(count));
    RunSummary summary;
    uint64_t rows = 0;
    while ((code = sqlite3_step(prepared.get())) == SQLITE_ROW) {
      if (summary.rows_shown < max_rows) {
        for (int i = 0; i < count; ++i) {
          values[static_cast<size_t>(i)] = read_value(prepared.get(), i);
        }
        if (auto accepted = sink.row(values); !accepted) {
          return tl::unexpected(std::move(accepted.error()));
        }
        ++summary.rows_shown;
      } else {
        ++summary.rows_beyond;
      }
      if (++rows % ROWS_BETWEEN_CHECKS == 0 && should_stop()) {
        return tl::unexpected(*stop_error());
      }
    }
    if (code != SQLITE_DONE) return tl::unexpected(failure(code));
    return summary;
  }

 private:
  enum class Stop : uint8_t { None, Timeout, Cancelled };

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

  std::optional<Error> stop_error() const {
    switch (stop_) {
      case Stop::Timeout:
        return Error("interrupted after the time limit of " +
                     std::to_string(timeout_.count()) + " s");
      case Stop::Cancelled:
        return Error("interrupted by Ctrl-C");
      case Stop::None:
        break;
    }
    return std::nullopt;
  }

  Error failure(int code) const {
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
  std::chrono::seconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<bool()> cancelled_;
  Stop stop_ = Stop::None;
};

// The file as an SQLite URI, every byte but the unreserved ones
// percent-encoded, so that no character of the path reads as URI syntax.
std::string file_uri(std::string_view path, bool immutable) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') ||
                            (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' ||
                            byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  uri += "?mode=ro";
  if (immutable) uri += "&immutable=1";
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
  std::vector<TableReading> readings;
  auto listed = for_each_row(
      connection, label,
      "SELECT s.name FROM sqlite_schema AS s WHERE s.type = 'table' AND "
      "s.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND NOT EXISTS (SELECT 1 "
      "FROM pragma_table_list AS l WHERE l.schema = 'main' AND "
      "l.name = s.name AND l.type = 'shadow') ORDER BY s.rowid",
      std::nullopt, [&](sqlite3_stmt* row) {
        readings.push_back({{column_text(row, 0), {}, {}}, {}, {}});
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

  std::vector<SchemaTable> tables;
  tables.reserve(readings.size());
  for (const TableReading& reading : readings) {
    tables.push_back(reading.table);
    tables.back().relations = resolve_relations(reading, readings);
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
  // not change (immutable), so it reads that file alone and creates nothing.
  std::filesystem::path wal_log = path;
  wal_log += "-wal";
  const bool immutable =
      is_wal_database(path) && !std::filesystem::exists(wal_log, error);

  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(
      file_uri(label, immutable).c_str(), &raw,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (code != SQLITE_OK) {
    return tl::unexpected(describe_failure(raw, code, label));
  }
  sqlite3_extended_result_codes(raw, 1);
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
  return std::make_unique<SqliteDatabase>(std::move(connection), label,
                                          std::move(limits));
}

}  // namespace quorvane
