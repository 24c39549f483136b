/*
 * Matches a case narrative against a small keyword catalogue of statutes and seals the result with
 * a SHA-256 hash. The hive keeps the catalogue in statutes_, and a triage walks it once,
 * collecting matches and feeding the hash in the same pass. Catalogue order therefore decides both
 * the report and the hash.
 */
#include "engine/hive/legal_statute_radar.hpp"

#include <algorithm>

#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {

std::string_view to_string(Cognizability value) {
  return value == Cognizability::Cognizable ? "Cognizable" : "NonCognizable";
}

std::string_view to_string(Bailability value) {
  return value == Bailability::Bailable ? "Bailable" : "NonBailable";
}

// Keywords must be lower case, as only the narrative is lowered before the search.
StatuteCatalogue build_statute_catalogue() {
  using enum Cognizability;
  using enum Bailability;
  return {
      {"Section 103",
       "Section 302",
       "Punishment for Murder",
       {"murder", "killed", "homicide", "assassinated"},
       99,
       Cognizable,
       NonBailable},
      {"Section 303",
       "Section 379",
       "Punishment for Theft",
       {"theft", "stole", "stolen", "robbed"},
       3,
       Cognizable,
       NonBailable},
      {"Section 318",
       "Section 420",
       "Cheating and dishonestly inducing delivery of property",
       {"cheating", "fraud", "swindled", "forgery", "ponzi"},
       7,
       Cognizable,
       NonBailable},
      {"Section 117",
       "Section 325",
       "Voluntarily causing grievous hurt",
       {"hurt", "fracture", "assault", "grievous injury"},
       7,
       Cognizable,
       Bailable},
      {"Section 356",
       "Section 499/500",
       "Defamation",
       {"defamation", "slander", "libel", "reputation"},
       2,
       NonCognizable,
       Bailable},
  };
}

LegalTriage ReasoningHive::triage_legal_narrative(
    std::string_view narrative) const {
  const std::string lowered = to_lower(narrative);
  LegalTriage triage;
  Sha256 audit;
  // Hashes the narrative as given, not lowered, so a change of case alters the hash but not the
  // matches.
  audit.update(narrative);
  for (const auto& statute : statutes_) {
    // Stops at the first keyword found, so a statute is listed once however many of its keywords
    // occur.
    const bool hit = std::ranges::any_of(
        statute.keywords,
        [&](const std::string& keyword) { return contains(lowered, keyword); });
    if (hit) {
      triage.matched_statutes.push_back(statute);
      // "He stole a car and killed a man" hashes the narrative, then "Section 103", then "Section
      // 303".
      audit.update(statute.bns_section);
    }
  }
  triage.audit_hash = to_hex(audit.finish());
  triage.attorney_privilege = true;
  return triage;
}

}  // namespace quorvane
