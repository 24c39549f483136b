// text_to_sql_bench: measures the question-to-SQL parser on Spider's
// training questions. Every question whose database is present is parsed
// against that database, our statement and the gold SQL are both run, and
// their results compared (execution accuracy); the report gives accuracy per
// hardness level on a tuning and a held-out split of the databases, the ways
// the parser fails, its parse time and the cost of the value index.
//
//   text_to_sql_bench DATA_FOLDER [--dump FILE] [--split tuning|held-out|all]
//                     [--rewordings FILE] [--outside QUESTIONS]
//   text_to_sql_bench --self-check

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "bench/gold_database.hpp"
#include "bench/result_set.hpp"
#include "bench/spider_hardness.hpp"
#include "database/sqlite_database.hpp"
#include "engine/question/question_to_sql.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds STATEMENT_TIME_LIMIT{10};
// A gold result longer than this counts as a failed gold query.
constexpr uint64_t GOLD_MAX_ROWS = 1'000'000;
// The starts of the messages by which the guard and the database layer
// report a refusal and a timeout.
constexpr std::string_view GUARD_REFUSAL_START = "SAFETY VIOLATION";
constexpr std::string_view REFUSED_START = "refused:";
constexpr std::string_view TIMEOUT_START = "interrupted after the time limit";

constexpr std::string_view USAGE =
    "usage: text_to_sql_bench DATA_FOLDER [--dump FILE] "
    "[--split tuning|held-out|all]\n"
    "                         [--rewordings FILE] [--outside QUESTIONS]\n"
    "       text_to_sql_bench --self-check\n";

struct BenchOptions {
  std::filesystem::path data_folder;
  std::optional<std::filesystem::path> dump;
  std::optional<Split> split;  // none: both
  std::optional<std::filesystem::path> rewordings;
  // Questions over a database that is not Spider's: one JSON object a line
  // with db_id, question and gold; the database is <db_id>.sqlite beside
  // the file.
  std::optional<std::filesystem::path> outside;
  bool self_check = false;
};

struct SpiderQuestion {
  std::string db_id;
  std::string question;
  std::string gold;
};

using QuestionsByDatabase = std::map<std::string, std::vector<SpiderQuestion>>;

// A question of Spider's and the same question as a user might word it.
struct Rewording {
  std::string kind;
  SpiderQuestion original;
  std::string reworded;
};

using RewordingsByDatabase = std::map<std::string, std::vector<Rewording>>;

// A database ready for its questions: the schema and value index the parser
// reads, and the connection the gold SQL runs on.
struct OpenedDatabase {
  std::filesystem::path path;
  SqlDialect dialect = SqlDialect::Sqlite;
  std::vector<SchemaTable> tables;
  ValueIndex values;
  std::unique_ptr<GoldDatabase> gold;
};

// How one question went, and what our side produced.
struct Attempt {
  Outcome outcome = Outcome::Correct;
  std::string ours;       // our statement, or the parser's error
  std::string run_error;  // the database's error when our statement failed
  std::vector<ReadingDoubt> doubts;  // why the reading may be wrong
  double parse_microseconds = 0;
};

Result<std::optional<Split>> parse_split(std::string_view value) {
  if (value == "all") return std::optional<Split>();
  if (value == "tuning") return Split::Tuning;
  if (value == "held-out") return Split::HeldOut;
  return fail("--split takes tuning, held-out or all, not \"" +
              std::string(value) + "\"");
}

Result<BenchOptions> parse_arguments(std::span<char* const> arguments) {
  BenchOptions options;
  bool have_folder = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--self-check") {
      options.self_check = true;
    } else if (argument == "--dump" && has_value) {
      options.dump = arguments[++i];
    } else if (argument == "--outside" && has_value) {
      options.outside = arguments[++i];
    } else if (argument == "--rewordings" && has_value) {
      options.rewordings = arguments[++i];
    } else if (argument == "--split" && has_value) {
      auto split = parse_split(arguments[++i]);
      if (!split) return tl::unexpected(split.error());
      options.split = *split;
    } else if (!argument.starts_with("--") && !have_folder) {
      options.data_folder = argument;
      have_folder = true;
    } else {
      return fail("unexpected argument \"" + std::string(argument) + "\"");
    }
  }
  if (!have_folder && !options.self_check) return fail("no DATA_FOLDER given");
  return options;
}

// True when the file starts with SQLite's header, so that a stray file
// (an empty one, say) neither counts as a database nor shifts the split.
bool has_sqlite_header(const std::filesystem::path& path) {
  static constexpr char HEADER[] = "SQLite format 3";  // with its zero byte
  std::ifstream file(path, std::ios::binary);
  char start[sizeof HEADER] = {};
  return file.read(start, sizeof start) &&
         std::equal(start, start + sizeof start, HEADER);
}

// The names of the SQLite databases in `folder` (files ending in .sqlite,
// without it), sorted in byte order; the other .sqlite files go to
// `not_databases`.
Result<std::vector<std::string>> list_databases(
    const std::filesystem::path& folder,
    std::vector<std::string>& not_databases) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator entry(folder, error), end;
       !error && entry != end; entry.increment(error)) {
    std::error_code type_error;
    if (!entry->is_regular_file(type_error) ||
        entry->path().extension() != ".sqlite") {
      continue;
    }
    auto& list = has_sqlite_header(entry->path()) ? names : not_databases;
    list.push_back(entry->path().stem().string());
  }
  if (error) {
    return fail("cannot list " + folder.string() + ": " + error.message());
  }
  std::ranges::sort(names);
  std::ranges::sort(not_databases);
  return names;
}

// The questions of train_spider.json grouped by database, each group in the
// file's order; `count` is set to the number of entries.
Result<QuestionsByDatabase> read_questions(const std::filesystem::path& file,
                                           size_t& count) {
  std::ifstream input(file, std::ios::binary);
  if (!input) return fail("cannot read " + file.string());
  const nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
  if (document.is_discarded() || !document.is_array()) {
    return fail(file.string() + " is not a JSON array");
  }
  QuestionsByDatabase questions;
  for (const nlohmann::json& entry : document) {
    const auto text = [&](const char* key) -> const nlohmann::json* {
      const auto found = entry.is_object() ? entry.find(key) : entry.end();
      return found != entry.end() && found->is_string() ? &*found : nullptr;
    };
    const auto* db_id = text("db_id");
    const auto* question = text("question");
    const auto* query = text("query");
    if (db_id == nullptr || question == nullptr || query == nullptr) {
      return fail(file.string() + ": an entry lacks db_id, question or query");
    }
    questions[db_id->get<std::string>()].push_back(
        {db_id->get<std::string>(), question->get<std::string>(),
         query->get<std::string>()});
  }
  count = document.size();
  return questions;
}

// Reads `file`, one JSON object a line, and hands `take` the string fields
// `keys` of each line's object, in that order; fails naming the line of an
// object that lacks one.
Result<void> read_json_lines(
    const std::filesystem::path& file, std::span<const char* const> keys,
    const std::function<void(std::vector<std::string>&)>& take) {
  std::ifstream input(file, std::ios::binary);
  if (!input) return fail("cannot read " + file.string());
  std::string line;
  for (size_t number = 1; std::getline(input, line); ++number) {
    if (line.empty()) continue;
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    std::vector<std::string> fields;
    for (const char* key : keys) {
      const auto found = entry.is_object() ? entry.find(key) : entry.end();
      if (found == entry.end() || !found->is_string()) {
        std::string names;
        for (const char* name : keys) {
          names += names.empty() ? "" : ", ";
          names += name;
        }
        return fail(file.string() + ":" + std::to_string(number) +
                    ": not an object with " + names);
      }
      fields.push_back(found->get<std::string>());
    }
    take(fields);
  }
  return {};
}

// The rewordings file: one JSON object a line with db_id, kind, original,
// reworded and gold.
Result<RewordingsByDatabase> read_rewordings(
    const std::filesystem::path& file) {
  static constexpr std::array<const char*, 5> KEYS = {
      "db_id", "kind", "original", "reworded", "gold"};
  RewordingsByDatabase rewordings;
  auto read = read_json_lines(file, KEYS, [&](std::vector<std::string>& f) {
    rewordings[f[0]].push_back({f[1], {f[0], f[2], f[4]}, f[3]});
  });
  if (!read) return tl::unexpected(read.error());
  return rewordings;
}

double elapsed(Clock::time_point start, double per_second) {
  return std::chrono::duration<double>(Clock::now() - start).count() *
         per_second;
}

// Opens one database, reads its schema and builds its value index, timing
// the index; fills `record` with the costs.
Result<OpenedDatabase> open_database(const std::filesystem::path& path,
                                     DatabaseResult& record) {
  auto database = open_sqlite_database(path, {STATEMENT_TIME_LIMIT, {}});
  if (!database) return tl::unexpected(database.error());
  auto tables = (*database)->read_schema();
  if (!tables) return tl::unexpected(tables.error());
  const Clock::time_point start = Clock::now();
  auto values = (*database)->read_values(*tables);
  record.index_milliseconds = elapsed(start, 1e3);
  if (!values) return tl::unexpected(values.error());
  auto gold = GoldDatabase::open(path, STATEMENT_TIME_LIMIT);
  if (!gold) return tl::unexpected(gold.error());

  std::error_code error;
  record.file_bytes = std::filesystem::file_size(path, error);
  record.tables = tables->size();
  record.index_entries = values->size();
  record.index_bytes = values->bytes();
  return OpenedDatabase{path, (*database)->dialect(), std::move(*tables),
                        std::move(*values), std::move(*gold)};
}

// The gold result, or none when the gold SQL fails.
std::optional<ResultSet> run_gold(GoldDatabase& database,
                                  std::string_view sql) {
  RowCollector collector(GOLD_MAX_ROWS);
  if (!database.run(sql, collector)) return std::nullopt;
  return collector.result();
}

// The parser's answer; an exception it throws counts as its error, so that
// no question ends the run.
Result<SqlSynthesis> guarded_synthesis(const OpenedDatabase& database,
                                       std::string_view question) {
  const SchemaCatalogue catalogue{.tables = database.tables,
                                  .dialect = database.dialect,
                                  .lists_every_column = true};
  try {
    return synthesize_question(catalogue, database.values, question);
  } catch (const std::exception& exception) {
    return fail(std::string("the parser threw: ") + exception.what());
  }
}

// How many times each question is parsed for its time: the fastest of a
// few runs is the parser's cost without the noise of a shared machine.
constexpr int PARSE_RUNS = 3;

// The parser's answer, timed alone: the fastest of PARSE_RUNS runs.
Result<SqlSynthesis> timed_synthesis(const OpenedDatabase& database,
                                     std::string_view question,
                                     double& microseconds) {
  Result<SqlSynthesis> synthesis = fail("not run");
  microseconds = 0;
  for (int run = 0; run < PARSE_RUNS; ++run) {
    const Clock::time_point start = Clock::now();
    synthesis = guarded_synthesis(database, question);
    const double taken = elapsed(start, 1e6);
    if (run == 0 || taken < microseconds) microseconds = taken;
  }
  return synthesis;
}

Outcome classify_synthesis_error(const Error& error) {
  if (error.message() == QUESTION_NOT_UNDERSTOOD) return Outcome::NotUnderstood;
  if (error.message().starts_with(GUARD_REFUSAL_START)) {
    return Outcome::GuardRefusal;
  }
  return Outcome::SynthesisError;
}

// What running our statement came to, with the database's error when it
// failed.
struct RunVerdict {
  Outcome outcome = Outcome::Correct;
  std::string error;
};

RunVerdict classify_run_error(const Error& error) {
  const std::string& message = error.message();
  if (message.starts_with(TIMEOUT_START)) return {Outcome::Timeout, message};
  if (message.starts_with(REFUSED_START)) return {Outcome::Refused, message};
  return {Outcome::SqliteError, message};
}

// Runs our statement on a connection of its own (so that the time limit
// counts from now) and compares its rows with the gold result; stops as
// soon as it returns more rows than the gold result has.
RunVerdict run_ours(const std::filesystem::path& path,
                    std::string_view statement, const ResultSet& gold,
                    bool ordered) {
  auto database = open_sqlite_database(path, {STATEMENT_TIME_LIMIT, {}});
  if (!database) return classify_run_error(database.error());
  RowCollector collector(gold.rows.size());
  const auto ran = (*database)->run(statement, UINT64_MAX, collector);
  if (collector.overflowed()) return {Outcome::WrongRows, {}};
  if (!ran) return classify_run_error(ran.error());
  if (same_result(collector.result(), gold, ordered)) {
    return {Outcome::Correct, {}};
  }
  return {Outcome::WrongRows, {}};
}

Attempt attempt_question(const OpenedDatabase& database,
                         const SpiderQuestion& question) {
  Attempt attempt;
  const std::optional<ResultSet> gold = run_gold(*database.gold, question.gold);
  auto synthesis =
      timed_synthesis(database, question.question, attempt.parse_microseconds);
  if (!synthesis) {
    attempt.ours = synthesis.error().message();
    attempt.outcome = classify_synthesis_error(synthesis.error());
  } else {
    attempt.ours = synthesis->statement;
    attempt.doubts = synthesis->doubts;
  }
  if (!gold) {
    attempt.outcome = Outcome::GoldFailed;
  } else if (synthesis) {
    RunVerdict verdict = run_ours(database.path, attempt.ours, *gold,
                                  has_top_level_order_by(question.gold));
    attempt.outcome = verdict.outcome;
    attempt.run_error = std::move(verdict.error);
  }
  return attempt;
}

// The dump of the tuning questions, one JSON object a line (with "error"
// added when our statement failed to run), written to a temporary file
// beside FILE and renamed over it once complete.
class DumpWriter {
 public:
  explicit DumpWriter(std::filesystem::path path)
      : path_(std::move(path)),
        partial_(path_.string() + ".partial"),
        out_(partial_, std::ios::binary | std::ios::trunc) {}

  bool opened() const { return out_.is_open(); }

  // Writes one question's line; `rewording` names the kind of a reworded
  // question.
  void write(const SpiderQuestion& question, Hardness hardness,
             const Attempt& attempt, std::string_view rewording = {}) {
    nlohmann::ordered_json line = {{"db_id", question.db_id},
                                   {"hardness", to_string(hardness)},
                                   {"question", question.question},
                                   {"gold", question.gold},
                                   {"ours", attempt.ours},
                                   {"outcome", to_string(attempt.outcome)}};
    if (!attempt.run_error.empty()) line["error"] = attempt.run_error;
    if (!rewording.empty()) line["rewording"] = rewording;
    for (const ReadingDoubt& doubt : attempt.doubts) {
      line["doubts"].push_back(doubt.text);
    }
    out_ << line.dump(-1, ' ', false,
                      nlohmann::ordered_json::error_handler_t::replace)
         << '\n';
  }

  Result<void> commit() {
    out_.close();
    if (out_.fail()) return fail("cannot write " + partial_.string());
    std::error_code error;
    std::filesystem::rename(partial_, path_, error);
    if (error) {
      return fail("cannot rename " + partial_.string() + " to " +
                  path_.string() + ": " + error.message());
    }
    return {};
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path partial_;
  std::ofstream out_;
};

// Runs every question of one database that the options select.
void run_database_questions(const OpenedDatabase& database, Split split,
                            const std::vector<SpiderQuestion>& questions,
                            DumpWriter* dump, BenchRun& run) {
  for (const SpiderQuestion& question : questions) {
    const Hardness hardness = spider_hardness(question.gold);
    const Attempt attempt = attempt_question(database, question);
    run.questions.push_back({split, hardness, attempt.outcome,
                             attempt.parse_microseconds,
                             !attempt.doubts.empty()});
    if (dump != nullptr && split == Split::Tuning) {
      dump->write(question, hardness, attempt);
    }
  }
}

// Asks each rewording's original and reworded question of one database.
void run_database_rewordings(const OpenedDatabase& database, Split split,
                             const std::vector<Rewording>& rewordings,
                             DumpWriter* dump, BenchRun& run) {
  for (const Rewording& pair : rewordings) {
    SpiderQuestion reworded = pair.original;
    reworded.question = pair.reworded;
    const Attempt original = attempt_question(database, pair.original);
    const Attempt asked = attempt_question(database, reworded);
    if (original.outcome == Outcome::GoldFailed) continue;
    if (dump != nullptr && split == Split::Tuning) {
      dump->write(reworded, spider_hardness(pair.original.gold), asked,
                  pair.kind);
    }
    run.rewordings.push_back(
        {split, pair.kind, spider_hardness(pair.original.gold),
         original.outcome == Outcome::Correct,
         asked.outcome == Outcome::Correct,
         asked.doubts.empty() && asked.outcome != Outcome::NotUnderstood});
  }
}

// Runs the questions of `file` (JSON lines of db_id, question and gold)
// over <db_id>.sqlite beside it.
Result<void> run_outside_questions(const std::filesystem::path& file,
                                   BenchRun& run) {
  static constexpr std::array<const char*, 3> KEYS = {"db_id", "question",
                                                      "gold"};
  std::vector<SpiderQuestion> questions;
  auto read = read_json_lines(file, KEYS, [&](std::vector<std::string>& f) {
    questions.push_back({f[0], f[1], f[2]});
  });
  if (!read) return tl::unexpected(read.error());
  std::map<std::string, OpenedDatabase> databases;
  for (const SpiderQuestion& question : questions) {
    auto found = databases.find(question.db_id);
    if (found == databases.end()) {
      DatabaseResult record{.name = question.db_id};
      auto opened = open_database(
          file.parent_path() / (question.db_id + ".sqlite"), record);
      if (!opened) return tl::unexpected(opened.error());
      found = databases.emplace(question.db_id, std::move(*opened)).first;
      if (!run.outside_database.empty()) run.outside_database += ", ";
      run.outside_database += question.db_id + ".sqlite";
    }
    const Attempt attempt = attempt_question(found->second, question);
    run.outside.push_back({Split::Tuning, spider_hardness(question.gold),
                           attempt.outcome, attempt.parse_microseconds,
                           !attempt.doubts.empty()});
  }
  return {};
}

// The tables of databases joined into one catalogue of at least
// WIDE_SCHEMA_TABLES tables, with their values, and the questions asked of
// them: the parser's cost on a schema as wide as a large application's.
constexpr size_t WIDE_SCHEMA_TABLES = 100;

class WideSchema {
 public:
  bool full() const { return tables_.size() >= WIDE_SCHEMA_TABLES; }

  void add(const OpenedDatabase& database,
           const std::vector<SpiderQuestion>& questions) {
    values_.add_all(database.values, static_cast<uint32_t>(tables_.size()));
    tables_.insert(tables_.end(), database.tables.begin(),
                   database.tables.end());
    for (const SpiderQuestion& question : questions) {
      questions_.push_back(question.question);
    }
    ++databases_;
  }

  // Parses every question against the whole catalogue, timing each: with
  // the schema's words read for each question, as one command does, and
  // read once for all, as a session over one database can.
  WideSchemaResult measure() const {
    WideSchemaResult result{tables_.size(), databases_, {}, {}, 0};
    const SchemaCatalogue catalogue{.tables = tables_,
                                    .dialect = SqlDialect::Sqlite,
                                    .lists_every_column = true};
    const auto fastest = [](const auto& run) {
      double best = 0;
      for (int round = 0; round < PARSE_RUNS; ++round) {
        const Clock::time_point start = Clock::now();
        run();
        const double taken = elapsed(start, 1e6);
        if (round == 0 || taken < best) best = taken;
      }
      return best;
    };
    std::optional<QuestionSchema> schema;
    result.schema_microseconds = fastest([&] { schema.emplace(catalogue); });
    for (const std::string& question : questions_) {
      result.parse_microseconds.push_back(fastest(
          [&] { (void)synthesize_question(catalogue, values_, question); }));
      result.prepared_microseconds.push_back(fastest(
          [&] { (void)synthesize_question(*schema, values_, question); }));
    }
    return result;
  }

 private:
  std::vector<SchemaTable> tables_;
  ValueIndex values_;
  std::vector<std::string> questions_;
  size_t databases_ = 0;
};

// Indexes every database in DATA_FOLDER/databases and runs the questions of
// the selected split, writing the tuning ones to `dump` when given.
Result<BenchRun> run_bench(const BenchOptions& options, DumpWriter* dump) {
  const Clock::time_point start = Clock::now();
  BenchRun run;
  run.data_folder = options.data_folder.string();
  run.split = options.split;
  run.build_type = QUORVANE_BENCH_BUILD_TYPE;
  const auto folder = options.data_folder / "databases";
  auto names = list_databases(folder, run.not_databases);
  if (!names) return tl::unexpected(names.error());
  auto questions = read_questions(options.data_folder / "train_spider.json",
                                  run.questions_in_file);
  if (!questions) return tl::unexpected(questions.error());
  RewordingsByDatabase rewordings;
  if (options.rewordings) {
    auto read = read_rewordings(*options.rewordings);
    if (!read) return tl::unexpected(read.error());
    rewordings = std::move(*read);
  }

  run.databases_present = names->size();
  WideSchema wide;
  for (size_t position = 0; position < names->size(); ++position) {
    const std::string& name = (*names)[position];
    const Split split = split_of(position);
    if (split == Split::HeldOut) run.held_out_databases.push_back(name);
    std::vector<SpiderQuestion> asked;
    if (auto own = questions->extract(name)) asked = std::move(own.mapped());
    DatabaseResult record{.name = name};
    auto database = open_database(folder / (name + ".sqlite"), record);
    if (!database) {
      run.unreadable_databases.push_back(name + ": " +
                                         database.error().message());
      run.questions_skipped += asked.size();
    } else {
      run.databases.push_back(record);
      if (split == Split::Tuning && !wide.full()) wide.add(*database, asked);
      if (!options.split || *options.split == split) {
        run_database_questions(*database, split, asked, dump, run);
        if (auto found = rewordings.find(name); found != rewordings.end()) {
          run_database_rewordings(*database, split, found->second, dump, run);
        }
      }
    }
  }
  for (const auto& [name, unasked] : *questions) {
    run.missing_databases.push_back(name);
    run.questions_skipped += unasked.size();
  }
  if (options.outside) {
    auto asked = run_outside_questions(*options.outside, run);
    if (!asked) return tl::unexpected(asked.error());
  }
  run.wide_schema = wide.measure();
  run.seconds = elapsed(start, 1);
  return run;
}

// Checks the hardness classifier against its hand-checked examples; prints
// each disagreement to standard error.
bool hardness_examples_agree() {
  const std::vector<std::string> mismatches = check_hardness_examples();
  for (const std::string& mismatch : mismatches) {
    std::cerr << "hardness self-check: " << mismatch << '\n';
  }
  return mismatches.empty();
}

int run_program(std::span<char* const> arguments) {
  auto options = parse_arguments(arguments);
  if (!options) {
    std::cerr << "text_to_sql_bench: " << options.error().message() << '\n'
              << USAGE;
    return 2;
  }
  if (!hardness_examples_agree()) {
    std::cerr << "text_to_sql_bench: the hardness classifier disagrees with "
                 "its hand-checked examples\n";
    return 1;
  }
  if (options->self_check) {
    std::cout << "hardness self-check: all examples agree\n";
    return 0;
  }
  std::optional<DumpWriter> dump;
  if (options->dump) {
    dump.emplace(*options->dump);
    if (!dump->opened()) {
      std::cerr << "text_to_sql_bench: cannot write " << options->dump->string()
                << '\n';
      return 1;
    }
  }
  auto run = run_bench(*options, dump ? &*dump : nullptr);
  if (!run) {
    std::cerr << "text_to_sql_bench: " << run.error().message() << '\n';
    return 1;
  }
  if (dump) {
    if (auto committed = dump->commit(); !committed) {
      std::cerr << "text_to_sql_bench: " << committed.error().message() << '\n';
      return 1;
    }
  }
  write_bench_report(std::cout, *run);
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  try {
    return quorvane::run_program(
        std::span<char* const>(argv, static_cast<size_t>(argc)));
  } catch (const std::exception& exception) {
    std::cerr << "text_to_sql_bench: " << exception.what() << '\n';
    return 1;
  }
}
