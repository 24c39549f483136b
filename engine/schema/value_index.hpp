// The text values a database holds, for linking the words of a question to
// the columns they are values of ("singers from France": France is a value
// of singer.country). Built by the database layer, read by the question
// parser. Looked up by a value's key (value_key in engine/schema/words.hpp: its
// lower-case words); each entry keeps the value as stored. Not safe to change
// while it is read from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane {

// Where a value was seen: the table's and the column's positions in the
// catalogue, and the value as the database stores it.
struct ValueSite {
  uint32_t table = 0;
  uint32_t column = 0;
  std::string value;
};

class ValueIndex {
 public:
  // Records that `value` is a value of column `column` of table `table`.
  // A value seen again in the same column is kept once.
  void add(uint32_t table, uint32_t column, std::string_view value);

  // Records every value of `other`, its tables' positions moved on by
  // `table_offset`: the index of catalogues joined into one.
  void add_all(const ValueIndex& other, uint32_t table_offset);

  // The sites of the values whose key is `key`; empty when there are none.
  std::span<const ValueSite> find(std::string_view key) const;

  // The most words any value has, so that a reader knows how long a run of
  // words can still name a value.
  size_t longest_value_words() const { return longest_words_; }

  size_t size() const { return sites_; }
  // The bytes the values and their keys take, roughly.
  size_t bytes() const { return bytes_; }

 private:
  std::unordered_map<std::string, std::vector<ValueSite>> by_key_;
  size_t longest_words_ = 0;
  size_t sites_ = 0;
  size_t bytes_ = 0;
};

}  // namespace quorvane
