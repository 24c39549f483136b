// The floor of a quorvane run: the least any program of this shape can cost.
// It starts one worker thread per logical processor, as quorvane's runtime
// does, lets the first worker write the bytes a quorvane command wrote, and
// exits with that command's status. Built statically by
// bench/startup_bench.sh, for Linux and, with mingw-w64, for Windows;
// quorvane's start-up is measured against it.
//
// Built with -DFLOOR_STREAMS, it also passes the bytes through a
// std::ostringstream, as quorvane's reports go: the least a program that
// writes through C++ streams can cost, since the first stream sets up the
// classic locale and its facets.
//
//   floor STATUS STDOUT_FILE STDERR_FILE
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#define O_CLOEXEC 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#ifdef FLOOR_STREAMS
#include <sstream>
#endif

namespace {

// Returns the whole content of `path`; exits with a message when it cannot.
std::string read_file(const char* path) {
#ifdef _WIN32
  const int fd = ::_open(path, _O_RDONLY | _O_BINARY);
#else
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) {
    std::fprintf(stderr, "floor: cannot open %s: %s\n", path,
                 std::strerror(errno));
    std::exit(125);
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "floor: cannot read %s: %s\n", path,
                   std::strerror(errno));
      std::exit(125);
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Writes all of `bytes` to `fd`; returns false when the write fails.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: floor STATUS STDOUT_FILE STDERR_FILE\n", stderr);
    return 125;
  }
#ifdef _WIN32
  // Bytes as they are, as quorvane writes them.
  ::_setmode(STDOUT_FILENO, _O_BINARY);
  ::_setmode(STDERR_FILENO, _O_BINARY);
#endif
  const int status = std::atoi(argv[1]);
#ifdef FLOOR_STREAMS
  std::ostringstream stream;
  stream << read_file(argv[2]);
  const std::string out = stream.str();
#else
  const std::string out = read_file(argv[2]);
#endif
  const std::string err = read_file(argv[3]);

  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  bool written = true;
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    if (i == 0) {
      pool.emplace_back([&] {
        written =
            write_all(STDOUT_FILENO, out) && write_all(STDERR_FILENO, err);
      });
    } else {
      pool.emplace_back([] {});
    }
  }
  for (auto& worker : pool) worker.join();
  return written ? status : 1;
}
