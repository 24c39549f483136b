// The program's system calls on 64-bit Windows.
//
// Names and arguments arrive from Windows as UTF-16 and leave this file as
// UTF-8, the program's one encoding. An unpaired surrogate, which UTF-16
// names may hold, is carried in its three-byte form (as WTF-8 does), so
// that every name converts back to itself while no UTF-8 check accepts it.

// windows.h first: the other Windows headers build on it.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "common/platform.hpp"
#include "common/platform/retry_pacer.hpp"
#include "common/platform/windows_command_line.hpp"
#include "common/text.hpp"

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

std::error_code windows_error(DWORD code) {
  return std::error_code(static_cast<int>(code), windows_category());
}

std::error_code last_error() { return windows_error(::GetLastError()); }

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
  // Hands the handle over; this object no longer closes it.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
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

// The standard handle `which` when it is a console; nullptr when it is a
// file, a pipe or nothing.
HANDLE console_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      !::GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

// The stream buffer std::cout or std::cerr writes through while its handle
// is a console. A console decodes each write on its own, so a character
// whose UTF-8 bytes were split between two writes (the C library's streams
// hand a console its bytes a few at a time) would show as U+FFFD: here the
// bytes of a character not yet whole wait for the rest, and whole
// characters go out as UTF-16 through WriteConsoleW. Bytes that are not
// UTF-8 show as U+FFFD. Nothing else is buffered, and writes are
// serialized: more than one thread may write to std::cerr.
class ConsoleStreamBuffer final : public std::streambuf {
 public:
  explicit ConsoleStreamBuffer(HANDLE console) : console_(console) {}

  // Shows the whole characters of the bytes held back and `bytes`, holding
  // back the start of a character that is not yet whole. False when the
  // console refused them, with GetLastError() saying why.
  bool write(std::string_view bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string joined;
    if (!held_.empty()) {
      joined = std::move(held_) + std::string(bytes);
      held_.clear();
      bytes = joined;
    }
    const size_t wait = incomplete_utf8_suffix_length(bytes);
    held_.assign(bytes.substr(bytes.size() - wait));
    return show(bytes.substr(0, bytes.size() - wait));
  }

  // Shows the bytes still held back, each as U+FFFD: the output ended
  // inside their character. False as write() is.
  bool finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string rest = std::move(held_);
    held_.clear();
    return show(rest);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return failed(write({&byte, 1})) ? traits_type::eof() : c;
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    return failed(write({bytes, static_cast<size_t>(count)})) ? 0 : count;
  }

 private:
  // A refused write leaves errno set, as a failed write of the C library's
  // does: the program names the reason a stream failed by errno.
  static bool failed(bool written) {
    if (!written) errno = EIO;
    return !written;
  }

  // Converts `utf8` (whole characters and ill-formed bytes only) and
  // writes it, in pieces small enough for any console.
  bool show(std::string_view utf8) {
    constexpr size_t PIECE_BYTES = 8192;
    std::wstring text;
    while (!utf8.empty()) {
      std::string_view piece = utf8.substr(0, PIECE_BYTES);
      if (piece.size() < utf8.size()) {
        piece.remove_suffix(incomplete_utf8_suffix_length(piece));
      }
      utf8.remove_prefix(piece.size());
      // Without MB_ERR_INVALID_CHARS, each ill-formed sequence becomes
      // U+FFFD; UTF-8 never takes more units of UTF-16 than bytes.
      text.resize(piece.size());
      const int length = ::MultiByteToWideChar(
          CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()), text.data(),
          static_cast<int>(text.size()));
      if (length == 0) return false;
      for (const wchar_t* unit = text.data(); unit != text.data() + length;) {
        DWORD written = 0;
        if (!::WriteConsoleW(console_, unit,
                             static_cast<DWORD>(text.data() + length - unit),
                             &written, nullptr)) {
          return false;
        }
        if (written == 0) {
          ::SetLastError(ERROR_WRITE_FAULT);
          return false;
        }
        unit += written;
      }
    }
    return true;
  }

  HANDLE console_;
  std::mutex mutex_;
  std::string held_;  // the first bytes of a character not yet whole
};

// The stream buffers of std::cout and std::cerr while standard output and
// standard error are consoles; nullptr while they are not. Never freed: the
// standard streams are flushed as the process ends, after the last atexit
// handler.
ConsoleStreamBuffer* console_output = nullptr;
ConsoleStreamBuffer* console_errors = nullptr;

// The console's output code page before this program set UTF-8, put back
// at exit; 0 while nothing was changed.
std::atomic<UINT> console_code_page_before{0};

// At exit: the bytes still held back show as U+FFFD, then the console gets
// its own code page back.
void end_console_output() {
  for (ConsoleStreamBuffer* console : {console_output, console_errors}) {
    if (console != nullptr) (void)console->finish();
  }
  if (console_code_page_before != 0) {
    (void)::SetConsoleOutputCP(console_code_page_before);
  }
}

// Set by the console's control handler, which runs on a thread of its own.
std::atomic<bool> interrupt_recorded{false};

BOOL WINAPI record_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The first is recorded; the second goes on to the handler that ends the
  // process, which runs no exit handler: the console gets its code page
  // back here.
  if (!interrupt_recorded.exchange(true)) return TRUE;
  if (const UINT before = console_code_page_before; before != 0) {
    (void)::SetConsoleOutputCP(before);
  }
  return FALSE;
}

// Hidden names for files of running programs that replace_file moved aside.
std::filesystem::path busy_leftover_name(const std::filesystem::path& folder) {
  static std::atomic<unsigned> count{0};
  return folder / (".update_busy_" + std::to_string(::GetCurrentProcessId()) +
                   "_" + std::to_string(count++) + ".tmp");
}

// Removes what it can of those: the ones whose programs have ended.
void remove_busy_leftovers(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = folder / L".update_busy_*.tmp";
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    (void)::DeleteFileW((folder / found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// True when `path` leads to the file open as `file`.
bool names_this_file(const std::filesystem::path& path, HANDLE file) {
  Handle named(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return named.valid() && ::GetFileInformationByHandle(named.get(), &first) &&
         ::GetFileInformationByHandle(file, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The full path Windows has for the open file or folder `handle`; empty on
// failure.
std::wstring final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()),
        FILE_NAME_NORMALIZED);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// True when the file open as `file` is the entry `path` names in its folder
// itself, not a file some link at that name led to: Wine follows links even
// where Windows is told not to, so the open file's own full path is
// compared with its folder's and its name.
bool opened_in_place(const std::filesystem::path& path, HANDLE file) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
  Handle opened_folder(::CreateFileW(
      folder.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened_folder.valid()) return false;
  const std::wstring folder_path = final_path(opened_folder.get());
  const std::wstring file_path = final_path(file);
  if (folder_path.empty() || file_path.empty()) return false;
  std::wstring expected = folder_path;
  if (expected.back() != L'\\') expected.push_back(L'\\');
  expected += path.filename().native();
  return ::CompareStringOrdinal(
             expected.c_str(), static_cast<int>(expected.size()),
             file_path.c_str(), static_cast<int>(file_path.size()),
             TRUE) == CSTR_EQUAL;
}

// The running user, and access rules that let that user alone at a file.
class OwnerOnly {
 public:
  static tl::expected<OwnerOnly, std::error_code> make() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return tl::unexpected(last_error());
    }
    Handle closer(token);
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> user(size);
    if (size == 0 ||
        !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      return tl::unexpected(last_error());
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    wchar_t* sid_text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &sid_text)) {
      return tl::unexpected(last_error());
    }
    // Full access for the user, nothing for anyone else, nothing inherited.
    const std::wstring rules = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
    ::LocalFree(sid_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      return tl::unexpected(last_error());
    }
    return OwnerOnly(std::move(user), descriptor);
  }

  ~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnerOnly(OwnerOnly&& other) noexcept
      : user_(std::move(other.user_)), descriptor_(other.descriptor_) {
    other.descriptor_ = nullptr;
  }
  OwnerOnly& operator=(OwnerOnly&&) = delete;
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

  // True when the file open as `file` belongs to the running user.
  bool owns(HANDLE file) const {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                          &owner, nullptr, nullptr, nullptr,
                          &found) != ERROR_SUCCESS) {
      return false;
    }
    const bool same = ::EqualSid(owner, sid()) != 0;
    ::LocalFree(found);
    return same;
  }

 private:
  OwnerOnly(std::vector<uint8_t> user, PSECURITY_DESCRIPTOR descriptor)
      : user_(std::move(user)), descriptor_(descriptor) {}
  PSID sid() const {
    return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
  }

  std::vector<uint8_t> user_;
  PSECURITY_DESCRIPTOR descriptor_;
};

}  // namespace

void set_up_console_streams() {
  // Bytes pass as they are: no line feed becomes CR LF.
  (void)::_setmode(_fileno(stdout), _O_BINARY);
  (void)::_setmode(_fileno(stderr), _O_BINARY);
  // A console gets text through its own call; files and pipes keep the C
  // library's streams.
  if (HANDLE console = console_handle(STD_OUTPUT_HANDLE)) {
    console_output = new ConsoleStreamBuffer(console);
    std::cout.rdbuf(console_output);
  }
  if (HANDLE console = console_handle(STD_ERROR_HANDLE)) {
    console_errors = new ConsoleStreamBuffer(console);
    std::cerr.rdbuf(console_errors);
  }
  if (console_output == nullptr && console_errors == nullptr) return;
  // Whatever else reaches the console shows UTF-8 as UTF-8 for as long as
  // the program runs; the window's own code page comes back at exit.
  const UINT before = ::GetConsoleOutputCP();
  if (before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    console_code_page_before = before;
  }
  std::atexit(end_console_output);
}

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  // Split here, not by CommandLineToArgvW, whose SHELL32 loads user32, gdi32
  // and more with the program, nor by msvcrt.dll's __wgetmainargs, which
  // keeps the rules from before 2008 (two quotes inside quotes also close
  // them): the same rules then hold on every Windows and under Wine.
  const std::vector<std::wstring> wide =
      split_windows_command_line(::GetCommandLineW());
  std::vector<std::string> arguments;
  arguments.reserve(wide.size() - 1);
  for (size_t i = 1; i < wide.size(); ++i) {
    arguments.push_back(to_utf8(wide[i]));
  }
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

tl::expected<size_t, std::error_code> read_standard_input(
    std::span<char> buffer) {
  // ReadFile on the handle reads bytes as they are: no text-mode
  // translation of line endings.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const auto wanted =
      static_cast<DWORD>(std::min<size_t>(buffer.size(), size_t{1} << 30));
  DWORD got = 0;
  if (!::ReadFile(input, buffer.data(), wanted, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone is the end of the input.
    if (code == ERROR_BROKEN_PIPE) return 0;
    return tl::unexpected(windows_error(code));
  }
  return static_cast<size_t>(got);
}

std::error_code write_standard_output(std::span<const char> bytes) {
  // Through std::cout's console buffer, after what std::cout wrote.
  if (console_output != nullptr) {
    return console_output->write({bytes.data(), bytes.size()})
               ? std::error_code()
               : last_error();
  }
  // A reader that has gone makes WriteFile fail (ERROR_NO_DATA); Windows
  // sends no signal. The failures a user meets are named as the C library
  // names them, so that they read as the ones of other writes of the
  // program's output.
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    const auto chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), chunk, &written, nullptr)) {
      switch (const DWORD code = ::GetLastError()) {
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
          return std::make_error_code(std::errc::broken_pipe);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
          return std::make_error_code(std::errc::no_space_on_device);
        default:
          return windows_error(code);
      }
    }
    bytes = bytes.subspan(written);
  }
  return {};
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

void catch_interrupt_requests() {
  static std::once_flag once;
  std::call_once(once,
                 [] { (void)::SetConsoleCtrlHandler(record_interrupt, TRUE); });
}

// Windows has no SIGTERM: a console's Ctrl-C and Ctrl-Break are the requests
// to stop.
void catch_stop_requests() { catch_interrupt_requests(); }

bool interrupt_requested() {
  return interrupt_recorded.load(std::memory_order_relaxed);
}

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
  // Whatever file or link sits at the name now goes (DeleteFileW removes a
  // link itself, never its target); creating anew then fails rather than
  // write through anything that reappears there.
  if (!::DeleteFileW(path.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        error != ERROR_ACCESS_DENIED) {
      return windows_error(error);
    }
  }
  Handle file(::CreateFileW(
      path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();
  std::error_code error;
  for (auto piece : pieces) {
    while (!error && !piece.empty()) {
      const DWORD size =
          static_cast<DWORD>(std::min<size_t>(piece.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file.get(), piece.data(), size, &written, nullptr)) {
        error = last_error();
      }
      piece = piece.subspan(written);
    }
  }
  if (!error && !::FlushFileBuffers(file.get())) error = last_error();
  const std::error_code closed = file.close();
  if (!error) error = closed;
  // A half-written file would only take room: it goes.
  if (error) (void)::DeleteFileW(path.c_str());
  return error;
}

std::error_code keep_as_backup(const std::filesystem::path& executable,
                               const std::filesystem::path& kept) {
  // A running program's file cannot take a second name that outlives the
  // first, but it can move: the executable's name stays empty until
  // replace_file puts the new build there. No REPLACE_EXISTING: nothing
  // may stand at `kept`.
  return ::MoveFileExW(executable.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)
             ? std::error_code()
             : last_error();
}

std::error_code replace_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const std::filesystem::path folder = to.parent_path();
  remove_busy_leftovers(folder);
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
  const DWORD error = ::GetLastError();
  const DWORD target = ::GetFileAttributesW(to.c_str());
  if (error != ERROR_ACCESS_DENIED || target == INVALID_FILE_ATTRIBUTES ||
      (target & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return windows_error(error);
  }
  // Perhaps `to` is the file of a running program, which Windows does not
  // delete; it can move, though: aside, out of the way, and back should
  // the move still fail.
  const std::filesystem::path aside = busy_leftover_name(folder);
  if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return windows_error(error);
  }
  if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const std::error_code second = last_error();
    (void)::MoveFileExW(aside.c_str(), to.c_str(), flags);
    return second;
  }
  (void)::DeleteFileW(aside.c_str());  // fails while that program runs
  return {};
}

std::error_code restore_backup(const std::filesystem::path& kept,
                               const std::filesystem::path& executable) {
  // keep_as_backup moved the build: it moves back, over whatever is there.
  return ::MoveFileExW(kept.c_str(), executable.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? std::error_code()
             : last_error();
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return windows_error(error);
}

std::error_code sync_directory(const std::filesystem::path&) {
  // Every move here is write-through, which returns only once the folder's
  // new entries are on disk; Windows offers no flush of a folder to
  // ordinary users.
  return {};
}

tl::expected<std::filesystem::path, std::error_code> user_state_folder() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread sets it.
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') {
    return tl::unexpected(
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::filesystem::path folder =
      std::filesystem::path(local) / L"quorvane";
  if (!::CreateDirectoryW(folder.c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return tl::unexpected(last_error());
  }
  return folder;
}

std::error_code write_private_file(const std::filesystem::path& path,
                                   std::span<const char> bytes) {
  std::filesystem::path staging = path;
  staging += L".new-" + std::to_wstring(::GetCurrentProcessId());
  (void)::DeleteFileW(staging.c_str());
  Handle file(::CreateFileW(
      staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();
  std::error_code error;
  while (!error && !bytes.empty()) {
    const DWORD size =
        static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), size, &written, nullptr)) {
      error = last_error();
    }
    bytes = bytes.subspan(written);
  }
  if (!error && !::FlushFileBuffers(file.get())) error = last_error();
  const std::error_code closed = file.close();
  if (!error) error = closed;
  if (!error &&
      !::MoveFileExW(staging.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = last_error();
  }
  if (error) (void)::DeleteFileW(staging.c_str());
  return error;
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

struct FileLock::Held {
  HANDLE file = INVALID_HANDLE_VALUE;

  ~Held() {
    // Marked for removal while still locked: the name goes with the last
    // handle, and whoever waits on this file finds it marked once it gets
    // the lock, and starts again with a new file.
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    (void)::SetFileInformationByHandle(file, FileDispositionInfo, &gone,
                                       sizeof gone);
    ::CloseHandle(file);  // closing releases the lock
  }
};

namespace {

// Opens the lock file at `path`, creating it with access for its owner alone
// when missing. Returns INVALID_HANDLE_VALUE on failure; GetLastError() then
// says why, and after a success it is ERROR_ALREADY_EXISTS when the file was
// there before.
HANDLE open_lock_file(const std::filesystem::path& path,
                      const OwnerOnly& owner) {
  SECURITY_ATTRIBUTES private_file{sizeof(SECURITY_ATTRIBUTES),
                                   owner.descriptor(), FALSE};
  return ::CreateFileW(
      path.c_str(),
      GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &private_file,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
}

// Refuses an open lock file that is a link or was reached through one
// (too_many_symbolic_link_levels), or that is a folder or belongs to another
// user (operation_not_permitted).
std::error_code check_lock_file(const std::filesystem::path& path, HANDLE file,
                                const OwnerOnly& owner) {
  FILE_ATTRIBUTE_TAG_INFO kind{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &kind,
                                      sizeof kind)) {
    return last_error();
  }
  if ((kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !opened_in_place(path, file)) {
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  if ((kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !owner.owns(file)) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  return {};
}

// Gives the open file the access rules of `owner`, in place of whatever the
// program that made it gave it.
void restrict_to_owner(HANDLE file, const OwnerOnly& owner) {
  PACL rules = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorDacl(owner.descriptor(), &present, &rules,
                                  &defaulted)) {
    (void)::SetSecurityInfo(
        file, SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, rules, nullptr);
  }
}

// Tries once to lock the whole open file. True when it is locked and still
// the file `path` names; false when another process holds it or the file
// no longer has that name.
tl::expected<bool, std::error_code> lock_named_file(
    const std::filesystem::path& path, HANDLE file) {
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, MAXDWORD, MAXDWORD, &whole)) {
    if (::GetLastError() != ERROR_LOCK_VIOLATION) {
      return tl::unexpected(last_error());
    }
    return false;
  }
  // The holder before us may have marked the file for removal while we
  // waited; a lock on it guards nothing, so the next round opens the file
  // that has the name then.
  FILE_STANDARD_INFO state{};
  return ::GetFileInformationByHandleEx(file, FileStandardInfo, &state,
                                        sizeof state) &&
         !state.DeletePending && names_this_file(path, file);
}

}  // namespace

tl::expected<FileLock, std::error_code> FileLock::acquire(
    const std::filesystem::path& path, std::chrono::milliseconds wait) {
  auto owner = OwnerOnly::make();
  if (!owner) return tl::unexpected(owner.error());
  RetryPacer pacer(wait);
  // When opening began to be refused; max() while it is not.
  const auto not_refused = std::chrono::steady_clock::time_point::max();
  auto refused_since = not_refused;
  for (;;) {
    Handle file(open_lock_file(path, *owner));
    const DWORD opened = ::GetLastError();
    if (!file.valid()) {
      // A file the last holder marked for removal refuses new openers for
      // the moment its last handle takes to go: a wait too, but a short
      // one, since a file closed to this user refuses them the same way.
      if (opened != ERROR_ACCESS_DENIED)
        return tl::unexpected(windows_error(opened));
      const auto now = std::chrono::steady_clock::now();
      if (refused_since == not_refused) refused_since = now;
      if (now - refused_since > std::chrono::seconds(1)) {
        return tl::unexpected(windows_error(opened));
      }
    } else {
      refused_since = not_refused;
      if (const std::error_code refused =
              check_lock_file(path, file.get(), *owner)) {
        return tl::unexpected(refused);
      }
      // A file made by another program of this user may let others in.
      if (opened == ERROR_ALREADY_EXISTS) restrict_to_owner(file.get(), *owner);
      auto locked = lock_named_file(path, file.get());
      if (!locked) return tl::unexpected(locked.error());
      if (*locked) {
        auto held = std::make_unique<Held>();
        held->file = file.release();
        return FileLock(std::move(held));
      }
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
  // Without it another program could bind the port with SO_REUSEADDR and
  // take over connections.
  BOOL yes = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET,
                     SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                     sizeof(yes));
}

tl::expected<bool, std::error_code> wait_for_socket(
    std::uintptr_t socket, bool for_writing, std::chrono::milliseconds wait) {
  WSAPOLLFD watched{};
  watched.fd = static_cast<SOCKET>(socket);
  watched.events =
      static_cast<SHORT>(for_writing ? POLLRDNORM | POLLWRNORM : POLLRDNORM);
  const int ready = ::WSAPoll(
      &watched, 1,
      static_cast<INT>(std::clamp<int64_t>(wait.count(), 0, 1'000'000'000)));
  if (ready == SOCKET_ERROR) {
    return tl::unexpected(
        std::error_code(::WSAGetLastError(), std::system_category()));
  }
  return ready > 0;
}

void end_process(int status) {
  // exit, not ExitProcess: the exit handlers give the console its code page
  // back and show what its buffers still hold.
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

}  // namespace quorvane::platform
