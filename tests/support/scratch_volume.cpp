// The parts of scratch volumes that need no system call of their own.
#include "tests/support/scratch_volume.hpp"

#include <cerrno>
#include <fstream>
#include <string>

namespace quorvane::testing {

bool fill_volume(const std::filesystem::path& folder, const std::string& name) {
  std::ofstream file;
  // Unbuffered, so that a failed write leaves nothing waiting to be written.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(folder / name, std::ios::binary);
  if (!file) return false;
  const std::string zeros(size_t{1} << 20, '\0');
  // Large pieces while they fit, then ever smaller ones, down to one byte.
  for (size_t piece = zeros.size(); piece > 0;) {
    errno = 0;
    if (file.write(zeros.data(), static_cast<std::streamsize>(piece))) continue;
    if (errno != ENOSPC) return false;
    file.clear();
    piece /= 2;
  }
  return true;
}

}  // namespace quorvane::testing
