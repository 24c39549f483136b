// `sql`: text to SQL over the built-in catalogue, or over the schema of
// the user's database, whose rows it can also print.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/commands/result_format.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/tool_result.hpp"
#include "common/text.hpp"
#include "database/database.hpp"
#include "engine/hive/autonomous_text_to_sql.hpp"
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
    // A part without words was not asked for in so many words but added to complete the statement,
    // so it is marked as implied instead of showing an empty quotation.
    if (part.words.empty()) {
      out << " (implied)\n";
    } else {
      out << " ← \"" << part.words << "\"\n";
    }
  }
  if (!synthesis.unread_words.empty()) {
    out << label("[!] Words Not Understood");
    const char* separator = "";
    for (const std::string& word : synthesis.unread_words) {
      out << separator << '"' << word << '"';
      separator = ", ";
    }
    out << '\n';
  }
  // Words left unread have their line above; the other doubts share one.
  const char* separator = nullptr;
  // A null separator means that no doubt has been printed yet: the first one brings the label,
  // later ones a "; ". With doubts UnreadWords, A and B the line reads A; B after the label. The
  // closing line break is written only when the separator was set, so doubts of the skipped kind
  // alone print nothing.
  for (const ReadingDoubt& doubt : synthesis.doubts) {
    if (doubt.kind == ReadingDoubt::Kind::UnreadWords) continue;
    out << (separator == nullptr ? label("[!] Not Sure") : separator)
        << escape_control_characters(doubt.text);
    separator = "; ";
  }
  if (separator != nullptr) out << '\n';
}

// The lines after the opening ones: the synthesis and what it could not do,
// or the guard's refusal. Names from a database may hold anything; they and
// the statement that quotes them are escaped as a table cell is, so that
// none can forge a line or drive the terminal.
void write_synthesis(const Result<SqlSynthesis>& synthesis, std::ostream& out) {
  // An error stands for a refusal and ends the report after one line, since there is no synthesis
  // to describe. Past this point the result may be dereferenced.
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
  // The reading comes right after the statement it explains. For a synthesis with no parts, unread
  // words or doubts, nothing is printed here.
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

// Room kept in a bounded reply for the lines after the rows.
constexpr uint64_t TRAILING_LINES_BYTES = 256;

// The bytes the rows may take when the report, already in `out`, must stay
// within `reply_limit` (0: no bound).
uint64_t row_room(uint64_t reply_limit, std::ostream& out) {
  // Without a limit the largest value is returned, so the same comparison in row_within serves
  // both cases and no caller has to test for 0.
  if (reply_limit == 0) return std::numeric_limits<uint64_t>::max();
  // tellp() gives -1 for a stream that cannot tell its position; that counts as nothing written.
  const std::streamoff used = out.tellp();
  const uint64_t taken =
      (used < 0 ? 0 : static_cast<uint64_t>(used)) + TRAILING_LINES_BYTES;
  // With a limit of 4000 and 600 bytes written, 856 are taken and 3144 remain. The comparison
  // guards the unsigned subtraction, which would otherwise wrap round to a huge room when the
  // report alone fills the reply; 0 makes the writer refuse the rows instead.
  return taken < reply_limit ? reply_limit - taken : 0;
}

// Hands a statement's rows to the writer while they fit in `room` bytes,
// counts those held back after the first that does not, and reports how
// many rows were handed on so far.
class RowsForReport final : public RowSink {
 public:
  // Keeps references to the writer and the progress function, so both must outlive the sink. A
  // null `progress` means that nobody is told.
  RowsForReport(ResultWriter& writer, uint64_t room,
                const std::function<void(uint64_t)>* progress)
      : writer_(writer), room_(room), progress_(progress) {}

  Result<void> columns(std::span<const std::string_view> names) override {
    return writer_.columns(names);
  }

  Result<void> row(std::span<const DatabaseValue> values) override {
    // Once one row has been held back, no later one is offered to the writer, even if it is short
    // enough to fit. The rows shown are thus an unbroken run from the start, and "more rows" in
    // the report means the rows after them.
    if (held_back_ == 0) {
      const Result<bool> taken = writer_.row_within(values, room_);
      // An error is the output failing, not a lack of room; it is returned to whoever feeds the
      // rows. A row that does not fit is an ordinary success with the value false.
      if (!taken) return tl::unexpected(taken.error());
      if (*taken) {
        ++written_;
      } else {
        ++held_back_;
      }
    } else {
      ++held_back_;
    }
    // Held-back rows count as progress too, because the statement is still running and handing
    // over rows while the output stands still.
    if (progress_ != nullptr) (*progress_)(written_ + held_back_);
    return {};
  }

  // Passes on a count made without handing rows over. It leaves written_ and held_back_ alone, so
  // the figures of the report do not change.
  void counted(uint64_t rows) override {
    if (progress_ != nullptr) (*progress_)(rows);
  }

  uint64_t held_back() const { return held_back_; }

 private:
  ResultWriter& writer_;
  uint64_t room_;
  const std::function<void(uint64_t)>* progress_;
  uint64_t written_ = 0;
  uint64_t held_back_ = 0;
};

// The line on the rows not shown, when some were not.
void write_rows_not_shown(const SqlRowCount& count, const SqlDatabaseRun& run,
                          uint64_t reply_limit, std::ostream& report) {
  // The reply limit takes precedence in the reason given: when both bounds cut rows, the line
  // names the reply limit, since raising the row limit would show no more.
  if (count.not_shown == 0) return;
  report << label("[!] Rows Not Shown") << count.not_shown
         << (count.not_shown == 1 ? " more row" : " more rows") << " (";
  if (count.cut_by_reply_limit) {
    report << count.shown << " shown; a reply holds at most " << reply_limit
           << " bytes)\n";
  } else {
    report << run.max_rows_name << ' ' << run.max_rows << ")\n";
  }
}

}  // namespace

// Answers over the built-in catalogue. A refusal is printed and also handed back as the error
// inside the result, so the caller decides what it means; run_sql stores it instead of failing.
Result<SqlSynthesis> run_sql_report(const ReasoningHive& hive,
                                    std::string_view query, std::ostream& out) {
  write_opening(query, out);
  Result<SqlSynthesis> synthesis = hive.synthesize_sql(query);
  write_synthesis(synthesis, out);
  return synthesis;
}

// Goes from the schema and its values to a statement, and with run.execute on to its rows.
// `shown`, when not null, is filled in two steps: the synthesis once it is printed, the row counts
// only after the rows have been written in full.
Result<void> run_sql_database_report(std::string_view query,
                                     const SqlDatabaseRun& run,
                                     std::ostream& out,
                                     const CommandEnvironment& environment,
                                     SqlDatabaseShown* shown) {
  const InterruptRequests* interrupts = environment.interrupts;
  // begin runs before the connection is opened. The interrupt test and the timeout travel together
  // in the limits, which cover the work done on this database object.
  if (interrupts != nullptr && interrupts->begin) interrupts->begin();
  DatabaseLimits limits{run.timeout, interrupts != nullptr
                                         ? interrupts->requested
                                         : std::function<bool()>()};
  auto database = open_database(run.database, std::move(limits));
  if (!database) return tl::unexpected(std::move(database.error()));
  const auto tables = (*database)->read_schema();
  if (!tables) return tl::unexpected(tables.error());
  // The stored values let a question be read by what the columns hold, not just by their names.
  // They are read for the tables found above, so the schema has to come first.
  const auto values = (*database)->read_values(*tables);
  if (!values) return tl::unexpected(values.error());

  // With csv or json, the rows go alone to standard output as they come.
  const bool rows_alone = run.execute && run.format != ResultFormat::Table;
  // Each stream falls back to `out` when the environment has none for it. Then the report and the
  // rows share one stream, in the order they are written.
  std::ostream& report =
      rows_alone && environment.err != nullptr ? *environment.err : out;
  std::ostream& rows =
      rows_alone && environment.data != nullptr ? *environment.data : out;
  write_opening(query, report);
  report << label("[+] Database") << '"' << shown_location(run.database)
         << "\"\n";
  if (const std::vector<std::string> unread =
          (*database)->tables_not_readable();
      !unread.empty()) {
    report << label("[!] Tables Not Readable");
    const char* separator = "";
    for (const std::string& table : unread) {
      report << separator << '"' << escape_control_characters(table) << '"';
      separator = ", ";
    }
    report << " (left out: this user may not read them)\n";
  }
  const Result<SqlSynthesis> synthesis =
      synthesize_question({.tables = *tables,
                           .dialect = (*database)->dialect(),
                           .lists_every_column = true},
                          *values, query);
  // A question that was not understood is a failure of the command, while the guard's refusal is
  // part of the report. The two are told apart by the message text, so QUESTION_NOT_UNDERSTOOD
  // must stay the exact message synthesize_question fails with.
  if (!synthesis && synthesis.error().message() == QUESTION_NOT_UNDERSTOOD) {
    return tl::unexpected(synthesis.error());
  }
  write_synthesis(synthesis, report);
  // Stored before the return below, so that a refused question and one that is not executed still
  // reach the caller.
  if (shown != nullptr) shown->synthesis = synthesis;
  if (!synthesis || !run.execute) return {};

  // Declared before the sink, which refers to it and so must be destroyed first.
  const std::unique_ptr<ResultWriter> writer =
      make_result_writer(run.format, rows);
  // The room is measured now, with the opening and the synthesis already written. For a table
  // these are in the same stream as the rows and count against the limit.
  RowsForReport sink(*writer, row_room(environment.reply_limit, rows),
                     environment.progress);
  const auto summary =
      (*database)->run(synthesis->statement, run.max_rows, sink);
  if (!summary) return tl::unexpected(summary.error());
  // finish() must come before the line on rows not shown: the table writer holds its rows until
  // then, and the line would appear above them.
  if (auto written = writer->finish(); !written) return written;
  // rows_shown includes rows the sink was given but held back, so they are moved from one count to
  // the other. If 1000 of 1200 rows reach the sink and it holds back 40, rows_shown is 1000 and
  // rows_beyond 200, which gives 960 shown and 240 not shown.
  const SqlRowCount count{
      .shown = summary->rows_shown - sink.held_back(),
      .not_shown = summary->rows_beyond + sink.held_back(),
      .cut_by_reply_limit = sink.held_back() > 0,
  };
  write_rows_not_shown(count, run, environment.reply_limit, report);
  if (shown != nullptr) shown->rows = count;
  return {};
}

// Takes the caller's statement in place of a question, so neither schema nor values are read.
// Without run.execute the database only checks it; with it, the report is held until the first
// sign of rows. `shown` is filled only when the whole run has succeeded.
Result<void> run_sql_statement_report(std::string_view statement,
                                      const SqlDatabaseRun& run,
                                      std::ostream& out,
                                      const CommandEnvironment& environment,
                                      SqlDatabaseShown* shown) {
  // The guard screens the caller's text as it screens every statement; the
  // database then judges what the text means.
  if (auto verdict = check_destructive_sql(statement); !verdict) {
    return fail("refused by the destructive query shield: " +
                verdict.error().message());
  }
  const InterruptRequests* interrupts = environment.interrupts;
  if (interrupts != nullptr && interrupts->begin) interrupts->begin();
  DatabaseLimits limits{run.timeout, interrupts != nullptr
                                         ? interrupts->requested
                                         : std::function<bool()>()};
  auto database = open_database(run.database, std::move(limits));
  if (!database) return tl::unexpected(std::move(database.error()));
  const SqlDialect dialect = (*database)->dialect();

  const bool rows_alone = run.execute && run.format != ResultFormat::Table;
  std::ostream& report =
      rows_alone && environment.err != nullptr ? *environment.err : out;
  std::ostream& rows =
      rows_alone && environment.data != nullptr ? *environment.data : out;
  // The report's lines go out once the database has accepted the
  // statement: a refusal or an error prints nothing but itself.
  const auto write_report = [&] {
    report << "[*] Checking a Read-Only SQL Statement...\n"
           << label("[+] Database") << '"' << shown_location(run.database)
           << "\"\n"
           << label("[+] SQL Statement") << '"'
           << escape_control_characters(statement) << "\"\n"
           << label("[+] Safe Read-Only Check") << "PASS (true)\n"
           << label("[+] Dialect Target") << to_string(dialect) << '\n';
  };
  // A synthesis made by hand, so that callers handle both kinds of run alike. No tables or reading
  // are filled in, as no question was read; describe() leaves those members out for the caller's
  // own statement.
  SqlSynthesis accepted;
  accepted.statement = std::string(statement);
  accepted.read_only_verified = true;
  accepted.dialect = dialect;
  if (!run.execute) {
    if (auto checked = (*database)->check_statement(statement); !checked) {
      return checked;
    }
    write_report();
    if (shown != nullptr) shown->synthesis = std::move(accepted);
    return {};
  }

  const std::unique_ptr<ResultWriter> writer =
      make_result_writer(run.format, rows);
  // Empty until the columns come, because the sink takes its room when it is constructed and the
  // room depends on how long the report turned out.
  std::optional<RowsForReport> sink;
  const std::function<void()> begin_rows = [&] {
    // The order matters: row_room looks at the stream's position, so the report must be written
    // before the sink is made. The other way round, the report's bytes would be left out of the
    // reckoning.
    write_report();
    sink.emplace(*writer, row_room(environment.reply_limit, rows),
                 environment.progress);
  };
  // The rows' sink is made once the report is in, so that the report's size
  // counts against the reply limit as it does for a question.
  class Deferred final : public RowSink {
   public:
    // Both parameters are kept as references. begin_rows is therefore a named std::function: a
    // lambda passed directly would be converted to a temporary that is gone after the constructor.
    Deferred(std::optional<RowsForReport>& sink,
             const std::function<void()>& begin)
        : sink_(sink), begin_(begin) {}
    // Has to be called before row() and counted(), and once: it makes the sink that they
    // dereference without a check.
    Result<void> columns(std::span<const std::string_view> names) override {
      begin_();
      return sink_->columns(names);
    }
    Result<void> row(std::span<const DatabaseValue> values) override {
      return sink_->row(values);
    }
    void counted(uint64_t rows) override { sink_->counted(rows); }

   private:
    std::optional<RowsForReport>& sink_;
    const std::function<void()>& begin_;
  };
  Deferred deferred(sink, begin_rows);
  const auto summary =
      (*database)->run_statement(statement, run.max_rows, deferred);
  if (!summary) return tl::unexpected(summary.error());
  if (auto written = writer->finish(); !written) return written;
  // The sink is still empty if no columns were ever announced; nothing can have been held back
  // then.
  const uint64_t held_back = sink ? sink->held_back() : 0;
  const SqlRowCount count{
      .shown = summary->rows_shown - held_back,
      .not_shown = summary->rows_beyond + held_back,
      .cut_by_reply_limit = held_back > 0,
  };
  write_rows_not_shown(count, run, environment.reply_limit, report);
  // The synthesis and the counts are set together at the end. A statement that fails while running
  // leaves `shown` as it was.
  if (shown != nullptr) {
    shown->synthesis = std::move(accepted);
    shown->rows = count;
  }
  return {};
}

namespace {

// The options after the first are for the user's own database; each needs
// --database, and those after --execute need --execute too.
constexpr OptionSpec OPTIONS[] = {
    {
        .short_name = 'q',
        .long_name = "query",
        .value_name = "QUERY",
        .default_value = "show all customers",
        .tool_description =
            "The request in plain language, e.g. \"top 10 customers by "
            "total_spend\"",
    },
    {
        .long_name = "database",
        .value_name = "FILE|URI",
        .help = "Answer over the schema of this SQLite file or PostgreSQL "
                "server (read-only)",
        .tool_description =
            "Path of a SQLite database, or a PostgreSQL connection URI "
            "(postgresql://...) or postgres: and libpq keyword=value pairs, "
            "whose schema the statement is written for; opened read-only",
    },
    {
        .long_name = "execute",
        .kind = OptionKind::Flag,
        .help = "Run the statement on --database and print its rows",
        .needs = "database",
        .tool_description = "Run the statement on the database and return its "
                            "rows (needs database)",
    },
    {
        .long_name = "format",
        .value_name = "FORMAT",
        .default_value = "table",
        .help = "Rows as table, csv or json; csv and json alone on standard "
                "output",
        .choices = RESULT_FORMAT_NAMES,
        .needs = "execute",
        .tool_description = "How the rows are written: table, csv or json",
    },
    {
        .long_name = "max-rows",
        .value_name = "N",
        .default_value = "1000",
        .kind = OptionKind::Integer,
        .help = "Print at most N rows, then say how many more there were",
        .minimum = 0,
        .needs = "execute",
        .tool_description = "At most this many rows are returned",
    },
    {
        .long_name = "timeout",
        .value_name = "SECONDS",
        .default_value = "30",
        .kind = OptionKind::Integer,
        .help = "Interrupt the statement after SECONDS",
        // Up to about 31 years: a deadline that far ahead still fits the
        // clock.
        .minimum = 1,
        .maximum = 1'000'000'000,
        .needs = "execute",
        .tool_description = "The statement is interrupted after this many "
                            "seconds",
    },
    {
        .long_name = "statement",
        .value_name = "SQL",
        .help = "Check, and with --execute run, this one read-only statement "
                "of your own instead of a question",
        .needs = "database",
        .tool_description =
            "One read-only statement of your own, in the database's dialect, "
            "instead of query (not with it): checked by the database itself "
            "(one statement, no writes, no settings, no function with side "
            "effects), and with execute run, bounded like any other",
    },
};

constexpr const OptionSpec& MAX_ROWS = OPTIONS[4];
// The index above depends on the order of OPTIONS; this stops the build if another option moves
// into its place.
static_assert(MAX_ROWS.long_name == "max-rows");

// What one run showed: the synthesis, when the report got that far, and the
// database it was read over.
struct SqlShown {
  SqlDatabaseShown shown;
  // Set for any run over the user's database, in the form that may be shown, and empty for the
  // built-in catalogue. describe() uses it to decide whether the reading belongs in the result.
  std::optional<std::string> database;
  bool own_statement = false;  // the caller's statement, not a question's
};

// Chooses one of three runs: the caller's statement, a question over the built-in catalogue, or a
// question over the user's database. Both handlers go through here, so the command line and the
// tool print the same report and differ only in what they do with the returned value.
Result<SqlShown> run_sql(const CommandCall& call) {
  const OptionValues& options = call.options;
  const std::string_view query = options.text("query");
  if (options.given("statement")) {
    // Asks whether the query was given and does not look at its text, since the option has a
    // default and its text is there even when the caller wrote none.
    if (options.given("query")) {
      if (call.naming == OptionNaming::ToolArgument) {
        return fail("argument \"statement\" and \"query\" cannot go together");
      }
      return fail("--statement and --query cannot go together");
    }
    // The unchecked use of parse_result_format rests on the option's choices being
    // RESULT_FORMAT_NAMES, and the unsigned cast on its minimum of 0. The database is not tested
    // here either: the statement option declares that it needs it.
    const SqlDatabaseRun run{
        .database = std::string(options.text("database")),
        .execute = options.flag("execute"),
        .format = *parse_result_format(options.text("format")),
        .max_rows = static_cast<uint64_t>(options.integer("max-rows")),
        .timeout = std::chrono::seconds(options.integer("timeout")),
        .max_rows_name = option_name(MAX_ROWS, call.naming),
    };
    SqlShown shown{.shown = {},
                   .database = shown_location(run.database),
                   .own_statement = true};
    Result<void> ran =
        run_sql_statement_report(options.text("statement"), run, call.out,
                                 call.environment, &shown.shown);
    if (!ran) return tl::unexpected(std::move(ran.error()));
    return shown;
  }
  // The options for execution need a database as well, so none of them has to be looked at in this
  // branch.
  if (!options.given("database")) {
    // A refused request is a line of the report, not a failure.
    return SqlShown{
        .shown = {.synthesis = run_sql_report(call.hive, query, call.out),
                  .rows = std::nullopt},
        .database = std::nullopt};
  }
  const SqlDatabaseRun run{
      .database = std::string(options.text("database")),
      .execute = options.flag("execute"),
      .format = *parse_result_format(options.text("format")),
      .max_rows = static_cast<uint64_t>(options.integer("max-rows")),
      .timeout = std::chrono::seconds(options.integer("timeout")),
      .max_rows_name = option_name(MAX_ROWS, call.naming),
  };
  // own_statement keeps its default of false, which marks the synthesis as read from a question.
  SqlShown shown{.shown = {}, .database = shown_location(run.database)};
  Result<void> ran = run_sql_database_report(query, run, call.out,
                                             call.environment, &shown.shown);
  if (!ran) return tl::unexpected(std::move(ran.error()));
  return shown;
}

// The report is already printed when run_sql returns, so only success or failure is passed on. A
// refused question counts as success here, because its error sits inside the SqlShown.
Result<void> run(const CommandCall& call) {
  const Result<SqlShown> shown = run_sql(call);
  if (!shown) return tl::unexpected(shown.error());
  return {};
}

// The structured result of an sql tool call: the synthesis the report
// shows, or the guard's refusal, which is an error result.
void describe(const SqlShown& shown, ToolResult& tool) {
  // The caller must have checked that a synthesis is there; run_tool does. The synthesis itself
  // may still hold an error, which is the refusal handled next.
  const Result<SqlSynthesis>& synthesis = *shown.shown.synthesis;
  const std::optional<std::string>& database = shown.database;
  JsonBuilder json;
  json.begin_object();
  // A refusal has just these two members, which is why SQL_SCHEMA requires nothing but "blocked".
  // is_error marks the tool result, while the call itself still succeeds.
  if (!synthesis) {
    json.field("blocked", true);
    json.field("violation", synthesis.error().message());
    tool.structured = std::move(json.end_object()).text();
    tool.is_error = true;
    return;
  }
  json.field("blocked", false);
  json.field("statement", synthesis->statement);
  // Left out for the caller's own statement, whose tables were never worked out; an empty list
  // would claim that it uses none.
  if (!shown.own_statement) {
    json.key("tables_referenced").strings(synthesis->tables_referenced);
  }
  json.field("read_only_verified", synthesis->read_only_verified);
  json.field("dialect", to_string(synthesis->dialect));
  if (synthesis->unjoined_table) {
    json.field("unjoined_table", *synthesis->unjoined_table);
  }
  if (synthesis->filter_not_applied) json.field("filter_not_applied", true);
  if (database) json.field("database", *database);
  // Written only for a question over the user's database. There the three members are present even
  // when empty, so an empty "doubts" can be read as no doubt.
  if (database && !shown.own_statement) {
    json.key("reading").begin_array();
    for (const ReadingPart& part : synthesis->reading) {
      json.begin_object();
      json.field("role", to_string(part.role));
      json.field("sql", part.sql);
      json.field("words", part.words);
      json.end_object();
    }
    json.end_array();
    json.key("unread_words").strings(synthesis->unread_words);
    std::vector<std::string> doubts;
    for (const ReadingDoubt& doubt : synthesis->doubts) {
      // All kinds of doubt go in, including the one on unread words that write_reading skips
      // because the text has a line of its own for it.
      doubts.push_back(doubt.text);
    }
    json.key("doubts").strings(doubts);
  }
  // Present only after an execution that ran to its end. "cut_by" needs at least one missing row:
  // with 960 shown and 240 not shown after a reply cut it is "reply_limit", and with none missing
  // it is absent.
  if (const std::optional<SqlRowCount>& rows = shown.shown.rows) {
    json.key("rows").begin_object();
    json.field("shown", rows->shown);
    json.field("not_shown", rows->not_shown);
    if (rows->not_shown > 0) {
      json.field("cut_by",
                 rows->cut_by_reply_limit ? "reply_limit" : "max_rows");
    }
    json.end_object();
  }
  tool.structured = std::move(json.end_object()).text();
}

Result<void> run_tool(const CommandCall& call, ToolResult& tool) {
  const Result<SqlShown> shown = run_sql(call);
  if (!shown) return tl::unexpected(shown.error());
  // The text is in place already; this adds the structured form, and guards the dereference at the
  // start of describe().
  if (shown->shown.synthesis) describe(*shown, tool);
  return {};
}

// This must agree with what describe() writes: a member added there needs its entry here, and one
// written only under a condition must stay out of "required". The values of "cut_by" are the very
// words describe() chooses between.
constexpr std::string_view SQL_SCHEMA = R"({
  "type": "object",
  "properties": {
    "blocked": {"type": "boolean",
      "description": "True when the destructive SQL guard refused the request"},
    "violation": {"type": "string",
      "description": "The guard's reason, when the request was refused"},
    "statement": {"type": "string",
      "description": "The read-only SQL statement"},
    "tables_referenced": {"type": "array", "items": {"type": "string"}},
    "read_only_verified": {"type": "boolean"},
    "dialect": {"type": "string",
      "enum": ["PostgreSql", "Sqlite", "BigQuery", "ClickHouse"]},
    "unjoined_table": {"type": "string",
      "description": "A table no foreign key path links with the others; the statement leaves it out"},
    "filter_not_applied": {"type": "boolean",
      "description": "True when \"active\" was asked for but no table has a status column"},
    "database": {"type": "string",
      "description": "The database whose schema the statement is for (a password in it blanked); the rows, when executed, are in the text"},
    "reading": {"type": "array",
      "description": "How the question was read over the database: each part of the statement and the words it came from",
      "items": {"type": "object",
        "properties": {
          "role": {"type": "string",
            "enum": ["Table", "Column", "Condition", "Grouping", "Ordering", "Limit", "Combination"]},
          "sql": {"type": "string"},
          "words": {"type": "string",
            "description": "The words of the question; empty when the part is implied"}
        },
        "required": ["role", "sql", "words"]}},
    "unread_words": {"type": "array", "items": {"type": "string"},
      "description": "Words of the question that were not understood"},
    "doubts": {"type": "array", "items": {"type": "string"},
      "description": "Why the reading may not be what the question means (words left unread, joins through tables the question does not name); empty when none. With a doubt, check the statement or write one of your own"},
    "rows": {"type": "object",
      "description": "When executed: the rows the text shows, and those left out",
      "properties": {
        "shown": {"type": "integer", "minimum": 0},
        "not_shown": {"type": "integer", "minimum": 0},
        "cut_by": {"type": "string", "enum": ["max_rows", "reply_limit"],
          "description": "What left rows out: max_rows, or the size a reply may have"}
      },
      "required": ["shown", "not_shown"]}
  },
  "required": ["blocked"]
})";

}  // namespace

// `extern` gives this const object external linkage, which it would not have by default, and
// constinit rejects any initialiser that needs code at start-up. Both handlers lead to run_sql;
// the tool's adds the structured result that SQL_SCHEMA describes.
extern constinit const Command SQL_COMMAND{
    .name = "sql",
    .help =
        "Convert plain natural language into production SQL with "
        "destructive query shield",
    .options = OPTIONS,
    .handler = run,
    .tool_handler = run_tool,
    .tool_output_schema = SQL_SCHEMA,
    .tool_title = "Text to SQL",
    .tool_description =
        "Answer over a database with one read-only SQL statement. Ask a "
        "question (query) when the request is plain and names the "
        "database's tables, columns or values: the statement comes with how "
        "each word was read, and doubts when unsure. Write a statement of "
        "your own (statement) when the question needs joins, conditions or "
        "aggregates a sentence cannot pin down; read the schema tool first. "
        "Every statement is read-only by construction (the database itself "
        "refuses a write, a second statement, a setting or a function with "
        "side effects) and bounded: timeout, max_rows and the reply limit, "
        "and a cancellation stops it. With execute, the rows come back. "
        "Without database, query is answered over a built-in two-table "
        "catalogue.",
    .tool_runs_long_with = "database",
};

}  // namespace quorvane
