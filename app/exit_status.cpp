#include "app/exit_status.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace quorvane {
namespace {

// Writes and flushes `output`; returns 0, or the errno value that the call
// that failed set (POSIX promises it for fwrite and fflush).
int write_and_flush(std::string_view output, std::FILE* out) {
  if (std::fwrite(output.data(), 1, output.size(), out) != output.size()) {
    return errno;
  }
  if (std::fflush(out) != 0) return errno;
  return 0;
}

}  // namespace

int finish_run(std::string_view output, const Result<int>& outcome,
               std::FILE* out, std::ostream& err) {
  int status = outcome.value_or(FAILURE_STATUS);
  if (const int cause = write_and_flush(output, out); cause != 0) {
    err << "Error: failed writing to standard output: " << std::strerror(cause)
        << '\n';
    status = FAILURE_STATUS;
  }
  if (!outcome) err << "Error: " << outcome.error().message() << '\n';
  return status;
}

}  // namespace quorvane
