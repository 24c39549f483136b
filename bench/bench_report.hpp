// What one run of text_to_sql_bench measured: the outcome, hardness and
// parse time of every question run, and what indexing each database cost;
// and the report written from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/spider_hardness.hpp"

namespace quorvane {

// The databases held out from tuning, and those tuned against.
enum class Split : uint8_t { HeldOut, Tuning };

// Which split a database falls in: sorted by name in byte order, the one at
// `position` is held out when position % HOLD_OUT_EVERY == 0.
inline constexpr size_t HOLD_OUT_EVERY = 5;
inline Split split_of(size_t position) {
  return position % HOLD_OUT_EVERY == 0 ? Split::HeldOut : Split::Tuning;
}

// How a question ended. Only Correct and WrongRows come from comparing
// results; GoldFailed questions are left out of every accuracy.
enum class Outcome : uint8_t {
  Correct,
  WrongRows,
  NotUnderstood,   // the parser found nothing of the database in it
  GuardRefusal,    // the destructive SQL guard refused it
  SynthesisError,  // any other error of the parser
  Refused,         // not read-only as SQLite judges it, or not one statement
  SqliteError,     // our statement failed to prepare or run
  Timeout,         // our statement ran past the time limit
  GoldFailed       // the gold SQL itself failed
};

inline constexpr std::array<Outcome, 9> ALL_OUTCOMES = {
    Outcome::Correct,      Outcome::WrongRows,      Outcome::NotUnderstood,
    Outcome::GuardRefusal, Outcome::SynthesisError, Outcome::Refused,
    Outcome::SqliteError,  Outcome::Timeout,        Outcome::GoldFailed};

// The outcome's name in the dump ("correct", "wrong_rows"...).
std::string_view to_string(Outcome outcome);

struct QuestionResult {
  Split split = Split::Tuning;
  Hardness hardness = Hardness::Easy;
  Outcome outcome = Outcome::Correct;
  double parse_microseconds = 0;
  bool not_sure = false;  // the reading named a doubt
};

struct DatabaseResult {
  std::string name;
  uintmax_t file_bytes = 0;
  size_t tables = 0;
  double index_milliseconds = 0;
  size_t index_entries = 0;
  size_t index_bytes = 0;
};

// Parse times on one wide schema: the tables of several databases joined
// into one catalogue, asked those databases' questions.
struct WideSchemaResult {
  size_t tables = 0;
  size_t databases = 0;
  std::vector<double> parse_microseconds;     // the schema read each time
  std::vector<double> prepared_microseconds;  // the schema read once
  double schema_microseconds = 0;             // reading it once
};

// One question asked twice: as Spider words it and
// as a user might ("staff" for employee, "from cheapest to dearest").
struct RewordingResult {
  Split split = Split::Tuning;
  std::string kind;  // synonym, implicit or form: what the rewording changes
  Hardness hardness = Hardness::Easy;
  bool original_right = false;
  bool reworded_right = false;
  bool reworded_sure = false;  // answered without the "not sure" flag
};

struct BenchRun {
  std::string data_folder;
  std::optional<Split> split;  // the one split run, or none for both
  std::string build_type;
  size_t databases_present = 0;
  std::vector<std::string> held_out_databases;
  size_t questions_in_file = 0;
  size_t questions_skipped = 0;  // their database is missing or unreadable
  std::vector<std::string> not_databases;  // .sqlite files without the header
  std::vector<std::string> missing_databases;
  std::vector<std::string> unreadable_databases;  // "name: error"
  std::vector<QuestionResult> questions;          // those run, both splits
  std::vector<DatabaseResult> databases;          // every database indexed
  std::vector<RewordingResult> rewordings;        // when a file was given
  // Questions over a database that is not Spider's, when given.
  std::string outside_database;
  std::vector<QuestionResult> outside;
  WideSchemaResult wide_schema;
  double seconds = 0;
};

// Writes the report of `run`: the hold-out rule, accuracy per hardness level
// for each split and overall, the outcomes, parse times, the value index's
// cost and the largest schema, and the rewordings when run, as aligned
// plain text.
void write_bench_report(std::ostream& out, const BenchRun& run);

}  // namespace quorvane
