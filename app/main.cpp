// quorvane: the reasoning hive's command-line studio.
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "app/cli/dispatch.hpp"
#include "app/cli/exit_status.hpp"
#include "app/commands/command_table.hpp"
#include "common/build_version.hpp"
#include "common/platform.hpp"
#include "common/platform/runtime.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace {

// The main task: parse, build the hive, run one handler, drop the hive. The
// output is gathered and written once, at the end, by one checked call: a
// report that could not be written must never end as a success.
int run_main_task(std::span<const char* const> args) {
  std::ostringstream out;
  const auto table = quorvane::command_table();
  const auto cli = quorvane::parse_command_line(table, args, out, std::cerr);
  if (!cli) {
    return quorvane::finish_run(out.view(), cli.error().status,
                                quorvane::platform::write_standard_output,
                                std::cerr);
  }

  quorvane::Result<void> outcome;
  {
    const quorvane::ReasoningHive hive;
    const quorvane::InterruptRequests interrupts{
        quorvane::platform::catch_interrupt_requests,
        quorvane::platform::interrupt_requested,
        quorvane::platform::catch_stop_requests};
    const quorvane::ByteStreams streams{
        .read = quorvane::platform::read_standard_input,
        .write = quorvane::platform::write_standard_output,
        .claim_port = quorvane::platform::claim_listening_port,
    };
    const quorvane::PrivateFiles private_files{
        .state_folder = quorvane::platform::user_state_folder,
        .write = quorvane::platform::write_private_file,
    };
    outcome = quorvane::dispatch(table, *cli, hive, out,
                                 {.err = &std::cerr,
                                  .data = &std::cout,
                                  .interrupts = &interrupts,
                                  .streams = &streams,
                                  .private_files = &private_files});
  }
  const quorvane::Result<int> status = outcome.map([] { return 0; });
  // What went to std::cout (rows as they came) goes out before the report.
  std::cout.flush();
  return quorvane::finish_run(
      out.view(), status, quorvane::platform::write_standard_output, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::keep_build_version_marker();
  try {
    quorvane::platform::share_one_heap_between_threads();
    quorvane::platform::set_up_console_streams();
    const std::vector<std::string> arguments =
        quorvane::platform::command_line_arguments(argc, argv);
    std::optional<quorvane::Runtime> runtime;
    try {
      runtime.emplace();
    } catch (const std::exception&) {  // a worker that could not start
      std::cerr << "Failed building the Runtime\n";
      return quorvane::FAILURE_STATUS;
    }
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) {
      pointers.push_back(argument.c_str());
    }
    const std::span<const char* const> args(pointers);
    const int status =
        runtime->block_on([args] { return run_main_task(args); });
    // The workers and the static objects are left to the system.
    quorvane::platform::end_process(status);
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << '\n';
    return quorvane::FAILURE_STATUS;
  }
}
