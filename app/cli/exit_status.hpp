// How a run of the program ends: its output reaches standard output, a
// failure is named on standard error, and the exit status says which.
#pragma once

#include <iosfwd>
#include <string_view>

#include "common/error.hpp"

namespace quorvane {

// The exit status of a run that failed.
inline constexpr int FAILURE_STATUS = 1;

// Writes `output` to `out` (std::cout, which reaches standard output as
// platform::set_up_console_streams set it up) and flushes it, then returns
// `outcome`'s exit status. When the output cannot be written, names the
// reason the failing call gave through errno on `err` ("Error: failed
// writing to standard output: <reason>") and returns FAILURE_STATUS; when
// `outcome` holds an error, names it on `err` ("Error: <message>", after
// the write failure if both happened) and returns FAILURE_STATUS.
int finish_run(std::string_view output, const Result<int>& outcome,
               std::ostream& out, std::ostream& err);

}  // namespace quorvane
