#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "engine/question/question_parts.hpp"
#include "engine/question/related_words.hpp"

namespace quorvane::question {
namespace {

constexpr size_t LONGEST_NAME_WORDS = 5;
constexpr size_t LONGEST_VALUE_WORDS = 6;

// True when `name` is `typed` (lower case) but for the case of its letters
// and its underscores.
bool same_name_but_underscores(std::string_view name, std::string_view typed) {
  size_t at = 0;
  for (const char c : name) {
    if (c == '_') continue;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    while (at < typed.size() && typed[at] == '_') ++at;
    if (at == typed.size() || typed[at] != lower) return false;
    ++at;
  }
  while (at < typed.size() && typed[at] == '_') ++at;
  return at == typed.size();
}

// True when `lower` is a word of one of the lexicon's phrases.
bool is_cue_word(std::string_view lower) {
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> all;
    for (const CuePhrase& phrase : cue_phrases()) {
      std::string_view rest = phrase.words;
      while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        all.insert(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view()
                                               : rest.substr(blank + 1);
      }
    }
    return all;
  }();
  return words.contains(lower);
}

// True when the schema's word `short_form` abbreviates the question's word
// `word`: "inst" for institution, "dept" for department, "amt" for amount.
// An abbreviation is the word's start ("inst"), or its first two letters
// and some of its later consonants in their order ("dept", "amt"); it ends
// in a consonant, so that "age" is never a short "agent".
bool abbreviates(std::string_view short_form, std::string_view word) {
  constexpr std::string_view VOWELS = "aeiouy";
  if (short_form.size() < 3 || short_form.size() > 5 ||
      word.size() < short_form.size() + 2 ||
      VOWELS.find(short_form.back()) != std::string_view::npos ||
      !std::ranges::all_of(short_form,
                           [](char c) { return c >= 'a' && c <= 'z'; })) {
    return false;
  }
  if (word.starts_with(short_form)) return true;
  if (short_form.substr(0, 2) != word.substr(0, 2)) return false;
  size_t at = 2;
  for (size_t k = 2; k < short_form.size(); ++k) {
    if (VOWELS.find(short_form[k]) != std::string_view::npos) return false;
    at = word.find(short_form[k], at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

int name_part(const std::vector<std::string>& words) {
  static constexpr std::array<std::array<std::string_view, 5>, 3> PARTS = {{
      {"first", "given", "fname", "forename", "f"},
      {"middle", "mname", "m", "", ""},
      {"last", "family", "surname", "lname", "l"},
  }};
  const bool name = std::ranges::find(words, "name") != words.end() ||
                    std::ranges::any_of(words, [](const std::string& w) {
                      return w == "fname" || w == "lname" || w == "mname" ||
                             w == "surname" || w == "forename";
                    });
  if (!name) return -1;
  for (size_t p = 0; p < PARTS.size(); ++p) {
    for (const std::string& word : words) {
      if (!word.empty() &&
          std::ranges::find(PARTS[p], word) != PARTS[p].end()) {
        return static_cast<int>(p);
      }
    }
  }
  return -1;
}

namespace {

class Linker {
 public:
  Linker(const std::vector<QuestionToken>& tokens,
         const std::vector<TableNames>& names, const WordSites& word_sites,
         std::span<const SchemaTable> tables, const ValueIndex& values)
      : tokens_(tokens),
        names_(names),
        word_sites_(word_sites),
        tables_(tables),
        values_(values),
        claimed_(tokens.size(), false),
        meant_(tokens.size()) {}

  std::vector<Unit> link() {
    // "Name all the products...", "Sort the names...": an order to the
    // reader, not a column or an ordering.
    if (tokens_.size() > 1 &&
        (tokens_[0].lower == "name" || tokens_[0].lower == "sort" ||
         tokens_[0].lower == "order" || tokens_[0].lower == "rank") &&
        is_filler_word(tokens_[1].lower)) {
      claimed_[0] = true;
    }
    link_quoted();
    link_exact_names();
    link_full_names();
    spell_in_schema_words();
    link_values(/*capitalized_only=*/true, 2);
    link_schema(2);
    link_ranges();
    link_cues();
    link_values(false, 2);
    link_split_names();
    link_value_words();
    link_schema(1);
    link_column_words();
    link_values(false, 1);
    link_value_forms();
    link_numbers();
    std::ranges::sort(units_, {}, &Unit::first);
    relink_cue_columns();
    return std::move(units_);
  }

  // "the highest total score" in a table with a column "total": a cue word
  // that is a column's whole name, with no column after it, is the column.
  void relink_cue_columns() {
    for (size_t u = 0; u < units_.size(); ++u) {
      Unit& unit = units_[u];
      if (unit.kind != Unit::Kind::Cue || unit.last - unit.first != 1 ||
          !(is_aggregate_cue(unit.cue) || unit.cue == Cue::Count)) {
        continue;
      }
      const bool column_follows = u + 1 < units_.size() &&
                                  units_[u + 1].kind == Unit::Kind::Column &&
                                  units_[u + 1].first == unit.last;
      if (column_follows) continue;
      std::vector<ColumnChoice> columns;
      for (size_t t = 0; t < names_.size(); ++t) {
        for (size_t c = 0; c < names_[t].columns.size(); ++c) {
          const auto& words = names_[t].columns[c].words;
          if (words.size() == 1 && words[0] == tokens_[unit.first].stem) {
            columns.push_back(
                {{static_cast<int>(t), static_cast<int>(c)}, 5, {}});
          }
        }
      }
      if (columns.empty()) continue;
      unit.kind = Unit::Kind::Column;
      unit.columns = std::move(columns);
    }
  }

 private:
  // A word the schema does not use, read as a word of the schema that it
  // may stand for: the schema's abbreviation of it ("institution" over a
  // table Inst, when exactly one word of the schema abbreviates it), else
  // the closest word related to it that the schema uses ("heavy" over a
  // column weight, "taught" over a table teaches).
  void spell_in_schema_words() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      QuestionToken& token = tokens_[i];
      if (claimed_[i] || token.kind != QuestionToken::Kind::Word ||
          token.lower.size() < 3 || is_filler_word(token.lower) ||
          is_cue_word(token.lower) || is_cue_word(token.stem) ||
          word_sites_.contains(token.stem)) {
        continue;
      }
      if (const std::string* short_form = schema_abbreviation(token)) {
        token.stem = *short_form;
      } else if (auto related = related_schema_word(token)) {
        token.stem = std::move(*related);
        meant_[i] = token.stem;
      }
    }
  }

  const std::string* schema_abbreviation(const QuestionToken& token) const {
    if (token.stem.size() < 5) return nullptr;
    const std::string* found = nullptr;
    for (const auto& [word, sites] : word_sites_) {
      if (!abbreviates(word, token.stem) && !abbreviates(word, token.lower)) {
        continue;
      }
      // A word of its own ("sum", "prod") is no abbreviation.
      if (!related_words(word).empty()) continue;
      if (found != nullptr) return nullptr;
      found = &word;
    }
    return found;
  }

  // The schema's word for the closest word related to the token: first
  // one of the same root ("enrollment": enrolment, "attend": attendance),
  // then the others in WordNet's order.
  std::optional<std::string> related_schema_word(
      const QuestionToken& token) const {
    for (const SchemaWord& entry : schema_words()) {
      if (entry.word != token.lower) continue;
      for (const std::string_view word : split_bar(entry.schema_words)) {
        if (word_sites_.contains(std::string(word))) return std::string(word);
      }
    }
    for (const bool same_root : {true, false}) {
      for (const std::string& word : {token.lower, token.stem}) {
        std::string_view related = related_words(word);
        while (!related.empty()) {
          const size_t blank = related.find(' ');
          const std::string_view other = related.substr(0, blank);
          related = blank == std::string_view::npos ? std::string_view()
                                                    : related.substr(blank + 1);
          if (same_root != (other.substr(0, 4) == word.substr(0, 4))) {
            continue;
          }
          std::string stem = stem_word(other);
          if (word_sites_.contains(stem)) return stem;
        }
        if (token.stem == token.lower) break;
      }
    }
    return std::nullopt;
  }

  bool free_run(size_t first, size_t last) const {
    if (last > tokens_.size()) return false;
    for (size_t i = first; i < last; ++i) {
      if (claimed_[i] || tokens_[i].kind == QuestionToken::Kind::Quoted) {
        return false;
      }
    }
    return true;
  }

  void claim(Unit unit) {
    for (size_t i = unit.first; i < unit.last; ++i) {
      claimed_[i] = true;
      if (unit.meant.empty() && !meant_[i].empty()) unit.meant = meant_[i];
    }
    units_.push_back(std::move(unit));
  }

  void link_quoted() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (tokens_[i].kind != QuestionToken::Kind::Quoted) continue;
      // SQL text cannot hold a NUL byte: such a value stays unread.
      if (tokens_[i].text.find('\0') != std::string::npos) continue;
      Unit unit = make_unit(Unit::Kind::Value, i, i + 1);
      unit.value = tokens_[i].text;
      unit.quoted = true;
      for (const ValueSite& site : values_.find(value_key(tokens_[i].text))) {
        if (!usable(site)) continue;
        unit.columns.push_back(
            {{static_cast<int>(site.table), static_cast<int>(site.column)},
             1,
             site.value});
        unit.value = site.value;
      }
      if (unit.columns.empty()) {
        const std::string key = value_key(tokens_[i].text);
        const size_t blank = key.find(' ');
        if (blank != std::string::npos &&
            key.find(' ', blank + 1) == std::string::npos) {
          split_value(unit, key.substr(0, blank), key.substr(blank + 1));
        }
      }
      claim(std::move(unit));
    }
  }

  // A word typed as the schema spells a name of several words ("singer_id",
  // "Song_Name", "SongName", "t1", "orders2024"), ignoring the case of
  // letters and with or without its underscores. A name of one plain word
  // ("name", "average") is left to the other links, which weigh it against
  // the lexicon.
  void link_exact_names() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (tokens_[i].kind != QuestionToken::Kind::Word) continue;
      const std::string_view typed = tokens_[i].lower;
      const bool compound = typed.find('_') != std::string_view::npos;
      const auto names_it = [&](std::string_view name, size_t words) {
        return (compound || words > 1) &&
               same_name_but_underscores(name, typed);
      };
      Unit unit = make_unit(Unit::Kind::Column, i, i + 1);
      for (size_t t = 0; t < tables_.size(); ++t) {
        if (names_it(tables_[t].name, names_[t].words.size())) {
          unit.kind = Unit::Kind::Table;
          unit.table = static_cast<int>(t);
          break;
        }
        for (size_t c = 0; c < tables_[t].columns.size(); ++c) {
          if (names_it(tables_[t].columns[c].name,
                       names_[t].columns[c].words.size())) {
            unit.columns.push_back(
                {{static_cast<int>(t), static_cast<int>(c)}, 10, {}});
          }
        }
      }
      if (unit.kind == Unit::Kind::Table || !unit.columns.empty()) {
        claim(std::move(unit));
      }
    }
  }

  // A site of the catalogue the question is read against, whose value SQL
  // text can hold (no NUL byte).
  bool usable(const ValueSite& site) const {
    return site.table < tables_.size() &&
           site.column < tables_[site.table].columns.size() &&
           site.value.find('\0') == std::string::npos;
  }

  // Links `unit` to two columns of one table, one value each, when the
  // two words are values of two columns of the same table.
  bool split_value(Unit& unit, std::string_view first_key,
                   std::string_view second_key) const {
    for (const ValueSite& a : values_.find(first_key)) {
      for (const ValueSite& b : values_.find(second_key)) {
        if (a.table != b.table || a.column == b.column || !usable(a) ||
            !usable(b)) {
          continue;
        }
        unit.columns = {
            {{static_cast<int>(a.table), static_cast<int>(a.column)},
             1,
             a.value}};
        unit.value = a.value;
        unit.second = {{static_cast<int>(b.table), static_cast<int>(b.column)},
                       b.value};
        return true;
      }
    }
    return false;
  }

  // Two capitalized words that are values of two columns of one table.
  void link_split_names() {
    for (size_t i = 0; i + 2 <= tokens_.size(); ++i) {
      if (!free_run(i, i + 2)) continue;
      const QuestionToken& a = tokens_[i];
      const QuestionToken& b = tokens_[i + 1];
      if (a.kind != QuestionToken::Kind::Word ||
          b.kind != QuestionToken::Kind::Word || !a.capitalized ||
          !b.capitalized || is_filler_word(a.lower) ||
          is_filler_word(b.lower)) {
        continue;
      }
      Unit unit = make_unit(Unit::Kind::Value, i, i + 2);
      if (split_value(unit, a.lower, b.lower)) claim(std::move(unit));
    }
  }

  // Runs of `min_words` or more words that are values of the database.
  void link_values(bool capitalized_only, size_t min_words) {
    const size_t longest =
        std::min(LONGEST_VALUE_WORDS, values_.longest_value_words());
    for (size_t length = longest; length >= min_words && length > 0; --length) {
      for (size_t i = 0; i + length <= tokens_.size(); ++i) {
        if (!free_run(i, i + length)) continue;
        bool capitalized = false;
        bool meaningful = false;
        std::string key;
        for (size_t j = i; j < i + length; ++j) {
          capitalized = capitalized || tokens_[j].capitalized ||
                        tokens_[j].kind == QuestionToken::Kind::Number;
          meaningful = meaningful || !is_filler_word(tokens_[j].lower);
          if (!key.empty()) key += ' ';
          key += tokens_[j].lower;
        }
        if (!meaningful || (capitalized_only && !capitalized)) continue;
        // A lone number is a number, not a value, unless it is one of a
        // text column's values and no other reading fits.
        if (length == 1 && tokens_[i].kind == QuestionToken::Kind::Number) {
          continue;
        }
        if (length == 1 && tokens_[i].lower.size() < 2) continue;
        // "two or more storms": a number in words, unless typed as a name.
        if (length == 1 && !tokens_[i].capitalized &&
            number_word(tokens_[i].lower)) {
          continue;
        }
        const auto sites = values_.find(key);
        if (sites.empty()) continue;
        Unit unit = make_unit(Unit::Kind::Value, i, i + length);
        for (const ValueSite& site : sites) {
          if (!usable(site)) continue;
          unit.columns.push_back(
              {{static_cast<int>(site.table), static_cast<int>(site.column)},
               1,
               site.value});
          if (unit.value.empty()) unit.value = site.value;
        }
        if (!unit.columns.empty()) claim(std::move(unit));
      }
    }
  }

  // A word that is a value in another form: a plural ("Bulldogs" for
  // Bulldog), or a word related to it ("German" for Germany).
  void link_value_forms() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const QuestionToken& token = tokens_[i];
      if (!free_run(i, i + 1) || token.kind != QuestionToken::Kind::Word ||
          token.lower.size() < 3 || is_filler_word(token.lower) ||
          is_cue_word(token.lower) || is_cue_word(token.stem)) {
        continue;
      }
      std::vector<std::string> forms;
      if (token.stem != token.lower) forms.push_back(token.stem);
      const size_t own_forms = forms.size();
      std::string_view related = related_words(token.lower);
      while (!related.empty()) {
        const size_t blank = related.find(' ');
        forms.emplace_back(related.substr(0, blank));
        related = blank == std::string_view::npos ? std::string_view()
                                                  : related.substr(blank + 1);
      }
      for (size_t f = 0; f < forms.size(); ++f) {
        const std::string& form = forms[f];
        Unit unit = make_unit(Unit::Kind::Value, i, i + 1);
        for (const ValueSite& site : values_.find(form)) {
          if (!usable(site)) continue;
          unit.columns.push_back(
              {{static_cast<int>(site.table), static_cast<int>(site.column)},
               1,
               site.value});
          if (unit.value.empty()) unit.value = site.value;
        }
        if (unit.columns.empty()) continue;
        if (f >= own_forms) unit.meant = unit.value;
        claim(std::move(unit));
        break;
      }
    }
  }

  // How well the question's stems [first, last) match the words of a name:
  // 0 when they are not a run of the name's words.
  static double match_score(const std::vector<QuestionToken>& tokens,
                            size_t first, size_t last,
                            const std::vector<std::string>& words,
                            const std::vector<std::string>& core) {
    const size_t length = last - first;
    const auto equal_run = [&](const std::vector<std::string>& name,
                               size_t at) {
      for (size_t k = 0; k < length; ++k) {
        if (tokens[first + k].stem != name[at + k]) return false;
      }
      return true;
    };
    if (length == words.size() && equal_run(words, 0)) {
      return 4 + static_cast<double>(length);
    }
    if (!core.empty() && length == core.size() && equal_run(core, 0)) {
      return 3.5 + static_cast<double>(length);
    }
    double best = 0;
    for (size_t at = 0; at + length <= words.size(); ++at) {
      if (!equal_run(words, at)) continue;
      const bool has_head = at + length == words.size();
      if (!has_head && length > 1) continue;
      best = std::max(
          best, (has_head ? 2.0 : 1.0) + 0.5 * static_cast<double>(length));
    }
    return best;
  }

  void link_schema(size_t min_words) {
    for (size_t length = LONGEST_NAME_WORDS; length >= min_words; --length) {
      for (size_t i = 0; i + length <= tokens_.size(); ++i) {
        if (!free_run(i, i + length)) continue;
        if (length == 1 && (tokens_[i].kind == QuestionToken::Kind::Number ||
                            (is_filler_word(tokens_[i].lower) &&
                             !names_a_whole_column(tokens_[i].stem)))) {
          continue;
        }
        link_schema_run(i, i + length);
      }
    }
  }

  // "the result of the musicals", "the state of the bank": a word that is
  // filler in most questions but the whole name of a column here.
  bool names_a_whole_column(const std::string& stem) const {
    if (stem != "result" && stem != "state" && stem != "value" &&
        stem != "data" && stem != "record") {
      return false;
    }
    for (const TableNames& table : names_) {
      for (const ColumnNames& column : table.columns) {
        if (column.words.size() == 1 && column.words[0] == stem) return true;
      }
    }
    return false;
  }

  void link_schema_run(size_t first, size_t last) {
    const size_t length = last - first;
    // "of customers" is not a part of "no_of_customers": a run that starts
    // or ends with a filler word must be a whole name.
    const bool filler_edge =
        length > 1 && (is_filler_word(tokens_[first].lower) ||
                       is_filler_word(tokens_[last - 1].lower));
    int table_match = -1;
    double table_score = 0;
    std::vector<ColumnChoice> columns;
    // Only names with the run's first word can match it.
    const auto found = word_sites_.find(tokens_[first].stem);
    if (found == word_sites_.end()) return;
    const auto& sites = found->second;
    for (size_t at = 0; at < sites.size();) {
      const size_t t = static_cast<size_t>(sites[at].first);
      size_t end = at;
      while (end < sites.size() && sites[end].first == sites[at].first) ++end;
      const bool table_site = sites[at].second == -1;
      const double score =
          table_site ? match_score(tokens_, first, last, names_[t].words, {})
                     : 0;
      // A table is named by its whole name or by its last words.
      const auto& words = names_[t].words;
      const bool by_head = table_site && score >= 2 && words.size() > length &&
                           tokens_[last - 1].stem == words.back();
      const bool by_first_word = table_site && length == 1 &&
                                 words.size() > 1 &&
                                 tokens_[first].stem == words.front();
      const bool named =
          score >= 4 || (!filler_edge && (by_head || by_first_word));
      if (named && score > table_score) {
        table_match = static_cast<int>(t);
        table_score = score;
      }
      for (size_t site = at; site < end; ++site) {
        if (sites[site].second < 0) continue;
        const size_t c = static_cast<size_t>(sites[site].second);
        const ColumnNames& column = names_[t].columns[c];
        double column_score =
            match_score(tokens_, first, last, column.words, column.core);
        // "product name" names Products.Product_Name better than
        // Services.Product_Name.
        if (column_score >= 4 && column.core.size() < column.words.size() &&
            length > column.core.size()) {
          column_score += 0.75;
        }
        // One word that is not the head of a long name says little.
        if (length == 1 && column_score > 0 && column_score < 2.5 &&
            column.words.size() > 2 &&
            tokens_[first].stem != column.words.front()) {
          column_score = 0;
        }
        if (filler_edge && column_score < 4) column_score = 0;
        if (column_score > 0) {
          columns.push_back(
              {{static_cast<int>(t), static_cast<int>(c)}, column_score, {}});
        }
      }
      at = end;
    }
    if (table_match < 0 && columns.empty()) return;
    std::ranges::stable_sort(columns, std::greater<>(), &ColumnChoice::score);
    const double best_column = columns.empty() ? 0 : columns.front().score;
    if (table_match >= 0 && table_score >= best_column) {
      Unit unit = make_unit(Unit::Kind::Table, first, last);
      unit.table = table_match;
      // Columns that the same words name exactly, in case the table's
      // name is also a column's ("winery" of wine).
      for (const ColumnChoice& choice : columns) {
        if (choice.score >= table_score) unit.columns.push_back(choice);
      }
      claim(std::move(unit));
      return;
    }
    // Keep the candidates that are nearly as good as the best.
    std::erase_if(columns, [&](const ColumnChoice& choice) {
      return choice.score + 3.0 < best_column;
    });
    Unit unit = make_unit(Unit::Kind::Column, first, last);
    unit.columns = std::move(columns);
    if (table_match >= 0) unit.table = table_match;
    claim(std::move(unit));
  }

  // "from the most points to the fewest", "from oldest to newest": an
  // ordering over the words between, its direction the first word's. Both
  // ends are one phrase: the second is read with the first. And "newest
  // first": a direction, not one row.
  void link_ranges() {
    static constexpr std::array<std::string_view, 13> HIGH = {
        "most",     "largest", "highest", "biggest", "greatest",
        "heaviest", "tallest", "longest", "dearest", "priciest",
        "best",     "newest",  "latest"};
    static constexpr std::array<std::string_view, 10> LOW = {
        "least",    "fewest",   "smallest", "lowest", "cheapest",
        "shortest", "lightest", "worst",    "oldest", "earliest"};
    const auto word_at = [&](size_t i) -> std::string_view {
      return i < tokens_.size() ? std::string_view(tokens_[i].lower) : "";
    };
    const auto end_of = [&](size_t at) {  // past "the" and the word
      return word_at(at) == "the" ? at + 2 : at + 1;
    };
    // "by start year, earliest first": the direction of an ordering.
    for (size_t at = 0; at + 1 < tokens_.size(); ++at) {
      if (word_at(at + 1) != "first" || !free_run(at, at + 2)) continue;
      const bool high = std::ranges::find(HIGH, word_at(at)) != HIGH.end();
      if (!high && std::ranges::find(LOW, word_at(at)) == LOW.end()) continue;
      Unit direction = make_unit(Unit::Kind::Cue, at, at + 2);
      direction.cue = high ? Cue::Descending : Cue::Ascending;
      claim(std::move(direction));
    }
    for (size_t from = 0; from < tokens_.size(); ++from) {
      if (word_at(from) != "from" || !free_run(from, end_of(from + 1))) {
        continue;
      }
      const std::string_view first = word_at(end_of(from + 1) - 1);
      const bool high = std::ranges::find(HIGH, first) != HIGH.end();
      if (!high && std::ranges::find(LOW, first) == LOW.end()) continue;
      const auto& other_end = high ? std::span<const std::string_view>(LOW)
                                   : std::span<const std::string_view>(HIGH);
      // Words stand between the ends: a phrase of the lexicon ("from the
      // largest to the smallest") is the lexicon's.
      for (size_t to = end_of(from + 1) + 1; to < end_of(from + 1) + 4; ++to) {
        if (word_at(to) != "to") continue;
        const size_t last = end_of(to + 1);
        if (std::ranges::find(other_end, word_at(last - 1)) ==
                other_end.end() ||
            !free_run(to, last) || is_lexicon_phrase(from, last)) {
          break;
        }
        const Cue cue = high ? Cue::Descending : Cue::Ascending;
        Unit start = make_unit(Unit::Kind::Cue, from, end_of(from + 1));
        start.cue = cue;
        Unit finish = make_unit(Unit::Kind::Cue, to, last);
        finish.cue = cue;
        finish.used = true;
        claim(std::move(start));
        claim(std::move(finish));
        break;
      }
    }
  }

  // "full name(s)": the columns that hold a part of a name, each table's
  // first; the reader asks for every part of the name of the one it picks.
  void link_full_names() {
    // A schema with a column of that name ("building_full_name") has it.
    if (word_sites_.contains("full")) return;
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
      if (tokens_[i].lower != "full" || tokens_[i + 1].stem != "name" ||
          !free_run(i, i + 2)) {
        continue;
      }
      std::vector<ColumnChoice> columns;
      for (size_t t = 0; t < names_.size(); ++t) {
        for (size_t c = 0; c < names_[t].columns.size(); ++c) {
          if (name_part(names_[t].columns[c].words) >= 0) {
            columns.push_back(
                {{static_cast<int>(t), static_cast<int>(c)}, 4, {}});
            break;
          }
        }
      }
      if (columns.empty()) continue;
      Unit unit = make_unit(Unit::Kind::Column, i, i + 2);
      unit.columns = std::move(columns);
      claim(std::move(unit));
    }
  }

  // True when tokens [first, last) are a phrase of the lexicon.
  bool is_lexicon_phrase(size_t first, size_t last) const {
    std::string words;
    for (size_t i = first; i < last; ++i) {
      if (!words.empty()) words += ' ';
      words += tokens_[i].lower;
    }
    return std::ranges::any_of(cue_phrases(), [&](const CuePhrase& phrase) {
      return phrase.words == words;
    });
  }

  void link_cues() {
    // Longest phrases first.
    for (size_t length = longest_cue_phrase(); length >= 1; --length) {
      for (size_t i = 0; i + length <= tokens_.size(); ++i) {
        if (!free_run(i, i + length)) continue;
        const char initial =
            tokens_[i].lower.empty() ? '\0' : tokens_[i].lower[0];
        for (const CuePhrase& phrase : cue_phrases()) {
          if (phrase.words[0] != initial ||
              !phrase_matches(phrase.words, i, length)) {
            continue;
          }
          // "top" and "first" limit rows only before a number.
          if (phrase.cue == Cue::Top &&
              !(i + length < tokens_.size() &&
                (tokens_[i + length].kind == QuestionToken::Kind::Number ||
                 number_word(tokens_[i + length].lower)))) {
            continue;
          }
          // "times" counts only after a number ("less than 5 times").
          if (phrase.cue == Cue::Times &&
              !(i > 0 && (tokens_[i - 1].kind == QuestionToken::Kind::Number ||
                          number_word(tokens_[i - 1].lower)))) {
            continue;
          }
          // "or older than" is "or" and "older than".
          if (phrase.words.starts_with("or ") && i + length < tokens_.size() &&
              tokens_[i + length].lower == "than") {
            continue;
          }
          // "the phone number of", "apartment number of": a name, not a
          // count, when a word of its own stands before "number".
          if (phrase.cue == Cue::Count && tokens_[i].lower == "number" &&
              i > 0 && !is_filler_word(tokens_[i - 1].lower) &&
              !counts_before(tokens_[i - 1].lower)) {
            continue;
          }
          Unit unit = make_unit(Unit::Kind::Cue, i, i + length);
          unit.cue = phrase.cue;
          unit.implied = phrase.implied_column;
          claim(std::move(unit));
          break;
        }
      }
    }
  }

  // The most words a phrase of the lexicon has.
  static size_t longest_cue_phrase() {
    static const size_t longest = [] {
      size_t words = 0;
      for (const CuePhrase& phrase : cue_phrases()) {
        words = std::max<size_t>(
            words,
            1 + static_cast<size_t>(std::ranges::count(phrase.words, ' ')));
      }
      return words;
    }();
    return longest;
  }

  // Words that stand before "number of" in a count or an aggregate of one.
  static bool counts_before(std::string_view word) {
    static constexpr auto WORDS = std::to_array<std::string_view>(
        {"total",   "average",  "maximum",  "minimum",   "max",      "min",
         "mean",    "largest",  "smallest", "highest",   "lowest",   "greatest",
         "overall", "combined", "same",     "different", "distinct", "how",
         "most",    "least",    "fewest"});
    return std::ranges::find(WORDS, word) != WORDS.end();
  }

  bool phrase_matches(std::string_view words, size_t first,
                      size_t length) const {
    size_t at = 0;
    for (size_t k = 0; k < length; ++k) {
      const std::string& word = tokens_[first + k].lower;
      if (words.substr(at, word.size()) != word) return false;
      at += word.size();
      if (k + 1 < length) {
        if (at >= words.size() || words[at] != ' ') return false;
        ++at;
      }
    }
    return at == words.size();
  }

  // Words that stand for a column by meaning ("how old" -> age).
  // "female students" over a column sex holding 'F' and 'M': a word that
  // stands for a value, linked to that value as a column of its kind spells
  // it.
  void link_value_words() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (!free_run(i, i + 1)) continue;
      for (const ValueWord& entry : value_words()) {
        if (entry.words != tokens_[i].lower) continue;
        Unit unit = make_unit(Unit::Kind::Value, i, i + 1);
        for (const std::string_view spelling : split_bar(entry.values)) {
          for (const ValueSite& site : values_.find(spelling)) {
            if (!usable(site) || !has_any_word(site, entry.column_words)) {
              continue;
            }
            unit.columns.push_back(
                {{static_cast<int>(site.table), static_cast<int>(site.column)},
                 1,
                 site.value});
            if (unit.value.empty()) unit.value = site.value;
          }
          if (!unit.columns.empty()) break;
        }
        if (!unit.columns.empty()) claim(std::move(unit));
        break;
      }
    }
  }

  // True when one of the site's column's words is one of `words`
  // ('|'-separated).
  bool has_any_word(const ValueSite& site, std::string_view words) const {
    const auto& column_words = names_[site.table].columns[site.column].words;
    return std::ranges::any_of(split_bar(words), [&](std::string_view word) {
      return std::ranges::find(column_words, word) != column_words.end();
    });
  }

  void link_column_words() {
    for (size_t length = 2; length >= 1; --length) {
      for (size_t i = 0; i + length <= tokens_.size(); ++i) {
        if (!free_run(i, i + length)) continue;
        for (const ColumnWord& entry : column_words()) {
          if (!phrase_matches(entry.words, i, length)) continue;
          std::vector<ColumnChoice> columns =
              columns_with_words(entry.column_words);
          if (columns.empty()) break;
          Unit unit = make_unit(Unit::Kind::Column, i, i + length);
          unit.columns = std::move(columns);
          claim(std::move(unit));
          break;
        }
      }
    }
  }

 public:
  // The columns one of whose words is one of `words` ('|'-separated), the
  // earlier words of the list first.
  std::vector<ColumnChoice> columns_with_words(std::string_view words) const {
    std::vector<ColumnChoice> columns;
    double score = 3;
    for (const std::string_view word : split_bar(words)) {
      for (size_t t = 0; t < names_.size(); ++t) {
        for (size_t c = 0; c < names_[t].columns.size(); ++c) {
          const auto& column_words = names_[t].columns[c].words;
          if (std::ranges::find(column_words, word) == column_words.end()) {
            continue;
          }
          const ColumnRef ref{static_cast<int>(t), static_cast<int>(c)};
          if (std::ranges::find(columns, ref, &ColumnChoice::ref) !=
              columns.end()) {
            continue;
          }
          const bool head = column_words.back() == word;
          columns.push_back({ref, score + (head ? 0.5 : 0), {}});
        }
      }
      score -= 0.25;
    }
    std::ranges::stable_sort(columns, std::greater<>(), &ColumnChoice::score);
    return columns;
  }

 private:
  void link_numbers() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (claimed_[i]) continue;
      const QuestionToken& token = tokens_[i];
      std::optional<std::string> number;
      if (token.kind == QuestionToken::Kind::Number) {
        number = token.lower;
      } else if (auto spelled = number_word(token.lower)) {
        number = std::to_string(*spelled);
      }
      if (!number) continue;
      Unit unit = make_unit(Unit::Kind::Number, i, i + 1);
      unit.value = *number;
      claim(std::move(unit));
    }
  }

  // The question's tokens, with the stems of words the schema does not use
  // spelled as the schema word they stand for.
  std::vector<QuestionToken> tokens_;
  const std::vector<TableNames>& names_;
  const WordSites& word_sites_;
  std::span<const SchemaTable> tables_;
  const ValueIndex& values_;
  std::vector<bool> claimed_;
  // Per token, the schema word it was taken to mean by its meaning, or
  // empty.
  std::vector<std::string> meant_;
  std::vector<Unit> units_;
};

}  // namespace

bool is_numeric_type(std::string_view sql_type) {
  const std::string lower = to_lower(sql_type);
  for (const std::string_view word :
       {"int", "real", "floa", "doub", "num", "dec", "bool"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

int find_key_column(const SchemaTable& table,
                    std::span<const std::string* const> referenced_columns,
                    const std::vector<ColumnNames>& columns) {
  for (const std::string* referenced : referenced_columns) {
    for (size_t c = 0; c < table.columns.size(); ++c) {
      if (table.columns[c].name == *referenced) return static_cast<int>(c);
    }
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].words.empty() && columns[c].words.back() == "id") {
      return static_cast<int>(c);
    }
  }
  return table.columns.empty() ? -1 : 0;
}

int find_label_column(const std::vector<std::string>& table_words,
                      const std::vector<ColumnNames>& columns) {
  // A column named like its table ("Player" of player) names its rows.
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].words == table_words) return static_cast<int>(c);
  }
  for (const std::string_view word : {"name", "title"}) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!columns[c].words.empty() && columns[c].words.back() == word) {
        return static_cast<int>(c);
      }
    }
  }
  return -1;
}

std::vector<TableNames> name_schema(std::span<const SchemaTable> tables) {
  // The columns of each table that foreign keys refer to, in catalogue
  // order, gathered in one pass.
  std::unordered_map<std::string_view, std::vector<const std::string*>>
      referenced;
  for (const SchemaTable& other : tables) {
    for (const SchemaRelation& relation : other.relations) {
      referenced[relation.target_table].push_back(&relation.target_column);
    }
  }
  std::vector<TableNames> names;
  names.reserve(tables.size());
  for (const SchemaTable& schema_table : tables) {
    TableNames table;
    table.words = split_name(schema_table.name);
    for (const SchemaColumn& column : schema_table.columns) {
      ColumnNames column_names;
      column_names.words = split_name(column.name);
      size_t skip = 0;
      while (skip < column_names.words.size() -
                        std::min<size_t>(1, column_names.words.size()) &&
             std::ranges::find(table.words, column_names.words[skip]) !=
                 table.words.end()) {
        ++skip;
      }
      column_names.core.assign(
          column_names.words.begin() + static_cast<std::ptrdiff_t>(skip),
          column_names.words.end());
      table.columns.push_back(std::move(column_names));
    }
    const auto key = referenced.find(schema_table.name);
    table.key =
        find_key_column(schema_table,
                        key == referenced.end()
                            ? std::span<const std::string* const>()
                            : std::span<const std::string* const>(key->second),
                        table.columns);
    table.label = find_label_column(table.words, table.columns);
    names.push_back(std::move(table));
  }
  return names;
}

WordSites index_schema_words(const std::vector<TableNames>& names) {
  WordSites sites;
  const auto add = [&](const std::string& word, int table, int column) {
    auto& list = sites[word];
    if (list.empty() || list.back() != std::pair{table, column}) {
      list.emplace_back(table, column);
    }
  };
  for (size_t t = 0; t < names.size(); ++t) {
    for (const std::string& word : names[t].words) {
      add(word, static_cast<int>(t), -1);
    }
    for (size_t c = 0; c < names[t].columns.size(); ++c) {
      for (const std::string& word : names[t].columns[c].words) {
        add(word, static_cast<int>(t), static_cast<int>(c));
      }
    }
  }
  return sites;
}

// A number of rows to keep: a whole number from 1 to a billion, or none.
std::optional<int64_t> row_count(std::string_view number) {
  int64_t count = 0;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), count);
  if (error != std::errc() || end != number.data() + number.size() ||
      count < 1 || count > 1'000'000'000) {
    return std::nullopt;
  }
  return count;
}

Unit make_unit(Unit::Kind kind, size_t first, size_t last) {
  Unit unit;
  unit.kind = kind;
  unit.first = first;
  unit.last = last;
  return unit;
}

bool is_aggregate_cue(Cue cue) {
  return cue == Cue::Average || cue == Cue::Sum || cue == Cue::Maximum ||
         cue == Cue::Minimum;
}

bool is_comparison_cue(Cue cue) {
  return cue == Cue::Greater || cue == Cue::Less || cue == Cue::AtLeast ||
         cue == Cue::AtMost || cue == Cue::Between || cue == Cue::Equal ||
         cue == Cue::NotEqual;
}

// Splits a '|'-separated list of words.
std::vector<std::string_view> split_bar(std::string_view list) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t bar = list.find('|', start);
    const size_t end = bar == std::string_view::npos ? list.size() : bar;
    if (end > start) parts.push_back(list.substr(start, end - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return parts;
}

std::vector<Unit> link_question(const std::vector<QuestionToken>& tokens,
                                const std::vector<TableNames>& names,
                                const WordSites& word_sites,
                                std::span<const SchemaTable> tables,
                                const ValueIndex& values) {
  return Linker(tokens, names, word_sites, tables, values).link();
}

}  // namespace quorvane::question
