// The legal radar's catalogue: five statutes of the Bharatiya Nyaya Sanhita
// 2023 with the Indian Penal Code sections they replaced, and the result of a
// triage. The triage itself is ReasoningHive::triage_legal_narrative.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class Cognizability : uint8_t { Cognizable, NonCognizable };
enum class Bailability : uint8_t { Bailable, NonBailable };

// The variant names, as reports print them.
std::string_view to_string(Cognizability value);
std::string_view to_string(Bailability value);

struct BnsStatute {
  std::string bns_section;
  std::string ipc_section;
  std::string title;
  std::vector<std::string> keywords;  // lower case, tried in order
  uint32_t max_penalty_years = 0;
  Cognizability classification = Cognizability::Cognizable;
  Bailability bail_status = Bailability::Bailable;
};

// Ordered: the order statutes are tried, reported and hashed in.
using StatuteCatalogue = std::vector<BnsStatute>;

// The five built-in statutes, in catalogue order.
StatuteCatalogue build_statute_catalogue();

struct LegalTriage {
  std::vector<BnsStatute> matched_statutes;  // catalogue order, no repeats
  std::string audit_hash;                    // 64 lower-case hex digits
  bool attorney_privilege = true;
};

}  // namespace quorvane
