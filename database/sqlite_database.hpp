// The SQLite implementation of Database. The file is opened read-only in
// every sense: the connection can neither write nor create it, takes no
// write lock, never creates or changes a -journal, -wal or -shm file beside
// it, and runs with query_only and SQLite's defensive settings.
//
// A database in WAL mode whose log is beside it is read through SQLite's
// read-only shared-memory support, which gives one committed state; one
// without a log is read as a file that does not change, and should a writer
// start meanwhile (a log appears, or the file itself changes), the read
// fails as "changed while it was read" rather than mixing two states.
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
