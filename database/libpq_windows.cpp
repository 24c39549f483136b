// libpq looks for the user's password file (%APPDATA%\postgresql\pgpass.conf)
// through SHGetFolderPathA, a function of SHELL32, whose load brings user32
// and gdi32 with it; the program imports no SHELL32 at all. This answers
// the one folder libpq asks for, the roaming application data folder, from
// the APPDATA variable that Windows sets from that same folder at logon.
// Linked after libpq's archive, it fills the import slot libpq calls
// through, so the linker takes it instead of SHELL32's.
#include <cstdlib>
#include <cstring>

namespace {

using Result = long;  // HRESULT
constexpr Result OK = 0;
constexpr Result FAILED = static_cast<Result>(0x80004005L);  // E_FAIL
constexpr int APP_DATA_FOLDER = 0x001A;                      // CSIDL_APPDATA
constexpr int FOLDER_MASK = 0xFF;
constexpr size_t MAX_PATH_BYTES = 260;  // MAX_PATH, the nul included

Result __stdcall app_data_folder(void* /*window*/, int folder, void* /*token*/,
                                 unsigned long /*flags*/, char* path) {
  const char* app_data = std::getenv("APPDATA");
  if ((folder & FOLDER_MASK) != APP_DATA_FOLDER || app_data == nullptr ||
      std::strlen(app_data) >= MAX_PATH_BYTES) {
    return FAILED;
  }
  std::memcpy(path, app_data, std::strlen(app_data) + 1);
  return OK;
}

}  // namespace

// The import slot of SHGetFolderPathA, which libpq's code calls through.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" decltype(&app_data_folder) __imp_SHGetFolderPathA;
decltype(&app_data_folder) __imp_SHGetFolderPathA = app_data_folder;
