// The command-line parser on random argument vectors: the input's bytes split
// on NUL are the arguments after the program's path. Parsing never crashes or
// throws; it yields a command with nothing written, help (status 0) written
// to `out` only, or a rejection (status 2) written to `err` only.
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.hpp"
#include "app/commands/command_table.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

// More arguments only make the run slower, not the grammar different.
constexpr size_t MAX_ARGUMENTS = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  std::vector<std::string> arguments;
  if (size > 0) {
    for (const std::string_view piece :
         fuzz::split(fuzz::as_text(data, size), '\0')) {
      if (arguments.size() == MAX_ARGUMENTS) break;
      arguments.emplace_back(piece);
    }
  }
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());

  std::ostringstream out;
  std::ostringstream err;
  const auto parsed = parse_command_line(command_table(), argv, out, err);
  if (parsed) {
    FUZZ_CHECK(out.str().empty());
    FUZZ_CHECK(err.str().empty());
    return 0;
  }
  FUZZ_CHECK(parsed.error().status == 0 || parsed.error().status == 2);
  if (parsed.error().status == 0) {
    FUZZ_CHECK(!out.str().empty());
    FUZZ_CHECK(err.str().empty());
  } else {
    FUZZ_CHECK(out.str().empty());
    FUZZ_CHECK(err.str().starts_with("error: "));
  }
  return 0;
}
