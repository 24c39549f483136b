# What the static Windows archives need besides themselves, once
# Dependencies.cmake has found them: the definitions that make their headers
# declare static rather than DLL symbols, and the Windows system libraries
# their code calls. Every Windows program is linked statically
# (cmake/WindowsToolchain.cmake), the tests included.

# Windows 10 or later; Windows' headers leave min and max alone.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
  WIN32_LEAN_AND_MEAN)

# ADVAPI32, and with it sechost, loads only when one of its functions is
# first called: `quorvane status` calls none, and a DLL that loads costs a
# start under Wine a few milliseconds. quorvane_advapi32 is an import
# library of the functions cmake/advapi32_delay.def lists, made by dlltool
# to load the DLL on first use; the targets that call them link it, so that
# it comes after them on the link line and before the compiler's own
# -ladvapi32.
find_program(QUORVANE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(advapi32_def "${PROJECT_SOURCE_DIR}/cmake/advapi32_delay.def")
set(advapi32_delay "${CMAKE_BINARY_DIR}/libadvapi32_delay.a")
execute_process(
  COMMAND "${QUORVANE_DLLTOOL}" --input-def "${advapi32_def}"
    --output-delaylib "${advapi32_delay}"
  RESULT_VARIABLE dlltool_status)
if(NOT dlltool_status EQUAL 0)
  message(FATAL_ERROR "dlltool could not make ${advapi32_delay}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${advapi32_def}")
add_library(quorvane_advapi32 STATIC IMPORTED GLOBAL)
set_target_properties(quorvane_advapi32 PROPERTIES
  IMPORTED_LOCATION "${advapi32_delay}")

# ICU's common library, with the empty data package in place of ICU's data
# library: case mapping needs none of it (packaging/icu_data_stub.cpp).
quorvane_add_icu_data_stub()
target_compile_definitions(quorvane_icu_data_stub PRIVATE U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES quorvane_icu_data_stub quorvane_advapi32)

# curl with Schannel: Windows' TLS, certificate store and hashing.
set_property(TARGET CURL::libcurl APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32)

# libsodium draws its random numbers from Windows' RtlGenRandom.
set_property(TARGET sodium APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
set_property(TARGET sodium APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32)

# Asio's Windows services use Winsock.
target_link_libraries(asio_standalone INTERFACE ws2_32 mswsock)
