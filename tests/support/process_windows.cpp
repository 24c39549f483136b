// Child processes and temporary folders on Windows.
#include "tests/support/process.hpp"

// windows.h first: the other Windows headers build on it.
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/platform.hpp"

namespace quorvane::testing {
namespace {

[[noreturn]] void throw_last_error(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()),
                          std::system_category(), what);
}

std::wstring wide(std::string_view utf8) {
  return platform::path_from_utf8(utf8).native();
}

// `argument` quoted so that the child's command-line parser (the C
// runtime's, or CommandLineToArgvW) gives it back unchanged.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which then gets its own.
    result.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result.push_back(unit);
  }
  result.append(backslashes * 2, L'\\');
  result.push_back(L'"');
  return result;
}

// A handle closed on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose `child` end the child inherits and whose `parent` end it
// does not; `size` is the room it has before a writer waits.
struct Pipe {
  Handle parent;
  Handle child;

  Pipe(bool child_reads, DWORD size = 0) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, size)) {
      throw_last_error("CreatePipe");
    }
    Handle& parent_end = child_reads ? write_end : read_end;
    if (!::SetHandleInformation(parent_end.get(), HANDLE_FLAG_INHERIT, 0)) {
      throw_last_error("SetHandleInformation");
    }
    std::swap(*parent.out(), *(child_reads ? write_end : read_end).out());
    std::swap(*child.out(), *(child_reads ? read_end : write_end).out());
  }
};

// Reads `from` until its writers are gone.
// Reads `from` to its end, or until `into` holds `limit` bytes; then the
// pipe is closed, so that the writer finds its reader gone.
void drain(Handle& from, std::string& into, size_t limit) {
  char buffer[65536];
  DWORD got = 0;
  while (into.size() < limit &&
         ::ReadFile(from.get(), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    into.append(buffer, got);
  }
  from.reset();
}

// The command line that runs `program` with `args`.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args) {
  std::wstring line = quoted(program.native());
  for (const std::string& arg : args) {
    if (!can_pass_argument(arg)) {
      throw std::invalid_argument("not passable to a Windows program: " + arg);
    }
    line += L" " + quoted(wide(arg));
  }
  return line;
}

// This process's environment with the entries of `options` on top: an entry
// replaces one of the same name.
std::wstring environment_of(const ProcessOptions& options) {
  auto name_of = [](std::wstring_view entry) {
    // Windows keeps hidden entries such as "=C:=C:\\" whose names start
    // with "=".
    return entry.substr(0, entry.find(L'=', 1));
  };
  std::vector<std::wstring> own;
  for (const std::string& entry : options.environment)
    own.push_back(wide(entry));
  std::wstring environment;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0';) {
      const std::wstring text(entry);
      entry += text.size() + 1;
      const bool replaced =
          std::any_of(own.begin(), own.end(), [&](const std::wstring& mine) {
            return _wcsicmp(std::wstring(name_of(mine)).c_str(),
                            std::wstring(name_of(text)).c_str()) == 0;
          });
      if (replaced) continue;
      environment += text;
      environment.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const std::wstring& entry : own) {
    environment += entry;
    environment.push_back(L'\0');
  }
  environment.push_back(L'\0');
  return environment;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  if (options.as_nobody || options.max_user_threads ||
      options.max_memory_bytes || options.interrupt_after ||
      options.interrupt_when_err_has) {
    throw std::invalid_argument("a child option this system does not offer");
  }
  const DWORD stdin_room =
      options.stdin_data ? static_cast<DWORD>(options.stdin_data->size() + 4096)
                         : 0;
  Pipe in(true, stdin_room);
  Pipe out(false);
  Pipe err(false);
  Handle stdout_file;
  if (options.stdout_path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    *stdout_file.out() =
        ::CreateFileW(options.stdout_path->c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stdout_file.get() == INVALID_HANDLE_VALUE) {
      throw_last_error("open stdout file");
    }
  }

  std::wstring command = command_line(program, args);
  std::wstring environment = environment_of(options);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.child.get();
  startup.hStdOutput =
      options.stdout_path ? stdout_file.get() : out.child.get();
  startup.hStdError = err.child.get();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                        environment.data(), nullptr, &startup, &started)) {
    throw_last_error("CreateProcessW");
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  in.child.reset();
  out.child.reset();
  err.child.reset();
  stdout_file.reset();

  if (options.stdin_data) {
    // Offered, not forced: the pipe has room for all of it, so this never
    // waits for a child that does not read. Unless the input is to end, the
    // write end stays open until the child ends: the data stays waiting.
    DWORD written = 0;
    (void)::WriteFile(in.parent.get(), options.stdin_data->data(),
                      static_cast<DWORD>(options.stdin_data->size()), &written,
                      nullptr);
    if (options.end_input) in.parent.reset();
  } else {
    in.parent.reset();
  }

  ProcessResult result;
  std::thread out_reader(drain, std::ref(out.parent), std::ref(result.out),
                         options.stdout_read_limit.value_or(SIZE_MAX));
  std::thread err_reader(drain, std::ref(err.parent), std::ref(result.err),
                         SIZE_MAX);
  const auto timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  bool killed = false;
  if (::WaitForSingleObject(
          process.get(), static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
    // Reported like a child killed by SIGKILL elsewhere.
    ::TerminateProcess(process.get(), 128 + 9);
    ::WaitForSingleObject(process.get(), INFINITE);
    killed = true;
  }
  out_reader.join();
  err_reader.join();
  DWORD status = 0;
  if (!::GetExitCodeProcess(process.get(), &status)) {
    throw_last_error("GetExitCodeProcess");
  }
  result.exit_code = static_cast<int>(status);
  if (killed) result.err += "\n[test harness: killed after timeout]";
  return result;
}

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
  if (options.as_nobody || options.max_user_threads ||
      options.max_memory_bytes || options.interrupt_after ||
      options.interrupt_when_err_has) {
    throw std::invalid_argument("a child option this system does not offer");
  }
  std::wstring command = command_line(program, args);
  std::wstring environment = environment_of(options);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nothing(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = nothing.get();
  startup.hStdError = nothing.get();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                        environment.data(), nullptr, &startup, &started)) {
    throw_last_error("CreateProcessW");
  }
  ::CloseHandle(started.hThread);
  process_ = reinterpret_cast<intptr_t>(started.hProcess);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

void BackgroundProcess::stop() {
  if (process_ == -1) return;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  ::TerminateProcess(process, 128 + 9);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  process_ = -1;
}

TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("quorvane-test-" + std::to_string(random()));
    // Only one caller can create a name; a taken one is tried again.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return ::_wfopen(path.c_str(), wide(mode).c_str());
}

bool can_control_children() { return false; }

bool can_pass_argument(std::string_view argument) {
  return platform::path_to_utf8(platform::path_from_utf8(argument)) == argument;
}

void set_environment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  // The C runtime keeps a copy that getenv reads.
  (void)::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

std::error_code make_symbolic_link(const std::filesystem::path& target,
                                   const std::filesystem::path& link) {
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return {};
  }
  return std::error_code(static_cast<int>(::GetLastError()),
                         std::system_category());
}

bool is_superuser() { return false; }

std::error_code give_to_another_user(const std::filesystem::path&) {
  // The tests run as one user; Wine knows no other.
  return std::make_error_code(std::errc::operation_not_supported);
}

bool read_only_folders_refuse_writes() {
  // A folder's read-only mark leaves it open to new files.
  return false;
}

bool errors_read_as_strerror() { return false; }

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quorvane::testing
