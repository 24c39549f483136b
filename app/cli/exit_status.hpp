// How a run of the program ends: its output reaches standard output, a
// failure is named on standard error, and the exit status says which.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>
#include <system_error>

#include "common/error.hpp"

namespace quorvane {

// The exit status of a run that failed.
inline constexpr int FAILURE_STATUS = 1;

// Writes the bytes it is given, all of them, or returns why it could not
// (platform::write_standard_output in the program).
using OutputWriter = std::function<std::error_code(std::span<const char>)>;

// Writes `output` with one call of `write`, then returns `outcome`'s exit
// status. When the output cannot be written, names the reason on `err`
// ("Error: failed writing to standard output: <reason>") and returns
// FAILURE_STATUS; when `outcome` holds an error, names it on `err`
// ("Error: <message>", after the write failure if both happened) and
// returns FAILURE_STATUS.
int finish_run(std::string_view output, const Result<int>& outcome,
               const OutputWriter& write, std::ostream& err);

}  // namespace quorvane
