// quorvane: the reasoning hive's command-line studio.
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <system_error>

#include "app/cli.hpp"
#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "common/platform.hpp"
#include "common/runtime.hpp"
#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace {

constexpr int FAILURE_STATUS = 1;

// Standard output is checked once, at the end: a report that could not be
// written must never end as a success.
int finish(int status) {
  if (!std::cout.flush()) {
    const int cause = errno;
    std::cerr << "Error: failed writing to standard output: "
              << std::strerror(cause) << '\n';
    return FAILURE_STATUS;
  }
  return status;
}

// The main task: parse, build the hive, run one handler, drop the hive.
int run_main_task(std::span<const char* const> args) {
  const auto table = quorvane::command_table();
  const auto cli =
      quorvane::parse_command_line(table, args, std::cout, std::cerr);
  if (!cli) return finish(cli.error().status);

  quorvane::Result<void> outcome;
  {
    const quorvane::ReasoningHive hive;
    const quorvane::ByteStreams streams{
        .read = quorvane::platform::read_standard_input,
        .write = quorvane::platform::write_standard_output,
    };
    outcome = quorvane::dispatch(table, *cli, hive, std::cout, streams);
  }
  if (!outcome) {
    const int status = finish(FAILURE_STATUS);
    std::cerr << "Error: " << outcome.error().message() << '\n';
    return status;
  }
  return finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    quorvane::platform::share_one_heap_between_threads();
    std::optional<quorvane::Runtime> runtime;
    try {
      runtime.emplace();
    } catch (const std::system_error&) {
      std::cerr << "Failed building the Runtime\n";
      return FAILURE_STATUS;
    }
    const std::span<const char* const> args(argv + 1,
                                            static_cast<size_t>(argc - 1));
    return runtime->block_on([args] { return run_main_task(args); });
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << '\n';
    return FAILURE_STATUS;
  }
}
