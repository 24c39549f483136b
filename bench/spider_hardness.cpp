/*
 * Grades a SQL query as easy, medium, hard or extra by counting features of its text, without
 * parsing it into a tree. tokenize_sql cuts the text into tokens that carry their parenthesis
 * depth, and count_top_level walks those of depth 0, tracking the current clause and gathering
 * totals in a TopLevelCounts. measure_query_shape folds the totals into three numbers, which
 * classify_hardness turns into a level by thresholds. The ORDER BY test uses the same tokens but
 * skips the counting. Nothing is kept between calls, and malformed SQL still yields a level
 * instead of an error.
 */
#include "bench/spider_hardness.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace quorvane {
namespace {

// One token of a gold query. Words are upper-cased so that keywords compare
// in one case; `depth` is the number of parentheses around the token (a
// parenthesis itself has the depth of its outside).
struct SqlToken {
  enum class Kind : uint8_t { Word, Number, Text, Symbol };
  Kind kind = Kind::Symbol;
  std::string text;
  int depth = 0;
};

// The dot belongs to words, so `T1.name` and `2.5` each stay one token. Bytes from 0x80 up belong
// too, which keeps UTF-8 names whole. The unsigned copy is needed because a plain char may be
// negative there.
bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' ||
         byte == '$' || byte >= 0x80;
}

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

// Changes only a to z, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through untouched.
std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The end of the quoted text starting at `start`: one past its closing quote
// (a doubled quote stays inside), or the end of `sql` when it is unclosed.
size_t quoted_end(std::string_view sql, size_t start) {
  // Needs `start` to be inside `sql`, on the opening quote; whichever quote character stands there
  // is the one that closes the text.
  const char quote = sql[start];
  size_t at = start + 1;
  while (at < sql.size()) {
    if (sql[at] == quote) {
      // In 'it''s' the two inner quotes are stepped over as a pair, so the text ends at the last
      // quote and not after "it".
      if (at + 1 < sql.size() && sql[at + 1] == quote) {
        at += 2;
        continue;
      }
      return at + 1;
    }
    ++at;
  }
  return sql.size();
}

// The length of the operator starting at `start`: two bytes for the
// two-character comparisons and concatenation, else one.
size_t symbol_length(std::string_view sql, size_t start) {
  static constexpr std::string_view TWO_BYTE[] = {
      "!=", "<>", "<=", ">=", "==", "||"};
  // substr shortens the view at the end of the text, so a last lone "<" is compared as one byte,
  // matches no entry and gets length 1.
  const std::string_view rest = sql.substr(start, 2);
  for (const std::string_view symbol : TWO_BYTE) {
    if (rest == symbol) return 2;
  }
  return 1;
}

// Each turn consumes at least one byte, so the loop ends on any input; a byte that fits no other
// group becomes a one-byte symbol.
std::vector<SqlToken> tokenize_sql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  int depth = 0;
  size_t at = 0;
  while (at < sql.size()) {
    const char c = sql[at];
    if (is_space_byte(c)) {
      ++at;
      continue;
    }
    size_t end = at + 1;
    SqlToken token;
    if (c == '\'' || c == '"' || c == '`') {
      end = quoted_end(sql, at);
      // A backquoted name keeps its quotes in the token text, so `order` becomes a word that never
      // equals the keyword ORDER. Double quotes make a text, because the gold queries write string
      // values in them.
      token.kind = c == '`' ? SqlToken::Kind::Word : SqlToken::Kind::Text;
    } else if (is_word_byte(c)) {
      while (end < sql.size() && is_word_byte(sql[end])) ++end;
      token.kind = (c >= '0' && c <= '9') ? SqlToken::Kind::Number
                                          : SqlToken::Kind::Word;
    } else {
      end = at + symbol_length(sql, at);
    }
    const std::string_view text = sql.substr(at, end - at);
    token.text = token.kind == SqlToken::Kind::Word ? upper_ascii(text)
                                                    : std::string(text);
    // The depth falls before a closing parenthesis is recorded and rises after an opening one,
    // which gives both the outside depth. In "IN (SELECT x)" the depths are IN 0, ( 0, SELECT 1, x
    // 1, ) 0. The floor of 0 keeps a stray ")" from making later tokens negative and so invisible
    // to the depth 0 tests.
    if (c == ')') depth = std::max(0, depth - 1);
    token.depth = depth;
    if (c == '(') ++depth;
    tokens.push_back(std::move(token));
    at = end;
  }
  return tokens;
}

// Accepts null, which stands for a missing neighbour at either end of the query. `word` must be in
// upper case, as word tokens are.
bool is_word(const SqlToken* token, std::string_view word) {
  return token != nullptr && token->kind == SqlToken::Kind::Word &&
         token->text == word;
}

bool is_symbol(const SqlToken* token, std::string_view symbol) {
  return token != nullptr && token->kind == SqlToken::Kind::Symbol &&
         token->text == symbol;
}

enum class Clause : uint8_t {
  None,
  Select,
  From,
  Where,
  GroupBy,
  Having,
  OrderBy,
  Limit
};

// GROUP and ORDER alone switch the clause; the BY after them goes on to count_token, where it
// matches nothing.
std::optional<Clause> clause_keyword(const SqlToken& token) {
  static constexpr std::pair<std::string_view, Clause> KEYWORDS[] = {
      {"SELECT", Clause::Select}, {"FROM", Clause::From},
      {"WHERE", Clause::Where},   {"GROUP", Clause::GroupBy},
      {"HAVING", Clause::Having}, {"ORDER", Clause::OrderBy},
      {"LIMIT", Clause::Limit}};
  for (const auto& [word, clause] : KEYWORDS) {
    if (is_word(&token, word)) return clause;
  }
  return std::nullopt;
}

bool is_set_operation(const SqlToken& token) {
  return is_word(&token, "UNION") || is_word(&token, "INTERSECT") ||
         is_word(&token, "EXCEPT");
}

// Looks at the name only; count_token also asks for a following "(", so a column called count is
// not taken for a call.
bool is_aggregate(const SqlToken& token) {
  return is_word(&token, "COUNT") || is_word(&token, "SUM") ||
         is_word(&token, "AVG") || is_word(&token, "MIN") ||
         is_word(&token, "MAX");
}

// What Spider's rule counts in the first SELECT of a query, outside every
// parenthesis, and the set operations that follow it.
struct TopLevelCounts {
  bool where = false;
  bool group_by = false;
  bool order_by = false;
  bool limit = false;
  int tables = 0;
  int ors = 0;
  int likes = 0;
  int nested = 0;
  int set_operations = 0;
  int aggregates = 0;
  int select_items = 0;
  int where_conditions = 0;
  int group_columns = 0;
  bool between_pending = false;  // a BETWEEN whose AND is still to come
};

// The counts of items, tables, conditions and group columns start at 1 because count_token adds
// one per separator: "SELECT a, b" gives 1 for SELECT and 1 for the comma, so 2.
void enter_clause(TopLevelCounts& counts, Clause clause) {
  switch (clause) {
    case Clause::Select:
      counts.select_items = 1;
      break;
    case Clause::From:
      counts.tables = 1;
      break;
    case Clause::Where:
      counts.where = true;
      counts.where_conditions = 1;
      break;
    case Clause::GroupBy:
      counts.group_by = true;
      counts.group_columns = 1;
      break;
    case Clause::OrderBy:
      counts.order_by = true;
      break;
    case Clause::Limit:
      counts.limit = true;
      break;
    // HAVING sets no flag, but it still becomes the current clause, so its aggregates, ORs, LIKEs
    // and nested queries are counted.
    case Clause::Having:
    case Clause::None:
      break;
  }
}

// A parenthesis opening a nested SELECT in a condition; in FROM, only one
// that does not stand for a table (after FROM, JOIN or a comma).
bool opens_nested_condition(Clause clause, const SqlToken* previous,
                            const SqlToken& token, const SqlToken* next) {
  if (!is_symbol(&token, "(") || !is_word(next, "SELECT")) return false;
  if (clause == Clause::Where || clause == Clause::Having) return true;
  // ON does not start a clause of its own, so a join's conditions are still in From. "ON a =
  // (SELECT ...)" therefore counts as nested, while "FROM (SELECT ...)" is a table.
  return clause == Clause::From && !is_word(previous, "FROM") &&
         !is_word(previous, "JOIN") && !is_symbol(previous, ",");
}

// Counts one top-level token of the first SELECT that is not a clause
// keyword.
void count_token(TopLevelCounts& counts, Clause clause,
                 const SqlToken* previous, const SqlToken& token,
                 const SqlToken* next) {
  // From is included for the conditions after ON.
  const bool in_conditions = clause == Clause::Where ||
                             clause == Clause::Having || clause == Clause::From;
  const bool counts_aggregates =
      clause == Clause::Select || clause == Clause::Where ||
      clause == Clause::GroupBy || clause == Clause::OrderBy ||
      clause == Clause::Having;
  if (counts_aggregates && is_aggregate(token) && is_symbol(next, "(")) {
    ++counts.aggregates;
  }
  // Commas between a function's arguments lie at depth 1 or more and never get here, so these
  // separate whole items of the clause.
  if (is_symbol(&token, ",")) {
    if (clause == Clause::Select) ++counts.select_items;
    if (clause == Clause::From) ++counts.tables;
    if (clause == Clause::GroupBy) ++counts.group_columns;
  }
  if (opens_nested_condition(clause, previous, token, next)) ++counts.nested;
  if (clause == Clause::From && is_word(&token, "JOIN")) ++counts.tables;
  if (in_conditions && is_word(&token, "OR")) {
    ++counts.ors;
    // An OR in HAVING or ON raises `ors` but not the number of WHERE conditions.
    if (clause == Clause::Where) ++counts.where_conditions;
  }
  if (in_conditions && is_word(&token, "LIKE")) ++counts.likes;
  // The first AND after a BETWEEN joins its two bounds and must not count as a condition. "salary
  // BETWEEN 8000 AND 12000 AND x = 1" starts at 1, the first AND clears the flag and the second
  // makes 2.
  if (clause == Clause::Where && is_word(&token, "BETWEEN")) {
    counts.between_pending = true;
  } else if (clause == Clause::Where && is_word(&token, "AND")) {
    if (counts.between_pending) {
      counts.between_pending = false;
    } else {
      ++counts.where_conditions;
    }
  }
}

TopLevelCounts count_top_level(const std::vector<SqlToken>& tokens) {
  TopLevelCounts counts;
  Clause clause = Clause::None;
  bool in_first_select = true;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& token = tokens[i];
    // Skips what parentheses enclose but not the parentheses themselves, which
    // opens_nested_condition needs to see.
    if (token.depth != 0) continue;
    if (is_set_operation(token)) {
      ++counts.set_operations;
      // From here on only further set operations are counted; the clauses of the later SELECTs add
      // nothing.
      in_first_select = false;
      continue;
    }
    if (!in_first_select) continue;
    if (const auto keyword = clause_keyword(token)) {
      clause = *keyword;
      enter_clause(counts, clause);
      continue;
    }
    // Neighbours come from the full token list, whatever their depth: the SELECT after a "(" is at
    // depth 1 and could not be seen otherwise.
    const SqlToken* previous = i > 0 ? &tokens[i - 1] : nullptr;
    const SqlToken* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    count_token(counts, clause, previous, token, next);
  }
  return counts;
}

int flag(bool present) { return present ? 1 : 0; }

// Gold queries of the training set, their levels worked out by hand.
struct HardnessExample {
  std::string_view sql;
  Hardness expected;
};
// The entries cover all four levels, so a change to the tokenizer, the counts or the thresholds
// that moves one of them shows up in check_hardness_examples.
constexpr HardnessExample HARDNESS_EXAMPLES[] = {
    {"SELECT count(*) FROM head WHERE age  >  56", Hardness::Easy},
    {"SELECT COUNT (DISTINCT id) FROM teaches", Hardness::Easy},
    {"SELECT FirstName ,  LastName FROM CUSTOMER WHERE Email  =  "
     "\"luisg@embraer.com.br\"",
     Hardness::Medium},
    {"SELECT avg(transaction_amount) ,  sum(transaction_amount) FROM "
     "Financial_transactions",
     Hardness::Medium},
    {"SELECT host_city FROM hosting_city ORDER BY YEAR DESC LIMIT 1",
     Hardness::Medium},
    {"SELECT T1.FirstName ,  T1.SupportRepId FROM CUSTOMER AS T1 JOIN "
     "EMPLOYEE AS T2 ON T1.SupportRepId  =  T2.EmployeeId GROUP BY "
     "T1.SupportRepId HAVING COUNT(*)  >=  10",
     Hardness::Medium},
    {"SELECT * FROM employees WHERE salary BETWEEN 8000 AND 12000 AND "
     "commission_pct != \"null\" OR  department_id != 40",
     Hardness::Medium},
    {"SELECT email FROM employees WHERE commission_pct  =  \"null\" AND "
     "salary BETWEEN 7000 AND 12000 AND department_id = 50",
     Hardness::Medium},
    {"SELECT T3.stu_fname FROM CLASS AS T1 JOIN enroll AS T2 ON "
     "T1.class_code  =  T2.class_code JOIN student AS T3 ON T2.stu_num  =  "
     "T3.stu_num WHERE T1.crs_code  =  'ACCT-211'",
     Hardness::Hard},
    {"SELECT count(*) FROM professor AS T1 JOIN department AS T2 ON "
     "T1.dept_code  =  T2.dept_code WHERE T2.dept_name  =  'Accounting' OR "
     "T2.dept_name  =  'Biology'",
     Hardness::Hard},
    {"SELECT count(*) FROM Apartments WHERE apt_id NOT IN (SELECT apt_id "
     "FROM Apartment_Facilities)",
     Hardness::Hard},
    {"SELECT DISTINCT Name FROM WINE WHERE Price  >  (SELECT min(Price) FROM "
     "wine WHERE Winery  =  \"John Anthony\")",
     Hardness::Hard},
    {"SELECT FacID FROM Faculty_participates_in INTERSECT SELECT advisor "
     "FROM Student",
     Hardness::Hard},
    {"SELECT title FROM albums WHERE title LIKE 'A%' ORDER BY title;",
     Hardness::Hard},
    {"SELECT T2.title ,  T2.film_id ,  T2.description FROM film_actor AS T1 "
     "JOIN film AS T2 ON T1.film_id  =  T2.film_id GROUP BY T2.film_id "
     "ORDER BY count(*) DESC LIMIT 1",
     Hardness::Extra},
    {"SELECT name FROM user_profiles WHERE email LIKE '%superstar%' OR "
     "email LIKE '%edu%'",
     Hardness::Extra},
    {"SELECT mID ,  avg(stars) FROM Rating WHERE mID NOT IN (SELECT T1.mID "
     "FROM Rating AS T1 JOIN Reviewer AS T2 ON T1.rID  =  T2.rID WHERE "
     "T2.name  =  \"Brittany Harris\") GROUP BY mID",
     Hardness::Extra},
};

}  // namespace

std::string_view to_string(Hardness hardness) {
  switch (hardness) {
    case Hardness::Easy:
      return "easy";
    case Hardness::Medium:
      return "medium";
    case Hardness::Hard:
      return "hard";
    case Hardness::Extra:
      return "extra";
  }
  return "extra";
}

QueryShape measure_query_shape(std::string_view sql) {
  const TopLevelCounts counts = count_top_level(tokenize_sql(sql));
  QueryShape shape;
  // Without a FROM `tables` is 0, and the max keeps the joins from becoming -1.
  shape.component1 = flag(counts.where) + flag(counts.group_by) +
                     flag(counts.order_by) + flag(counts.limit) +
                     std::max(counts.tables - 1, 0) + counts.ors + counts.likes;
  shape.component2 = counts.set_operations + counts.nested;
  // Each test adds at most 1 however large its count, so `others` runs from 0 to 4.
  shape.others = flag(counts.aggregates > 1) + flag(counts.select_items > 1) +
                 flag(counts.where_conditions > 1) +
                 flag(counts.group_columns > 1);
  return shape;
}

// The tests run from easiest to hardest and the first that holds decides, so the later ones may
// overlap the earlier. One JOIN with GROUP BY, ORDER BY and LIMIT gives c1 = 4, which passes every
// limit and ends as Extra.
Hardness classify_hardness(const QueryShape& shape) {
  const int c1 = shape.component1;
  const int c2 = shape.component2;
  const int others = shape.others;
  if (c1 <= 1 && others == 0 && c2 == 0) return Hardness::Easy;
  if ((others <= 2 && c1 <= 1 && c2 == 0) ||
      (c1 <= 2 && others < 2 && c2 == 0)) {
    return Hardness::Medium;
  }
  // With c2 = 0 this takes c1 = 3 with up to two others, or a smaller c1 with three or more. A
  // single set operation or nested query is Hard only when c1 is at most 1 and others is 0.
  if ((others > 2 && c1 <= 2 && c2 == 0) ||
      (c1 > 2 && c1 <= 3 && others <= 2 && c2 == 0) ||
      (c1 <= 1 && others == 0 && c2 <= 1)) {
    return Hardness::Hard;
  }
  return Hardness::Extra;
}

Hardness spider_hardness(std::string_view sql) {
  return classify_hardness(measure_query_shape(sql));
}

// Unlike the counting, this does not stop at a set operation, so an ORDER BY after a UNION is
// found as well.
bool has_top_level_order_by(std::string_view sql) {
  const std::vector<SqlToken> tokens = tokenize_sql(sql);
  // Written as i + 1 < size because size() - 1 would wrap around for an empty query.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].depth == 0 && is_word(&tokens[i], "ORDER") &&
        is_word(&tokens[i + 1], "BY")) {
      return true;
    }
  }
  return false;
}

// Sends every example through the whole path from text to level and reports mismatches in table
// order.
std::vector<std::string> check_hardness_examples() {
  std::vector<std::string> mismatches;
  for (const HardnessExample& example : HARDNESS_EXAMPLES) {
    const Hardness found = spider_hardness(example.sql);
    if (found != example.expected) {
      mismatches.push_back(
          "expected " + std::string(to_string(example.expected)) + ", found " +
          std::string(to_string(found)) + ": " + std::string(example.sql));
    }
  }
  return mismatches;
}

}  // namespace quorvane
