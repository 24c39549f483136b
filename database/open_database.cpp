/*
 * Sorts a location into PostgreSQL server or SQLite file by its prefix alone, through one shared
 * test, so that opening it, choosing its dialect and showing it agree; it also shortens example
 * values.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "common/text.hpp"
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
  // As char8_t the bytes are read as UTF-8; a plain char path would be read in the system's code
  // page on Windows.
  const std::u8string path(location.begin(), location.end());
  return open_sqlite_database(std::filesystem::path(path), std::move(limits));
}

SqlDialect location_dialect(std::string_view location) {
  return postgresql_connection_text(location) ? SqlDialect::PostgreSql
                                              : SqlDialect::Sqlite;
}

std::string shown_location(std::string_view location) {
  if (postgresql_connection_text(location)) {
    // Blanks everything after the prefix when the secrets cannot be told apart.
    return blank_postgresql_password(location);
  }
  return std::string(location);
}

std::string example_value(std::string_view text) {
  size_t at = 0;
  for (size_t characters = 0; at < text.size(); ++characters) {
    // Reached only with text left over, so a value of exactly EXAMPLE_MAX_CHARACTERS comes back
    // whole, without the ellipsis.
    if (characters == EXAMPLE_MAX_CHARACTERS) {
      return std::string(text.substr(0, at)) + "…";
    }
    // Steps at least one byte, since a length of 0 would never end the loop.
    at += std::max<size_t>(utf8_sequence_length(text.substr(at)), 1);
  }
  return std::string(text);
}

}  // namespace quorvane
