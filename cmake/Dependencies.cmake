# Every outside library the project uses, found once. All come from Debian 12
# packages; ./bootstrap installs the ones a machine lacks. For Windows they
# are Debian's sources cross-built into static archives
# (cmake/WindowsToolchain.cmake, scripts/build-windows-deps.sh).
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(Threads REQUIRED)
# StaticBinary declares ICU::uc, OpenSSL::Crypto and SQLite::SQLite3 itself
# when the quorvane program is linked statically, so it comes before their
# find modules.
include(StaticBinary)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(SQLite3 REQUIRED)
quorvane_resolve_static_libraries()
if(WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS SSL)
endif()
include(PostgreSQL)
find_package(CURL REQUIRED)
find_package(CLI11 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(nlohmann_json REQUIRED)

# Standalone Asio and libsodium ship no CMake package files.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)

# cpp-httplib, the HTTP server of `mcp --serve --http`: its whole header,
# which scripts/fetch-httplib.sh unpacks from Debian's source package into a
# folder of its own (Debian's binary package splits it into a shared
# library that neither the static program nor Windows can link). Compiled
# without TLS or compression; poll() rather than select(), which fails past
# descriptor 1023; Winsock on Windows.
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-httplib.sh" --prefix
  OUTPUT_VARIABLE QUORVANE_HTTPLIB_PREFIX
  RESULT_VARIABLE httplib_missing
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(httplib_missing)
  message(FATAL_ERROR
    "cpp-httplib is not fetched yet (${QUORVANE_HTTPLIB_PREFIX}): run "
    "scripts/fetch-httplib.sh, or ./bootstrap")
endif()
add_library(httplib INTERFACE)
target_include_directories(httplib SYSTEM BEFORE INTERFACE
  "${QUORVANE_HTTPLIB_PREFIX}/include")
target_compile_definitions(httplib INTERFACE CPPHTTPLIB_USE_POLL)
target_link_libraries(httplib INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(httplib INTERFACE ws2_32)
endif()

find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(SODIUM_LIBRARY sodium REQUIRED)
add_library(sodium UNKNOWN IMPORTED)
set_target_properties(sodium PROPERTIES
  IMPORTED_LOCATION ${SODIUM_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR})

if(WIN32)
  include(WindowsLibraries)
endif()

if(QUORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
