// The SQLite implementation of Database. The file is opened read-only in
// every sense: the connection can neither write nor create it, takes no
// write lock, never creates a -journal or -wal file, and runs with
// query_only and SQLite's defensive settings.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "database/database.hpp"

struct sqlite3;

namespace quorvane {

// Opens the SQLite database at `path` read-only, or fails when there is no
// such file or it cannot be opened. Whether it is a database shows on the
// first read.
Result<std::unique_ptr<Database>> open_sqlite_database(
    const std::filesystem::path& path, DatabaseLimits limits);

// The schema of the main database of an open connection, as
// Database::read_schema describes it, without the check for tables.
// `label` names the database in error messages.
Result<std::vector<SchemaTable>> read_sqlite_schema(sqlite3* connection,
                                                    std::string_view label);

}  // namespace quorvane
