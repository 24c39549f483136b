// Two Windows DLLs that libpq and the OpenSSL under it would import, and
// that the program keeps out, since loading them brings user32, gdi32 and
// more at every start:
//   - SHELL32, through which libpq looks for the user's password file
//     (%APPDATA%\postgresql\pgpass.conf): the one folder it asks for, the
//     roaming application data folder, comes from the APPDATA variable that
//     Windows sets from that same folder at logon;
//   - USER32, through which OpenSSL shows a fatal error in a message box
//     when the program is not a service: the program is a console program,
//     whose standard error OpenSSL writes to first, so no box is shown.
// Linked after libpq's archive, these fill the import slots the libraries
// call through, so the linker takes them instead of the DLLs'.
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

// No window station: OpenSSL then takes the program for no service.
void* __stdcall no_window_station() { return nullptr; }

int __stdcall no_object_information(void* /*object*/, int /*index*/,
                                    void* /*information*/,
                                    unsigned long /*length*/,
                                    unsigned long* /*needed*/) {
  return 0;
}

// No box: the message went to standard error.
int __stdcall no_message_box(void* /*window*/, const wchar_t* /*text*/,
                             const wchar_t* /*caption*/,
                             unsigned int /*type*/) {
  return 0;
}

}  // namespace

// The import slots the libraries' code calls through.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
extern decltype(&app_data_folder) __imp_SHGetFolderPathA;
decltype(&app_data_folder) __imp_SHGetFolderPathA = app_data_folder;
extern decltype(&no_window_station) __imp_GetProcessWindowStation;
decltype(&no_window_station) __imp_GetProcessWindowStation = no_window_station;
extern decltype(&no_object_information) __imp_GetUserObjectInformationW;
decltype(&no_object_information) __imp_GetUserObjectInformationW =
    no_object_information;
extern decltype(&no_message_box) __imp_MessageBoxW;
decltype(&no_message_box) __imp_MessageBoxW = no_message_box;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
