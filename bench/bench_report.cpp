/*
 * Turns the figures of a finished benchmark run into a plain-text report on one stream.
 * write_bench_report calls one writer per section in a fixed order; each writer counts or picks
 * its figures from the run, builds rows of ready-made strings and hands them to write_table, which
 * alone decides the column widths. The writers share nothing but the stream and the run, which
 * they only read. An optional split runs through most of them: a value restricts a table to that
 * half of the questions, and no value means both halves. Questions whose outcome is GoldFailed
 * count in the outcome and cost sections but not in the accuracy ones.
 */
#include "bench/bench_report.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {
namespace {

using TableRows = std::vector<std::vector<std::string>>;

// In microseconds, and compared with a strict greater-than. The row in write_costs spells the
// limit out as "over 1 ms", so the two have to change together.
constexpr double SLOW_PARSE_MICROSECONDS = 1000;
constexpr size_t WRAP_COLUMNS = 72;

// Writes `rows` as columns padded to their widest cell: the first column
// left-aligned, the others right-aligned unless `left_aligned`.
void write_table(std::ostream& out, const TableRows& rows,
                 bool left_aligned = false) {
  // The widths need a pass of their own before anything is written, because the last row may hold
  // the widest cell.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length: the list grows to the longest one, and a shorter row simply ends
    // early when it is written.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Cannot wrap below zero, since the first pass made each width at least the size of this
      // cell. Sizes are in bytes.
      const std::string padding(widths[i] - row[i].size(), ' ');
      const bool left = i == 0 || left_aligned;
      line += "  ";
      line += left ? row[i] + padding : padding + row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

// Formats with a set number of decimals, so 2.04 with one decimal becomes "2.0". A negative
// length, which is how snprintf reports an error, gives an empty string.
std::string fixed(double value, int decimals) {
  char buffer[64];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return std::string(buffer, static_cast<size_t>(std::max(length, 0)));
}

// A dash for an empty whole keeps "nothing to measure" apart from a true "0.0 %" and avoids
// dividing by zero. For example, 1 of 3 gives "33.3 %".
std::string percent(size_t part, size_t whole) {
  if (whole == 0) return "-";
  return fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole),
               1) +
         " %";
}

// Takes a copy because it sorts, which leaves the caller's list in its order. An even count
// averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4, half is 2, and the result is (2
// + 3) / 2 = 2.5. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half]
                                : (values[half - 1] + values[half]) / 2;
}

std::string_view split_name(std::optional<Split> split) {
  if (!split) return "all";
  return *split == Split::HeldOut ? "held-out" : "tuning";
}

// Without a split every question passes, which is how the "all" figures are made.
bool in_split(const QuestionResult& question, std::optional<Split> split) {
  return !split || question.split == *split;
}

// Questions and correct answers per hardness level, gold failures left
// out, under the title "Execution accuracy, <what>".
void write_accuracy(std::ostream& out, std::span<const QuestionResult> results,
                    std::optional<Split> split, std::string_view what) {
  TableRows rows = {{"hardness", "questions", "correct", "accuracy"}};
  size_t all_questions = 0;
  size_t all_correct = 0;
  // One pass over the results per level keeps the rows in the order of ALL_HARDNESS, and a level
  // without questions still gets its row, with a dash for its accuracy.
  for (const Hardness level : ALL_HARDNESS) {
    size_t questions = 0;
    size_t correct = 0;
    for (const QuestionResult& question : results) {
      if (!in_split(question, split) || question.hardness != level ||
          question.outcome == Outcome::GoldFailed) {
        continue;
      }
      ++questions;
      if (question.outcome == Outcome::Correct) ++correct;
    }
    // The overall row is summed from the levels, so its accuracy weighs each question equally
    // instead of averaging the levels' percentages.
    all_questions += questions;
    all_correct += correct;
    rows.push_back({std::string(to_string(level)), std::to_string(questions),
                    std::to_string(correct), percent(correct, questions)});
  }
  rows.push_back({"overall", std::to_string(all_questions),
                  std::to_string(all_correct),
                  percent(all_correct, all_questions)});
  out << "\nExecution accuracy, " << what << "\n";
  write_table(out, rows);
}

// Per hardness level: the share of questions answered without the "not
// sure" flag (coverage), and the share of those answers that are right
// (precision), gold failures left out.
void write_not_sure(std::ostream& out, std::span<const QuestionResult> results,
                    std::optional<Split> split, std::string_view what) {
  TableRows rows = {{"hardness", "answered sure", "coverage", "right",
                     "precision", "flagged right"}};
  // Builds one row from the questions that `selected` accepts; the hardness rows and the overall
  // row differ only in that predicate, so they count by the same rules.
  const auto row_of = [&](std::string name, auto selected) {
    size_t questions = 0;
    size_t sure = 0;
    size_t sure_right = 0;
    size_t flagged = 0;
    size_t flagged_right = 0;
    for (const QuestionResult& question : results) {
      if (!in_split(question, split) || !selected(question) ||
          question.outcome == Outcome::GoldFailed) {
        continue;
      }
      ++questions;
      const bool right = question.outcome == Outcome::Correct;
      // A question that was not understood has no answer to be sure of, so it counts as flagged
      // even when its not_sure flag is unset.
      const bool answered_sure =
          !question.not_sure && question.outcome != Outcome::NotUnderstood;
      if (answered_sure) {
        ++sure;
        if (right) ++sure_right;
      } else {
        ++flagged;
        if (right) ++flagged_right;
      }
    }
    // Coverage divides by all questions, precision by the sure ones, and the last column by the
    // flagged ones. With 10 questions, 8 sure of which 6 are right, and 1 of the 2 flagged right,
    // the row reads 8, 80.0 %, 6, 75.0 %, 50.0 %.
    rows.push_back({std::move(name), std::to_string(sure),
                    percent(sure, questions), std::to_string(sure_right),
                    percent(sure_right, sure),
                    percent(flagged_right, flagged)});
  };
  for (const Hardness level : ALL_HARDNESS) {
    row_of(std::string(to_string(level)), [&](const QuestionResult& question) {
      return question.hardness == level;
    });
  }
  row_of("overall", [](const QuestionResult&) { return true; });
  out << "\nAnswers without the \"not sure\" flag, " << what << "\n";
  write_table(out, rows);
}

// Per kind of rewording and per hardness level: how many originals and
// rewordings are right, and what share of the right originals stays right
// reworded (kept).
void write_rewordings(std::ostream& out, const BenchRun& run, Split split) {
  // Without a pair in this split the whole section is dropped, title included, so the caller may
  // ask for both splits unconditionally.
  if (std::ranges::none_of(run.rewordings, [&](const RewordingResult& pair) {
        return pair.split == split;
      })) {
    return;
  }
  TableRows rows = {{"rewording", "pairs", "original right", "reworded right",
                     "kept", "reworded sure", "sure right"}};
  // Groups may overlap: a pair is counted once under its kind, again under its hardness and again
  // in the overall row, so the rows do not add up to the last one.
  const auto row_of = [&](std::string name, auto selected) {
    size_t pairs = 0;
    size_t original = 0;
    size_t reworded = 0;
    size_t kept = 0;
    size_t sure = 0;
    size_t sure_right = 0;
    for (const RewordingResult& pair : run.rewordings) {
      if (pair.split != split || !selected(pair)) continue;
      ++pairs;
      original += pair.original_right ? 1 : 0;
      reworded += pair.reworded_right ? 1 : 0;
      // Needs both sides right. A pair whose original was wrong but whose rewording is right
      // raises the "reworded right" count and leaves this one alone.
      kept += pair.original_right && pair.reworded_right ? 1 : 0;
      sure += pair.reworded_sure ? 1 : 0;
      sure_right += pair.reworded_sure && pair.reworded_right ? 1 : 0;
    }
    // A kind or level absent from this split gets no row, unlike in the accuracy tables, where
    // empty levels are shown.
    if (pairs == 0) return;
    // "kept" is measured against the right originals, not all pairs: with 10 pairs, 8 originals
    // right and 6 of those still right when reworded, it is 75.0 %, whatever happened to the other
    // 2.
    rows.push_back({std::move(name), std::to_string(pairs),
                    std::to_string(original), std::to_string(reworded),
                    percent(kept, original), percent(sure, pairs),
                    percent(sure_right, sure)});
  };
  // The kinds come from the data, not from a fixed list, and from both splits; row_of leaves out
  // those the current split lacks.
  std::vector<std::string> kinds;
  for (const RewordingResult& pair : run.rewordings) {
    if (std::ranges::find(kinds, pair.kind) == kinds.end()) {
      kinds.push_back(pair.kind);
    }
  }
  // Sorting makes the row order independent of the order in which the pairs were run.
  std::ranges::sort(kinds);
  for (const std::string& kind : kinds) {
    row_of(kind,
           [&](const RewordingResult& pair) { return pair.kind == kind; });
  }
  for (const Hardness level : ALL_HARDNESS) {
    row_of(std::string(to_string(level)),
           [&](const RewordingResult& pair) { return pair.hardness == level; });
  }
  row_of("overall", [](const RewordingResult&) { return true; });
  out << "\nRewordings of " << split_name(split) << " questions\n";
  write_table(out, rows);
}

void write_outcomes(std::ostream& out, const BenchRun& run) {
  // The order here must match the header row below, as the cells are appended by position.
  const std::optional<Split> splits[] = {Split::HeldOut, Split::Tuning,
                                         std::nullopt};
  TableRows rows = {{"outcome", "held-out", "tuning", "all"}};
  for (const Outcome outcome : ALL_OUTCOMES) {
    std::vector<std::string> row = {std::string(to_string(outcome))};
    for (const auto split : splits) {
      // Each cell is a separate count over all the questions, this time with the gold failures,
      // which have a row of their own.
      row.push_back(std::to_string(std::ranges::count_if(
          run.questions, [&](const QuestionResult& question) {
            return in_split(question, split) && question.outcome == outcome;
          })));
    }
    rows.push_back(std::move(row));
  }
  out << "\nOutcomes (gold_failed is left out of every accuracy)\n";
  write_table(out, rows);
}

std::string index_cost(const DatabaseResult& database) {
  return fixed(database.index_milliseconds, 2) + " ms, " +
         std::to_string(database.index_entries) + " entries, " +
         std::to_string(database.index_bytes) + " bytes";
}

// The three medians are taken separately, so the time, the entries and the bytes shown together
// may come from different databases.
std::string median_index_cost(const std::vector<DatabaseResult>& databases) {
  std::vector<double> milliseconds;
  std::vector<double> entries;
  std::vector<double> bytes;
  for (const DatabaseResult& database : databases) {
    milliseconds.push_back(database.index_milliseconds);
    entries.push_back(static_cast<double>(database.index_entries));
    bytes.push_back(static_cast<double>(database.index_bytes));
  }
  return fixed(median(milliseconds), 2) + " ms, " + fixed(median(entries), 0) +
         " entries, " + fixed(median(bytes), 0) + " bytes";
}

// Parse times, the value index's cost and the largest schema.
void write_costs(std::ostream& out, const BenchRun& run) {
  std::vector<double> parse_times;
  for (const QuestionResult& question : run.questions) {
    parse_times.push_back(question.parse_microseconds);
  }
  // max_element returns the end iterator for an empty list, which must not be dereferenced; a run
  // without questions reports 0, as median does.
  const double worst =
      parse_times.empty() ? 0 : *std::ranges::max_element(parse_times);
  const auto slow = std::ranges::count_if(
      parse_times, [](double time) { return time > SLOW_PARSE_MICROSECONDS; });
  TableRows rows = {
      {"parse time (fastest of 3 runs), median",
       fixed(median(parse_times), 1) + " us"},
      {"parse time (fastest of 3 runs), worst", fixed(worst, 1) + " us"},
      {"questions parsed in over 1 ms", std::to_string(slow)}};
  // The wide-schema rows appear only when that part of the benchmark has parse times.
  if (const WideSchemaResult& wide = run.wide_schema;
      !wide.parse_microseconds.empty()) {
    const std::string schema = std::to_string(wide.tables) + " tables of " +
                               std::to_string(wide.databases) + " databases";
    const auto worst_of = [](const std::vector<double>& times) {
      return *std::ranges::max_element(times);
    };
    rows.push_back({"parse time on " + schema + ", median",
                    fixed(median(wide.parse_microseconds), 1) + " us"});
    rows.push_back({"parse time on " + schema + ", worst",
                    fixed(worst_of(wide.parse_microseconds), 1) + " us"});
    // The leading blanks mark a detail of the rows above. They survive because write_table trims
    // blanks at the end of a line only.
    rows.push_back({"  of which reading the schema's names and joins",
                    fixed(wide.schema_microseconds, 1) + " us"});
    rows.push_back({"  with the schema read once, median",
                    fixed(median(wide.prepared_microseconds), 1) + " us"});
    rows.push_back({"  with the schema read once, worst",
                    fixed(worst_of(wide.prepared_microseconds), 1) + " us"});
  }
  // Guards the two max_element calls below, which need at least one database to point at.
  if (!run.databases.empty()) {
    const auto by_size = [](const DatabaseResult& a, const DatabaseResult& b) {
      return a.file_bytes < b.file_bytes;
    };
    const auto by_tables = [](const DatabaseResult& a,
                              const DatabaseResult& b) {
      return a.tables < b.tables;
    };
    const DatabaseResult& largest =
        *std::ranges::max_element(run.databases, by_size);
    // Picked by table count, where `largest` goes by file size, so the two may be different
    // databases. Among equals, max_element returns the first.
    const DatabaseResult& widest =
        *std::ranges::max_element(run.databases, by_tables);
    rows.push_back({"value index, largest database",
                    largest.name + " (" + std::to_string(largest.file_bytes) +
                        " bytes): " + index_cost(largest)});
    rows.push_back({"value index, median of " +
                        std::to_string(run.databases.size()) + " databases",
                    median_index_cost(run.databases)});
    rows.push_back({"largest schema", std::to_string(widest.tables) +
                                          " tables (" + widest.name + ")"});
  }
  out << "\nCosts (" << run.build_type << " build)\n";
  // Left-aligned because the second column holds phrases of varying length, not figures to compare
  // digit by digit.
  write_table(out, rows, true);
}

// Adds `names` under `label`, joined by commas into lines of at most about
// WRAP_COLUMNS bytes; the label stands on the first line only.
void add_names(TableRows& rows, std::string_view label,
               const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < names.size(); ++i) {
    // The comma is joined to its name before the length is checked, so it counts towards the limit
    // and a wrapped line never starts with one.
    const std::string item = names[i] + (i + 1 < names.size() ? "," : "");
    // The 1 is the joining blank: a line of 70 bytes and an item of 3 would make 74, over 72, so
    // the item starts a new line. A single name longer than the limit is not split and stands on a
    // line of its own.
    if (lines.empty() || lines.back().size() + 1 + item.size() > WRAP_COLUMNS) {
      lines.push_back(item);
    } else {
      lines.back() += " " + item;
    }
  }
  // An empty first cell is still padded to the column's width, so the continuation lines stand
  // under the first. No names means no row at all, label included.
  for (size_t i = 0; i < lines.size(); ++i) {
    rows.push_back({i == 0 ? std::string(label) : "", lines[i]});
  }
}

// The data, the hold-out rule and what was left out.
void write_header(std::ostream& out, const BenchRun& run) {
  const size_t held_out = run.held_out_databases.size();
  TableRows rows = {
      {"data", run.data_folder},
      {"hold-out rule",
       "database names sorted in byte order; the one at index i is held out "
       "when i % " +
           std::to_string(HOLD_OUT_EVERY) + " == 0"}};
  add_names(rows, "held-out databases", run.held_out_databases);
  // The tuning count is the remainder, which relies on the held-out names being a subset of the
  // databases present.
  rows.push_back(
      {"databases", std::to_string(run.databases_present) + " present, " +
                        std::to_string(held_out) + " held out, " +
                        std::to_string(run.databases_present - held_out) +
                        " for tuning"});
  rows.push_back(
      {"questions", std::to_string(run.questions_in_file) + " in the file, " +
                        std::to_string(run.questions.size()) + " run, " +
                        std::to_string(run.questions_skipped) +
                        " skipped (database missing or unreadable)"});
  add_names(rows, "missing databases", run.missing_databases);
  add_names(rows, "not databases (ignored)", run.not_databases);
  // One row for each entry, with the label repeated, where the lists above are joined and wrapped.
  for (const std::string& unreadable : run.unreadable_databases) {
    rows.push_back({"unreadable database", unreadable});
  }
  rows.push_back({"run time", fixed(run.seconds, 1) + " s"});
  out << "Spider text-to-SQL benchmark\n";
  write_table(out, rows, true);
}

}  // namespace

// These names are the row labels of the outcomes table. The switch has no default, so a compiler
// that warns about unhandled enumerators can point out a new outcome that lacks a name here.
std::string_view to_string(Outcome outcome) {
  switch (outcome) {
    case Outcome::Correct:
      return "correct";
    case Outcome::WrongRows:
      return "wrong_rows";
    case Outcome::NotUnderstood:
      return "not_understood";
    case Outcome::GuardRefusal:
      return "guard_refusal";
    case Outcome::SynthesisError:
      return "synthesis_error";
    case Outcome::Refused:
      return "refused";
    case Outcome::SqliteError:
      return "sqlite_error";
    case Outcome::Timeout:
      return "timeout";
    case Outcome::GoldFailed:
      return "gold_failed";
  }
  // Reached only by a value outside the cases above; the function still has to return something.
  return "gold_failed";
}

void write_bench_report(std::ostream& out, const BenchRun& run) {
  write_header(out, run);
  const auto of = [](std::optional<Split> split) {
    return std::string(split_name(split)) + " questions";
  };
  // A run limited to one split gets a single table; an unlimited one gets each half and then both
  // together.
  if (run.split) {
    write_accuracy(out, run.questions, run.split, of(run.split));
  } else {
    write_accuracy(out, run.questions, Split::HeldOut, of(Split::HeldOut));
    write_accuracy(out, run.questions, Split::Tuning, of(Split::Tuning));
    write_accuracy(out, run.questions, std::nullopt, of(std::nullopt));
  }
  // Here an unlimited run gets the two halves only, with no combined table.
  if (run.split) {
    write_not_sure(out, run.questions, run.split, of(run.split));
  } else {
    write_not_sure(out, run.questions, Split::HeldOut, of(Split::HeldOut));
    write_not_sure(out, run.questions, Split::Tuning, of(Split::Tuning));
  }
  // These questions are kept in a list of their own and are reported without regard to split. They
  // enter neither the tables above nor the outcomes and costs below, which read run.questions.
  if (!run.outside.empty()) {
    const std::string what = "questions over " + run.outside_database;
    write_accuracy(out, run.outside, std::nullopt, what);
    write_not_sure(out, run.outside, std::nullopt, what);
  }
  write_rewordings(out, run, Split::HeldOut);
  write_rewordings(out, run, Split::Tuning);
  write_outcomes(out, run);
  write_costs(out, run);
}

}  // namespace quorvane
