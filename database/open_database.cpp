#include <filesystem>
#include <string>
#include <utility>

#include "database/database.hpp"
#include "database/sqlite_database.hpp"

namespace quorvane {

Result<std::unique_ptr<Database>> open_database(std::string_view location,
                                                DatabaseLimits limits) {
  // Every location is a file path so far, one that starts like a URI
  // included. An engine for a database server joins as a branch above this
  // line that claims its own scheme ("postgresql://").
  const std::u8string path(location.begin(), location.end());
  return open_sqlite_database(std::filesystem::path(path), std::move(limits));
}

}  // namespace quorvane
