// The console reports: each writes its command's report to `out` and returns
// the result it shows, so that a caller can also hand that result on; a
// report that can end a command with an error returns it after the lines
// written before the failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command.hpp"
#include "app/commands/result_format.hpp"
#include "app/mcp/mcp_server.hpp"
#include "common/error.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {

// The status summary of the hive.
HiveStatus run_status_report(const ReasoningHive& hive, std::ostream& out);

// Text to SQL; returns the synthesis, or the guard's error for a refused
// request, which is a line of the report, not a failure of the command.
Result<SqlSynthesis> run_sql_report(const ReasoningHive& hive,
                                    std::string_view query, std::ostream& out);

// Text to SQL over the schema of a SQLite database, and, with `execute`, the
// statement's rows.
// The values come from the sql command's options, whose defaults the
// command table holds.
struct SqlDatabaseRun {
  std::string database;  // the path as the user gave it, in UTF-8
  bool execute = false;
  ResultFormat format = ResultFormat::Table;
  uint64_t max_rows = 0;
  std::chrono::seconds timeout{};
  // The max-rows option as the caller names it, for the line on the rows
  // not shown.
  std::string max_rows_name = "--max-rows";
};

// What run_sql_database_report showed: the synthesis, once the report got
// that far, and, when the statement ran, how many rows it showed and held
// back.
struct SqlRowCount {
  uint64_t shown = 0;
  uint64_t not_shown = 0;
  bool cut_by_reply_limit = false;  // else by max_rows, when any not shown
};
struct SqlDatabaseShown {
  std::optional<Result<SqlSynthesis>> synthesis;
  std::optional<SqlRowCount> rows;
};

// The sql report over the database's own schema in its dialect, with one
// more line naming the database, then the rows in `run.format` and a line
// saying how many more there were past `run.max_rows`, or past the room a
// bounded reply leaves (`environment.reply_limit`). The table goes to
// `out` with the report; csv and json rows go alone to `environment.data`
// as they come, and the report to `environment.err` (each `out` when not
// given). Fails before writing anything when the database cannot be read,
// and after the report when the statement fails or is interrupted (time
// limit, or Ctrl-C through `environment.interrupts`). Progress goes to
// `environment.progress`, as rows handed on so far. When `shown` is given,
// it receives what the report shows.
Result<void> run_sql_database_report(std::string_view query,
                                     const SqlDatabaseRun& run,
                                     std::ostream& out,
                                     const CommandEnvironment& environment,
                                     SqlDatabaseShown* shown = nullptr);

// What the schema report describes, from the schema command's options.
struct SchemaRun {
  std::string database;  // the location as the user gave it, in UTF-8
  std::optional<std::string> table;  // the one table to describe
  bool json = false;                 // the description as JSON, not text
  std::chrono::seconds timeout{};
  // The table option as the caller names it, for the line on the tables
  // not shown.
  std::string table_option_name = "--table";
};

// The schema report: the database, its dialect and each table the user may
// read (or `run.table` alone) with its columns, keys, row estimate and
// example values, as text or, with `run.json`, as one JSON line. Tables
// stop before the text would pass `environment.reply_limit` (0: no bound),
// and a last line says how many more there were. Fails before writing
// anything when the database cannot be read, the time limit passes or
// Ctrl-C comes (`environment.interrupts`). When `structured` is given, it
// receives the description as a JSON object, the tables shown alone.
Result<void> run_schema_report(const SchemaRun& run, std::ostream& out,
                               const CommandEnvironment& environment,
                               std::string* structured = nullptr);

// The caller's own statement over the database in `run`: refused with an
// error, before anything is written, unless the destructive query shield
// and then the database itself accept it (Database::check_statement);
// else a report naming the database, the statement and its dialect and,
// with `run.execute`, its rows as run_sql_database_report writes them,
// bounded alike. Fails, too, when the database cannot be read, with the
// database's own error, or when interrupted.
Result<void> run_sql_statement_report(std::string_view statement,
                                      const SqlDatabaseRun& run,
                                      std::ostream& out,
                                      const CommandEnvironment& environment,
                                      SqlDatabaseShown* shown = nullptr);

// The schema of the database at `location` as a bound MCP server's
// resources: the whole schema and one per table, each as JSON, read anew
// at each request and held to `reply_limit` (0: no bound).
std::shared_ptr<ResourceSource> make_schema_resources(std::string location,
                                                      uint64_t reply_limit);

// The legal statute radar.
LegalTriage run_legal_report(const ReasoningHive& hive,
                             std::string_view narrative, std::ostream& out);

// The clinical SOAP note, with the command's built-in vitals, allergy and
// medications.
SoapNote run_medical_report(const ReasoningHive& hive,
                            std::string_view complaint, std::ostream& out);

// The operation behind the consensus report: topic and content in, outcome
// out.
using ConsensusRun = std::function<Result<ConsensusOutcome>(
    std::string_view topic, std::string_view content)>;

// The blackboard consensus on `proposal`; fails with the vote's error after
// the report's first two lines.
Result<ConsensusOutcome> run_consensus_report(const ConsensusRun& consensus,
                                              std::string_view proposal,
                                              std::ostream& out);
Result<ConsensusOutcome> run_consensus_report(const ReasoningHive& hive,
                                              std::string_view proposal,
                                              std::ostream& out);

// What the demonstration feeds each specialist.
struct DemoInputs {
  std::string request;
  std::string narrative;
  std::string complaint;
  std::vector<Vital> vitals;
  std::vector<std::string> allergies;
  std::vector<std::string> medications;
  std::string topic;
  std::string content;
};

// The demonstration's built-in inputs.
const DemoInputs& builtin_demo_inputs();

// All four specialists, one after another; fails with the error of its SQL
// or blackboard step. Without inputs it uses the built-in ones.
Result<void> run_demo_report(const ReasoningHive& hive,
                             const DemoInputs& inputs, std::ostream& out);
Result<void> run_demo_report(const ReasoningHive& hive, std::ostream& out);

// The one-line JSON-RPC readiness reply. Never reads standard input.
Result<void> run_mcp_reply(std::ostream& out);

}  // namespace quorvane
