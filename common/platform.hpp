// The operating-system calls of the program and its updater that neither the
// C++ standard library nor the libraries we use (Asio, libcurl, SQLite) make
// for us, in one place: platform_posix.cpp for Linux, platform_windows.cpp
// for Windows. Errors come back as the system's own error code, as a value;
// nothing here prints, and only allocation failures throw. Text is UTF-8
// everywhere outside this seam, file names included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

namespace quorvane::platform {

// Readies standard output and standard error for a console program's
// reports: their bytes go out exactly as written (no line-end
// translation), and writing to a reader that has gone away is an error the
// writer sees (broken pipe), not a signal that ends the process. On
// Windows, std::cout and std::cerr write to a console window as UTF-16
// text, since a console decodes each write on its own: a character split
// between two writes waits for its last bytes, and bytes that are not
// UTF-8 (a character the output ends inside of among them) show as
// U+FFFD. Files and pipes get the bytes as they are. Call first in main,
// before anything is written; the program's output goes through std::cout,
// not the C library's stdout.
void set_up_console_streams();

// Ends the process with `status` once std::cout, std::cerr and the C
// library's streams are flushed. Static objects are not destroyed: the
// system takes back all that the process holds, so a run pays for no
// teardown. Exit handlers that put back state outside the process (the
// console's code page on Windows) still run, and so does a sanitizer's
// leak check at exit.
[[noreturn]] void end_process(int status);

// The program's arguments after its own path, as UTF-8 text. On Windows they
// are split from the UTF-16 command line by the C runtime's rules
// (windows_command_line.hpp) and converted; an unpaired surrogate keeps its
// three-byte form, which no UTF-8 check accepts. Elsewhere they are `argv`'s
// bytes as given.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The name of `path` as UTF-8 text: on Windows converted from UTF-16 (an
// unpaired surrogate keeps its three-byte form, which no UTF-8 check
// accepts), elsewhere the name's bytes as they are.
std::string path_to_utf8(const std::filesystem::path& path);

// The path that UTF-8 `text` names; path_to_utf8 turned around.
std::filesystem::path path_from_utf8(std::string_view text);

// Lets every thread allocate from the main thread's heap. A run does one
// task at a time, so heaps per thread buy nothing, and each one costs a
// fresh 64 MiB reservation and page faults on first use. A hint: where the
// system cannot, nothing changes. Call before any thread starts.
void share_one_heap_between_threads();

// Reads what standard input has, up to `buffer.size()` bytes, as raw bytes
// (no translation of line endings); waits until there is at least one.
// Returns the number of bytes read, 0 at the end of input.
tl::expected<size_t, std::error_code> read_standard_input(
    std::span<char> buffer);

// Writes all of `bytes` to standard output at once, unbuffered and with no
// translation of line endings; a console gets them as std::cout's text
// (see set_up_console_streams). After set_up_console_streams, a reader that
// has gone away is an error (broken pipe) here.
std::error_code write_standard_output(std::span<const char> bytes);

// The absolute path of the running program's executable file.
tl::expected<std::filesystem::path, std::error_code> current_executable_path();

// The id of the running process.
uint64_t current_process_id();

// From this call on, the user's first interrupt (Ctrl-C: SIGINT on POSIX, a
// console Ctrl-C or Ctrl-Break event on Windows) no longer ends the process
// but is recorded for interrupt_requested(), and a second one ends it as
// usual. Safe to call more than once.
void catch_interrupt_requests();

// As catch_interrupt_requests(), and on POSIX the system's request to end
// the process (SIGTERM, as from a service manager) is recorded the same way:
// for a server that stops cleanly on either. A second signal of either kind
// ends the process as usual. Safe to call more than once.
void catch_stop_requests();

// True once the user has interrupted after catch_interrupt_requests(), or
// the process was asked to stop after catch_stop_requests(). Safe from any
// thread.
bool interrupt_requested();

// Makes the listening socket `socket` (a file descriptor on POSIX, a SOCKET
// on Windows) the one that owns its port: no other socket, of this process
// or another, may bind the port while it listens. On POSIX the port may
// still be bound again while the connections of a server that ended wait
// out TIME_WAIT. A refusal changes nothing.
void claim_listening_port(std::uintptr_t socket);

// Waits at most `wait` until the connected socket `socket` (a file
// descriptor on POSIX, a SOCKET on Windows) has something to read, or room
// to write when `for_writing`; a peer that hung up or failed counts as
// ready. Returns whether it became ready within that time (false too when a
// signal cut the wait short), or the system's error.
tl::expected<bool, std::error_code> wait_for_socket(
    std::uintptr_t socket, bool for_writing, std::chrono::milliseconds wait);

// Writes `pieces`, in order, to a file created new at `path`: whatever sits
// at that name is removed first when it is a file or a link, and is never
// written through. The new file takes the permission bits of
// `permissions_from` and is flushed to disk before this returns. On failure
// the new file is removed again and the first error is returned.
std::error_code write_new_file(const std::filesystem::path& path,
                               std::span<const std::span<const uint8_t>> pieces,
                               const std::filesystem::path& permissions_from);

// The steps of replacing a running program's file, in the order the updater
// takes them: keep_as_backup(executable, kept) gives the running build the
// name `kept`; replace_file(staging, executable) puts the new build at the
// executable's name; replace_file(kept, backup) makes the running build the
// backup. restore_backup(kept, executable) undoes the first step, before or
// after the second. All the names are in the executable's folder.

// Gives the build at `executable` the name `kept`, where nothing may stand
// yet, so that restore_backup can put it back. On POSIX systems the
// executable keeps its name too (a second link); a system that cannot give a
// running program's file a second name may move it to `kept` instead.
// Returns the error, with nothing changed.
std::error_code keep_as_backup(const std::filesystem::path& executable,
                               const std::filesystem::path& kept);

// Moves the file at `from` to `to` in one step, replacing any file there.
// Returns the error, with both names as they were. Where the system cannot
// delete the file of a running program (Windows), such a file at `to` is
// first moved aside to a hidden ".update_busy_<pid>_<n>.tmp" in its folder,
// which a later call removes once that program has ended.
std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to);

// Puts the build that keep_as_backup named `kept` back at `executable`,
// replacing whatever stands there, and drops the name `kept`. Returns the
// error of the step that failed.
std::error_code restore_backup(const std::filesystem::path& kept,
                               const std::filesystem::path& executable);

// Removes the name `path`; a missing file is not an error.
std::error_code remove_file(const std::filesystem::path& path);

// Flushes the entries of directory `path` to disk.
std::error_code sync_directory(const std::filesystem::path& path);

// The folder where the program keeps the user's state (the HTTP server's
// access token): $XDG_STATE_HOME/quorvane, else ~/.local/state/quorvane, on
// POSIX systems, each missing folder made readable by the user alone;
// %LOCALAPPDATA%\quorvane on Windows. Returns the error of the step that
// failed (no such variable: ENOENT).
tl::expected<std::filesystem::path, std::error_code> user_state_folder();

// Writes `bytes` as the file `path`, readable and writable by its owner
// alone (on Windows, by the rules its folder hands down), in one step: a
// temporary file beside it is written, flushed to disk, and renamed over
// it. On failure the temporary file is removed, `path` is as it was, and
// the first error is returned.
std::error_code write_private_file(const std::filesystem::path& path,
                                   std::span<const char> bytes);

// Memory for one block of a large buffer that is filled once and read in
// order, taken from the system in whole pages and backed by huge pages where
// the system offers them, so that filling it costs few page faults. A page
// uses memory only once it is written to. Move-only; freed with the object.
class PageBlock {
 public:
  // At least `bytes` writable bytes, or the system's error (ENOMEM when
  // memory or address space has run out).
  static tl::expected<PageBlock, std::error_code> allocate(size_t bytes);
  ~PageBlock();
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  PageBlock(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// An exclusive lock, held across processes until the object goes away,
// through a lock file that only this user can take: it is created readable
// and writable by its owner alone, never through a link, and one that
// belongs to another user is refused. The file is removed before the lock is
// released, so a lock leaves no file behind. Move-only.
class FileLock {
 public:
  // Takes the lock of the file at `path`, creating the file when missing.
  // While another process holds it, tries again until `wait` has passed.
  // Returns std::errc::timed_out when it stayed held that long,
  // std::errc::operation_not_permitted when the file at `path` is not a
  // regular file of this user, or the system's error.
  static tl::expected<FileLock, std::error_code> acquire(
      const std::filesystem::path& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Held;
  explicit FileLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace quorvane::platform
