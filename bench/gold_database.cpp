/*
 * Opens a SQLite file, steps a query through it and pushes each row into a sink. The open hands
 * its connection to an object that registers itself as SQLite's progress callback, and each run
 * first sets the deadline which that callback reads. The deadline belongs to the object, so runs
 * on one object must follow one another. Rows are passed on as they are stepped, so a sink may
 * already hold some when a run fails.
 */
#include "bench/gold_database.hpp"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// How many virtual-machine steps SQLite runs between two looks at the clock.
constexpr int PROGRESS_STEPS = 1000;

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// NULL, the one type without a case, leaves the value as constructed.
DatabaseValue read_value(sqlite3_stmt* statement, int column) {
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
    case SQLITE_TEXT:
      value.kind = DatabaseValue::Kind::Text;
      // Braced initializers are evaluated left to right, so the text is fetched (and converted to
      // UTF-8 if need be) before its bytes are counted.
      value.bytes = {
          reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
          static_cast<size_t>(sqlite3_column_bytes(statement, column))};
      break;
    case SQLITE_BLOB:
      value.kind = DatabaseValue::Kind::Blob;
      value.bytes = {
          static_cast<const char*>(sqlite3_column_blob(statement, column)),
          static_cast<size_t>(sqlite3_column_bytes(statement, column))};
      break;
    default:
      break;
  }
  return value;
}

bool only_blanks_or_semicolons(std::string_view text) {
  return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

}  // namespace

Result<std::unique_ptr<GoldDatabase>> GoldDatabase::open(
    const std::filesystem::path& path, std::chrono::seconds time_limit) {
  sqlite3* connection = nullptr;
  const int code = sqlite3_open_v2(path.string().c_str(), &connection,
                                   SQLITE_OPEN_READONLY, nullptr);
  if (code != SQLITE_OK) {
    // The message is copied before the close because its text belongs to the connection. A failed
    // open can still hand back a connection that has to be closed.
    std::string message = "cannot open " + path.string() + ": " +
                          (connection != nullptr ? sqlite3_errmsg(connection)
                                                 : sqlite3_errstr(code));
    sqlite3_close_v2(connection);
    return fail(std::move(message));
  }
  if (sqlite3_exec(connection, "PRAGMA query_only = ON", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::string message = "cannot open " + path.string() +
                          " read-only: " + sqlite3_errmsg(connection);
    sqlite3_close_v2(connection);
    return fail(std::move(message));
  }
  return std::unique_ptr<GoldDatabase>(
      new GoldDatabase(connection, time_limit));
}

GoldDatabase::GoldDatabase(sqlite3* connection, std::chrono::seconds time_limit)
    : connection_(connection), time_limit_(time_limit) {
  // SQLite keeps this raw pointer as long as the connection lives, so the object must stay at one
  // address.
  sqlite3_progress_handler(connection_, PROGRESS_STEPS,
                           &GoldDatabase::on_progress, this);
}

GoldDatabase::~GoldDatabase() { sqlite3_close_v2(connection_); }

int GoldDatabase::on_progress(void* self) {
  const auto* database = static_cast<const GoldDatabase*>(self);
  // A nonzero return makes the running step fail with SQLITE_INTERRUPT.
  return std::chrono::steady_clock::now() >= database->deadline_ ? 1 : 0;
}

Result<void> GoldDatabase::run(std::string_view sql, RowSink& sink) {
  // One deadline covers preparing, stepping and the time spent in the sink.
  deadline_ = std::chrono::steady_clock::now() + time_limit_;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(connection_, sql.data(),
                                static_cast<int>(sql.size()), &raw, &tail);
  const Statement statement(raw);
  if (code != SQLITE_OK) return fail(sqlite3_errmsg(connection_));
  // The tail points into `sql` just past the first statement: for "SELECT 1; SELECT 2" `used` is
  // 9, and the remaining " SELECT 2" is refused. A blank text prepares to a null statement and is
  // refused too.
  const auto used = static_cast<size_t>(tail - sql.data());
  if (!statement || !only_blanks_or_semicolons(sql.substr(used))) {
    return fail("the gold SQL is not exactly one statement");
  }

  const int count = sqlite3_column_count(statement.get());
  std::vector<std::string_view> names;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement.get(), i);
    names.emplace_back(name != nullptr ? name : "");
  }
  // The names are views into the statement's memory, which the first step may invalidate, so they
  // go out before it.
  if (auto accepted = sink.columns(names); !accepted) return accepted;

  // One vector serves all the rows; the next step overwrites it.
  std::vector<DatabaseValue> values(static_cast<size_t>(count));
  while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
    for (int i = 0; i < count; ++i) {
      values[static_cast<size_t>(i)] = read_value(statement.get(), i);
    }
    if (auto accepted = sink.row(values); !accepted) return accepted;
  }
  if (code == SQLITE_INTERRUPT) {
    return fail("the gold SQL ran past the time limit of " +
                std::to_string(time_limit_.count()) + " s");
  }
  if (code != SQLITE_DONE) return fail(sqlite3_errmsg(connection_));
  return {};
}

}  // namespace quorvane
