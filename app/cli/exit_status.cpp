#include "app/cli/exit_status.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace quorvane {
namespace {

// Writes and flushes `output`; returns 0, or the errno value that the call
// beneath the stream set when it failed: std::cout's are fwrite and fflush
// on stdout, which POSIX promises set it. A stream an earlier write left
// failed is written again, as stdout would be.
int write_and_flush(std::string_view output, std::ostream& out) {
  out.clear();
  errno = 0;
  out.write(output.data(), static_cast<std::streamsize>(output.size()));
  out.flush();
  if (out) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

int finish_run(std::string_view output, const Result<int>& outcome,
               std::ostream& out, std::ostream& err) {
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
