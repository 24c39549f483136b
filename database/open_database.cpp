#include <filesystem>
#include <string>
#include <utility>

#include "database/database.hpp"
#include "database/postgresql_database.hpp"
#include "database/sqlite_database.hpp"

namespace quorvane {

Result<std::unique_ptr<Database>> open_database(std::string_view location,
                                                DatabaseLimits limits) {
  // A location that claims a PostgreSQL server's form is one; every other is
  // a file path ("./postgres:x" for a file of that name).
  if (postgresql_connection_text(location)) {
    return open_postgresql_database(location, std::move(limits));
  }
  const std::u8string path(location.begin(), location.end());
  return open_sqlite_database(std::filesystem::path(path), std::move(limits));
}

std::string shown_location(std::string_view location) {
  if (postgresql_connection_text(location)) {
    return blank_postgresql_password(location);
  }
  return std::string(location);
}

}  // namespace quorvane
