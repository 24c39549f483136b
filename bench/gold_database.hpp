// A Spider database opened for its gold queries through SQLite's own API,
// apart from the Database interface the program under measurement uses, so
// that the expected results do not depend on the code being measured. The
// connection is read-only; each query runs under a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "database/database.hpp"

struct sqlite3;

namespace quorvane {

class GoldDatabase {
 public:
  // Opens the file at `path` read-only, or fails with SQLite's message.
  static Result<std::unique_ptr<GoldDatabase>> open(
      const std::filesystem::path& path, std::chrono::seconds time_limit);

  GoldDatabase(const GoldDatabase&) = delete;
  GoldDatabase& operator=(const GoldDatabase&) = delete;
  ~GoldDatabase();

  // Runs `sql` (one statement) and hands its column names and rows to
  // `sink`. Fails with SQLite's message, the sink's error, or when the time
  // limit passes.
  Result<void> run(std::string_view sql, RowSink& sink);

 private:
  GoldDatabase(sqlite3* connection, std::chrono::seconds time_limit);
  static int on_progress(void* self);

  sqlite3* connection_;
  std::chrono::seconds time_limit_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quorvane
