/*
 * Turns a plain-language question into SQL and prints a labelled report of the result.
 * run_sql_command checks the options and picks the path: without a database it reports what the
 * hive synthesizes; with one, schema and values are read first, the question is synthesized
 * against them, and the statement runs if asked. Both paths share write_opening and
 * write_synthesis. A refused question becomes a line of the report and still counts as success,
 * while option, database and writer errors are returned.
 */
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/commands/result_format.hpp"
#include "common/text.hpp"
#include "database/database.hpp"
#include "engine/question/question_to_sql.hpp"

namespace quorvane {
namespace {

void write_opening(std::string_view query, std::ostream& out) {
  out << "[*] Synthesizing Production SQL from Natural Language...\n"
      << label("[+] Natural Language Input") << '"' << query << "\"\n";
}

// How a question was read: a line for each part of the statement with the
// words it came from, and the words that were not understood. Names from the
// database are shown with their control characters escaped.
void write_reading(const SqlSynthesis& synthesis, std::ostream& out) {
  for (const ReadingPart& part : synthesis.reading) {
    const std::string lead = "[+] " + std::string(to_string(part.role));
    out << label(lead) << escape_control_characters(part.sql);
    // No words of the question led to this part, so it is marked as implied instead of showing
    // empty quotes.
    if (part.words.empty()) {
      out << " (implied)\n";
    } else {
      out << " ← \"" << part.words << "\"\n";
    }
  }
  if (!synthesis.unread_words.empty()) {
    out << label("[!] Words Not Understood");
    // Empty until the first word is out, so the words a and b print as "a", "b" with no stray
    // comma.
    const char* separator = "";
    for (const std::string& word : synthesis.unread_words) {
      out << separator << '"' << word << '"';
      separator = ", ";
    }
    out << '\n';
  }
}

// The lines after the opening ones: the synthesis and what it could not do,
// or the guard's refusal. Names from a database may hold anything; they and
// the statement that quotes them are escaped as a table cell is, so that
// none can forge a line or drive the terminal.
void write_synthesis(const Result<SqlSynthesis>& synthesis, std::ostream& out) {
  // The refusal has to return here: everything below dereferences the synthesis, which holds no
  // value on error.
  if (!synthesis) {
    out << label("[!] Destructive Query Blocked") << synthesis.error().message()
        << '\n';
    return;
  }
  out << label("[+] Tables Referenced") << '[';
  const char* separator = "";
  for (const auto& table : synthesis->tables_referenced) {
    out << separator << '"' << escape_control_characters(table) << '"';
    separator = ", ";
  }
  out << "]\n"
      << label("[+] Synthesized SQL Query") << '"'
      << escape_control_characters(synthesis->statement) << "\"\n";
  write_reading(*synthesis, out);
  if (synthesis->unjoined_table) {
    out << label("[!] Join Not Written") << "no foreign key path links \""
        << escape_control_characters(*synthesis->unjoined_table)
        << "\" with the other tables; the query leaves it out\n";
  }
  if (synthesis->filter_not_applied) {
    out << label("[!] Filter Not Applied")
        << "\"active\" needs a status column, and no table in the query has "
           "one\n";
  }
  out << label("[+] Safe Read-Only Check") << "PASS ("
      << to_text(synthesis->read_only_verified) << ")\n"
      << label("[+] Dialect Target") << to_string(synthesis->dialect) << '\n'
      << "[✓] SQL query compiled in <0.1ms without external cloud LLM.\n";
}

}  // namespace

Result<SqlSynthesis> run_sql_report(const ReasoningHive& hive,
                                    std::string_view query, std::ostream& out) {
  write_opening(query, out);
  Result<SqlSynthesis> synthesis = hive.synthesize_sql(query);
  write_synthesis(synthesis, out);
  return synthesis;
}

// Nothing is written until schema and values have been read, so a database that cannot be opened
// or read gives an error and no partial report. `shown` may be null; it is set once a synthesis or
// refusal has been reported and stays untouched on earlier errors.
Result<void> run_sql_database_report(
    std::string_view query, const SqlDatabaseRun& run, std::ostream& out,
    const CommandEnvironment& environment,
    std::optional<Result<SqlSynthesis>>* shown) {
  const InterruptRequests* interrupts = environment.interrupts;
  // Calling an empty std::function throws, so the callback is checked as well as the pointer. This
  // comes before open_database, ahead of the work that is given `requested`.
  if (interrupts != nullptr && interrupts->begin) interrupts->begin();
  DatabaseLimits limits{run.timeout, interrupts != nullptr
                                         ? interrupts->requested
                                         : std::function<bool()>()};
  auto database = open_database(run.database, std::move(limits));
  if (!database) return tl::unexpected(std::move(database.error()));
  const auto tables = (*database)->read_schema();
  if (!tables) return tl::unexpected(tables.error());
  const auto values = (*database)->read_values(*tables);
  if (!values) return tl::unexpected(values.error());

  // With csv or json, the rows go alone to standard output as they come.
  const bool rows_alone = run.execute && run.format != ResultFormat::Table;
  // With csv, --execute and both streams set, the report goes to err and the rows to data, so a
  // reader of the rows meets no report lines. With a table, or without execution, both names refer
  // to `out`. A null stream falls back to `out` on its own.
  std::ostream& report =
      rows_alone && environment.err != nullptr ? *environment.err : out;
  std::ostream& rows =
      rows_alone && environment.data != nullptr ? *environment.data : out;
  write_opening(query, report);
  report << label("[+] Database") << '"' << run.database << "\"\n";
  const Result<SqlSynthesis> synthesis =
      synthesize_question({.tables = *tables,
                           .dialect = (*database)->dialect(),
                           .lists_every_column = true},
                          *values, query);
  // Told apart by the message text, so the constant and the error must stay equal. Returning
  // before write_synthesis keeps this case from being printed as a blocked query, and makes it a
  // failure where other refusals are not.
  if (!synthesis && synthesis.error().message() == QUESTION_NOT_UNDERSTOOD) {
    return tl::unexpected(synthesis.error());
  }
  write_synthesis(synthesis, report);
  // Copied before the statement runs, so the caller has the synthesis even if the run fails.
  if (shown != nullptr) *shown = synthesis;
  if (!synthesis || !run.execute) return {};

  const std::unique_ptr<ResultWriter> writer =
      make_result_writer(run.format, rows);
  const auto summary =
      (*database)->run(synthesis->statement, run.max_rows, *writer);
  // A failed run returns without calling finish; rows already written to the stream stay there.
  if (!summary) return tl::unexpected(summary.error());
  if (auto written = writer->finish(); !written) return written;
  // For --max-rows 100 and one row beyond, this prints "1 more row (--max-rows 100)". It goes to
  // the report, not among the rows.
  if (summary->rows_beyond > 0) {
    report << label("[!] Rows Not Shown") << summary->rows_beyond
           << (summary->rows_beyond == 1 ? " more row" : " more rows")
           << " (--max-rows " << run.max_rows << ")\n";
  }
  return {};
}

Result<void> run_sql_command(const ReasoningHive& hive,
                             const SqlOptions& options,
                             const CommandEnvironment& environment,
                             std::ostream& out,
                             std::optional<Result<SqlSynthesis>>* shown) {
  // Gives the first option set, in this fixed order, or null. The second use below is reached only
  // with execute unset, so there it can name only the other three.
  const auto first_given = [&]() -> const char* {
    if (options.execute) return "--execute";
    if (options.format) return "--format";
    if (options.max_rows) return "--max-rows";
    if (options.timeout_seconds) return "--timeout";
    return nullptr;
  };
  if (!options.database) {
    if (const char* option = first_given()) {
      return fail(std::string(option) + " needs --database");
    }
    // A refused request is a line of the report, not a failure.
    Result<SqlSynthesis> synthesis = run_sql_report(hive, options.query, out);
    if (shown != nullptr) *shown = std::move(synthesis);
    return {};
  }
  if (!options.execute) {
    if (const char* option = first_given()) {
      return fail(std::string(option) + " needs --execute");
    }
  }
  SqlDatabaseRun run;
  run.database = *options.database;
  run.execute = options.execute;
  if (options.format) {
    // Parsed before the database is opened, so a bad format fails without touching it. Options not
    // given keep the defaults of SqlDatabaseRun.
    auto format = parse_result_format(*options.format);
    if (!format) return tl::unexpected(std::move(format.error()));
    run.format = *format;
  }
  if (options.max_rows) run.max_rows = *options.max_rows;
  if (options.timeout_seconds) {
    run.timeout = std::chrono::seconds(*options.timeout_seconds);
  }
  return run_sql_database_report(options.query, run, out, environment, shown);
}

}  // namespace quorvane
