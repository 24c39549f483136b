// The legal radar on arbitrary narratives: matched statutes come in catalogue
// order without repeats, each one holds a keyword that the lower-cased
// narrative contains and no unmatched one does, and the audit hash is the
// SHA-256 of the narrative followed by the matched sections, written as 64
// lower-case hexadecimal digits.
#include <algorithm>
#include <string>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "engine/hive/reasoning_hive.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  static const ReasoningHive hive;
  const std::string_view narrative = fuzz::as_text(data, size);

  const LegalTriage triage = hive.triage_legal_narrative(narrative);
  FUZZ_CHECK(triage.attorney_privilege);
  FUZZ_CHECK(triage.audit_hash.size() == 64);
  FUZZ_CHECK(std::ranges::all_of(triage.audit_hash, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }));

  const std::string lowered = to_lower(narrative);
  std::string hashed(narrative);
  size_t matched = 0;
  for (const BnsStatute& statute : hive.statutes()) {
    const bool hit = std::ranges::any_of(
        statute.keywords,
        [&](const std::string& keyword) { return contains(lowered, keyword); });
    if (!hit) continue;
    FUZZ_CHECK(matched < triage.matched_statutes.size());
    FUZZ_CHECK(triage.matched_statutes[matched].bns_section ==
               statute.bns_section);
    FUZZ_CHECK(triage.matched_statutes[matched].keywords == statute.keywords);
    hashed += statute.bns_section;
    ++matched;
  }
  FUZZ_CHECK(matched == triage.matched_statutes.size());
  FUZZ_CHECK(triage.audit_hash == sha256_hex(hashed));
  return 0;
}
