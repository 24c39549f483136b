// Every operating-system call the program and its updater make, in one
// place, so that a port to another system replaces platform_posix.cpp alone.
// Each call reports the system's own error code; none prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

namespace quorvane::platform {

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
// translation of line endings. A reader that has gone away is an error
// (broken pipe) here, not a signal that ends the process.
std::error_code write_standard_output(std::span<const char> bytes);

// The absolute path of the running program's executable file.
tl::expected<std::filesystem::path, std::error_code> current_executable_path();

// The id of the running process.
uint64_t current_process_id();

// Writes `pieces`, in order, to a file created fresh at `path`: an existing
// file or link at that name is removed first and never written through. The
// new file takes the permission bits of `permissions_from` and is flushed to
// disk before this returns. A file left half-written on failure stays.
std::error_code write_new_file(const std::filesystem::path& path,
                               std::span<const std::span<const uint8_t>> pieces,
                               const std::filesystem::path& permissions_from);

// Gives `existing` a second name `new_name`; fails when that name is taken.
std::error_code link_file(const std::filesystem::path& existing,
                          const std::filesystem::path& new_name);

// Renames `from` to `to` in one step, replacing any file at `to`.
std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to);

// Removes the name `path`; a missing file is not an error.
std::error_code remove_file(const std::filesystem::path& path);

// True when both paths name the same file on disk.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes the entries of directory `path` to disk.
std::error_code sync_directory(const std::filesystem::path& path);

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

// An exclusive lock on a directory, held across processes until the object
// goes away. Acquiring it waits while another holder has it.
class DirectoryLock {
 public:
  static tl::expected<DirectoryLock, std::error_code> acquire(
      const std::filesystem::path& directory);
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  explicit DirectoryLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace quorvane::platform
