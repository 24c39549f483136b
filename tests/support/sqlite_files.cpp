/*
 * Builds SQLite databases from SQL scripts and takes snapshots of a database file for comparison.
 * A test creates the file, records its state, runs the code under test, then records again and
 * compares the two.
 */
#include "tests/support/sqlite_files.hpp"

#include <sqlite3.h>

#include <ostream>
#include <stdexcept>

#include "tests/support/process.hpp"

namespace quorvane::testing {

SqliteConnection::SqliteConnection(const std::filesystem::path& path) {
  const int code =
      sqlite3_open_v2(path.c_str(), &connection_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path.string() + ": " +
                             sqlite3_errstr(code));
  }
}

// sqlite3_close_v2 accepts null, and puts off the real close while statements are still
// unfinalized.
SqliteConnection::~SqliteConnection() { sqlite3_close_v2(connection_); }

void SqliteConnection::exec(const std::string& script) {
  char* message = nullptr;
  if (sqlite3_exec(connection_, script.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    // SQLite allocated the message, so it is copied before being freed. Statements ahead of the
    // failing one have already run.
    const std::string reason = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("SQL failed: " + reason + " in: " + script);
  }
}

void make_sqlite_database(const std::filesystem::path& path,
                          const std::string& script) {
  // The temporary connection is destroyed at the end of this statement, so it is closed before the
  // function returns.
  SqliteConnection(path).exec(script);
}

FileState file_state(const std::filesystem::path& path) {
  FileState state{read_file(path), std::filesystem::last_write_time(path), {}};
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path side = path;
    // Appended with += because / would add a path component: test.db becomes test.db-wal. The
    // fixed order of suffixes lets two snapshots compare equal.
    side += suffix;
    if (std::filesystem::exists(side)) state.side_files.emplace_back(suffix);
  }
  return state;
}

void PrintTo(const FileState& state, std::ostream* out) {
  *out << state.bytes.size() << " bytes, modified at "
       << state.modified.time_since_epoch().count() << ", side files:";
  for (const auto& side : state.side_files) *out << ' ' << side;
}

}  // namespace quorvane::testing
