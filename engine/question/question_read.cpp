#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "engine/question/question_parts.hpp"

namespace quorvane::question {
namespace {

// Reading the units into a query.

// Words that end the part of a question that says what it asks for.
bool is_boundary_word(std::string_view lower) {
  static constexpr auto WORDS = std::to_array<std::string_view>(
      {"who",   "that", "which", "whose", "where", "with",  "having",
       "has",   "have", "had",   "whom",  "from",  "in",    "for",
       "by",    "when", "at",    "on",    "if",    "is",    "are",
       "was",   "were", "did",   "does",  "do",    "under", "during",
       "since", "to",   "than",  "and",   "named", "called"});
  return std::ranges::find(WORDS, lower) != WORDS.end();
}

class Reader {
 public:
  Reader(std::string_view question, const std::vector<QuestionToken>& tokens,
         std::vector<Unit>& units, const std::vector<TableNames>& names,
         std::span<const SchemaTable> tables, const JoinGraph& graph,
         SqlDialect dialect)
      : question_(question),
        tokens_(tokens),
        units_(units),
        names_(names),
        tables_(tables),
        graph_(graph),
        dialect_(dialect) {}

  std::optional<Query> read() {
    grouped_question_ = std::ranges::any_of(units_, [](const Unit& unit) {
      return unit.kind == Unit::Kind::Cue && unit.cue == Cue::Group;
    });
    if (std::ranges::none_of(units_, [](const Unit& unit) {
          return unit.kind != Unit::Kind::Cue &&
                 unit.kind != Unit::Kind::Number;
        })) {
      return std::nullopt;
    }
    resolve_columns();
    find_select_end();
    find_resumed_select();
    choose_subject();
    if (query_.tables.empty()) return std::nullopt;
    read_select();
    read_conditions();
    join_named_tables();
    read_grouping_and_ordering();
    finish_select();
    query_.tables = needed_tables();
    count_entities();
    list_entities_once();
    return std::move(query_);
  }

  // "Which customers have orders with status Packing?": the rows of one
  // table listed over a join are listed once each, not once for each joined
  // row. They are grouped by that table's key (and the columns shown, so
  // that every engine takes the grouping), which keeps two customers who
  // share a name apart, as DISTINCT would not.
  void list_entities_once() {
    if (query_.tables.size() < 2 || !query_.group_by.empty() ||
        !query_.having.empty() || query_.combination || query_.distinct) {
      return;
    }
    const int listed = query_.select.front().column.table;
    for (const SelectItem& item : query_.select) {
      if (item.aggregate != Aggregate::None || item.column.table != listed ||
          item.column.column < 0) {
        return;
      }
    }
    if (query_.order && (query_.order->aggregate != Aggregate::None ||
                         query_.order->column.table != listed)) {
      return;
    }
    const int key = own_key(listed);
    if (key < 0 || !can_repeat_rows_of(listed)) return;
    add_group(ColumnRef{listed, key});
    for (const SelectItem& item : query_.select) add_group(item.column);
    if (query_.order) add_group(query_.order->column);
  }

  // True when a foreign key of table `from` refers to table `to`.
  bool refers_to(size_t from, size_t to) const {
    return std::ranges::any_of(tables_[from].relations,
                               [&](const SchemaRelation& relation) {
                                 return equals_ignoring_ascii_case(
                                     tables_[to].name, relation.target_table);
                               });
  }

  // True when a join of the query's tables can repeat a row of `table`: a
  // table that foreign keys link with it, but not by following foreign keys
  // out of it (each of which leads to at most one row).
  bool can_repeat_rows_of(int table) const {
    // `outward`: reached through references only; `linked`: either way.
    const auto reach = [&](bool outward) {
      std::vector<bool> reached(tables_.size(), false);
      std::vector<size_t> next{static_cast<size_t>(table)};
      reached[static_cast<size_t>(table)] = true;
      while (!next.empty()) {
        const size_t from = next.back();
        next.pop_back();
        for (size_t to = 0; to < tables_.size(); ++to) {
          if (reached[to]) continue;
          if (refers_to(from, to) || (!outward && refers_to(to, from))) {
            reached[to] = true;
            next.push_back(to);
          }
        }
      }
      return reached;
    };
    const std::vector<bool> one = reach(true);
    const std::vector<bool> linked = reach(false);
    return std::ranges::any_of(query_.tables, [&](int t) {
      return linked[static_cast<size_t>(t)] && !one[static_cast<size_t>(t)];
    });
  }

  // The column that tells `table`'s rows apart, or -1: a key that refers
  // to another table names that table's rows, not this one's.
  int own_key(int table) const {
    const int key = names_[static_cast<size_t>(table)].key;
    if (key < 0) return -1;
    const SchemaTable& schema = tables_[static_cast<size_t>(table)];
    const std::string& name = schema.columns[static_cast<size_t>(key)].name;
    const bool refers = std::ranges::any_of(
        schema.relations, [&](const SchemaRelation& relation) {
          return relation.column == name;
        });
    return refers ? -1 : key;
  }

  // "How many customers have an account?": a count of the subject's rows
  // over a join counts each subject once, not each joined row.
  void count_entities() {
    if (query_.tables.size() < 2 || !query_.group_by.empty() ||
        query_.select.size() != 1 || query_.combination) {
      return;
    }
    SelectItem& item = query_.select.front();
    const int key = own_key(subject_);
    if (item.aggregate != Aggregate::Count || item.column.column >= 0 ||
        key < 0) {
      return;
    }
    item.aggregate = Aggregate::CountDistinct;
    item.column = {subject_, key};
  }

  // The tables the query reads: the subject's first, then those of every
  // column it names and of the tables the question named for it.
  std::vector<int> needed_tables() const {
    std::vector<int> tables{subject_};
    const auto need = [&](int table) {
      if (table >= 0 && std::ranges::find(tables, table) == tables.end()) {
        tables.push_back(table);
      }
    };
    for (const int table : query_.tables) {
      const bool named = std::ranges::any_of(
          query_.table_sources,
          [&](const Unit* unit) { return unit->table == table; });
      const bool referenced =
          std::ranges::any_of(query_.select,
                              [&](const SelectItem& item) {
                                return item.column.table == table;
                              }) ||
          std::ranges::any_of(query_.where,
                              [&](const Condition& condition) {
                                return condition.column.table == table;
                              }) ||
          std::ranges::any_of(query_.having,
                              [&](const Condition& condition) {
                                return condition.column.table == table;
                              }) ||
          std::ranges::any_of(
              query_.group_by,
              [&](const ColumnRef& column) { return column.table == table; }) ||
          (query_.order && query_.order->column.table == table);
      if (named || referenced) need(table);
    }
    return tables;
  }

 private:
  // Tables the question points at, for choosing among a word's columns.
  void resolve_columns() {
    std::vector<int> focus;
    for (const Unit& unit : units_) {
      if (unit.kind == Unit::Kind::Table) focus.push_back(unit.table);
      if ((unit.kind == Unit::Kind::Column) && unit.columns.size() == 1) {
        focus.push_back(unit.columns[0].ref.table);
      }
      if (unit.kind == Unit::Kind::Value && unit.columns.size() == 1) {
        focus.push_back(unit.columns[0].ref.table);
      }
    }
    // Each unit votes once for each table among its candidates: the
    // reading that needs the fewest tables wins.
    std::vector<double> votes(names_.size(), 0);
    for (const Unit& unit : units_) {
      if (unit.kind == Unit::Kind::Table) {
        votes[static_cast<size_t>(unit.table)] += 1;
        continue;
      }
      std::vector<int> seen;
      for (const ColumnChoice& choice : unit.columns) {
        if (std::ranges::find(seen, choice.ref.table) != seen.end()) continue;
        seen.push_back(choice.ref.table);
        votes[static_cast<size_t>(choice.ref.table)] += 1;
      }
    }
    const std::vector<double> hops = hops_from(focus);
    for (Unit& unit : units_) {
      if (unit.kind != Unit::Kind::Column && unit.kind != Unit::Kind::Value) {
        continue;
      }
      if (unit.columns.size() < 2) continue;
      const auto rank = [&](const ColumnChoice& choice) {
        double value =
            choice.score + 0.5 * votes[static_cast<size_t>(choice.ref.table)] -
            FARTHER_TABLE * hops[static_cast<size_t>(choice.ref.table)];
        if (std::ranges::find(focus, choice.ref.table) != focus.end()) {
          value += 3;
          // Nearer a word that names the table: "name of the singer".
          const size_t distance = std::min<size_t>(
              distance_to_table_unit(unit, choice.ref.table), 40);
          value -= 0.01 * static_cast<double>(distance);
        }
        return value;
      };
      std::ranges::stable_sort(unit.columns, [&](const auto& a, const auto& b) {
        return rank(a) > rank(b);
      });
      if (rank(unit.columns[0]) - rank(unit.columns[1]) < CLOSE_RANKS &&
          !beside_its_table(unit)) {
        unit.rival = unit.columns[1].ref;
      }
    }
  }

  // Candidates ranked closer than this are equally likely readings.
  static constexpr double CLOSE_RANKS = 0.25;
  // What each join a column's table is away from the question's tables
  // costs its rank: "the detail of the location" is the location's.
  static constexpr double FARTHER_TABLE = 0.4;
  static constexpr double FARTHEST_HOPS = 4;

  // Each table's joins from the nearest of `focus` (at most FARTHEST_HOPS),
  // or zeros when the question points at no table.
  std::vector<double> hops_from(const std::vector<int>& focus) const {
    std::vector<double> hops(names_.size(), focus.empty() ? 0 : FARTHEST_HOPS);
    std::vector<int> frontier;
    for (const int table : focus) {
      if (hops[static_cast<size_t>(table)] == 0) continue;
      hops[static_cast<size_t>(table)] = 0;
      frontier.push_back(table);
    }
    for (double depth = 1; depth < FARTHEST_HOPS && !frontier.empty();
         ++depth) {
      std::vector<int> next;
      for (const int table : frontier) {
        for (const Edge& edge : graph_[static_cast<size_t>(table)]) {
          double& other = hops[static_cast<size_t>(edge.other)];
          if (other > depth) {
            other = depth;
            next.push_back(edge.other);
          }
        }
      }
      frontier = std::move(next);
    }
    return hops;
  }

  size_t distance_to_table_unit(const Unit& unit, int table) const {
    size_t best = 1000;
    for (const Unit& other : units_) {
      if (other.kind != Unit::Kind::Table || other.table != table) continue;
      const size_t distance =
          other.first >= unit.last
              ? other.first - unit.last
              : unit.first - std::min(unit.first, other.last);
      best = std::min(best, distance);
    }
    return best;
  }

  // "Which apartments have type code Flat? Give me their numbers.": what
  // is asked for stands in the last sentence that gives an order.
  void find_select_begin() {
    static constexpr auto ORDERS = std::to_array<std::string_view>(
        {"give", "return", "show", "list", "find", "tell", "what", "display",
         "report", "provide", "name", "output", "which"});
    for (size_t i = 1; i < tokens_.size(); ++i) {
      if (tokens_[i].sentence_start &&
          std::ranges::find(ORDERS, tokens_[i].lower) != ORDERS.end()) {
        select_begin_ = i;
      }
    }
    if (select_begin_ > 0) return;
    // "For each city, what is the average age?", "Among students in
    // Paris, how many...": a fronted clause groups or narrows what the
    // words after its comma ask for.
    const Unit* first = unit_at(0);
    const bool fronted = (first != nullptr && first->kind == Unit::Kind::Cue &&
                          first->cue == Cue::Group) ||
                         tokens_[0].lower == "among" ||
                         tokens_[0].lower == "in";
    if (!fronted) return;
    for (size_t i = 1; i < tokens_.size(); ++i) {
      const std::string_view between = std::string_view(question_).substr(
          tokens_[i - 1].end, tokens_[i].begin - tokens_[i - 1].end);
      if (between.find(',') == std::string_view::npos) continue;
      if (std::ranges::find(ORDERS, tokens_[i].lower) != ORDERS.end() ||
          tokens_[i].lower == "how") {
        select_begin_ = i;
      }
      return;
    }
  }

  bool in_select(const Unit& unit) const {
    return (unit.first >= select_begin_ && unit.first < select_end_) ||
           (unit.first >= resumed_select_.first &&
            unit.first < resumed_select_.second);
  }

  // "the id of each editor and the number of journal committees": after
  // the group, "and" with a count or an aggregate asks for more. The
  // tokens of that second part of the select, from the cue to the next
  // group, comparison or ordering; empty when there is none.
  void find_resumed_select() {
    const Unit* group = unit_at(select_end_);
    if (group == nullptr || group->kind != Unit::Kind::Cue ||
        group->cue != Cue::Group) {
      return;
    }
    const Unit* grouped = following_unit_const(*group);
    if (grouped == nullptr || (grouped->kind != Unit::Kind::Table &&
                               grouped->kind != Unit::Kind::Column)) {
      return;
    }
    size_t next = grouped->last;
    if (next >= tokens_.size() || tokens_[next].lower != "and") return;
    const Unit* cue = following_unit_const(*grouped);
    if (cue == nullptr || cue->kind != Unit::Kind::Cue ||
        cue->first > next + 2 ||
        !(cue->cue == Cue::Count || is_aggregate_cue(cue->cue))) {
      return;
    }
    size_t end = tokens_.size();
    for (const Unit& unit : units_) {
      if (unit.first > cue->first && unit.kind == Unit::Kind::Cue &&
          (unit.cue == Cue::Group || unit.cue == Cue::Order ||
           is_comparison_cue(unit.cue))) {
        end = unit.first;
        break;
      }
    }
    resumed_select_ = {cue->first, end};
  }

  void find_select_end() {
    find_select_begin();
    select_end_ = tokens_.size();
    bool content = false;
    // The last unit, and whether something was asked for before it.
    const Unit* last = nullptr;
    bool content_before_last = false;
    for (size_t i = select_begin_; i < tokens_.size(); ++i) {
      const Unit* unit = unit_at(i);
      if (unit != nullptr) {
        if (unit->kind == Unit::Kind::Cue &&
            (is_comparison_cue(unit->cue) || unit->cue == Cue::Group ||
             unit->cue == Cue::Order || unit->cue == Cue::Not ||
             unit->cue == Cue::Ascending || unit->cue == Cue::Descending ||
             unit->cue == Cue::Contains || unit->cue == Cue::StartsWith ||
             unit->cue == Cue::EndsWith) &&
            content) {
          select_end_ = i;
          // "invoices created after 2026": the column is the condition's;
          // "by start year, earliest first": the ordering's.
          const bool ordered_by =
              (unit->cue == Cue::Ascending || unit->cue == Cue::Descending) &&
              last != nullptr && last->first > 0 &&
              tokens_[last->first - 1].lower == "by";
          if ((is_comparison_cue(unit->cue) || ordered_by) && last != nullptr &&
              last->kind == Unit::Kind::Column && last->last == i &&
              content_before_last) {
            select_end_ = last->first;
          }
          return;
        }
        // "names of gold customers": a value before a table describes it.
        if (unit->kind == Unit::Kind::Value && content) {
          const Unit* next = unit_at(unit->last);
          if (next == nullptr || next->kind != Unit::Kind::Table) {
            select_end_ = i;
            // "clubs located at HHH": the column is the value's.
            if (last != nullptr && last->kind == Unit::Kind::Column &&
                last->last + 2 >= i && content_before_last &&
                std::ranges::any_of(unit->columns, [&](const ColumnChoice& a) {
                  return std::ranges::any_of(
                      last->columns,
                      [&](const ColumnChoice& b) { return a.ref == b.ref; });
                })) {
              select_end_ = last->first;
            }
            return;
          }
        }
        content_before_last = content;
        if (unit->kind == Unit::Kind::Table ||
            unit->kind == Unit::Kind::Column) {
          content = true;
        }
        last = unit;
        i = unit->last - 1;
        continue;
      }
      if (!content && i > select_begin_ && !is_filler_word(tokens_[i].lower) &&
          !is_boundary_word(tokens_[i].lower) &&
          tokens_[i].kind == QuestionToken::Kind::Word) {
        content = true;  // a noun the schema does not know: "which university"
        continue;
      }
      if (content && is_boundary_word(tokens_[i].lower)) {
        // "and" joins selected columns: "names and ages of", as do "along
        // with" and "as well as".
        if (tokens_[i].lower == "and" && next_is_select_column(i + 1)) continue;
        if (tokens_[i].lower == "with" && i > 0 &&
            (tokens_[i - 1].lower == "along" ||
             tokens_[i - 1].lower == "together") &&
            next_is_select_column(i + 1)) {
          continue;
        }
        if (tokens_[i].lower == "as" && i + 2 < tokens_.size() &&
            tokens_[i + 1].lower == "well" && tokens_[i + 2].lower == "as" &&
            next_is_select_column(i + 3)) {
          i += 2;
          continue;
        }
        select_end_ = i;
        return;
      }
    }
  }

  bool next_is_select_column(size_t i) const {
    while (i < tokens_.size()) {
      const Unit* unit = unit_at(i);
      if (unit != nullptr) {
        return unit->kind == Unit::Kind::Column ||
               unit->kind == Unit::Kind::Table ||
               (unit->kind == Unit::Kind::Cue &&
                (is_aggregate_cue(unit->cue) || unit->cue == Cue::Count));
      }
      if (!is_filler_word(tokens_[i].lower) || tokens_[i].lower == "of") {
        return false;
      }
      ++i;
    }
    return false;
  }

  bool next_unit_is_column(const Unit& unit) const {
    const Unit* next = unit_at(unit.last);
    return next != nullptr && next->kind == Unit::Kind::Column;
  }

  Unit* unit_at_mut(size_t token) {
    for (Unit& unit : units_) {
      if (unit.first <= token && token < unit.last) return &unit;
    }
    return nullptr;
  }

  // The question's text from token `first` to the end of token `last - 1`.
  std::string_view question_span(size_t first, size_t last) const {
    return std::string_view(question_).substr(
        tokens_[first].begin, tokens_[last - 1].end - tokens_[first].begin);
  }

  const Unit* unit_at(size_t token) const {
    for (const Unit& unit : units_) {
      if (unit.first <= token && token < unit.last) return &unit;
    }
    return nullptr;
  }

  void choose_subject() {
    int subject = -1;
    const Unit* source = nullptr;
    // The first table named in the select part; else, when what is asked
    // for stands in a later sentence ("Which physicians ...? Give me their
    // names."), the first table of the first sentence; else the table of the
    // select part's first column, else the first table named anywhere.
    // A table named in the part of the select after a group ("the id of
    // each editor and the number of committees") is counted, not listed:
    // the group's table is the subject.
    for (const Unit& unit : units_) {
      if (unit.first < select_begin_ || unit.first >= select_end_) continue;
      if (unit.kind == Unit::Kind::Table) {
        subject = unit.table;
        source = &unit;
        break;
      }
    }
    if (const Unit* group = unit_at(select_end_);
        subject < 0 && resumed_select_.second > 0 && group != nullptr) {
      const Unit* grouped = following_unit_const(*group);
      if (grouped != nullptr && grouped->kind == Unit::Kind::Table) {
        subject = grouped->table;
        source = grouped;
      }
    }
    if (subject < 0 && select_begin_ > 0) {
      for (const Unit& unit : units_) {
        if (unit.first >= select_begin_) break;
        if (unit.kind == Unit::Kind::Table) {
          subject = unit.table;
          source = &unit;
          break;
        }
      }
    }
    if (subject < 0) {
      for (const Unit& unit : units_) {
        if (!in_select(unit)) continue;
        if (unit.kind == Unit::Kind::Column && !unit.columns.empty()) {
          subject = unit.columns[0].ref.table;
          break;
        }
      }
    }
    if (subject < 0) {
      for (const Unit& unit : units_) {
        if (unit.kind == Unit::Kind::Table) {
          subject = unit.table;
          source = &unit;
          break;
        }
        if ((unit.kind == Unit::Kind::Column ||
             unit.kind == Unit::Kind::Value) &&
            !unit.columns.empty()) {
          subject = unit.columns[0].ref.table;
          break;
        }
      }
    }
    if (subject < 0) return;
    // A table named in the select part whose columns the select part
    // also names prefers its own columns.
    query_.tables.push_back(subject);
    if (source != nullptr) query_.table_sources.push_back(source);
    subject_ = subject;
  }

  void add_table(int table, const Unit* source) {
    if (std::ranges::find(query_.tables, table) == query_.tables.end()) {
      query_.tables.push_back(table);
    }
    if (source != nullptr && source->kind == Unit::Kind::Table &&
        std::ranges::find(query_.table_sources, source) ==
            query_.table_sources.end()) {
      query_.table_sources.push_back(source);
    }
  }

  // The candidate of a Column unit whose table is named right after it
  // ("names of mountains") or right before it ("mountain names"), if any.
  const ColumnChoice* choice_beside_table(const Unit& unit) const {
    size_t next = unit.last;
    while (next < tokens_.size() && next < unit.last + 2 &&
           (tokens_[next].lower == "of" || tokens_[next].lower == "the")) {
      ++next;
    }
    for (const Unit* beside :
         {next > unit.last ? unit_at(next) : nullptr,
          unit.first > 0 ? unit_at(unit.first - 1) : nullptr}) {
      if (beside == nullptr || beside->kind != Unit::Kind::Table) continue;
      for (const ColumnChoice& choice : unit.columns) {
        if (choice.ref.table == beside->table &&
            choice.score + 1.0 >= unit.columns.front().score) {
          return &choice;
        }
      }
    }
    return nullptr;
  }

  bool beside_its_table(const Unit& unit) const {
    return unit.kind == Unit::Kind::Column &&
           choice_beside_table(unit) != nullptr;
  }

  // The column a Column unit stands for: the one of the table named right
  // after or before it, else the subject's, else the best.
  ColumnRef pick_column(const Unit& unit) const {
    if (const ColumnChoice* beside = choice_beside_table(unit)) {
      return beside->ref;
    }
    for (const ColumnChoice& choice : unit.columns) {
      if (choice.ref.table == subject_ &&
          choice.score + 0.75 >= unit.columns.front().score) {
        return choice.ref;
      }
    }
    return unit.columns.front().ref;
  }

  // What the select part asks for.
  void read_select() {
    Aggregate pending = Aggregate::None;  // an aggregate not yet applied
    const Unit* pending_source = nullptr;
    std::vector<std::pair<Aggregate, const Unit*>> earlier;
    bool distinct = false;
    bool plain_column_seen = false;
    for (Unit& unit : units_) {
      if (!in_select(unit)) continue;
      switch (unit.kind) {
        case Unit::Kind::Cue:
          if (unit.cue == Cue::Count) {
            unit.used = true;
            // "the average number of passengers": the average's column.
            if (pending != Aggregate::None && pending != Aggregate::Count)
              break;
            pending = Aggregate::Count;
            pending_source = &unit;
          } else if (unit.cue == Cue::Distinct) {
            distinct = true;
            unit.used = true;
            distinct_source_ = &unit;
          } else if (is_aggregate_cue(unit.cue)) {
            const bool aggregate =
                unit.cue == Cue::Average || unit.cue == Cue::Sum ||
                (grouped_question_ && next_unit_is_column(unit)) ||
                (unit.implied.empty() && !plain_column_seen);
            if (!aggregate) {
              superlatives_.push_back(&unit);
            } else {
              // "the maximum and average height": both apply to the column.
              if (pending != Aggregate::None && pending != Aggregate::Count) {
                earlier.emplace_back(pending, pending_source);
              }
              pending = to_aggregate(unit.cue);
              pending_source = &unit;
              unit.used = true;
            }
          } else if (unit.cue == Cue::Most || unit.cue == Cue::Least ||
                     unit.cue == Cue::Top) {
            superlatives_.push_back(&unit);
          } else if (unit.cue == Cue::All) {
            select_all_ = true;
            unit.used = true;
            all_source_ = &unit;
          }
          break;
        case Unit::Kind::Column: {
          if (unit.columns.empty()) break;
          // "the categories of the music festivals": words that name a
          // table and its column of the same name, after a column asked
          // for, name the table.
          if (unit.table >= 0 && plain_column_seen &&
              pending == Aggregate::None &&
              unit.last - unit.first ==
                  names_[static_cast<size_t>(unit.table)].words.size()) {
            unit.used = true;
            add_table(unit.table, &unit);
            break;
          }
          // "clubs located at HHH": the column of the value after it, not
          // a column asked for.
          if (names_the_next_value(unit)) break;
          const ColumnRef column = pick_column(unit);
          // "years working" linked word by word to Years_working: one column.
          if (!query_.select.empty() && query_.select.back().column == column &&
              !query_.select.back().sources.empty() &&
              query_.select.back().sources.back()->last == unit.first) {
            query_.select.back().sources.push_back(&unit);
            unit.used = true;
            break;
          }
          for (const auto& [aggregate, source] : earlier) {
            query_.select.push_back({aggregate, column, {source, &unit}});
          }
          earlier.clear();
          // "the full names of the staff": every part of the name.
          if (tokens_[unit.first].lower == "full" &&
              pending == Aggregate::None) {
            if (auto parts = name_parts(column.table); parts.size() > 1) {
              for (const ColumnRef part : parts) {
                query_.select.push_back({Aggregate::None, part, {&unit}});
              }
              unit.used = true;
              plain_column_seen = true;
              add_table(column.table, nullptr);
              break;
            }
          }
          SelectItem item;
          item.column = column;
          item.sources.push_back(&unit);
          // "the number of followers": a numeric column that is no key
          // holds the number itself.
          const auto& words = names_[static_cast<size_t>(column.table)]
                                  .columns[static_cast<size_t>(column.column)]
                                  .words;
          const bool counts_itself =
              pending == Aggregate::Count && !distinct &&
              is_numeric_type(tables_[static_cast<size_t>(column.table)]
                                  .columns[static_cast<size_t>(column.column)]
                                  .sql_type) &&
              !words.empty() && words.back() != "id";
          if (counts_itself) {
            item.sources.insert(item.sources.begin(), pending_source);
            pending = Aggregate::None;
            plain_column_seen = true;
          } else if (pending != Aggregate::None) {
            item.aggregate = pending;
            if (pending == Aggregate::Count) {
              item.aggregate =
                  distinct ? Aggregate::CountDistinct : Aggregate::Count;
            }
            item.sources.insert(item.sources.begin(), pending_source);
            // "the average price and score": the average of both.
            const bool shared =
                pending != Aggregate::Count && unit.last + 1 < tokens_.size() &&
                tokens_[unit.last].lower == "and" &&
                unit_at(unit.last + 1) != nullptr &&
                unit_at(unit.last + 1)->kind == Unit::Kind::Column;
            if (!shared) pending = Aggregate::None;
          } else {
            plain_column_seen = true;
          }
          unit.used = true;
          if (item.aggregate == Aggregate::None && distinct) {
            query_.distinct = true;
            query_.distinct_sources = {distinct_source_};
          }
          add_table(column.table, nullptr);
          query_.select.push_back(std::move(item));
          break;
        }
        case Unit::Kind::Table:
          if (pending == Aggregate::Count &&
              !(distinct && next_unit_is_column(unit))) {
            SelectItem item;
            item.aggregate = Aggregate::Count;
            item.column = {unit.table, -1};
            item.sources = {pending_source, &unit};
            query_.select.push_back(std::move(item));
            pending = Aggregate::None;
          }
          unit.used = true;
          add_table(unit.table, &unit);
          break;
        case Unit::Kind::Number: {
          const Unit* next = unit_at(unit.last);
          const bool before_table =
              next != nullptr && next->kind == Unit::Kind::Table &&
              tokens_[unit.first].kind == QuestionToken::Kind::Number;
          const bool before_superlative =
              next != nullptr && next->kind == Unit::Kind::Cue &&
              (next->cue == Cue::Maximum || next->cue == Cue::Minimum ||
               next->cue == Cue::Most || next->cue == Cue::Least);
          if ((before_table || before_superlative) && row_count(unit.value)) {
            counted_limit_ = row_count(unit.value);
            counted_limit_source_ = &unit;
            unit.used = true;
          }
          break;
        }
        case Unit::Kind::Value:
          break;
      }
    }
    if (pending == Aggregate::Count) {
      SelectItem item;
      item.aggregate = Aggregate::Count;
      item.column = {subject_, -1};
      item.sources = {pending_source};
      query_.select.push_back(std::move(item));
    }
    if (distinct && query_.select.empty()) {
      query_.distinct = true;
      query_.distinct_sources = {distinct_source_};
    }
  }

  // True when a value of one of the Column unit's columns follows it, with
  // at most two words between ("located at", "called", "is").
  bool names_the_next_value(const Unit& unit) const {
    const Unit* next = following_unit_const(unit);
    if (next == nullptr || next->kind != Unit::Kind::Value ||
        next->first > unit.last + 2) {
      return false;
    }
    return std::ranges::any_of(next->columns, [&](const ColumnChoice& site) {
      return std::ranges::find(unit.columns, site.ref, &ColumnChoice::ref) !=
             unit.columns.end();
    });
  }

  // The columns of `table` that hold parts of a person's name, the first
  // name first, then the middle and the last.
  std::vector<ColumnRef> name_parts(int table) const {
    std::vector<ColumnRef> parts;
    const TableNames& named = names_[static_cast<size_t>(table)];
    for (int part = 0; part < 3; ++part) {
      for (size_t c = 0; c < named.columns.size(); ++c) {
        if (name_part(named.columns[c].words) == part) {
          parts.push_back({table, static_cast<int>(c)});
          break;
        }
      }
    }
    return parts;
  }

  static Aggregate to_aggregate(Cue cue) {
    switch (cue) {
      case Cue::Average:
        return Aggregate::Average;
      case Cue::Sum:
        return Aggregate::Sum;
      case Cue::Maximum:
        return Aggregate::Max;
      case Cue::Minimum:
        return Aggregate::Min;
      case Cue::Count:
        return Aggregate::Count;
      default:
        return Aggregate::None;
    }
  }

  // The column a comparison with a number is about: the column named just
  // before the cue, or implied by it, or named right after the number.
  std::optional<ColumnRef> comparison_column(const Unit& cue, Unit* before,
                                             Unit* after) {
    if (!cue.implied.empty()) {
      if (auto column = column_with_any_word(cue.implied)) return column;
    }
    if (before != nullptr && before->kind == Unit::Kind::Column &&
        !before->columns.empty() && before->last + 3 >= cue.first) {
      before->used = true;
      return pick_column(*before);
    }
    if (after != nullptr && after->kind == Unit::Kind::Column &&
        !after->columns.empty()) {
      after->used = true;
      return pick_column(*after);
    }
    const Unit* number = following_unit_const(cue);
    if (number != nullptr && number->kind == Unit::Kind::Number &&
        looks_like_year(number->value)) {
      if (auto column = column_with_any_word("year")) return column;
    }
    if (before != nullptr && before->kind == Unit::Kind::Column &&
        !before->columns.empty()) {
      before->used = true;
      return pick_column(*before);
    }
    return std::nullopt;
  }

  const Unit* following_unit_const(const Unit& unit) const {
    for (const Unit& other : units_) {
      if (other.first >= unit.last) return &other;
    }
    return nullptr;
  }

  // A column of the question's tables with `word` among its words, the
  // subject's first.
  // Every table: the question's, the subject first, then the others in
  // catalogue order.
  std::vector<int> tables_question_first() const {
    std::vector<int> order = query_.tables;
    for (size_t t = 0; t < names_.size(); ++t) {
      if (std::ranges::find(order, static_cast<int>(t)) == order.end()) {
        order.push_back(static_cast<int>(t));
      }
    }
    return order;
  }

  // A column of the question's tables, the subject's first, one of whose
  // words is one of `words` ('|'-separated): "the latest" means the
  // subject's own year before another table's date.
  std::optional<ColumnRef> column_with_any_word(std::string_view words) const {
    const std::vector<std::string_view> wanted = split_bar(words);
    const std::vector<int> order = tables_question_first();
    for (const int t : order) {
      const auto& columns = names_[static_cast<size_t>(t)].columns;
      for (const std::string_view word : wanted) {
        for (size_t c = 0; c < columns.size(); ++c) {
          if (std::ranges::find(columns[c].words, word) !=
              columns[c].words.end()) {
            return ColumnRef{t, static_cast<int>(c)};
          }
        }
      }
    }
    return std::nullopt;
  }

  Unit* previous_unit(const Unit& unit) {
    Unit* previous = nullptr;
    for (Unit& other : units_) {
      if (other.last <= unit.first) previous = &other;
    }
    return previous;
  }

  Unit* following_unit(const Unit& unit) {
    for (Unit& other : units_) {
      if (other.first >= unit.last) return &other;
    }
    return nullptr;
  }

  static std::string comparison_op(Cue cue) {
    switch (cue) {
      case Cue::Greater:
        return ">";
      case Cue::Less:
        return "<";
      case Cue::AtLeast:
        return ">=";
      case Cue::AtMost:
        return "<=";
      case Cue::NotEqual:
        return "!=";
      default:
        return "=";
    }
  }

  bool is_or_between(const Unit& a, const Unit& b) const {
    for (size_t i = a.last; i < b.first; ++i) {
      if (tokens_[i].lower == "or" || tokens_[i].lower == "either") {
        return true;
      }
    }
    const Unit* between = nullptr;
    for (const Unit& unit : units_) {
      if (unit.first >= a.last && unit.last <= b.first &&
          unit.kind == Unit::Kind::Cue && unit.cue == Cue::Or) {
        between = &unit;
      }
    }
    return between != nullptr;
  }

  void add_condition(Condition condition) {
    if (!query_.where.empty() && last_condition_unit_ != nullptr &&
        !condition.sources.empty() &&
        is_or_between(*last_condition_unit_, *condition.sources.front())) {
      condition.join_with_or = true;
    }
    if (!condition.sources.empty())
      last_condition_unit_ = condition.sources.back();
    add_table(condition.column.table, nullptr);
    query_.where.push_back(std::move(condition));
  }

  // The negation just before `unit` ("not gold", "other than 5"), marked
  // as read, or none.
  Unit* negation_before(const Unit& unit) {
    for (Unit& other : units_) {
      if (other.kind == Unit::Kind::Cue &&
          (other.cue == Cue::Not || other.cue == Cue::NotEqual) &&
          other.last <= unit.first && unit.first - other.last <= 2) {
        other.used = true;
        return &other;
      }
    }
    return nullptr;
  }

  // `op`, or its negation when a negation stands just before `unit`, whose
  // words then join the condition's sources.
  std::string negatable(const Unit& unit, std::string_view op,
                        std::string_view negated, Condition& condition) {
    Unit* negation = negation_before(unit);
    if (negation == nullptr) return std::string(op);
    condition.sources.insert(condition.sources.begin(), negation);
    return std::string(negated);
  }

  // The value's column: the one named right beside it, else the first of
  // its sites in the question's tables, else its first site.
  const ColumnChoice& value_column(Unit& value) {
    Unit* before = previous_unit(value);
    Unit* after = following_unit(value);
    for (Unit* beside : {before, after}) {
      if (beside == nullptr || beside->kind != Unit::Kind::Column) continue;
      for (const ColumnChoice& site : value.columns) {
        for (const ColumnChoice& named : beside->columns) {
          if (site.ref == named.ref) {
            beside->used = true;
            return site;
          }
        }
      }
    }
    for (const ColumnChoice& site : value.columns) {
      if (std::ranges::find(query_.tables, site.ref.table) !=
          query_.tables.end()) {
        return site;
      }
    }
    return value.columns.front();
  }

  void read_conditions() {
    read_each_condition();
    nest_negated_conditions();
    order_conditions();
    split_at_but_not();
    combine_conditions();
  }

  // The conditions in the order of the question, each joined to the one
  // before it by OR when "or" stands between them: the reading passes
  // take comparisons, values and bare numbers in turn.
  void order_conditions() {
    auto& where = query_.where;
    const auto position = [](const Condition& condition) {
      return condition.sources.empty() ? size_t{0}
                                       : condition.sources.front()->first;
    };
    std::ranges::stable_sort(where, {}, position);
    // A condition said twice ("France France") is one condition.
    for (size_t c = 1; c < where.size();) {
      const bool repeated = !where[c].inner_key && !where[c - 1].inner_key &&
                            where[c].column == where[c - 1].column &&
                            where[c].op == where[c - 1].op &&
                            where[c].value == where[c - 1].value &&
                            where[c].second_value == where[c - 1].second_value;
      if (repeated) {
        where.erase(where.begin() + static_cast<std::ptrdiff_t>(c));
      } else {
        ++c;
      }
    }
    for (size_t c = 1; c < where.size(); ++c) {
      if (where[c].sources.empty() || where[c - 1].sources.empty()) continue;
      where[c].join_with_or =
          where[c].join_with_or || is_or_between(*where[c - 1].sources.back(),
                                                 *where[c].sources.front());
    }
  }

  // "in Fall 2009 but not in Spring 2010": the rows of the conditions
  // before the words, except those of the conditions after them.
  // Rows combined by INTERSECT or EXCEPT are rows, not counts or groups.
  bool combinable() const {
    return std::ranges::none_of(query_.select, [](const SelectItem& item) {
      return item.aggregate != Aggregate::None;
    });
  }

  void split_at_but_not() {
    if (!combinable()) return;
    const auto cue = std::ranges::find_if(units_, [](const Unit& unit) {
      return unit.kind == Unit::Kind::Cue && unit.cue == Cue::ButNot;
    });
    if (cue == units_.end()) return;
    Query::Combination combination{"EXCEPT", {}, {}, {&*cue}};
    for (size_t c = 0; c < query_.where.size(); ++c) {
      const Condition& condition = query_.where[c];
      const bool after = !condition.sources.empty() &&
                         condition.sources.front()->first >= cue->last;
      (after ? combination.second : combination.first).push_back(c);
    }
    if (combination.second.empty()) return;
    cue->used = true;
    query_.combination = std::move(combination);
  }

  // "customers who do not have a loan of type Mortgages": the conditions
  // after a negation, on tables other than the subject, are what the
  // negated rows must meet, not conditions on the subject's rows.
  void nest_negated_conditions() {
    auto& where = query_.where;
    for (size_t n = 0; n < where.size(); ++n) {
      if (!where[n].inner_key) continue;
      const size_t after = where[n].sources.front()->first;
      for (size_t c = n + 1; c < where.size();) {
        const Condition& condition = where[c];
        const bool nested = !condition.inner_key &&
                            condition.column.table != subject_ &&
                            !condition.sources.empty() &&
                            condition.sources.front()->first > after;
        if (!nested) {
          ++c;
          continue;
        }
        where[n].inner.push_back(condition);
        where.erase(where.begin() + static_cast<std::ptrdiff_t>(c));
      }
    }
  }

  void read_each_condition() {
    for (Unit& unit : units_) {
      if (unit.used) continue;
      if (unit.kind == Unit::Kind::Value) {
        read_value_condition(unit);
      } else if (unit.kind == Unit::Kind::Cue && is_comparison_cue(unit.cue)) {
        read_comparison(unit);
      } else if (unit.kind == Unit::Kind::Cue &&
                 (unit.cue == Cue::Contains || unit.cue == Cue::StartsWith ||
                  unit.cue == Cue::EndsWith)) {
        read_like(unit);
      } else if (unit.kind == Unit::Kind::Cue && unit.cue == Cue::Not) {
        read_negation(unit);
      }
    }
    // Numbers with no comparison: equality on the column they belong to.
    for (Unit& unit : units_) {
      if (unit.used || unit.kind != Unit::Kind::Number) continue;
      if (unit.first < select_end_ && unit.first >= select_begin_ &&
          tokens_[unit.first].kind != QuestionToken::Kind::Number) {
        continue;
      }
      read_number_condition(unit);
    }
  }

  // The column of a number with no comparison before it: the column named
  // just before it, the column of the number before "or" ("age 24 or 25"),
  // a column one of whose words the word before it begins or ends ("room
  // 108" -> classroom), a year column for a year, or a column named right
  // after it ("18 years old").
  void read_number_condition(Unit& unit) {
    Unit* before = previous_unit(unit);
    std::optional<ColumnRef> column;
    bool either = false;
    const Unit* source = &unit;
    const bool years_old = unit.last + 1 < tokens_.size() &&
                           tokens_[unit.last].stem == "year" &&
                           tokens_[unit.last + 1].lower == "old";
    if (years_old && (column = column_with_any_word("age"))) {
      for (size_t i = unit.last; i < unit.last + 2; ++i) {
        if (Unit* word = unit_at_mut(i)) word->used = true;
      }
    } else if (before != nullptr && before->kind == Unit::Kind::Column &&
               !before->columns.empty() && before->last + 1 >= unit.first) {
      column = pick_column(*before);
      before->used = true;
      source = before;
    } else if (Unit* negated = column_before_negation(unit)) {
      // "whose age is not 20".
      column = pick_column(*negated);
      negated->used = true;
      source = negated;
    } else if (before != nullptr && before->kind == Unit::Kind::Cue &&
               before->cue == Cue::Or && last_number_condition_ &&
               previous_unit(*before) == last_number_unit_) {
      column = query_.where[*last_number_condition_].column;
      either = true;
      before->used = true;
    } else if (Unit* either_column = column_before_either(unit)) {
      // "of age either 24 or 25".
      column = pick_column(*either_column);
      either_column->used = true;
      source = either_column;
    } else if (auto named = column_named_by_word_before(unit)) {
      column = named;
    } else if (before != nullptr && before->kind == Unit::Kind::Table &&
               before->last == unit.first &&
               (column = numbering_column(before->table))) {
      // "course 301", "card 4560596484842": the number the table's rows
      // go by.
    } else if (tokens_[unit.first].kind == QuestionToken::Kind::Number &&
               looks_like_year(unit.value)) {
      column = column_with_any_word("year");
    }
    if (!column) {
      Unit* after = following_unit(unit);
      size_t gap = after != nullptr ? after->first - unit.last : 0;
      if (gap == 1 && (tokens_[unit.last].stem == "year")) gap = 0;
      if (after != nullptr && after->kind == Unit::Kind::Column &&
          !after->columns.empty() && gap == 0 &&
          tokens_[unit.first].kind == QuestionToken::Kind::Number) {
        column = pick_column(*after);
        after->used = true;
      }
    }
    if (!column) return;
    unit.used = true;
    Condition condition;
    condition.column = *column;
    condition.value = unit.value;
    condition.sources = {source, &unit};
    condition.op = negatable(unit, "=", "!=", condition);
    condition.join_with_or = either;
    if (either) {
      add_table(condition.column.table, nullptr);
      query_.where.push_back(std::move(condition));
    } else {
      add_condition(std::move(condition));
    }
    last_number_condition_ = query_.where.size() - 1;
    last_number_unit_ = &unit;
  }

  // The column `table`'s rows are numbered by: one whose last word is
  // number, num or no ("card_number", "RoomNumber"), else its key.
  std::optional<ColumnRef> numbering_column(int table) const {
    const TableNames& named = names_[static_cast<size_t>(table)];
    for (size_t c = 0; c < named.columns.size(); ++c) {
      const auto& words = named.columns[c].words;
      if (!words.empty() && (words.back() == "number" ||
                             words.back() == "num" || words.back() == "no")) {
        return ColumnRef{table, static_cast<int>(c)};
      }
    }
    if (named.key >= 0) return ColumnRef{table, named.key};
    return std::nullopt;
  }

  // The column named before "is not" or "not" that stands right before
  // `unit`, or none.
  Unit* column_before_negation(const Unit& unit) {
    Unit* negation = previous_unit(unit);
    if (negation == nullptr || negation->kind != Unit::Kind::Cue ||
        negation->cue != Cue::Not || negation->last != unit.first) {
      return nullptr;
    }
    Unit* column = previous_unit(*negation);
    if (column == nullptr || column->kind != Unit::Kind::Column ||
        column->columns.empty() || column->used ||
        column->last + 1 < negation->first) {
      return nullptr;
    }
    return column;
  }

  // The column named right before "either" that stands before `unit`.
  Unit* column_before_either(const Unit& unit) {
    Unit* either = previous_unit(unit);
    if (either == nullptr || either->kind != Unit::Kind::Cue ||
        either->cue != Cue::Or || either->last != unit.first) {
      return nullptr;
    }
    either->used = true;
    Unit* column = previous_unit(*either);
    if (column == nullptr || column->kind != Unit::Kind::Column ||
        column->columns.empty() || column->last != either->first) {
      either->used = false;
      return nullptr;
    }
    return column;
  }

  std::optional<ColumnRef> column_named_by_word_before(const Unit& unit) const {
    if (unit.first == 0 || unit_at(unit.first - 1) != nullptr) {
      return std::nullopt;
    }
    const std::string& word = tokens_[unit.first - 1].stem;
    if (word.size() < 3 || is_filler_word(tokens_[unit.first - 1].lower)) {
      return std::nullopt;
    }
    const std::vector<int> order = tables_question_first();
    for (const int t : order) {
      const auto& columns = names_[static_cast<size_t>(t)].columns;
      for (size_t c = 0; c < columns.size(); ++c) {
        for (const std::string& column_word : columns[c].words) {
          if (column_word.size() < 3) continue;
          if (column_word.starts_with(word) || column_word.ends_with(word) ||
              word.starts_with(column_word)) {
            return ColumnRef{t, static_cast<int>(c)};
          }
        }
      }
    }
    return std::nullopt;
  }

  // Two equalities on one column cannot both hold on one row: "in 1989 or
  // 1990" means either, and "both in 1989 and 1990" rows of each.
  void combine_conditions() {
    if (query_.combination) return;
    Unit* both = nullptr;
    for (Unit& unit : units_) {
      if (unit.kind == Unit::Kind::Cue && unit.cue == Cue::Both) both = &unit;
    }
    auto& where = query_.where;
    for (size_t j = 1; j < where.size(); ++j) {
      const size_t i = j - 1;
      if (!(where[i].column == where[j].column) || where[j].join_with_or ||
          where[i].aggregate != Aggregate::None || where[i].inner_key) {
        continue;
      }
      if (both != nullptr && !query_.combination && combinable()) {
        both->used = true;
        Query::Combination combination{"INTERSECT", {}, {}, {both}};
        for (size_t c = 0; c < where.size(); ++c) {
          if (c != j) combination.first.push_back(c);
          if (c != i) combination.second.push_back(c);
        }
        query_.combination = std::move(combination);
      } else if (where[i].op == "=" && where[j].op == "=") {
        where[j].join_with_or = true;
      }
    }
  }

  static bool looks_like_year(std::string_view number) {
    return number.size() == 4 && (number[0] == '1' || number[0] == '2');
  }

  void read_value_condition(Unit& value) {
    if (value.columns.empty()) {
      // A quoted text that no column holds: the column named beside it.
      Unit* before = previous_unit(value);
      if (before == nullptr || before->kind != Unit::Kind::Column ||
          before->columns.empty()) {
        Unit* after = following_unit(value);
        if (after == nullptr || after->kind != Unit::Kind::Column ||
            after->columns.empty()) {
          return;
        }
        before = after;
      }
      value.used = true;
      before->used = true;
      Condition condition;
      condition.column = pick_column(*before);
      condition.value = sql_text(value.value);
      condition.sources = {before, &value};
      if (before->first > value.first)
        std::swap(condition.sources[0], condition.sources[1]);
      condition.op = negatable(value, "=", "!=", condition);
      // "with the word 'Dummy' in their title": a part of the column.
      if (before->first > value.first && in_the_column(value, *before)) {
        condition.value = like_pattern(value.value, Cue::Contains);
        condition.op = negatable(value, "LIKE", "NOT LIKE", condition);
      }
      add_condition(std::move(condition));
      return;
    }
    value.used = true;
    Condition condition;
    // The value as the chosen column spells it.
    const ColumnChoice& site = value_column(value);
    condition.column = site.ref;
    condition.value = sql_text(site.value.empty() ? value.value : site.value);
    condition.sources = {&value};
    condition.op = negatable(value, "=", "!=", condition);
    add_condition(std::move(condition));
    if (value.second) {
      Condition second;
      second.column = value.second->first;
      second.op = "=";
      second.value = sql_text(value.second->second);
      second.sources = {&value};
      add_condition(std::move(second));
    }
  }

  // A number, or a quoted text ("before '1989-04-24'"), that a comparison
  // compares with.
  static bool is_operand(const Unit* unit) {
    return unit != nullptr &&
           (unit->kind == Unit::Kind::Number ||
            (unit->kind == Unit::Kind::Value && unit->quoted));
  }

  std::string operand_text(const Unit& unit) const {
    return unit.kind == Unit::Kind::Number ? unit.value : sql_text(unit.value);
  }

  void read_comparison(Unit& cue) {
    Unit* before = previous_unit(cue);
    Unit* number = following_unit(cue);
    if (number != nullptr && number->kind == Unit::Kind::Cue &&
        is_aggregate_cue(number->cue)) {
      read_average_comparison(cue, before, *number);
      return;
    }
    // "after season 2010": the column stands between the cue and the number.
    if (number != nullptr && number->kind == Unit::Kind::Column &&
        is_operand(following_unit(*number)) &&
        number->last == following_unit(*number)->first) {
      before = number;
      number = following_unit(*number);
    }
    // "two or more accounts": the number stands before the cue, and what
    // is counted after it.
    bool number_first = false;
    if (!is_operand(number)) {
      if (is_operand(before) &&
          (cue.cue == Cue::AtLeast || cue.cue == Cue::AtMost)) {
        number = before;
        before = previous_unit(*before);
        number_first = true;
      } else {
        return;
      }
    }
    Unit* upper = nullptr;
    Unit* after = following_unit(number_first ? cue : *number);
    if (cue.cue == Cue::Between) {
      upper = after;
      if (upper != nullptr && upper->kind == Unit::Kind::Column) {
        upper = following_unit(*upper);
      }
      if (!is_operand(upper)) return;
      after = following_unit(*upper);
    }
    // A number of rows of another table: a count per subject.
    const size_t counted_from = number_first ? cue.last : number->last;
    const bool joined_by_and = after != nullptr &&
                               after->first == counted_from + 1 &&
                               (tokens_[counted_from].lower == "and" ||
                                tokens_[counted_from].lower == "or");
    // "more than one allergy" over a text column Allergy of a table that
    // refers to the subject: its rows are counted, not its values compared.
    if (after != nullptr && after->kind == Unit::Kind::Column &&
        !after->columns.empty() && after->first == counted_from &&
        number->kind == Unit::Kind::Number && cue.implied.empty() &&
        upper == nullptr && subject_ >= 0) {
      const ColumnRef counted = pick_column(*after);
      if (counted.table != subject_ && counted.column >= 0 &&
          refers_to(static_cast<size_t>(counted.table),
                    static_cast<size_t>(subject_)) &&
          !names_the_next_value(*after) &&
          !is_numeric_type(tables_[static_cast<size_t>(counted.table)]
                               .columns[static_cast<size_t>(counted.column)]
                               .sql_type)) {
        after->kind = Unit::Kind::Table;
        after->table = counted.table;
      }
    }
    if (after != nullptr && after->kind == Unit::Kind::Table &&
        after->first <= counted_from + 1 && !joined_by_and &&
        number->kind == Unit::Kind::Number && cue.implied.empty() &&
        upper == nullptr) {
      read_count_comparison(cue, *number, *after);
      return;
    }
    // "codes used less than 5 times": a count of the subject's rows.
    if (after != nullptr && after->kind == Unit::Kind::Cue &&
        after->cue == Cue::Times && after->first == counted_from &&
        number->kind == Unit::Kind::Number && upper == nullptr &&
        subject_ >= 0) {
      after->used = true;
      cue.used = true;
      number->used = true;
      grouped_by_subject_ = true;
      Condition condition;
      condition.aggregate = Aggregate::Count;
      condition.column = {subject_, -1};
      condition.op = comparison_op(cue.cue);
      condition.value = operand_text(*number);
      condition.sources = {&cue, number, after};
      query_.having.push_back(std::move(condition));
      return;
    }
    if (after != nullptr && after->first > counted_from + 2) after = nullptr;
    auto column = comparison_column(cue, before, after);
    // A quoted value compared: the column that holds its like.
    if (!column && number->kind == Unit::Kind::Value &&
        !number->columns.empty()) {
      column = number->columns.front().ref;
    }
    if (!column) return;
    cue.used = true;
    number->used = true;
    Condition condition;
    condition.column = *column;
    condition.op = comparison_op(cue.cue);
    condition.value = operand_text(*number);
    condition.sources = {&cue, number};
    if (before != nullptr && before->used &&
        before->kind == Unit::Kind::Column) {
      condition.sources.insert(condition.sources.begin(), before);
      // "departments with average salary higher than 42000": a condition
      // on each group's aggregate.
      Unit* aggregate = previous_unit(*before);
      if (aggregate != nullptr && aggregate->kind == Unit::Kind::Cue &&
          is_aggregate_cue(aggregate->cue) &&
          aggregate->last == before->first && upper == nullptr) {
        aggregate->used = true;
        condition.aggregate = to_aggregate(aggregate->cue);
        condition.sources.insert(condition.sources.begin(), aggregate);
        grouped_by_subject_ = true;
        query_.having.push_back(std::move(condition));
        return;
      }
    }
    if (upper != nullptr) {
      upper->used = true;
      condition.op = "BETWEEN";
      condition.second_value = operand_text(*upper);
      condition.sources.push_back(upper);
    }
    add_condition(std::move(condition));
  }

  void read_average_comparison(Unit& cue, Unit* before, Unit& average) {
    Unit* after = following_unit(average);
    const auto column = comparison_column(cue, before, after);
    if (!column) return;
    cue.used = true;
    average.used = true;
    Condition condition;
    condition.column = *column;
    condition.op = comparison_op(cue.cue);
    static constexpr std::string_view FUNCTIONS[] = {"", "avg", "sum", "max",
                                                     "min"};
    const size_t function = average.cue == Cue::Average   ? 1
                            : average.cue == Cue::Sum     ? 2
                            : average.cue == Cue::Maximum ? 3
                                                          : 4;
    condition.value =
        "(SELECT " + std::string(FUNCTIONS[function]) + "(" +
        plain_column(*column) + ") FROM " +
        quote_identifier(tables_[static_cast<size_t>(column->table)].name,
                         dialect_) +
        ")";
    condition.sources = {&cue, &average};
    add_condition(std::move(condition));
  }

  void read_count_comparison(Unit& cue, Unit& number, Unit& counted) {
    cue.used = true;
    number.used = true;
    counted.used = true;
    add_table(counted.table, &counted);
    grouped_by_subject_ = true;
    Condition condition;
    condition.aggregate = Aggregate::Count;
    condition.column = {counted.table, -1};
    condition.op = comparison_op(cue.cue);
    condition.value = operand_text(number);
    condition.sources = {&cue, &number, &counted};
    query_.having.push_back(std::move(condition));
  }

  void read_like(Unit& cue) {
    Unit* pattern = following_unit(cue);
    if (pattern != nullptr && pattern->first > cue.last + 3) pattern = nullptr;
    std::string text;
    if (pattern != nullptr && pattern->kind == Unit::Kind::Value) {
      // The words as typed: "containing New York", not its first word.
      text = pattern->quoted
                 ? pattern->value
                 : std::string(question_span(pattern->first, pattern->last));
    } else if (cue.last < tokens_.size()) {
      // The next word after "the word" or "the letter".
      size_t i = cue.last;
      while (i + 1 < tokens_.size() &&
             tokens_[i].kind == QuestionToken::Kind::Word &&
             (tokens_[i].lower == "the" || tokens_[i].lower == "word" ||
              tokens_[i].lower == "letter" || tokens_[i].lower == "substring" ||
              tokens_[i].lower == "string" || tokens_[i].lower == "a")) {
        ++i;
      }
      if (i >= tokens_.size() ||
          tokens_[i].kind == QuestionToken::Kind::Quoted) {
        return;  // a quoted text no value holds, a NUL byte in it say
      }
      text = tokens_[i].text;
      pattern = nullptr;
    }
    if (text.empty()) return;
    // The column: named before the cue, else the subject's label.
    Unit* before = previous_unit(cue);
    std::optional<ColumnRef> column;
    if (before != nullptr && before->kind == Unit::Kind::Column &&
        !before->columns.empty()) {
      column = pick_column(*before);
      before->used = true;
    } else if (pattern != nullptr && !pattern->columns.empty()) {
      column = value_column(*pattern).ref;
    } else if (subject_ >= 0 &&
               names_[static_cast<size_t>(subject_)].label >= 0) {
      column = ColumnRef{subject_, names_[static_cast<size_t>(subject_)].label};
    }
    if (!column) return;
    cue.used = true;
    if (pattern != nullptr) pattern->used = true;
    Condition condition;
    condition.column = *column;
    condition.value = like_pattern(text, cue.cue);
    condition.sources = {&cue};
    if (pattern != nullptr) condition.sources.push_back(pattern);
    condition.op = negatable(cue, "LIKE", "NOT LIKE", condition);
    add_condition(std::move(condition));
  }

  // The LIKE pattern, as SQL text, of `text` contained in a column, at its
  // start or at its end: the text itself matches literally, its %, _ and
  // backslashes escaped.
  std::string like_pattern(std::string_view text, Cue cue) const {
    std::string like;
    bool escaped = false;
    if (cue != Cue::StartsWith) like += '%';
    for (const char c : text) {
      if (c == '%' || c == '_' || c == '\\') {
        like += '\\';
        escaped = true;
      }
      like += c;
    }
    if (cue != Cue::EndsWith) like += '%';
    std::string pattern = sql_text(like);
    if (escaped) pattern += " ESCAPE " + sql_text("\\");
    return pattern;
  }

  // True when only "in" and a determiner stand between the value and the
  // column after it ("'Database' in their titles").
  bool in_the_column(const Unit& value, const Unit& column) const {
    bool in = false;
    for (size_t i = value.last; i < column.first; ++i) {
      const std::string& word = tokens_[i].lower;
      if (word == "in") {
        in = true;
      } else if (word != "their" && word != "its" && word != "the" &&
                 word != "his" && word != "her" && word != "a") {
        return false;
      }
    }
    return in;
  }

  // "that do not have any X", "without X": the subject's key not among
  // the keys X refers to.
  void read_negation(Unit& cue) {
    if (subject_ < 0) return;
    const SchemaTable& subject = tables_[static_cast<size_t>(subject_)];
    Unit* target = following_unit(cue);
    if (target != nullptr && target->kind == Unit::Kind::Cue &&
        target->cue != Cue::Order) {
      target = following_unit(*target);
    }
    // "did not attend any performance": the verb may name a column of the
    // record; the table after it says which record.
    Unit* verb = nullptr;
    if (target != nullptr && target->kind == Unit::Kind::Column) {
      Unit* after = following_unit(*target);
      if (after != nullptr && after->kind == Unit::Kind::Table &&
          after->first <= target->last + 2) {
        verb = target;
        target = after;
      }
    }
    // The table that records what the subject does: the one named after
    // the negation, or a table between it and the subject, or a table
    // whose name the next words begin ("never ordered" -> Order_Items).
    const SchemaTable* record = nullptr;
    const SchemaRelation* link = nullptr;
    const auto relation_to_subject =
        [&](const SchemaTable& table) -> const SchemaRelation* {
      for (const SchemaRelation& relation : table.relations) {
        if (relation.target_table == subject.name) return &relation;
      }
      return nullptr;
    };
    if (target != nullptr && target->kind == Unit::Kind::Table &&
        target->table != subject_) {
      const SchemaTable& named = tables_[static_cast<size_t>(target->table)];
      if ((link = relation_to_subject(named)) != nullptr) {
        record = &named;
      } else {
        for (const SchemaTable& bridge : tables_) {
          const SchemaRelation* to_subject = relation_to_subject(bridge);
          if (to_subject == nullptr) continue;
          const bool to_named = std::ranges::any_of(
              bridge.relations, [&](const SchemaRelation& relation) {
                return relation.target_table == named.name;
              });
          if (to_named) {
            record = &bridge;
            link = to_subject;
            break;
          }
        }
      }
    } else {
      for (size_t i = cue.last; i < std::min(cue.last + 3, tokens_.size());
           ++i) {
        const std::string& word = tokens_[i].stem;
        if (word.size() < 4) continue;
        for (size_t t = 0; t < tables_.size() && record == nullptr; ++t) {
          const SchemaRelation* to_subject = relation_to_subject(tables_[t]);
          if (to_subject == nullptr) continue;
          for (const std::string& name_word : names_[t].words) {
            if (name_word.size() >= 4 &&
                word.compare(0, name_word.size(), name_word) == 0) {
              record = &tables_[t];
              link = to_subject;
              break;
            }
          }
        }
        if (record != nullptr) break;
      }
      target = nullptr;
    }
    if (record == nullptr) return;
    cue.used = true;
    if (target != nullptr) target->used = true;
    if (verb != nullptr) verb->used = true;
    Condition condition;
    condition.column = column_ref(subject_, link->target_column);
    condition.op = "NOT IN";
    const int record_table = static_cast<int>(record - tables_.data());
    condition.inner_key = column_ref(record_table, link->column);
    if (condition.column.column < 0 || condition.inner_key->column < 0) {
      cue.used = false;
      if (target != nullptr) target->used = false;
      if (verb != nullptr) verb->used = false;
      return;
    }
    if (target != nullptr) condition.inner_tables.push_back(target->table);
    condition.sources = {&cue};
    if (verb != nullptr) condition.sources.push_back(verb);
    // "no students minored in" over a table Minor_in: the words that name
    // the record are the negation's, not a table to join.
    for (Unit& unit : units_) {
      if (unit.kind == Unit::Kind::Table && !unit.used &&
          unit.table == record_table && unit.first >= cue.last &&
          unit.first <= (target != nullptr ? target->last : cue.last) + 2) {
        unit.used = true;
        condition.sources.push_back(&unit);
      }
    }
    if (target != nullptr) condition.sources.push_back(target);
    add_condition(std::move(condition));
  }

  ColumnRef column_ref(int table, std::string_view name) const {
    const auto& columns = tables_[static_cast<size_t>(table)].columns;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].name == name) return {table, static_cast<int>(c)};
    }
    return {table, -1};
  }

  void read_grouping_and_ordering() {
    for (Unit& unit : units_) {
      if (unit.kind != Unit::Kind::Cue || unit.used) continue;
      if (unit.cue == Cue::Group) {
        read_group(unit);
      } else if (unit.cue == Cue::Order) {
        read_order(unit);
      }
    }
    for (Unit* superlative : superlatives_) read_superlative(*superlative);
    for (Unit& unit : units_) {
      if (unit.used || unit.kind != Unit::Kind::Cue) continue;
      if (unit.cue == Cue::Maximum || unit.cue == Cue::Minimum ||
          unit.cue == Cue::Most || unit.cue == Cue::Least ||
          unit.cue == Cue::Top) {
        read_superlative(unit);
      }
    }
    // Direction words.
    if (query_.order) {
      for (Unit& unit : units_) {
        if (unit.kind != Unit::Kind::Cue) continue;
        if (unit.cue == Cue::Descending || unit.cue == Cue::Ascending) {
          if (!unit.used) {
            query_.order->descending = unit.cue == Cue::Descending;
            query_.order->sources.push_back(&unit);
            unit.used = true;
          }
        }
      }
    } else {
      for (Unit& unit : units_) {
        if (unit.kind != Unit::Kind::Cue || unit.used) continue;
        if (unit.cue == Cue::Descending || unit.cue == Cue::Ascending) {
          read_order(unit);
        }
      }
    }
    if (grouped_by_subject_ && query_.group_by.empty()) group_by_subject();
  }

  // The column a grouping or ordering phrase is about: the next column or
  // table named after it.
  Unit* next_named(const Unit& cue) {
    for (Unit& other : units_) {
      if (other.first < cue.last) continue;
      if (other.kind == Unit::Kind::Column || other.kind == Unit::Kind::Table) {
        return &other;
      }
      if (other.kind == Unit::Kind::Value || other.kind == Unit::Kind::Number) {
        return nullptr;
      }
    }
    return nullptr;
  }

  void read_group(Unit& cue) {
    Unit* target = next_named(cue);
    if (target == nullptr) return;
    cue.used = true;
    const bool aggregates =
        std::ranges::any_of(query_.select, [](const SelectItem& item) {
          return item.aggregate != Aggregate::None;
        });
    // "the names of each country", "the owner of each account": with
    // nothing to count or total, every row, not a group.
    if (!aggregates && !grouped_by_subject_) {
      if (target->kind == Unit::Kind::Table) add_table(target->table, target);
      target->used = true;
      return;
    }
    target->used = true;
    query_.group_sources = {&cue, target};
    if (target->kind == Unit::Kind::Column && !target->columns.empty()) {
      const ColumnRef column = pick_column(*target);
      add_table(column.table, nullptr);
      query_.group_by.push_back(column);
      return;
    }
    // Grouping by a table whose key a selected column holds ("order ids
    // and the number of items in each order"): by that column.
    const TableNames& names = names_[static_cast<size_t>(target->table)];
    for (const SelectItem& item : query_.select) {
      if (item.aggregate == Aggregate::None && item.column.column >= 0 &&
          holds_key_of(item.column, target->table)) {
        query_.group_by.push_back(item.column);
        return;
      }
    }
    // Grouping by a table: by its key, showing its label.
    add_table(target->table, target);
    if (names.key >= 0) query_.group_by.push_back({target->table, names.key});
    if (names.label >= 0) {
      group_label_ = ColumnRef{target->table, names.label};
    }
  }

  // True when `column` is `table`'s key or a foreign key to it.
  bool holds_key_of(ColumnRef column, int table) const {
    const TableNames& names = names_[static_cast<size_t>(table)];
    if (column.table == table) return column.column == names.key;
    if (names.key < 0) return false;
    const SchemaTable& owner = tables_[static_cast<size_t>(column.table)];
    const std::string& name =
        owner.columns[static_cast<size_t>(column.column)].name;
    const SchemaTable& target = tables_[static_cast<size_t>(table)];
    return std::ranges::any_of(owner.relations, [&](const SchemaRelation& r) {
      return r.column == name && r.target_table == target.name &&
             r.target_column ==
                 target.columns[static_cast<size_t>(names.key)].name;
    });
  }

  void read_order(Unit& cue) {
    Unit* target = next_named(cue);
    // "by start year, earliest first": the column just before.
    if (Unit* before = previous_unit(cue);
        target == nullptr && before != nullptr && !before->used &&
        before->kind == Unit::Kind::Column && before->last + 1 >= cue.first &&
        before->first > 0 && tokens_[before->first - 1].lower == "by") {
      target = before;
    }
    cue.used = true;
    Ordering ordering;
    ordering.sources.push_back(&cue);
    if (target != nullptr && target->kind == Unit::Kind::Column &&
        !target->columns.empty()) {
      target->used = true;
      ordering.column = pick_column(*target);
      ordering.sources.push_back(target);
    } else if (!cue.implied.empty()) {
      if (auto column = column_with_any_word(cue.implied)) {
        ordering.column = *column;
      }
    } else if (!query_.select.empty()) {
      ordering.column = query_.select.front().column;
      ordering.aggregate = query_.select.front().aggregate;
    } else if (subject_ >= 0 &&
               names_[static_cast<size_t>(subject_)].label >= 0) {
      // "List the mountains alphabetically": by what names them.
      ordering.column = {subject_, names_[static_cast<size_t>(subject_)].label};
    }
    if (ordering.column.table < 0) return;
    ordering.descending = cue.cue == Cue::Descending;
    add_table(ordering.column.table, nullptr);
    query_.order = std::move(ordering);
  }

  void read_superlative(Unit& cue) {
    if (cue.used) return;
    if (query_.order) {
      // "the top 2 stadiums ordered by capacity": the ordering's limit.
      Unit* after = following_unit(cue);
      if (cue.cue == Cue::Top && !query_.order->limit && after != nullptr &&
          after->kind == Unit::Kind::Number && row_count(after->value)) {
        query_.order->limit = row_count(after->value);
        query_.order->sources.push_back(&cue);
        query_.order->sources.push_back(after);
        cue.used = true;
        after->used = true;
      }
      return;
    }
    Ordering ordering;
    ordering.sources.push_back(&cue);
    Unit* after = following_unit(cue);
    std::optional<int64_t> limit = 1;
    if (cue.cue == Cue::Top) {
      if (after == nullptr || after->kind != Unit::Kind::Number ||
          !row_count(after->value)) {
        return;
      }
      limit = row_count(after->value);
      after->used = true;
      ordering.sources.push_back(after);
      // "top 5 largest ages": the superlative follows.
      Unit* next = following_unit(*after);
      if (next != nullptr && next->kind == Unit::Kind::Cue &&
          (is_aggregate_cue(next->cue) || next->cue == Cue::Most ||
           next->cue == Cue::Least)) {
        next->used = true;
        cue.used = true;
        read_superlative_as(*next, limit, ordering);
        return;
      }
      after = next;
    }
    if (after != nullptr && after->kind == Unit::Kind::Number &&
        row_count(after->value)) {
      limit = row_count(after->value);
      after->used = true;
      ordering.sources.push_back(after);
    } else if (Unit* before = previous_unit(cue);
               cue.cue != Cue::Top && before != nullptr && !before->used &&
               before->kind == Unit::Kind::Number &&
               before->last == cue.first &&
               tokens_[before->first].kind == QuestionToken::Kind::Number &&
               row_count(before->value)) {
      // "the 5 oldest players".
      limit = row_count(before->value);
      before->used = true;
      ordering.sources.insert(ordering.sources.begin(), before);
    }
    cue.used = true;
    if (cue.cue == Cue::Top) {
      // "the top 3 X by Y": order by the next column named, or by the
      // column after "by", descending.
      Unit* target = next_named(cue);
      if (target != nullptr && target->kind == Unit::Kind::Table) {
        target = nullptr;
        for (Unit& other : units_) {
          if (other.first > cue.last && other.kind == Unit::Kind::Column &&
              !other.used && other.first > 0 &&
              tokens_[other.first - 1].lower == "by") {
            target = &other;
            break;
          }
        }
      }
      if (target != nullptr && target->kind == Unit::Kind::Column &&
          !target->used && !target->columns.empty()) {
        target->used = true;
        ordering.column = pick_column(*target);
        ordering.sources.push_back(target);
        ordering.descending = true;
      }
      if (ordering.column.table < 0) {
        query_.limit = limit;
        query_.limit_sources = ordering.sources;
        return;
      }
      ordering.limit = limit;
      add_table(ordering.column.table, nullptr);
      query_.order = std::move(ordering);
      return;
    }
    read_superlative_as(cue, limit, ordering);
  }

  void read_superlative_as(Unit& cue, std::optional<int64_t> limit,
                           Ordering ordering) {
    if (counted_limit_ && limit == 1) {
      limit = counted_limit_;
      ordering.sources.push_back(counted_limit_source_);
    }
    ordering.limit = limit;
    ordering.descending = cue.cue == Cue::Maximum || cue.cue == Cue::Most;
    if (std::ranges::find(ordering.sources, &cue) == ordering.sources.end()) {
      ordering.sources.push_back(&cue);
    }
    Unit* after = following_unit(cue);
    while (after != nullptr && after->kind == Unit::Kind::Number) {
      after = following_unit(*after);
    }
    if ((cue.cue == Cue::Most || cue.cue == Cue::Least) &&
        cue.implied == "#count") {
      // "the most common role": the role with the most rows.
      ordering.aggregate = Aggregate::Count;
      ordering.column = {subject_, -1};
      if (after != nullptr && after->kind == Unit::Kind::Column &&
          !after->columns.empty() && after->first <= cue.last + 1) {
        after->used = true;
        ordering.sources.push_back(after);
        const ColumnRef column = pick_column(*after);
        add_table(column.table, nullptr);
        query_.group_by.push_back(column);
        query_.group_sources = {after};
      } else {
        grouped_by_subject_ = true;
      }
    } else if (cue.cue == Cue::Most || cue.cue == Cue::Least) {
      // The most of something: a count per subject, or a column's maximum.
      if (after != nullptr && after->kind == Unit::Kind::Column &&
          !after->columns.empty() && after->first <= cue.last + 1) {
        after->used = true;
        ordering.column = pick_column(*after);
        ordering.sources.push_back(after);
      } else {
        if (after != nullptr && after->kind == Unit::Kind::Table &&
            after->first <= cue.last + 1) {
          after->used = true;
          ordering.sources.push_back(after);
          add_table(after->table, after);
        }
        ordering.aggregate = Aggregate::Count;
        ordering.column = {subject_, -1};
        grouped_by_subject_ = true;
      }
    } else if (!cue.implied.empty()) {
      if (auto column = column_with_any_word(cue.implied)) {
        ordering.column = *column;
      }
    } else if (after != nullptr && after->kind == Unit::Kind::Column &&
               !after->columns.empty()) {
      after->used = true;
      ordering.column = pick_column(*after);
      ordering.sources.push_back(after);
    } else if (after != nullptr && after->kind == Unit::Kind::Table &&
               after->first <= cue.last + 1) {
      // "the largest X": X's column that is compared most naturally is
      // unknown; the first numeric column of the table.
      after->used = true;
      ordering.sources.push_back(after);
      const SchemaTable& table = tables_[static_cast<size_t>(after->table)];
      for (size_t c = 0; c < table.columns.size(); ++c) {
        if (static_cast<int>(c) !=
                names_[static_cast<size_t>(after->table)].key &&
            is_numeric_type(table.columns[c].sql_type)) {
          ordering.column = {after->table, static_cast<int>(c)};
          break;
        }
      }
    }
    if (ordering.column.table < 0) {
      cue.used = false;
      return;
    }
    add_table(ordering.column.table, nullptr);
    query_.order = std::move(ordering);
  }

  void group_by_subject() {
    if (subject_ < 0) return;
    // Group by the selected plain column when there is one ("which
    // wineries produce at least four wines"), else by the subject's key. A
    // label that a superlative ranks by related rows ("the document with
    // the most sections") is grouped by its row's key as well, so that two
    // rows that share a name stay two.
    for (const SelectItem& item : query_.select) {
      if (item.aggregate != Aggregate::None || item.column.column < 0) continue;
      const TableNames& names = names_[static_cast<size_t>(item.column.table)];
      if (query_.order && query_.tables.size() > 1 &&
          item.column.column == names.label && names.key >= 0 &&
          names.key != item.column.column) {
        add_group(ColumnRef{item.column.table, names.key});
      }
      add_group(item.column);
      return;
    }
    const TableNames& names = names_[static_cast<size_t>(subject_)];
    if (names.key >= 0) query_.group_by.push_back({subject_, names.key});
  }

  void add_group(ColumnRef column) {
    if (std::ranges::find(query_.group_by, column) == query_.group_by.end()) {
      query_.group_by.push_back(column);
    }
  }

  // "customers with invoices": a table named in the conditions and used
  // by nothing else is joined, so that only rows that have it are read.
  void join_named_tables() {
    for (Unit& unit : units_) {
      if (unit.used || unit.kind != Unit::Kind::Table) continue;
      if (unit.first < select_end_ || unit.table == subject_) continue;
      unit.used = true;
      add_table(unit.table, &unit);
    }
  }

  // "names of musicals and the number of actors": a count beside a plain
  // column is a count per row of that column's table.
  void group_plain_columns() {
    if (!query_.group_by.empty()) return;
    const SelectItem* plain = nullptr;
    const SelectItem* counted = nullptr;
    for (const SelectItem& item : query_.select) {
      if (item.aggregate == Aggregate::None && item.column.column >= 0) {
        if (plain == nullptr) plain = &item;
      } else if (item.aggregate != Aggregate::None && counted == nullptr) {
        counted = &item;
      }
    }
    if (plain == nullptr || counted == nullptr) return;
    if (counted->aggregate == Aggregate::Count) {
      add_table(counted->column.table, nullptr);
    }
    query_.group_by.push_back(plain->column);
  }

  void finish_select() {
    // The same column asked for twice ("clean and jerk") is shown once.
    std::vector<SelectItem> unique;
    for (SelectItem& item : query_.select) {
      const bool seen = std::ranges::any_of(unique, [&](const SelectItem& u) {
        return u.aggregate == item.aggregate && u.column == item.column;
      });
      if (!seen) unique.push_back(std::move(item));
    }
    query_.select = std::move(unique);
    group_plain_columns();
    if (query_.select.empty()) {
      if (group_label_) {
        query_.select.push_back({Aggregate::None, *group_label_, {}});
      } else if (select_all_) {
        query_.select.push_back(
            {Aggregate::None, {subject_, -1}, {all_source_}});
      } else if (!select_same_named_column()) {
        const TableNames& names = names_[static_cast<size_t>(subject_)];
        const int label = names.label;
        query_.select.push_back({Aggregate::None, {subject_, label}, {}});
      }
    }
    // A grouping column shows beside the aggregates.
    if (!query_.group_by.empty()) {
      const ColumnRef shown = group_label_.value_or(query_.group_by.front());
      const bool present =
          std::ranges::any_of(query_.select, [&](const SelectItem& item) {
            return item.aggregate == Aggregate::None && item.column == shown;
          });
      const bool aggregates =
          std::ranges::any_of(query_.select, [](const SelectItem& item) {
            return item.aggregate != Aggregate::None;
          });
      if (!present && aggregates) {
        query_.select.insert(query_.select.begin(),
                             {Aggregate::None, shown, {}});
      }
    }
  }

  // "Who are the players from UCLA?" over match_season (player, college)
  // beside a table player: when only the conditions' table is read for the
  // rows asked for, and it has a column named as the subject table is (not
  // a key of that table), that column is what is asked for, and the
  // subject table is left out. True when it chose so.
  bool select_same_named_column() {
    if (query_.where.empty() || !query_.group_by.empty() ||
        !query_.having.empty() ||
        (query_.order && query_.order->column.table == subject_)) {
      return false;
    }
    const auto named =
        std::ranges::find_if(query_.table_sources, [&](const Unit* unit) {
          return unit->kind == Unit::Kind::Table && unit->table == subject_;
        });
    if (named == query_.table_sources.end()) return false;
    int other_table = -1;
    for (const Condition& condition : query_.where) {
      if (condition.column.table == subject_ || condition.inner_key) {
        return false;
      }
      if (other_table >= 0 && condition.column.table != other_table) {
        return false;
      }
      other_table = condition.column.table;
    }
    for (const ColumnChoice& choice : (*named)->columns) {
      if (choice.ref.table != other_table ||
          holds_key_of(choice.ref, subject_)) {
        continue;
      }
      query_.select.push_back({Aggregate::None, choice.ref, {*named}});
      std::erase(query_.tables, subject_);
      query_.table_sources.erase(named);
      subject_ = other_table;
      return true;
    }
    return false;
  }

  std::string plain_column(ColumnRef column) const {
    return column_name(tables_[static_cast<size_t>(column.table)]
                           .columns[static_cast<size_t>(column.column)]
                           .name,
                       dialect_);
  }

  std::string sql_text(std::string_view value) const {
    const bool backslashes =
        dialect_ == SqlDialect::BigQuery || dialect_ == SqlDialect::ClickHouse;
    std::string text = "'";
    for (const char c : value) {
      if (c == '\'') text += backslashes ? '\\' : '\'';
      if (c == '\\' && backslashes) text += '\\';
      text += c;
    }
    return text + "'";
  }

 private:
  std::string_view question_;
  const std::vector<QuestionToken>& tokens_;
  std::vector<Unit>& units_;
  const std::vector<TableNames>& names_;
  std::span<const SchemaTable> tables_;
  const JoinGraph& graph_;
  SqlDialect dialect_;
  Query query_;
  size_t select_begin_ = 0;
  size_t select_end_ = 0;
  std::pair<size_t, size_t> resumed_select_{0, 0};
  int subject_ = -1;
  bool select_all_ = false;
  bool grouped_by_subject_ = false;
  bool grouped_question_ = false;
  std::optional<int64_t> counted_limit_;  // "the 3 mountains with..."
  const Unit* counted_limit_source_ = nullptr;
  std::optional<ColumnRef> group_label_;
  std::vector<Unit*> superlatives_;
  const Unit* distinct_source_ = nullptr;
  const Unit* all_source_ = nullptr;
  const Unit* last_condition_unit_ = nullptr;
  std::optional<size_t> last_number_condition_;
  const Unit* last_number_unit_ = nullptr;
};

}  // namespace

std::optional<Query> read_query(std::string_view question,
                                const std::vector<QuestionToken>& tokens,
                                std::vector<Unit>& units,
                                const std::vector<TableNames>& names,
                                std::span<const SchemaTable> tables,
                                const JoinGraph& graph, SqlDialect dialect) {
  return Reader(question, tokens, units, names, tables, graph, dialect).read();
}

}  // namespace quorvane::question
