// SQLite files made at test time through SQLite's C API, and the record of
// a file that a run must leave exactly as it found it.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "database/database.hpp"

struct sqlite3;

namespace quorvane::testing {

// Time enough for any statement of the tests.
inline const DatabaseLimits TEST_LIMITS{.timeout = std::chrono::seconds(30),
                                        .cancelled = {}};

// A read-write connection of the test's own, closed with the object. Throws
// std::runtime_error when a step fails.
class SqliteConnection {
 public:
  explicit SqliteConnection(const std::filesystem::path& path);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs every statement of `script`.
  void exec(const std::string& script);

  sqlite3* get() const { return connection_; }

 private:
  sqlite3* connection_ = nullptr;
};

// Creates the database at `path` and runs `script` on it.
void make_sqlite_database(const std::filesystem::path& path,
                          const std::string& script);

// What a read-only run must not change: the file's bytes and modification
// time, and which of its -journal, -wal and -shm files exist.
struct FileState {
  std::string bytes;
  std::filesystem::file_time_type modified;
  std::vector<std::string> side_files;
  bool operator==(const FileState&) const = default;
};

FileState file_state(const std::filesystem::path& path);

// How a failed comparison shows a FileState.
void PrintTo(const FileState& state, std::ostream* out);

}  // namespace quorvane::testing
