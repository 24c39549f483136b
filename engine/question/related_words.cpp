/*
 * Finds a word in a constant text table, one tab-separated entry per line, and returns a view into
 * the table itself without copying.
 */
#include "engine/question/related_words.hpp"

namespace quorvane {

extern const std::string_view RELATED_WORDS_TABLE;

std::string_view related_words(std::string_view word) {
  // A binary search over the table's lines, which are sorted by their word.
  const std::string_view table = RELATED_WORDS_TABLE;
  size_t low = 0;
  size_t high = table.size();
  while (low < high) {
    // The midpoint is a byte offset that can fall inside a line, so it moves back to that line's
    // first byte, never past low.
    size_t start = low + (high - low) / 2;
    while (start > low && table[start - 1] != '\n') --start;
    const size_t tab = table.find('\t', start);
    const size_t end = table.find('\n', start);
    if (tab == std::string_view::npos || end == std::string_view::npos) break;
    const std::string_view key = table.substr(start, tab - start);
    if (key == word) return table.substr(tab + 1, end - tab - 1);
    if (key < word) {
      low = end + 1;
    } else {
      high = start;
    }
  }
  return {};
}

}  // namespace quorvane
