// Maps the parsed subcommand to its handler.
#pragma once

#include <iosfwd>

#include "app/cli.hpp"
#include "common/error.hpp"
#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {

// Runs the one handler `cli` names (the demonstration when it names none)
// against `hive`, writing its report to `out`.
Result<void> dispatch(const Cli& cli, const ReasoningHive& hive,
                      std::ostream& out);

}  // namespace quorvane
