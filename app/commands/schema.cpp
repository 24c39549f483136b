// `schema`: the tables of the user's database that the user may read, with
// their columns, keys, row estimates and example values, for someone about
// to write a statement for it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/mcp_server.hpp"
#include "app/mcp/tool_result.hpp"
#include "common/hex.hpp"
#include "common/text.hpp"
#include "database/database.hpp"

namespace quorvane {
namespace {

// Room kept in a bounded reply for the lines after the tables.
constexpr uint64_t TRAILING_LINES_BYTES = 256;

// The words returned here are part of the tool's result: SCHEMA_SCHEMA lists the same three as the
// enum of "estimated_from", so a new source needs its word in both places. None leaves the switch
// by its break and shares the closing return.
std::string_view to_string(RowEstimateSource source) {
  switch (source) {
    case RowEstimateSource::Statistics:
      return "statistics";
    case RowEstimateSource::LargestRowid:
      return "largest_rowid";
    case RowEstimateSource::None:
      break;
  }
  return "none";
}

// A name as a statement in `dialect` writes it, safe to print.
std::string shown_name(std::string_view name, SqlDialect dialect) {
  // Quoting comes first, so the dialect's rules are applied to the name as the database holds it.
  // The escape then works on the quoted form, which keeps a name with a line break in it on one
  // line of the report.
  return escape_control_characters(quote_identifier(name, dialect));
}

// Names as a parenthesised list, each as a statement writes it.
std::string name_list(const std::vector<std::string>& names,
                      SqlDialect dialect) {
  // The list starts as its opening bracket, so a size above 1 means a name is already in it and a
  // comma is due. An empty vector gives "()".
  std::string list = "(";
  for (const std::string& name : names) {
    if (list.size() > 1) list += ", ";
    list += shown_name(name, dialect);
  }
  return list + ")";
}

// A text as an SQL string literal, safe to print.
std::string shown_literal(std::string_view text) {
  // A quote inside the text is doubled, as SQL wants it: O'Brien becomes 'O''Brien'. The escape
  // waits for the finished literal; without it a line break in an example value would end the "--"
  // comment that write_table puts the literal in.
  std::string literal = "'";
  for (const char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return escape_control_characters(literal + "'");
}

// None returns early, so estimated_rows is read only when a source stands behind it. An estimate
// of 1 from the statistics is written " (about 1 row, from the statistics)".
void write_estimate(const TableDescription& table, std::ostream& out) {
  switch (table.estimated_from) {
    case RowEstimateSource::None:
      out << " (rows not estimated)";
      return;
    case RowEstimateSource::Statistics:
    case RowEstimateSource::LargestRowid:
      break;
  }
  out << " (about " << table.estimated_rows
      << (table.estimated_rows == 1 ? " row" : " rows") << ", from the "
      << (table.estimated_from == RowEstimateSource::Statistics
              ? "statistics"
              : "largest rowid")
      << ')';
}

// A table's lines: its name and estimate, a line per column as a CREATE
// TABLE would declare it (with example values after "--"), the primary key
// when it has several columns, and the foreign keys.
void write_table(const TableDescription& table, SqlDialect dialect,
                 std::ostream& out) {
  out << label("[+] Table") << shown_name(table.name, dialect);
  write_estimate(table, out);
  out << '\n';
  // The primary key's column names in key order, which may differ from the table's column order.
  // They are gathered before any column is printed, because a column line has to know whether it
  // is the whole key or a part of it.
  std::vector<std::string> key;
  for (const ColumnDescription& column : table.columns) {
    if (column.primary_key_position > 0) {
      // Positions count from 1 and may arrive in any order, so the vector grows to the highest one
      // met. With column b at position 2 before column a at position 1, b resizes it to 2 and
      // lands in slot 1, then a fills slot 0, giving (a, b).
      if (key.size() < static_cast<size_t>(column.primary_key_position)) {
        key.resize(static_cast<size_t>(column.primary_key_position));
      }
      key[static_cast<size_t>(column.primary_key_position - 1)] = column.name;
    }
  }
  for (const ColumnDescription& column : table.columns) {
    out << "    " << shown_name(column.name, dialect);
    // A column may come without a declared type; its line then goes straight from the name to the
    // constraints.
    if (!column.sql_type.empty()) {
      out << ' ' << escape_control_characters(column.sql_type);
    }
    if (!column.nullable) out << " NOT NULL";
    // Only a key of one column is declared on the column's own line. The parts of a longer key are
    // left unmarked here and named together after the columns, since a CREATE TABLE takes one
    // PRIMARY KEY clause.
    if (key.size() == 1 && column.primary_key_position == 1) {
      out << " PRIMARY KEY";
    }
    if (!column.examples.empty()) {
      out << " -- e.g. ";
      // The separator is empty for the first example and a comma from the second on, so none is
      // left hanging at the end.
      const char* separator = "";
      for (const std::string& example : column.examples) {
        out << separator << shown_literal(example);
        separator = ", ";
      }
    }
    out << '\n';
  }
  if (key.size() > 1)
    out << "    PRIMARY KEY " << name_list(key, dialect) << '\n';
  // The two lists are written in the order they are held, and SQL pairs them by position: the
  // first column refers to the first target column, and so on.
  for (const ForeignKeyDescription& foreign : table.foreign_keys) {
    out << "    FOREIGN KEY " << name_list(foreign.columns, dialect)
        << " REFERENCES " << shown_name(foreign.target_table, dialect) << ' '
        << name_list(foreign.target_columns, dialect) << '\n';
  }
}

// A table as an element of the structured result's "tables".
void describe_table(const TableDescription& table, JsonBuilder& json) {
  json.begin_object();
  json.field("name", table.name);
  // Without an estimate the number is left out instead of being written as 0, which a reader could
  // take for an empty table. "estimated_from" is written either way and tells the two cases apart.
  if (table.estimated_from != RowEstimateSource::None) {
    json.field("estimated_rows", table.estimated_rows);
  }
  json.field("estimated_from", to_string(table.estimated_from));
  json.key("columns").begin_array();
  for (const ColumnDescription& column : table.columns) {
    json.begin_object();
    json.field("name", column.name);
    json.field("type", column.sql_type);
    json.field("nullable", column.nullable);
    json.field("primary_key_position", column.primary_key_position);
    // The key depends on the column holding text, not on examples having been found: a text column
    // without examples has an empty array, another column has no "examples" at all. SCHEMA_SCHEMA
    // therefore leaves the key out of its required list.
    if (column.holds_text) json.key("examples").strings(column.examples);
    json.end_object();
  }
  json.end_array();
  json.key("foreign_keys").begin_array();
  for (const ForeignKeyDescription& foreign : table.foreign_keys) {
    json.begin_object();
    json.key("columns").strings(foreign.columns);
    json.field("target_table", foreign.target_table);
    json.key("target_columns").strings(foreign.target_columns);
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

}  // namespace

// Reads the tables first and writes to `out` only at the end, so a failure to open or read the
// database leaves `out` untouched. The text and the JSON result are built from the same tables in
// one pass; run.json chooses which of them is printed, and `structured`, when not null, receives
// the JSON in either case.
Result<void> run_schema_report(const SchemaRun& run, std::ostream& out,
                               const CommandEnvironment& environment,
                               std::string* structured) {
  const InterruptRequests* interrupts = environment.interrupts;
  // Both the interrupts and their begin callback are optional. begin runs before the database is
  // opened, and without interrupts an empty function goes into the limits, leaving the timeout as
  // the bound given here.
  if (interrupts != nullptr && interrupts->begin) interrupts->begin();
  DatabaseLimits limits{run.timeout, interrupts != nullptr
                                         ? interrupts->requested
                                         : std::function<bool()>()};
  auto database = open_database(run.database, std::move(limits));
  if (!database) return tl::unexpected(std::move(database.error()));
  // A view into run.table, so it holds only as long as `run` does. Left empty, it asks for all the
  // tables.
  std::optional<std::string_view> only_table;
  if (run.table) only_table = *run.table;
  const auto tables = (*database)->describe_tables(only_table);
  if (!tables) return tl::unexpected(tables.error());
  const SqlDialect dialect = (*database)->dialect();
  const size_t not_readable = (*database)->tables_not_readable().size();
  const std::string shown_database = shown_location(run.database);

  // The tables go in while the text stays within the reply limit.
  std::ostringstream head;
  // For JSON the head stays empty: its facts are members of the result instead, and its size adds
  // nothing to `used`. The table count written here is the full one, including tables the reply
  // limit may still leave out.
  if (!run.json) {
    head << "[*] Reading the Database Schema...\n"
         << label("[+] Database") << '"'
         << escape_control_characters(shown_database) << "\"\n"
         << label("[+] Dialect Target") << to_string(dialect) << '\n'
         << label("[+] Tables") << tables->size() << '\n';
    if (not_readable > 0) {
      head << label("[!] Tables Not Readable") << not_readable
           << " (left out: this user may not read them)\n";
    }
  }
  // A limit of 0 means no bound. The trailing room is taken off in advance, because the line on
  // tables not shown can be written only after the loop has decided how many there are.
  const uint64_t limit = environment.reply_limit;
  uint64_t used = head.str().size() + TRAILING_LINES_BYTES;
  std::string body;
  JsonBuilder tables_json;
  tables_json.begin_array();
  size_t shown = 0;
  for (const TableDescription& table : *tables) {
    std::string piece;
    JsonBuilder one;
    // The JSON element is built in text mode too, since `structured` may be wanted beside the
    // text. `piece` is the form that gets printed, and it alone is measured against the limit.
    describe_table(table, one);
    std::string element = std::move(one).text();
    if (run.json) {
      piece = element;
    } else {
      std::ostringstream lines;
      write_table(table, dialect, lines);
      piece = std::move(lines).str();
    }
    // The extra byte stands for the comma between JSON elements. With a limit of 1000 and a head
    // of 200, `used` starts at 456; a piece of 300 brings it to 757, and a second one would make
    // 1058, so the loop ends. It stops at the first table that does not fit and tries no smaller
    // one after it, so the tables shown are the first ones in order.
    if (limit != 0 && used + piece.size() + 1 > limit) break;
    used += piece.size() + 1;
    body += piece;
    // Text and JSON take the table in the same step, after the size check, so both hold the same
    // tables and `shown` is right for either.
    tables_json.json_value(element);
    ++shown;
  }
  tables_json.end_array();
  const size_t not_shown = tables->size() - shown;

  JsonBuilder json;
  json.begin_object();
  json.field("database", shown_database);
  json.field("dialect", to_string(dialect));
  json.key("tables").json_value(std::move(tables_json).text());
  json.field("tables_not_shown", not_shown);
  json.field("tables_not_readable", not_readable);
  std::string result = std::move(json.end_object()).text();

  if (run.json) {
    out << result << '\n';
  } else {
    out << head.str() << body;
    // Reached only with a limit set, since without one the loop takes every table. The option is
    // named as the caller knows it, through table_option_name.
    if (not_shown > 0) {
      out << label("[!] Tables Not Shown") << not_shown << " more (" << shown
          << " shown; a reply holds at most " << limit
          << " bytes; ask for one with " << run.table_option_name << ")\n";
    }
  }
  // The result is moved out last, after the JSON branch has printed it.
  if (structured != nullptr) *structured = std::move(result);
  return {};
}

namespace {

// Where the resources of a bound server are: the whole schema, and each
// table under it by its name, percent-encoded.
constexpr std::string_view SCHEMA_URI = "quorvane://schema";
// SCHEMA_URI with a slash added, so the URI of the whole schema never matches this prefix. read()
// relies on that to tell the two kinds apart.
constexpr std::string_view TABLE_URI_PREFIX = "quorvane://schema/";
// How long one resource may take to read.
constexpr std::chrono::seconds RESOURCE_TIMEOUT{30};

// The text a percent-encoded one stands for; nothing when a '%' is not
// followed by two hexadecimal digits.
std::optional<std::string> percent_decoded(std::string_view text) {
  // The value of one hexadecimal digit in either case, or -1 for any other character, a marker the
  // caller checks before it combines two digits.
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text. In "%4" the index i + 2 is 2 and the size is 2, so it
    // is refused; "%41" has size 3 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = digit(text[i + 1]);
    const int low = digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%20" high is 2 and low is 0, giving 32, a space. The loop's own ++i steps over the '%',
    // so two more are added for the digits.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// The schema of a bound server's database as resources, read anew at each
// request: the whole schema, and one per table, each the JSON that
// `schema --format json` prints, held to the reply limit.
class SchemaResources final : public ResourceSource {
 public:
  SchemaResources(std::string location, uint64_t reply_limit)
      : location_(std::move(location)),
        shown_(shown_location(location_)),
        reply_limit_(reply_limit) {}

  // The schema resource comes first, then one entry per table. The names are percent-encoded in
  // the URI and plain in the title; read() decodes them again to find the table.
  Result<std::vector<McpResource>> list() override {
    auto names = table_names();
    if (!names) return tl::unexpected(std::move(names.error()));
    std::vector<McpResource> resources;
    resources.push_back({std::string(SCHEMA_URI), "schema",
                         "The schema of " + shown_,
                         "Every table this user may read: columns, keys, row "
                         "estimates and example values",
                         "application/json"});
    for (const std::string& name : *names) {
      resources.push_back(
          {std::string(TABLE_URI_PREFIX) + percent_encoded(name), name,
           "Table " + name,
           "The columns, keys, row estimate and example values "
           "of the table " +
               name,
           "application/json"});
    }
    return resources;
  }

  // An empty optional means that the URI names no resource here; an error means that the database
  // could not be opened or read. Callers can tell a wrong address from a failed reading.
  Result<std::optional<std::string>> read(std::string_view uri) override {
    SchemaRun run{.database = location_,
                  .table = std::nullopt,
                  .json = true,
                  .timeout = RESOURCE_TIMEOUT,
                  .table_option_name = "table"};
    if (uri != SCHEMA_URI) {
      if (!uri.starts_with(TABLE_URI_PREFIX)) return std::nullopt;
      auto name = percent_decoded(uri.substr(TABLE_URI_PREFIX.size()));
      if (!name) return std::nullopt;
      // The name is looked up among the current tables first, so an unknown one ends as "no such
      // resource" and not as an error from the description. This opens the database once for the
      // names and again inside run_schema_report.
      auto names = table_names();
      if (!names) return tl::unexpected(std::move(names.error()));
      if (std::ranges::find(*names, *name) == names->end()) {
        return std::nullopt;
      }
      run.table = std::move(*name);
    }
    // The printed text is only a by-product here; the answer is taken from `structured`.
    std::ostringstream text;
    CommandEnvironment environment;
    environment.reply_limit = reply_limit_;
    std::string structured;
    if (auto described = run_schema_report(run, text, environment, &structured);
        !described) {
      return tl::unexpected(std::move(described.error()));
    }
    return std::optional<std::string>(std::move(structured));
  }

 private:
  // Opens its own connection for each call and keeps nothing between calls, so a table created or
  // dropped since the last request is seen.
  Result<std::vector<std::string>> table_names() const {
    auto database = open_database(location_, {RESOURCE_TIMEOUT, {}});
    if (!database) return tl::unexpected(std::move(database.error()));
    auto tables = (*database)->read_schema();
    if (!tables) return tl::unexpected(std::move(tables.error()));
    std::vector<std::string> names;
    for (const SchemaTable& table : *tables) names.push_back(table.name);
    return names;
  }

  // The order of these members matters: shown_ is computed from location_, and members are
  // initialised in the order they are declared. The constructor's parameter has been moved from by
  // then.
  std::string location_;
  std::string shown_;
  uint64_t reply_limit_;
};

}  // namespace

std::shared_ptr<ResourceSource> make_schema_resources(std::string location,
                                                      uint64_t reply_limit) {
  return std::make_shared<SchemaResources>(std::move(location), reply_limit);
}

namespace {

constexpr std::string_view FORMAT_NAMES[] = {"text", "json"};

// The order is relied on below, where DATABASE and TABLE are taken by index. The defaults let
// run_schema read the format and the timeout without asking whether they were given.
constexpr OptionSpec OPTIONS[] = {
    {
        .long_name = "database",
        .value_name = "FILE|URI",
        .help = "The SQLite file or PostgreSQL server to describe (read-only)",
        .tool_description =
            "Path of a SQLite database, or a PostgreSQL connection URI "
            "(postgresql://...) or postgres: and libpq keyword=value pairs; "
            "opened read-only",
    },
    {
        .long_name = "table",
        .value_name = "NAME",
        .help = "Describe only the table NAME",
        .tool_description = "Describe only this table",
    },
    {
        .long_name = "format",
        .value_name = "FORMAT",
        .default_value = "text",
        .help = "The description as text or json",
        .choices = FORMAT_NAMES,
        .tool_description = "How the description is written: text or json",
    },
    {
        .long_name = "timeout",
        .value_name = "SECONDS",
        .default_value = "30",
        .kind = OptionKind::Integer,
        .help = "Interrupt the reading after SECONDS",
        .minimum = 1,
        .maximum = 1'000'000'000,
        .tool_description = "The reading is interrupted after this many "
                            "seconds",
    },
};

constexpr const OptionSpec& DATABASE = OPTIONS[0];
constexpr const OptionSpec& TABLE = OPTIONS[1];
// These stop the build when an option is inserted or moved, which would otherwise put the wrong
// option's name into messages.
static_assert(DATABASE.long_name == "database");
static_assert(TABLE.long_name == "table");

Result<void> run_schema(const CommandCall& call, std::string* structured) {
  const OptionValues& options = call.options;
  // Checked here because the option has no default. The message names the option in the caller's
  // own style, command line or tool argument, through option_name.
  if (!options.given("database")) {
    return fail("no database to describe: give " +
                option_name(DATABASE, call.naming));
  }
  SchemaRun run{
      .database = std::string(options.text("database")),
      .table = std::nullopt,
      .json = options.text("format") == "json",
      .timeout = std::chrono::seconds(options.integer("timeout")),
      .table_option_name = option_name(TABLE, call.naming),
  };
  if (options.given("table")) run.table = std::string(options.text("table"));
  return run_schema_report(run, call.out, call.environment, structured);
}

// The command line has no use for the structured result and passes null; run_tool passes the
// tool's field, and the rest of the path is shared.
Result<void> run(const CommandCall& call) { return run_schema(call, nullptr); }

Result<void> run_tool(const CommandCall& call, ToolResult& tool) {
  return run_schema(call, &tool.structured);
}

// This must agree with what describe_table and run_schema_report write. The required lists leave
// out "estimated_rows" and "examples", the two members that describe_table writes only under a
// condition.
constexpr std::string_view SCHEMA_SCHEMA = R"json({
  "type": "object",
  "properties": {
    "database": {"type": "string",
      "description": "The database described, a password in it blanked"},
    "dialect": {"type": "string", "enum": ["PostgreSql", "Sqlite"],
      "description": "The SQL dialect statements for it are written in"},
    "tables": {"type": "array",
      "description": "The tables the user may read, in the database's order",
      "items": {"type": "object",
        "properties": {
          "name": {"type": "string"},
          "estimated_rows": {"type": "integer",
            "description": "About how many rows the table holds; absent when not estimated"},
          "estimated_from": {"type": "string",
            "enum": ["statistics", "largest_rowid", "none"],
            "description": "Where the estimate comes from; the rows are never counted"},
          "columns": {"type": "array", "items": {"type": "object",
            "properties": {
              "name": {"type": "string"},
              "type": {"type": "string", "description": "As declared; may be empty"},
              "nullable": {"type": "boolean"},
              "primary_key_position": {"type": "integer", "minimum": 0,
                "description": "The column's place in the primary key, from 1; 0 when not in it"},
              "examples": {"type": "array", "items": {"type": "string"},
                "description": "For a text column: a few distinct values of its first rows, each cut to 40 characters"}
            },
            "required": ["name", "type", "nullable", "primary_key_position"]}},
          "foreign_keys": {"type": "array", "items": {"type": "object",
            "properties": {
              "columns": {"type": "array", "items": {"type": "string"}},
              "target_table": {"type": "string"},
              "target_columns": {"type": "array", "items": {"type": "string"}}
            },
            "required": ["columns", "target_table", "target_columns"]}}
        },
        "required": ["name", "estimated_from", "columns", "foreign_keys"]}},
    "tables_not_shown": {"type": "integer", "minimum": 0,
      "description": "Tables left out to keep the reply within its limit; ask for one by name"},
    "tables_not_readable": {"type": "integer", "minimum": 0,
      "description": "Tables left out because this user may not read them"}
  },
  "required": ["database", "dialect", "tables", "tables_not_shown", "tables_not_readable"]
})json";

}  // namespace

// A const object at namespace scope has internal linkage by default; `extern` makes this one
// visible to other translation units, and constinit makes the build fail if it could not be
// initialised at compile time.
extern constinit const Command SCHEMA_COMMAND{
    .name = "schema",
    .help =
        "Describe the tables of a database: columns, keys, row estimates "
        "and example values",
    .options = OPTIONS,
    .handler = run,
    .tool_handler = run_tool,
    .tool_output_schema = SCHEMA_SCHEMA,
    .tool_title = "Database Schema",
    .tool_description =
        "Describe the tables of a database that this user may read: each "
        "column with its type, nullability and place in the primary key, "
        "the foreign keys, an estimate of the rows (never a count) and a few "
        "example values of each text column. Read it before writing a "
        "statement for the sql tool; name one table to see it alone.",
    .tool_runs_long_with = "database",
};

}  // namespace quorvane
