// The parts of scratch volumes that need no system call of their own.
#include "tests/support/scratch_volume.hpp"

#include <cstdio>
#include <string>

#include "tests/support/process.hpp"

namespace quorvane::testing {

bool fill_volume(const std::filesystem::path& folder, const std::string& name) {
  std::FILE* file = open_c_file(folder / name, "wb");
  if (file == nullptr) return false;
  // Unbuffered, so that a failed write leaves nothing waiting to be written.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const std::string zeros(size_t{1} << 20, '\0');
  // Large pieces while they fit, then ever smaller ones, until not even one
  // byte goes in. A piece that does not fit whole may go in part (Wine
  // writes what fits and says so), and then the next, smaller one is tried.
  bool wrote = false;
  for (size_t piece = zeros.size(); piece > 0;) {
    if (std::fwrite(zeros.data(), 1, piece, file) == piece) {
      wrote = true;
      continue;
    }
    std::clearerr(file);
    piece /= 2;
  }
  std::fclose(file);
  return wrote;
}

}  // namespace quorvane::testing
