// The destructive SQL guard on arbitrary bytes: it never returns false, and a
// refusal names a command of its table, present in the upper-cased text, or
// is the unbounded-change refusal.
#include <array>
#include <string>

#include "common/text.hpp"
#include "engine/hive/autonomous_text_to_sql.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

constexpr std::string_view COMMAND_REFUSAL =
    "SAFETY VIOLATION: Destructive command detected: ";
constexpr std::string_view UNBOUNDED_REFUSAL =
    "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause";
constexpr std::array<std::string_view, 7> COMMANDS = {
    "DROP TABLE",  "DROP SCHEMA", "DROP DATABASE", "TRUNCATE",
    "ALTER TABLE", "GRANT ALL",   "REVOKE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const std::string_view text = fuzz::as_text(data, size);
  const Result<bool> verdict = check_destructive_sql(text);
  if (verdict) {
    FUZZ_CHECK(*verdict);
    return 0;
  }
  const std::string& message = verdict.error().message();
  FUZZ_CHECK(verdict.error().cause() == nullptr);
  if (message == UNBOUNDED_REFUSAL) {
    const std::string upper = to_upper(text);
    FUZZ_CHECK(!contains(upper, "WHERE"));
    FUZZ_CHECK(contains(upper, "DELETE FROM") || contains(upper, "UPDATE "));
    return 0;
  }
  FUZZ_CHECK(message.starts_with(COMMAND_REFUSAL));
  const std::string_view named =
      std::string_view(message).substr(COMMAND_REFUSAL.size());
  bool known = false;
  for (const std::string_view command : COMMANDS) known |= named == command;
  FUZZ_CHECK(known);
  FUZZ_CHECK(contains(to_upper(text), named));
  return 0;
}
