#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "engine/question/question_parts.hpp"

namespace quorvane::question {
namespace {

// Column names too common to link two tables by.
bool is_generic_column(std::string_view name) {
  static constexpr auto GENERIC = std::to_array<std::string_view>(
      {"id", "name", "title", "description", "details", "other_details", "type",
       "date", "year", "status", "code", "comments", "notes"});
  const std::string lower = to_lower(name);
  return std::ranges::find(GENERIC, lower) != GENERIC.end();
}

// The column of `table` that other tables would refer to by its name: id,
// code, or the table's singular name with _id, id, _code or _no after it;
// -1 when it has none.
int referable_key(const SchemaTable& table, std::string_view singular) {
  const std::string base(singular);
  for (const std::string& name :
       {std::string("id"), base + "_id", base + "id", std::string("code"),
        base + "_code", base + "_no"}) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (to_lower(table.columns[c].name) == name) return static_cast<int>(c);
    }
  }
  return -1;
}

// A column that refers to another table's key without a declared foreign
// key: named as that table is ("supplier" for suppliers.code), or as the
// table and its key are ("supplier_code", "supplierid"). `tables_by_name`
// holds each table's lower-case name and singular. The other table's
// position and its key column, or none.
std::optional<std::pair<size_t, int>> undeclared_reference(
    std::span<const SchemaTable> tables, size_t owner, std::string_view column,
    const std::unordered_map<std::string, size_t>& tables_by_name,
    const std::vector<std::string>& singulars) {
  const std::string name = to_lower(column);
  const auto lookup = [&](std::string_view table_name,
                          bool named_as_key) -> std::optional<size_t> {
    const auto found = tables_by_name.find(std::string(table_name));
    if (found == tables_by_name.end() || found->second == owner ||
        singulars[found->second].size() < 3) {
      return std::nullopt;
    }
    // A key is no reference to its own table's namesake; "supplier_code"
    // names suppliers by its singular only.
    if (named_as_key && table_name != singulars[found->second]) {
      return std::nullopt;
    }
    return found->second;
  };
  std::optional<size_t> target = lookup(name, false);
  bool named_as_key = false;
  if (!target) {
    for (const std::string_view suffix : {"_id", "_code", "_no", "id"}) {
      if (name.size() > suffix.size() && name.ends_with(suffix)) {
        target = lookup(
            std::string_view(name).substr(0, name.size() - suffix.size()),
            true);
        if (target) {
          named_as_key = true;
          break;
        }
      }
    }
  }
  if (!target) return std::nullopt;
  const int key = referable_key(tables[*target], singulars[*target]);
  if (key < 0) return std::nullopt;
  if (!named_as_key &&
      to_lower(tables[*target].columns[static_cast<size_t>(key)].name) ==
          name) {
    return std::nullopt;
  }
  return std::pair{*target, key};
}

// Joining the tables along the foreign-key graph.

struct JoinStep {
  int table = -1;
  int from_table = -1;  // the table already joined
  std::string from_column;
  std::string column;
};

// The joins that connect `wanted` (the first is the root): each further
// table by the shortest path from the tables joined so far, bridge tables
// included. Tables that cannot be reached are returned in `unreached`.
std::vector<JoinStep> plan_joins(std::span<const SchemaTable> tables,
                                 const JoinGraph& graph,
                                 const std::vector<int>& wanted,
                                 std::vector<int>& unreached) {
  std::vector<JoinStep> steps{{wanted.front(), -1, {}, {}}};
  if (wanted.size() == 1) return steps;
  const auto joined = [&](int table) {
    return std::ranges::any_of(
        steps, [&](const JoinStep& step) { return step.table == table; });
  };
  for (size_t w = 1; w < wanted.size(); ++w) {
    const int goal = wanted[w];
    if (joined(goal)) continue;
    // Breadth-first from every joined table at once, over foreign keys,
    // then over shared column names too.
    std::vector<int> parent(tables.size(), -2);
    std::vector<const Edge*> via(tables.size(), nullptr);
    for (const bool implicit : {false, true}) {
      std::ranges::fill(parent, -2);
      std::deque<int> frontier;
      for (const JoinStep& step : steps) {
        parent[static_cast<size_t>(step.table)] = -1;
        frontier.push_back(step.table);
      }
      while (!frontier.empty() && parent[static_cast<size_t>(goal)] == -2) {
        const int at = frontier.front();
        frontier.pop_front();
        for (const Edge& edge : graph[static_cast<size_t>(at)]) {
          if (edge.implicit && !implicit) continue;
          if (parent[static_cast<size_t>(edge.other)] != -2) continue;
          parent[static_cast<size_t>(edge.other)] = at;
          via[static_cast<size_t>(edge.other)] = &edge;
          frontier.push_back(edge.other);
        }
      }
      if (parent[static_cast<size_t>(goal)] != -2) break;
    }
    if (parent[static_cast<size_t>(goal)] == -2) {
      unreached.push_back(goal);
      continue;
    }
    std::vector<JoinStep> path;
    for (int at = goal; parent[static_cast<size_t>(at)] != -1;
         at = parent[static_cast<size_t>(at)]) {
      const Edge& edge = *via[static_cast<size_t>(at)];
      path.push_back({at, parent[static_cast<size_t>(at)], edge.column,
                      edge.other_column});
    }
    std::ranges::reverse(path);
    steps.insert(steps.end(), path.begin(), path.end());
  }
  return steps;
}

// Writing the query.

class Writer {
 public:
  Writer(const Query& query, std::span<const SchemaTable> tables,
         const JoinGraph& graph, SqlDialect dialect,
         const std::vector<QuestionToken>& tokens, std::string_view question)
      : query_(query),
        tables_(tables),
        graph_(graph),
        dialect_(dialect),
        tokens_(tokens),
        question_(question) {}

  SqlSynthesis write() {
    SqlSynthesis synthesis;
    synthesis.dialect = dialect_;
    std::vector<int> wanted = query_.tables;
    std::vector<int> unreached;
    steps_ = plan_joins(tables_, graph_, wanted, unreached);
    if (!unreached.empty()) {
      synthesis.unjoined_table =
          tables_[static_cast<size_t>(unreached.front())].name;
    }
    qualified_ = steps_.size() > 1;

    std::string sql = "SELECT ";
    if (query_.distinct) {
      sql += "DISTINCT ";
      add_part(synthesis, ReadingPart::Role::Column, "DISTINCT",
               query_.distinct_sources);
    }
    bool first = true;
    for (const SelectItem& item : query_.select) {
      if (!reachable(item.column)) continue;
      if (!first) sql += ", ";
      first = false;
      const std::string text = select_text(item.aggregate, item.column);
      sql += text;
      add_part(synthesis, ReadingPart::Role::Column, text, item.sources);
    }
    if (first) sql += "*";
    sql += " FROM ";
    for (size_t s = 0; s < steps_.size(); ++s) {
      const JoinStep& step = steps_[s];
      const std::string name = quote_identifier(
          tables_[static_cast<size_t>(step.table)].name, dialect_);
      if (s > 0) sql += " JOIN ";
      sql += name;
      if (qualified_) sql += " AS " + alias(step.table);
      if (s > 0) {
        sql += " ON " + alias(step.from_table) + "." +
               column_name(step.from_column, dialect_) + " = " +
               alias(step.table) + "." + column_name(step.column, dialect_);
      }
      std::vector<const Unit*> sources;
      for (const Unit* unit : query_.table_sources) {
        if (unit->table == step.table) sources.push_back(unit);
      }
      add_part(synthesis, ReadingPart::Role::Table, name, sources);
    }
    synthesis.tables_referenced.clear();
    for (const JoinStep& step : steps_) {
      synthesis.tables_referenced.push_back(
          tables_[static_cast<size_t>(step.table)].name);
    }
    if (query_.combination) {
      const Query::Combination& combination = *query_.combination;
      const auto side = [&](const std::vector<size_t>& positions) {
        std::vector<Condition> conditions;
        for (const size_t c : positions) conditions.push_back(query_.where[c]);
        if (!conditions.empty()) conditions.front().join_with_or = false;
        return conditions;
      };
      std::string second = sql;
      SqlSynthesis second_reading;
      write_conditions(" WHERE ", side(combination.first), sql, synthesis);
      write_conditions(" WHERE ", side(combination.second), second,
                       second_reading);
      for (ReadingPart& part : second_reading.reading) {
        const bool shown = std::ranges::any_of(
            synthesis.reading,
            [&](const ReadingPart& other) { return other == part; });
        if (!shown) synthesis.reading.push_back(std::move(part));
      }
      const std::string keyword(combination.keyword);
      sql += " " + keyword + " " + second;
      add_part(synthesis, ReadingPart::Role::Combination, keyword,
               combination.sources);
      synthesis.statement = std::move(sql);
      return synthesis;
    }
    write_conditions(" WHERE ", query_.where, sql, synthesis);
    // Only columns of joined tables can group; a table no foreign key
    // reaches is left out with all its columns.
    std::vector<ColumnRef> group_by;
    for (const ColumnRef& column : query_.group_by) {
      if (reachable(column)) group_by.push_back(column);
    }
    if (!group_by.empty()) {
      sql += " GROUP BY ";
      std::string group;
      for (size_t g = 0; g < group_by.size(); ++g) {
        if (g > 0) group += ", ";
        group += column_text(group_by[g]);
      }
      sql += group;
      add_part(synthesis, ReadingPart::Role::Grouping, group,
               query_.group_sources);
    }
    write_conditions(" HAVING ", query_.having, sql, synthesis);
    // An aggregate orders groups: with no grouping left and plain columns
    // selected, there are none to order.
    const bool plain_columns =
        std::ranges::any_of(query_.select, [](const SelectItem& item) {
          return item.aggregate == Aggregate::None;
        });
    const bool orderable = query_.order && reachable(query_.order->column) &&
                           !(query_.order->aggregate != Aggregate::None &&
                             group_by.empty() && plain_columns);
    if (orderable) {
      const Ordering& order = *query_.order;
      std::string text = select_text(order.aggregate, order.column);
      if (order.descending) text += " DESC";
      if (order.limit) text += " LIMIT " + std::to_string(*order.limit);
      sql += " ORDER BY " + text;
      add_part(synthesis, ReadingPart::Role::Ordering, text, order.sources);
    } else if (query_.limit) {
      const std::string text = "LIMIT " + std::to_string(*query_.limit);
      sql += " " + text;
      add_part(synthesis, ReadingPart::Role::Limit, text, query_.limit_sources);
    }
    synthesis.statement = std::move(sql);
    return synthesis;
  }

 private:
  bool reachable(ColumnRef column) const {
    return std::ranges::any_of(steps_, [&](const JoinStep& step) {
      return step.table == column.table;
    });
  }

  std::string alias(int table) const {
    for (size_t s = 0; s < steps_.size(); ++s) {
      if (steps_[s].table == table) {
        std::string name = "t";
        name += std::to_string(s + 1);
        return name;
      }
    }
    return "t1";
  }

  std::string column_text(ColumnRef column) const {
    if (column.column < 0) return qualified_ ? alias(column.table) + ".*" : "*";
    const std::string name =
        column_name(tables_[static_cast<size_t>(column.table)]
                        .columns[static_cast<size_t>(column.column)]
                        .name,
                    dialect_);
    return qualified_ ? alias(column.table) + "." + name : name;
  }

  std::string select_text(Aggregate aggregate, ColumnRef column) const {
    switch (aggregate) {
      case Aggregate::None:
        return column_text(column);
      case Aggregate::Count:
        return "count(*)";
      case Aggregate::CountDistinct:
        return "count(DISTINCT " + column_text(column) + ")";
      case Aggregate::Average:
        return "avg(" + column_text(column) + ")";
      case Aggregate::Sum:
        return "sum(" + column_text(column) + ")";
      case Aggregate::Max:
        return "max(" + column_text(column) + ")";
      case Aggregate::Min:
        return "min(" + column_text(column) + ")";
    }
    return column_text(column);
  }

  void write_conditions(std::string_view keyword,
                        const std::vector<Condition>& conditions,
                        std::string& sql, SqlSynthesis& synthesis) const {
    std::vector<const Condition*> written;
    for (const Condition& condition : conditions) {
      if (condition.column.column >= 0 && !reachable(condition.column)) {
        continue;
      }
      written.push_back(&condition);
    }
    if (written.empty()) return;
    // Whether a written condition is joined to the one before it by OR; the
    // first is joined to nothing, whatever stood before it.
    const auto ored = [&](size_t w) {
      return w > 0 && w < written.size() && written[w]->join_with_or;
    };
    // OR binds looser than AND: a run joined by OR among conditions joined
    // by AND is put in parentheses.
    bool any_or = false;
    bool any_and = false;
    for (size_t w = 1; w < written.size(); ++w) {
      (ored(w) ? any_or : any_and) = true;
    }
    const bool mixed = any_or && any_and;
    sql += keyword;
    for (size_t w = 0; w < written.size(); ++w) {
      const Condition& condition = *written[w];
      const bool opens = mixed && ored(w + 1) && !ored(w);
      const bool closes = mixed && ored(w) && !ored(w + 1);
      if (w > 0) sql += ored(w) ? " OR " : " AND ";
      const std::string text = condition_text(condition);
      sql += (opens ? "(" : "") + text + (closes ? ")" : "");
      add_part(synthesis, ReadingPart::Role::Condition, text,
               condition.sources);
      // The nested conditions' own words, each read alone: a writer of
      // no tables writes its column bare.
      const Query alone;
      const Writer bare(alone, tables_, graph_, dialect_, tokens_, question_);
      for (const Condition& nested : condition.inner) {
        add_part(synthesis, ReadingPart::Role::Condition,
                 bare.condition_text(nested), nested.sources);
      }
    }
  }

  std::string condition_text(const Condition& condition) const {
    std::string text = select_text(condition.aggregate, condition.column);
    text += " " + condition.op;
    if (condition.inner_key) {
      text += " (" + write_inner(condition).statement + ")";
    } else if (!condition.value.empty()) {
      text += " " + condition.value;
    }
    if (condition.op == "BETWEEN") text += " AND " + condition.second_value;
    return text;
  }

  // The subquery of a NOT IN: the key column of the rows that meet the
  // nested conditions, NULL keys left out (one would make NOT IN false for
  // every row).
  SqlSynthesis write_inner(const Condition& condition) const {
    Query inner;
    inner.select.push_back({Aggregate::None, *condition.inner_key, {}});
    inner.tables.push_back(condition.inner_key->table);
    for (const int table : condition.inner_tables)
      inner.tables.push_back(table);
    for (const Condition& nested : condition.inner) {
      inner.tables.push_back(nested.column.table);
      inner.where.push_back(nested);
    }
    Condition not_null;
    not_null.column = *condition.inner_key;
    not_null.op = "IS NOT NULL";
    inner.where.push_back(std::move(not_null));
    std::vector<int> unique;
    for (const int table : inner.tables) {
      if (std::ranges::find(unique, table) == unique.end()) {
        unique.push_back(table);
      }
    }
    inner.tables = std::move(unique);
    return Writer(inner, tables_, graph_, dialect_, tokens_, question_).write();
  }

  void add_part(SqlSynthesis& synthesis, ReadingPart::Role role,
                std::string sql,
                const std::vector<const Unit*>& sources) const {
    size_t begin = std::string_view::npos;
    size_t end = 0;
    for (const Unit* unit : sources) {
      if (unit == nullptr) continue;
      begin = std::min(begin, tokens_[unit->first].begin);
      end = std::max(end, tokens_[unit->last - 1].end);
    }
    std::string words;
    if (begin != std::string_view::npos) {
      words = std::string(question_.substr(begin, end - begin));
    }
    synthesis.reading.push_back({role, std::move(sql), std::move(words)});
  }

  const Query& query_;
  std::span<const SchemaTable> tables_;
  const JoinGraph& graph_;
  SqlDialect dialect_;
  const std::vector<QuestionToken>& tokens_;
  std::string_view question_;
  std::vector<JoinStep> steps_;
  bool qualified_ = false;
};

}  // namespace

SqlSynthesis write_query(const Query& query,
                         std::span<const SchemaTable> tables,
                         const JoinGraph& graph, SqlDialect dialect,
                         const std::vector<QuestionToken>& tokens,
                         std::string_view question) {
  return Writer(query, tables, graph, dialect, tokens, question).write();
}

// The most tables a shared column name links implicitly.
constexpr size_t IMPLICIT_LINK_MAX_TABLES = 8;

JoinGraph join_graph(std::span<const SchemaTable> tables) {
  std::unordered_map<std::string_view, size_t> by_name;
  for (size_t t = 0; t < tables.size(); ++t) by_name.emplace(tables[t].name, t);
  JoinGraph graph(tables.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    for (const SchemaRelation& relation : tables[t].relations) {
      const auto target = by_name.find(relation.target_table);
      if (target == by_name.end()) continue;
      const size_t u = target->second;
      graph[t].push_back(
          {static_cast<int>(u), relation.column, relation.target_column});
      graph[u].push_back(
          {static_cast<int>(t), relation.target_column, relation.column});
    }
  }
  // A column named after another table refers to its key, though no
  // foreign key says so: a weaker link, as a shared column is.
  std::vector<std::string> singulars;
  std::unordered_map<std::string, size_t> tables_by_name;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::string lower = to_lower(tables[t].name);
    singulars.push_back(stem_word(lower));
    tables_by_name.emplace(singulars.back(), t);
    tables_by_name.emplace(std::move(lower), t);
  }
  for (size_t t = 0; t < tables.size(); ++t) {
    for (const SchemaColumn& column : tables[t].columns) {
      const auto reference = undeclared_reference(tables, t, column.name,
                                                  tables_by_name, singulars);
      if (!reference) continue;
      const size_t u = reference->first;
      const bool linked = std::ranges::any_of(graph[t], [&](const Edge& e) {
        return e.other == static_cast<int>(u);
      });
      if (linked) continue;
      const std::string& key =
          tables[u].columns[static_cast<size_t>(reference->second)].name;
      graph[t].push_back({static_cast<int>(u), column.name, key, true});
      graph[u].push_back({static_cast<int>(t), key, column.name, true});
    }
  }
  // Tables with no declared keys between them may still share a column
  // ("classroom" of list and of teachers): a weaker link, used only when
  // no path of foreign keys exists. A name that many tables share says
  // nothing of how two of them relate, and linking every pair of them
  // would cost the square of their number.
  std::unordered_map<std::string, std::vector<std::pair<size_t, size_t>>>
      by_column;
  for (size_t t = 0; t < tables.size(); ++t) {
    for (size_t c = 0; c < tables[t].columns.size(); ++c) {
      const std::string& name = tables[t].columns[c].name;
      if (!is_generic_column(name))
        by_column[to_lower(name)].emplace_back(t, c);
    }
  }
  for (size_t t = 0; t < tables.size(); ++t) {
    for (size_t c = 0; c < tables[t].columns.size(); ++c) {
      const auto shared = by_column.find(to_lower(tables[t].columns[c].name));
      if (shared == by_column.end() ||
          shared->second.size() > IMPLICIT_LINK_MAX_TABLES) {
        continue;
      }
      for (const auto& site : shared->second) {
        const size_t u = site.first;
        const size_t d = site.second;
        if (u <= t) continue;
        const bool linked = std::ranges::any_of(graph[t], [&](const Edge& e) {
          return e.other == static_cast<int>(u);
        });
        if (linked) continue;
        const std::string& a = tables[t].columns[c].name;
        const std::string& b = tables[u].columns[d].name;
        graph[t].push_back({static_cast<int>(u), a, b, true});
        graph[u].push_back({static_cast<int>(t), b, a, true});
      }
    }
  }
  return graph;
}

}  // namespace quorvane::question
