// Words a question may mean by another word: "heavy" for a weight column,
// "paid" for a salary, "taught" for a table teaches, "German" for Germany.
// Drawn at build time from WordNet (scripts/wordnet-table.pl): per word, the
// other words of its first senses, the nouns of an adjective's attribute,
// the words derived from it, the noun an adjective pertains to, and the
// base forms of an irregular form. Pure data; safe from any thread; costs
// nothing until a question is read.
#pragma once

#include <string_view>

namespace quorvane {

// The words `word` (lower case) may stand for, the closest first, separated
// by single blanks; empty when WordNet relates it to none.
std::string_view related_words(std::string_view word);

}  // namespace quorvane
