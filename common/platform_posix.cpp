// The program's system calls on POSIX systems. The few that only Linux has
// (the heap's arenas, the executable's path, huge pages) stand under
// __linux__, each with what another POSIX system does instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <malloc.h>
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/platform.hpp"
#include "common/platform/retry_pacer.hpp"

namespace quorvane::platform {
namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// Closes a descriptor on every way out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over; this object no longer closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the outcome; a failed close can mean lost data.
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

// True when both names lead to the same file on disk.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Set by the SIGINT (and SIGTERM) handler; a lock-free atomic is safe to store
// to there.
std::atomic<bool> interrupt_recorded{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void record_interrupt(int /*signal*/) {
  interrupt_recorded.store(true, std::memory_order_relaxed);
}

}  // namespace

tl::expected<size_t, std::error_code> read_standard_input(
    std::span<char> buffer) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

std::error_code write_standard_output(std::span<const char> bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return write_all(STDOUT_FILENO, {data, bytes.size()});
}

void set_up_console_streams() {
  // The streams carry bytes as written already. Writing to a pipe whose
  // reader has gone would end the process with SIGPIPE before the write
  // could report EPIPE, and so before the program could say so.
  ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

void share_one_heap_between_threads() {
#ifdef __linux__
  // glibc's heaps per thread are its arenas; a refusal changes nothing.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

tl::expected<std::filesystem::path, std::error_code> current_executable_path() {
#ifdef __linux__
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return tl::unexpected(last_error());
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  // Another system names its running executable in its own way.
  return tl::unexpected(
      std::make_error_code(std::errc::function_not_supported));
#endif
}

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

void catch_interrupt_requests() {
  struct sigaction action {};
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the handler runs once, so a second Ctrl-C ends the process.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  ::sigaction(SIGINT, &action, nullptr);
}

void catch_stop_requests() {
  struct sigaction action {};
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the handler runs once per signal, so a second one ends the
  // process.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() {
  return interrupt_recorded.load(std::memory_order_relaxed);
}

std::error_code write_new_file(const std::filesystem::path& path,
                               std::span<const std::span<const uint8_t>> pieces,
                               const std::filesystem::path& permissions_from) {
  struct stat source {};
  if (::stat(permissions_from.c_str(), &source) != 0) return last_error();

  // Whatever sits at the name now (a leftover, or a planted link) goes; the
  // exclusive create then fails rather than write through anything that
  // reappears there.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR &&
      errno != EPERM) {
    return last_error();
  }
  Descriptor file(::open(path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
  if (file.get() < 0) return last_error();

  std::error_code error;
  for (auto piece : pieces) {
    if ((error = write_all(file.get(), piece))) break;
  }
  if (!error && ::fchmod(file.get(), source.st_mode & 0777) != 0) {
    error = last_error();
  }
  if (!error && ::fsync(file.get()) != 0) error = last_error();
  std::error_code closed = file.close();
  if (!error) error = closed;
  // A half-written file would only take room: it goes.
  if (error) (void)::unlink(path.c_str());
  return error;
}

std::error_code keep_as_backup(const std::filesystem::path& executable,
                               const std::filesystem::path& kept) {
  return ::link(executable.c_str(), kept.c_str()) == 0 ? std::error_code()
                                                       : last_error();
}

std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // When both names were links to one file, rename() leaves both; the old
  // name goes as it would have. Usually it is gone already.
  (void)::unlink(from.c_str());
  return {};
}

std::error_code restore_backup(const std::filesystem::path& kept,
                               const std::filesystem::path& executable) {
  // keep_as_backup linked; while the executable's name still holds that very
  // file, only the second name has to go.
  if (same_file(kept, executable)) return remove_file(kept);
  return replace_file(kept, executable);
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return last_error();
}

std::error_code sync_directory(const std::filesystem::path& path) {
  Descriptor directory(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return last_error();
  if (::fsync(directory.get()) != 0) return last_error();
  return directory.close();
}

tl::expected<std::filesystem::path, std::error_code> user_state_folder() {
  // NOLINTBEGIN(concurrency-mt-unsafe): read before any thread sets them.
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // NOLINTEND(concurrency-mt-unsafe)
  std::filesystem::path base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return tl::unexpected(
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::filesystem::path folder = base / "quorvane";
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
      return tl::unexpected(last_error());
    }
  }
  return folder;
}

std::error_code write_private_file(const std::filesystem::path& path,
                                   std::span<const char> bytes) {
  std::filesystem::path staging = path;
  staging += ".new-" + std::to_string(::getpid());
  (void)::unlink(staging.c_str());
  Descriptor file(::open(staging.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
  if (file.get() < 0) return last_error();
  std::error_code error =
      write_all(file.get(),
                {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!error && ::fsync(file.get()) != 0) error = last_error();
  const std::error_code closed = file.close();
  if (!error) error = closed;
  if (!error && ::rename(staging.c_str(), path.c_str()) != 0) {
    error = last_error();
  }
  if (error) {
    (void)::unlink(staging.c_str());
    return error;
  }
  return sync_directory(path.parent_path());
}

tl::expected<PageBlock, std::error_code> PageBlock::allocate(size_t bytes) {
  // Huge pages need a start on a huge-page boundary: map one huge page more
  // than asked, then give back what lies before the boundary and after the
  // end. x86-64 and arm64 (with 4 KiB pages) both use 2 MiB huge pages.
  constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
  const size_t length =
      (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (length == 0 || length < bytes) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  void* mapped =
      ::mmap(nullptr, length + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return tl::unexpected(last_error());
  auto* start = static_cast<uint8_t*>(mapped);
  const auto address = reinterpret_cast<uintptr_t>(start);
  const size_t head =
      (HUGE_PAGE_BYTES - address % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
  // Should giving back fail, the pages stay mapped but untouched, costing
  // address space and no memory.
  if (head != 0) (void)::munmap(start, head);
  (void)::munmap(start + head + length, HUGE_PAGE_BYTES - head);
  // Without huge pages the block still works, with more page faults.
#ifdef __linux__
  (void)::madvise(start + head, length, MADV_HUGEPAGE);
#endif
  return PageBlock(start + head, length);
}

PageBlock::~PageBlock() {
  if (data_ != nullptr) (void)::munmap(data_, size_);
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) (void)::munmap(data_, size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

struct FileLock::Held {
  std::filesystem::path path;
  int descriptor = -1;

  ~Held() {
    // Removed while still locked: whoever waits on this file finds its name
    // gone once it gets the lock, and starts again with a new file.
    (void)::unlink(path.c_str());
    ::close(descriptor);  // closing releases the lock
  }
};

tl::expected<FileLock, std::error_code> FileLock::acquire(
    const std::filesystem::path& path, std::chrono::milliseconds wait) {
  RetryPacer pacer(wait);
  for (;;) {
    Descriptor file(::open(path.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                           S_IRUSR | S_IWUSR));
    if (file.get() < 0) return tl::unexpected(last_error());
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return tl::unexpected(last_error());
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      return tl::unexpected(
          std::make_error_code(std::errc::operation_not_permitted));
    }

    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      // The holder before us may have removed the name while we waited; a
      // lock on a file that no longer has it guards nothing, so the next
      // round opens the file that has it now.
      struct stat named {};
      if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
          named.st_ino == opened.st_ino) {
        // A file made by another program of this user may let others in.
        if ((opened.st_mode & 077) != 0) (void)::fchmod(file.get(), 0600);
        auto held = std::make_unique<Held>();
        held->path = path;
        held->descriptor = file.release();
        return FileLock(std::move(held));
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      return tl::unexpected(last_error());
    }
    if (!pacer.wait_to_retry()) {
      return tl::unexpected(std::make_error_code(std::errc::timed_out));
    }
  }
}

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

void claim_listening_port(std::uintptr_t socket) {
  // Without SO_REUSEPORT a second listener on the port is refused.
  int yes = 1;
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes,
                     sizeof(yes));
}

tl::expected<bool, std::error_code> wait_for_socket(
    std::uintptr_t socket, bool for_writing, std::chrono::milliseconds wait) {
  pollfd watched{};
  watched.fd = static_cast<int>(socket);
  watched.events = static_cast<short>(for_writing ? POLLIN | POLLOUT : POLLIN);
  const int ready = ::poll(
      &watched, 1,
      static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 1'000'000'000)));
  if (ready < 0) {
    if (errno == EINTR) return false;
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  }
  return ready > 0;
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer checks for leaks in an exit handler.
  std::exit(status);
#else
  std::fflush(nullptr);
  ::_exit(status);
#endif
}

}  // namespace quorvane::platform
