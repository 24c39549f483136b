// How an application hands an update offer to the updater: read the offer,
// make one update context for the program, run the offer as a task on the
// program's runtime and wait for it. The program's output is the updater's
// own lines.
//
// Several --offer options run one after another in the same process, the way
// a long-running program would meet several offers in its lifetime.
//
//   self_update_example --offer offer.json [--current-version 1.2.0]
#include <CLI/CLI.hpp>
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/build_version.hpp"
#include "common/platform.hpp"
#include "common/platform/runtime.hpp"
#include "updater/binary_swap.hpp"
#include "updater/http_client.hpp"
#include "updater/update_context.hpp"
#include "updater/update_offer.hpp"

namespace {

struct Arguments {
  std::vector<std::string> offer_files;
  std::string current_version = std::string(quorvane::build_version());
  std::string verifying_key = std::string(quorvane::RELEASE_VERIFYING_KEY_HEX);
  std::string ca_file;
  int transfer_timeout_seconds = 30 * 60;
  long low_speed_limit = 100 * 1024;
  int low_speed_seconds = 30;
  int lock_timeout_seconds = 60;
};

// Reads at most one byte more than an offer may have, so that an endless
// file costs nothing.
quorvane::Result<quorvane::UpdateMetadata> read_offer(const std::string& path) {
  std::ifstream file(quorvane::platform::path_from_utf8(path),
                     std::ios::binary);
  std::string text(quorvane::MAX_OFFER_BYTES + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad() || (!file && !file.eof())) {
    return quorvane::fail("cannot read the offer file " + path);
  }
  text.resize(static_cast<size_t>(file.gcount()));
  return quorvane::parse_update_offer(text);
}

int run(const Arguments& arguments) {
  std::vector<quorvane::UpdateMetadata> offers;
  for (const auto& path : arguments.offer_files) {
    auto offer = read_offer(path);
    if (!offer) {
      std::cerr << "Error: " << offer.error().message() << '\n';
      return 1;
    }
    offers.push_back(std::move(*offer));
  }

  quorvane::HttpClientOptions client_options;
  if (!arguments.ca_file.empty()) {
    client_options.ca_file =
        quorvane::platform::path_from_utf8(arguments.ca_file);
  }
  client_options.transfer_timeout =
      std::chrono::seconds(arguments.transfer_timeout_seconds);
  client_options.low_speed_limit = arguments.low_speed_limit;
  client_options.low_speed_time =
      std::chrono::seconds(arguments.low_speed_seconds);
  quorvane::UpdateContextOptions context_options;
  context_options.verifying_key_hex = arguments.verifying_key;
  context_options.lock_timeout =
      std::chrono::seconds(arguments.lock_timeout_seconds);
  auto context = quorvane::UpdateContext::create(
      arguments.current_version, quorvane::HttpClient(client_options),
      std::move(context_options));
  if (!context) {
    std::cerr << "Error: " << context.error().message() << '\n';
    return 1;
  }

  std::optional<quorvane::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception&) {  // a worker that could not start
    std::cerr << "Failed building the Runtime\n";
    return 1;
  }
  // One task per offer, each awaited before the next is handed over.
  for (auto& offer : offers) {
    quorvane::spawn_update(*runtime, *context, std::move(offer)).get();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::keep_build_version_marker();
  try {
    quorvane::platform::set_up_console_streams();
    // The arguments as UTF-8, after the program's own name as CLI11 wants.
    std::vector<std::string> texts =
        quorvane::platform::command_line_arguments(argc, argv);
    texts.insert(texts.begin(), "self_update_example");
    std::vector<char*> utf8_argv;
    for (std::string& text : texts) utf8_argv.push_back(text.data());
    CLI::App app(
        "Hands one update offer to the self-updater and waits for it.");
    Arguments arguments;
    // An option given twice takes its last value, as most programs do.
    app.option_defaults()->multi_option_policy(
        CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--offer", arguments.offer_files,
                   "Update offer, as JSON; given again, offers run in turn")
        ->required()
        ->take_all();
    app.add_option("--current-version", arguments.current_version,
                   "Version of the running program")
        ->capture_default_str();
    app.add_option("--verifying-key", arguments.verifying_key,
                   "Release verifying key as 64 hexadecimal digits");
    app.add_option("--ca-file", arguments.ca_file,
                   "Certificate authorities to trust, in PEM");
    app.add_option("--transfer-timeout", arguments.transfer_timeout_seconds,
                   "Seconds a whole download may take")
        ->capture_default_str()
        ->check(CLI::Range(1, 24 * 3600));
    app.add_option("--low-speed-limit", arguments.low_speed_limit,
                   "Bytes a second below which a download counts as stalled")
        ->capture_default_str()
        ->check(CLI::Range(1L, 1L << 30));
    app.add_option("--low-speed-time", arguments.low_speed_seconds,
                   "Seconds a download may stay below the low-speed limit "
                   "before it is abandoned")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    app.add_option("--lock-timeout", arguments.lock_timeout_seconds,
                   "Seconds to wait while another process swaps the same "
                   "program")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600));
    CLI11_PARSE(app, static_cast<int>(utf8_argv.size()), utf8_argv.data());
    return run(arguments);
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << '\n';
    return 1;
  }
}
