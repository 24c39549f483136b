/*
 * Turns raw text into words that can be compared. split_question scans once from left to right and
 * yields quoted values, dates, numbers and words, with stem_word reducing the plain words.
 * value_key runs the same scanner over a value and joins the lower-case forms. split_name cuts
 * schema names by rules of its own but ends in the same stems, so question words and name words
 * can be matched. The tables are constant and nothing is kept between calls.
 */
#include "engine/schema/words.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.hpp"

namespace quorvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Letters, digits and every byte of a multi-byte UTF-8 character.
bool is_word_byte(char c) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and fail
  // the comparison.
  return is_digit(c) || is_upper(c) || is_lower(c) ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Plurals, and words ending in s that are none, that the suffix rules
// below would get wrong.
constexpr auto IRREGULAR_PLURALS =
    std::to_array<std::pair<std::string_view, std::string_view>>({
        {"analyses", "analysis"},
        {"buses", "bus"},
        {"campuses", "campus"},
        {"children", "child"},
        {"criteria", "criterion"},
        {"feet", "foot"},
        {"geese", "goose"},
        {"indices", "index"},
        {"lives", "lives"},
        {"men", "man"},
        {"mice", "mouse"},
        {"news", "news"},
        {"people", "person"},
        {"series", "series"},
        {"species", "species"},
        {"staff", "staff"},
        {"statuses", "status"},
        {"teeth", "tooth"},
        {"theses", "thesis"},
        {"this", "this"},
        {"wives", "wife"},
        {"women", "woman"},
        {"yes", "yes"},
        {"has", "has"},
        {"gas", "gas"},
        {"his", "his"},
        {"its", "its"},
        {"bus", "bus"},
        {"was", "was"},
        {"does", "does"},
        {"is", "is"},
    });

// Singulars in -ie, whose plurals the -ies rule would turn into -y.
constexpr auto IE_SINGULARS = std::to_array<std::string_view>(
    {"brownie", "calorie", "cookie", "die", "genie", "goalie", "lie", "movie",
     "pie", "prairie", "rookie", "selfie", "tie", "zombie"});

// Shortenings common in column names, and what they stand for.
constexpr auto NAME_SHORTENINGS =
    std::to_array<std::pair<std::string_view, std::string_view>>({
        {"addr", "address"},
        {"amt", "amount"},
        {"avg", "average"},
        {"cust", "customer"},
        {"dept", "department"},
        {"descr", "description"},
        {"dob", "birth"},
        {"emp", "employee"},
        {"info", "information"},
        {"mgr", "manager"},
        {"num", "number"},
        {"pos", "position"},
        {"prod", "product"},
        {"prof", "professor"},
        {"qty", "quantity"},
        {"stu", "student"},
        {"yr", "year"},
        {"desc", "description"},
    });

// Searched from front to back, so the order is free. The word one is in NUMBER_WORDS too: being
// filler does not rule out being a number.
constexpr auto FILLER_WORDS = std::to_array<std::string_view>(
    {"a",        "about",      "all",     "also",
     "an",       "and",        "any",     "are",
     "as",       "at",         "be",      "been",
     "being",    "belong",     "belongs", "both",
     "by",       "can",        "could",   "data",
     "named",    "called",     "did",     "display",
     "do",       "does",       "each",    "every",
     "exist",    "find",       "for",     "from",
     "get",      "give",       "given",   "had",
     "has",      "have",       "having",  "her",
     "here",     "his",        "how",     "i",
     "identify", "in",         "into",    "is",
     "it",       "its",        "just",    "know",
     "let",      "list",       "listed",  "me",
     "my",       "of",         "on",      "one",
     "ones",     "or",         "our",     "out",
     "please",   "provide",    "record",  "records",
     "report",   "respective", "result",  "results",
     "retrieve", "return",     "s",       "see",
     "select",   "show",       "some",    "state",
     "stored",   "tell",       "than",    "that",
     "the",      "their",      "them",    "then",
     "there",    "these",      "they",    "thing",
     "things",   "this",       "those",   "to",
     "total",    "us",         "want",    "was",
     "we",       "were",       "what",    "whats",
     "when",     "where",      "which",   "who",
     "whom",     "whose",      "will",    "with",
     "would",    "you",        "your",    "corresponding",
     "value"});

constexpr auto NUMBER_WORDS =
    std::to_array<std::pair<std::string_view, int64_t>>({
        {"eight", 8},     {"eighteen", 18}, {"eleven", 11}, {"fifteen", 15},
        {"fifty", 50},    {"five", 5},      {"forty", 40},  {"four", 4},
        {"fourteen", 14}, {"hundred", 100}, {"nine", 9},    {"nineteen", 19},
        {"once", 1},      {"one", 1},       {"seven", 7},   {"seventeen", 17},
        {"six", 6},       {"sixteen", 16},  {"ten", 10},    {"thirteen", 13},
        {"thirty", 30},   {"three", 3},     {"twelve", 12}, {"twenty", 20},
        {"twice", 2},     {"two", 2},
    });

// Points into the table itself, which lives as long as the program, or is null when no key matches
// exactly. The keys are lower case, so the word must be too.
template <typename Table>
auto find_pair(const Table& table, std::string_view key) -> const
    typename Table::value_type* {
  for (const auto& entry : table) {
    if (entry.first == key) return &entry;
  }
  return nullptr;
}

// A quote that opens a quoted value at `i`, and its closing quote.
struct QuoteMark {
  std::string_view open;
  std::string_view close;
};
// Strings, not characters, because a curly quote takes several bytes in UTF-8; positions move on
// by the mark's size.
constexpr auto QUOTE_MARKS = std::to_array<QuoteMark>(
    {{"\"", "\""}, {"'", "'"}, {"\u201C", "\u201D"}, {"\u2018", "\u2019"}});

// True when the byte at `i`, a point, a comma or an apostrophe, stands
// inside the token that began at `start`: 3.5 and 1,000 in a number, don't
// and O'Brien in a word, but not the possessive 's.
bool joins_word(std::string_view text, size_t start, size_t i, bool number) {
  const char c = text[i];
  const bool next_is_word = i + 1 < text.size() && is_word_byte(text[i + 1]);
  const std::string_view so_far = text.substr(start, i - start);
  if (c == '.') {
    // 3.5, but one point only: "3.5.1" is no number.
    return number && next_is_word && is_digit(text[i + 1]) &&
           so_far.find_first_of(".,") == std::string_view::npos;
  }
  if (c == ',') {
    // 1,000: exactly three digits follow; "1,2,3" is a list.
    size_t digits = 0;
    // Counts the whole run of digits, so 1,0000 is turned down with four. In 1,000,000 the second
    // comma ends the first run at three.
    while (i + 1 + digits < text.size() && is_digit(text[i + 1 + digits])) {
      ++digits;
    }
    const bool word_follows =
        i + 1 + digits < text.size() && is_word_byte(text[i + 1 + digits]);
    return number && digits == 3 && !word_follows &&
           so_far.find('.') == std::string_view::npos;
  }
  if (c != '\'') return false;
  // The s is possessive only when no word byte follows it: singer's stops before the apostrophe,
  // don't goes on.
  const bool possessive = text.substr(i + 1).starts_with("s") &&
                          (i + 2 >= text.size() || !is_word_byte(text[i + 2]));
  return next_is_word && !possessive;
}

}  // namespace

// The first rule that fits wins: exceptions, -ies, the -es endings, then a lone s. The lone s must
// come last, since words with the longer endings would match it too and lose just one letter.
std::string stem_word(std::string_view lower) {
  if (const auto* irregular = find_pair(IRREGULAR_PLURALS, lower)) {
    return std::string(irregular->second);
  }
  std::string word(lower);
  const auto ends_with = [&](std::string_view end) {
    // At least two bytes must stand before the ending. So ties skips the -ies rule and loses only
    // its s, giving tie.
    return word.size() > end.size() + 1 && word.ends_with(end);
  };
  if (ends_with("ies")) {
    // movies becomes movie, which is in the list and is returned; countries becomes countrie,
    // which is not, so -ies turns into -y.
    std::string singular = word.substr(0, word.size() - 1);
    if (std::ranges::find(IE_SINGULARS, singular) != IE_SINGULARS.end()) {
      return singular;
    }
    return word.substr(0, word.size() - 3) + "y";
  }
  if (ends_with("sses") || ends_with("ches") || ends_with("shes") ||
      ends_with("xes") || ends_with("zzes")) {
    // classes gives class and boxes gives box.
    return word.substr(0, word.size() - 2);
  }
  // Endings common in singulars keep their s: address, status, analysis.
  if (word.size() > 2 && word.ends_with('s') && !word.ends_with("ss") &&
      !word.ends_with("us") && !word.ends_with("is") && !word.ends_with("'s")) {
    word.pop_back();
  }
  return word;
}

std::vector<QuestionToken> split_question(std::string_view question) {
  std::vector<QuestionToken> tokens;
  size_t i = 0;
  bool sentence_end = false;
  // The very first token is never marked as a sentence start, even after leading punctuation. The
  // token that follows a mark uses up the flag.
  const auto push = [&](QuestionToken token) {
    token.sentence_start = sentence_end && !tokens.empty();
    sentence_end = false;
    tokens.push_back(std::move(token));
  };
  while (i < question.size()) {
    const char c = question[i];
    // The point in 3.5 and marks inside a closed quotation never get here, because the code below
    // steps over the whole token at once.
    if (c == '.' || c == '?' || c == '!' || c == ';') sentence_end = true;
    // A quoted value: a quote that does not stand inside a word.
    bool quoted = false;
    for (const QuoteMark& mark : QUOTE_MARKS) {
      if (!question.substr(i).starts_with(mark.open)) continue;
      if (mark.open == "'" && i > 0 && is_word_byte(question[i - 1])) break;
      const size_t start = i + mark.open.size();
      size_t close = question.find(mark.close, start);
      // A closing ' must not stand inside a word either ("don't").
      while (mark.close == "'" && close != std::string_view::npos &&
             close + 1 < question.size() && is_word_byte(question[close + 1])) {
        close = question.find(mark.close, close + 1);
      }
      // An unclosed or empty quotation makes no token; the scan goes on from the opening mark, so
      // the text after it is still read.
      if (close == std::string_view::npos || close == start) break;
      QuestionToken token;
      token.kind = QuestionToken::Kind::Quoted;
      token.text = std::string(question.substr(start, close - start));
      token.lower = to_lower(token.text);
      // The span takes in the quotes while text does not, and value_key tells a quotation from a
      // date by that gap: 'France' spans 8 bytes for a text of 6.
      token.begin = i;
      token.end = close + mark.close.size();
      push(std::move(token));
      i = close + mark.close.size();
      quoted = true;
      break;
    }
    if (quoted) continue;
    if (!is_word_byte(c) && c != '_') {
      ++i;
      continue;
    }
    const size_t start = i;
    bool number = is_digit(c);
    bool date = false;
    // The first byte is a word byte or an underscore, so at least one byte is taken before the
    // look back at question[i - 1].
    while (i < question.size()) {
      const char next = question[i];
      // An underscore joins a word as in a schema name: "singer_id".
      if (is_word_byte(next) || next == '_') {
        if (!is_digit(next)) number = false;
        ++i;
      } else if ((next == '-' || next == ':' || next == '/') &&
                 is_digit(question[i - 1]) && i + 1 < question.size() &&
                 is_digit(question[i + 1])) {
        date = true;  // 1978-06-26, 10:30
        ++i;
      } else if (joins_word(question, start, i, number)) {
        ++i;
      } else {
        break;
      }
    }
    QuestionToken token;
    token.text = std::string(question.substr(start, i - start));
    // A letter anywhere clears number, so 10:30am stays a plain word.
    if (date && number) {
      // A date or time is a text value, as if quoted.
      token.kind = QuestionToken::Kind::Quoted;
      token.lower = token.text;
      token.begin = start;
      token.end = i;
      push(std::move(token));
      continue;
    }
    if (number) {
      token.kind = QuestionToken::Kind::Number;
      // Done before lower is taken, so 1,000 and 1000 get the same key.
      std::erase(token.text, ',');
    }
    token.lower = to_lower(token.text);
    token.stem = number ? token.lower : stem_word(token.lower);
    token.begin = start;
    token.end = i;
    token.capitalized = is_upper(c);
    push(std::move(token));
    // Skip a possessive 's.
    if (i + 1 < question.size() && question[i] == '\'' &&
        (question[i + 1] == 's' || question[i + 1] == 'S') &&
        (i + 2 >= question.size() || !is_word_byte(question[i + 2]))) {
      // Left in place, the s would come out as a token of its own.
      i += 2;
    }
  }
  return tokens;
}

// The loop decides where to cut; finish lowers, expands and stems each piece. One piece can give
// two words, as lname gives last and name. Unlike in split_question, an underscore separates.
std::vector<std::string> split_name(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto finish = [&] {
    if (word.empty()) return;
    std::string lower = to_lower(word);
    if (const auto* shortening = find_pair(NAME_SHORTENINGS, lower)) {
      lower = std::string(shortening->second);
    }
    if (lower == "fname" || lower == "lname") {
      words.emplace_back(lower == "fname" ? "first" : "last");
      lower = "name";
    }
    words.push_back(stem_word(lower));
    word.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!is_word_byte(c)) {
      finish();
      continue;
    }
    // "LName", "FName": a last or first name.
    if (i == 1 && word.size() == 1 &&
        (word[0] == 'L' || word[0] == 'F' || word[0] == 'l' ||
         word[0] == 'f') &&
        name.substr(1).starts_with("Name")) {
      // The letter is cleared without calling finish, or LName would also yield the word l.
      words.emplace_back(word[0] == 'L' || word[0] == 'l' ? "last" : "first");
      word.clear();
    }
    if (!word.empty()) {
      const char previous = word.back();
      const bool case_change = is_lower(previous) && is_upper(c);
      // "IDNumber": a capital that starts a lower-case run after capitals.
      const bool acronym_end = is_upper(previous) && is_upper(c) &&
                               i + 1 < name.size() && is_lower(name[i + 1]);
      const bool digit_change = is_digit(previous) != is_digit(c);
      // Tested before c is added, so c opens the new word. In IDNumber, D is followed by a capital
      // and makes no cut; N is followed by u, so ID is finished first. address2 is cut before the
      // 2.
      if (case_change || acronym_end || digit_change) finish();
    }
    word += c;
  }
  // The last word has no separator after it to finish it.
  finish();
  return words;
}

// Recursion ends because the text inside quotes is always shorter than the text around it. Keys
// use lower, not stem, so singer and singers differ. Punctuation alone gives an empty key.
std::string value_key(std::string_view text) {
  std::string key;
  for (const QuestionToken& token : split_question(text)) {
    // A date is keyed as typed; quotes inside a value are part of it: key
    // the words inside them too.
    const bool in_quotes = token.end - token.begin > token.text.size();
    // The kind must be tested as well: without its comma, 1,000 also has a text shorter than its
    // span, but it is a Number and is keyed as 1000.
    if (token.kind == QuestionToken::Kind::Quoted && in_quotes) {
      const std::string inner = value_key(token.text);
      // Quoted punctuation adds nothing, not even a blank. ValueIndex::add counts words as blanks
      // plus one, so a stray blank would make that count too high.
      if (inner.empty()) continue;
      if (!key.empty()) key += ' ';
      key += inner;
      continue;
    }
    if (!key.empty()) key += ' ';
    key += token.lower;
  }
  return key;
}

// Compares whole words exactly, so The with a capital is not found.
bool is_filler_word(std::string_view lower) {
  return std::ranges::find(FILLER_WORDS, lower) != FILLER_WORDS.end();
}

// Looks up one word alone: twenty gives 20, while twenty-five and digits such as 12 are not in the
// table and give nullopt.
std::optional<int64_t> number_word(std::string_view lower) {
  if (const auto* number = find_pair(NUMBER_WORDS, lower)) {
    return number->second;
  }
  return std::nullopt;
}

}  // namespace quorvane
