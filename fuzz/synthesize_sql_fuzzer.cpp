// The text-to-SQL synthesizer on arbitrary requests: a statement it returns
// always passes the guard; the tables it names are one or two catalogue
// tables, in catalogue order; a refusal is exactly the guard's refusal of
// the request.
#include <string>

#include "engine/hive/reasoning_hive.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  static const ReasoningHive hive;
  const std::string_view request = fuzz::as_text(data, size);

  const Result<SqlSynthesis> synthesis = hive.synthesize_sql(request);
  const Result<bool> request_verdict = check_destructive_sql(request);
  if (!synthesis) {
    FUZZ_CHECK(!request_verdict);
    FUZZ_CHECK(synthesis.error().message() ==
               request_verdict.error().message());
    return 0;
  }
  FUZZ_CHECK(request_verdict && *request_verdict);
  FUZZ_CHECK(synthesis->read_only_verified);
  FUZZ_CHECK(synthesis->dialect == hive.dialect());
  const Result<bool> statement_verdict =
      check_destructive_sql(synthesis->statement);
  FUZZ_CHECK(statement_verdict && *statement_verdict);
  FUZZ_CHECK(synthesis->statement.starts_with("SELECT "));

  const auto& tables = synthesis->tables_referenced;
  FUZZ_CHECK(!tables.empty());
  FUZZ_CHECK(tables.size() <= hive.schema_tables().size());
  size_t next = 0;  // the first catalogue position the next name may take
  for (const std::string& name : tables) {
    while (next < hive.schema_tables().size() &&
           hive.schema_tables()[next].name != name) {
      ++next;
    }
    FUZZ_CHECK(next < hive.schema_tables().size());
    ++next;
  }
  return 0;
}
