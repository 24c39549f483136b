// Database::describe_tables's result as lines the tests compare whole: a
// table's name and estimate, then a line per column and per foreign key.
#pragma once

#include <string>
#include <vector>

#include "database/database.hpp"

namespace quorvane::testing {

inline std::string joined(const std::vector<std::string>& texts,
                          const char* separator) {
  std::string text;
  for (const std::string& part : texts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// "customers ~3 rowid" (or "statistics", or "unestimated"), then
// "  id INTEGER not-null key-1" and "  name TEXT [Asha|Ben]" and
// "  (customer_id) -> customers (id)".
inline std::string table_listing(const std::vector<TableDescription>& tables) {
  std::string listing;
  for (const TableDescription& table : tables) {
    listing += table.name;
    switch (table.estimated_from) {
      case RowEstimateSource::None:
        listing += " unestimated";
        break;
      case RowEstimateSource::Statistics:
        listing += " ~" + std::to_string(table.estimated_rows) + " statistics";
        break;
      case RowEstimateSource::LargestRowid:
        listing += " ~" + std::to_string(table.estimated_rows) + " rowid";
        break;
    }
    listing += '\n';
    for (const ColumnDescription& column : table.columns) {
      listing += "  " + column.name + " " + column.sql_type;
      if (!column.nullable) listing += " not-null";
      if (column.primary_key_position > 0) {
        listing += " key-" + std::to_string(column.primary_key_position);
      }
      if (column.holds_text) {
        listing += " [" + joined(column.examples, "|") + "]";
      }
      listing += '\n';
    }
    for (const ForeignKeyDescription& key : table.foreign_keys) {
      listing += "  (" + joined(key.columns, ", ") + ") -> " +
                 key.target_table + " (" + joined(key.target_columns, ", ") +
                 ")\n";
    }
  }
  return listing;
}

}  // namespace quorvane::testing
