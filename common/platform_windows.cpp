// The program's system calls on 64-bit Windows.
//
// Names and arguments arrive from Windows as UTF-16 and leave this file as
// UTF-8, the program's one encoding. An unpaired surrogate, which UTF-16
// names may hold, is carried in its three-byte form (as WTF-8 does), so
// that every name converts back to itself while no UTF-8 check accepts it.

// windows.h first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "common/platform.hpp"

namespace quorvane::platform {
namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes its three-byte form.
std::string to_utf8(std::wstring_view wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = static_cast<uint16_t>(wide[i]);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < wide.size()) {
      const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        ++i;
      }
    }
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8.push_back(static_cast<char>(0xc0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      utf8.push_back(static_cast<char>(0xe0 | (code >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      utf8.push_back(static_cast<char>(0xf0 | (code >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }
  return utf8;
}

// UTF-8 to UTF-16, taking three-byte surrogates back to the unpaired units
// they stand for. A byte that starts no whole sequence becomes U+FFFD.
std::wstring to_utf16(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t smallest = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1fu;
      smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0fu;
      smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07u;
      smallest = 0x10000;
    }
    bool whole = length != 0 && i + length <= utf8.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      whole = (next & 0xc0u) == 0x80;
      code = (code << 6) | (next & 0x3fu);
    }
    if (!whole || code < smallest || code > 0x10ffff) {
      wide.push_back(L'\xfffd');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<wchar_t>(0xd800 + (code >> 10)));
      wide.push_back(static_cast<wchar_t>(0xdc00 + (code & 0x3ff)));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
    i += length;
  }
  return wide;
}

// Windows' error codes with Windows' own descriptions, and the portable
// conditions they mean where there is one.
class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text),
        0, nullptr);
    if (length == 0 || text == nullptr) {
      return "Windows error " + std::to_string(code);
    }
    std::wstring wide(text, length);
    ::LocalFree(text);
    // The description ends with a line break, often after a full stop.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' ||
                             wide.back() == L' ' || wide.back() == L'.')) {
      wide.pop_back();
    }
    return to_utf8(wide);
  }

  std::error_condition default_error_condition(
      int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_WRITE_PROTECT:
        return std::errc::read_only_file_system;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      default:
        return std::error_condition(code, *this);
    }
  }
};

const std::error_category& windows_category() {
  static const WindowsCategory category;
  return category;
}

std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()),
                         windows_category());
}

// Closes a handle on every way out of a function.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  // Closes now and reports the outcome.
  std::error_code close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) ? std::error_code() : last_error();
  }

 private:
  HANDLE handle_;
};

// A stream buffer that shows UTF-8 text on a console window through the
// console's UTF-16 interface, whatever the console's code page. A UTF-8
// sequence cut by a buffer boundary waits for the rest of itself.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }

 protected:
  int_type overflow(int_type next) override {
    if (!write_out()) return traits_type::eof();
    if (traits_type::eq_int_type(next, traits_type::eof())) {
      return traits_type::not_eof(next);
    }
    *pptr() = traits_type::to_char_type(next);
    pbump(1);
    return next;
  }

  int sync() override { return write_out() ? 0 : -1; }

 private:
  // Writes every whole UTF-8 sequence held and keeps an unfinished one.
  bool write_out() {
    const auto held = static_cast<size_t>(pptr() - pbase());
    size_t whole = held;
    // An unfinished sequence starts in the last three bytes at most.
    for (size_t back = 1; back <= std::min<size_t>(3, held); ++back) {
      const auto byte = static_cast<uint8_t>(buffer_[held - back]);
      if ((byte & 0xc0u) == 0x80) continue;  // a continuation byte
      const size_t length = byte >= 0xf0   ? 4
                            : byte >= 0xe0 ? 3
                            : byte >= 0xc0 ? 2
                                           : 1;
      if (length > back) whole = held - back;
      break;
    }
    const std::wstring wide = to_utf16(std::string_view(buffer_, whole));
    size_t done = 0;
    while (done < wide.size()) {
      const DWORD piece =
          static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      DWORD written = 0;
      if (!::WriteConsoleW(console_, wide.data() + done, piece, &written,
                           nullptr) ||
          written == 0) {
        errno = EIO;
        return false;
      }
      done += written;
    }
    std::copy(buffer_ + whole, buffer_ + held, buffer_);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(held - whole));
    return true;
  }

  HANDLE console_;
  char buffer_[4096];
};

void set_up_stream(int descriptor, DWORD which, std::ostream& stream) {
  // Bytes pass as they are: no line feed becomes CR LF.
  (void)::_setmode(descriptor, _O_BINARY);
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
      ::GetConsoleMode(handle, &mode)) {
    // Never freed: the standard streams are flushed at exit, after every
    // other object has gone.
    stream.rdbuf(new ConsoleBuffer(handle));
  }
}

}  // namespace

void set_up_console_streams() {
  set_up_stream(_fileno(stdout), STD_OUTPUT_HANDLE, std::cout);
  set_up_stream(_fileno(stderr), STD_ERROR_HANDLE, std::cerr);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {
    // Out of memory: the C runtime's own split in the ANSI code page.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return to_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(to_utf16(text));
}

void share_one_heap_between_threads() {
  // Windows' process heap already serves every thread.
}

tl::expected<std::filesystem::path, std::error_code> current_executable_path() {
  // Long paths reach 32,767 units; the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(
        nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return tl::unexpected(last_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) {
      return tl::unexpected(
          std::error_code(ERROR_INSUFFICIENT_BUFFER, windows_category()));
    }
    buffer.resize(buffer.size() * 2);
  }
}

uint64_t current_process_id() { return ::GetCurrentProcessId(); }

std::error_code write_new_file(const std::filesystem::path& path,
                               std::span<const std::span<const uint8_t>> pieces,
                               const std::filesystem::path& permissions_from) {
  // Windows files carry no permission bits; the new file gets the access
  // rules its folder hands down, as the executable did. The source must
  // still be there, as on other systems.
  if (::GetFileAttributesW(permissions_from.c_str()) ==
      INVALID_FILE_ATTRIBUTES) {
    return last_error();
  }
  // Whatever file or link sits at the name now goes; creating anew then
  // fails rather than write through anything that reappears there.
  if (!::DeleteFileW(path.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        error != ERROR_ACCESS_DENIED) {
      return std::error_code(static_cast<int>(error), windows_category());
    }
  }
  Handle file(::CreateFileW(
      path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();
  for (auto piece : pieces) {
    while (!piece.empty()) {
      const DWORD size =
          static_cast<DWORD>(std::min<size_t>(piece.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file.get(), piece.data(), size, &written, nullptr)) {
        return last_error();
      }
      piece = piece.subspan(written);
    }
  }
  if (!::FlushFileBuffers(file.get())) return last_error();
  return file.close();
}

std::error_code link_file(const std::filesystem::path& existing,
                          const std::filesystem::path& new_name) {
  return ::CreateHardLinkW(new_name.c_str(), existing.c_str(), nullptr)
             ? std::error_code()
             : last_error();
}

std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) {
  // Write-through: the move is on disk when the call returns.
  return ::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? std::error_code()
             : last_error();
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return std::error_code(static_cast<int>(error), windows_category());
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto identity = [](const std::filesystem::path& path,
                     BY_HANDLE_FILE_INFORMATION& info) {
    Handle file(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.valid() && ::GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return identity(a, first) && identity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::error_code sync_directory(const std::filesystem::path&) {
  // Moves are made write-through (replace_file), which returns only once
  // the folder's new entries are on disk; Windows offers no flush of a
  // folder to ordinary users.
  return {};
}

tl::expected<PageBlock, std::error_code> PageBlock::allocate(size_t bytes) {
  // Large pages need a privilege ordinary users lack; whole pages from the
  // system, committed as they are touched, serve as well.
  if (bytes == 0) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  void* memory =
      ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) {
    return tl::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  return PageBlock(static_cast<uint8_t*>(memory), bytes);
}

PageBlock::~PageBlock() {
  if (data_ != nullptr) (void)::VirtualFree(data_, 0, MEM_RELEASE);
}

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) (void)::VirtualFree(data_, 0, MEM_RELEASE);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

tl::expected<DirectoryLock, std::error_code> DirectoryLock::acquire(
    const std::filesystem::path& directory) {
  // Windows locks byte ranges of files, not folders: the lock is taken on a
  // file in the folder that goes away with its last user.
  const std::filesystem::path name = directory / L".update.lock";
  HANDLE file = INVALID_HANDLE_VALUE;
  for (;;) {
    file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                             FILE_FLAG_DELETE_ON_CLOSE,
                         nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    // The last user is deleting it right now: open it afresh.
    if (::GetLastError() != ERROR_ACCESS_DENIED) {
      return tl::unexpected(last_error());
    }
    ::Sleep(1);
  }
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
    const std::error_code error = last_error();
    ::CloseHandle(file);
    return tl::unexpected(error);
  }
  const int descriptor =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
  if (descriptor < 0) {
    const std::error_code error(errno, std::generic_category());
    ::CloseHandle(file);
    return tl::unexpected(error);
  }
  return DirectoryLock(descriptor);
}

DirectoryLock::~DirectoryLock() {
  if (descriptor_ >= 0) ::_close(descriptor_);  // closing releases the lock
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::_close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

}  // namespace quorvane::platform
