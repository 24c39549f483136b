/*
 * Maps each value's key to the sites where it was seen. Every change to the map and its totals
 * happens in add; add_all goes through it, so joined indexes treat empty keys and repeats the same
 * way.
 */
#include "engine/schema/value_index.hpp"

#include <algorithm>

#include "engine/schema/words.hpp"

namespace quorvane {

void ValueIndex::add(uint32_t table, uint32_t column, std::string_view value) {
  std::string key = value_key(value);
  if (key.empty()) return;
  const size_t words = static_cast<size_t>(std::ranges::count(key, ' ')) + 1;
  // Measured now, because try_emplace may move the key away.
  const size_t key_bytes = key.size();
  auto [slot, inserted] = by_key_.try_emplace(std::move(key));
  std::vector<ValueSite>& sites = slot->second;
  const bool known = std::ranges::any_of(sites, [&](const ValueSite& site) {
    return site.table == table && site.column == column;
  });
  // Spellings with one key count as repeats: after France, FRANCE in the same column adds nothing.
  if (known) return;
  sites.push_back({table, column, std::string(value)});
  ++sites_;
  bytes_ += value.size() + sizeof(ValueSite) + (inserted ? key_bytes + 64 : 0);
  longest_words_ = std::max(longest_words_, words);
}

void ValueIndex::add_all(const ValueIndex& other, uint32_t table_offset) {
  for (const auto& [key, sites] : other.by_key_) {
    for (const ValueSite& site : sites) {
      add(site.table + table_offset, site.column, site.value);
    }
  }
}

// The span looks into the stored vector, so a later add under the same key can leave it dangling.
std::span<const ValueSite> ValueIndex::find(std::string_view key) const {
  const auto found = by_key_.find(std::string(key));
  if (found == by_key_.end()) return {};
  return found->second;
}

}  // namespace quorvane
