#include "engine/reasoning_hive/question_to_sql.hpp"

namespace quorvane {

Result<SqlSynthesis> synthesize_question(const SchemaCatalogue& catalogue,
                                         const ValueIndex& /*values*/,
                                         std::string_view question) {
  return synthesize_sql(catalogue, question);
}

}  // namespace quorvane
