// The parts of the process helpers that need no system call of their own.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace quorvane::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + platform::path_to_utf8(path));
  }
}

}  // namespace quorvane::testing
