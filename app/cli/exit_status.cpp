/*
 * Writes a run's output and settles the exit status, reporting failures on `err`.
 */
#include "app/cli/exit_status.hpp"

#include <ostream>

namespace quorvane {

int finish_run(std::string_view output, const Result<int>& outcome,
               const OutputWriter& write, std::ostream& err) {
  int status = outcome.value_or(FAILURE_STATUS);
  // Done even after a failed run, so its output comes before the error; a failed write overrides a
  // successful status.
  if (const std::error_code cause = write(output); cause) {
    err << "Error: failed writing to standard output: " << cause.message()
        << '\n';
    status = FAILURE_STATUS;
  }
  if (!outcome) err << "Error: " << outcome.error().message() << '\n';
  return status;
}

}  // namespace quorvane
