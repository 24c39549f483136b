# What the static Windows archives need besides themselves, once
# Dependencies.cmake has found them: the definitions that make their headers
# declare static rather than DLL symbols, and the Windows system libraries
# their code calls. Every Windows program is linked statically
# (cmake/WindowsToolchain.cmake), the tests included.

# Windows 10 or later; Windows' headers leave min and max alone.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
  WIN32_LEAN_AND_MEAN)

# ADVAPI32 (and with it sechost and ucrtbase) and Secur32 load only when
# one of their functions is first called: `quorvane status` calls none, and
# every DLL that loads costs a start under Wine a few milliseconds.
# quorvane_advapi32 and quorvane_secur32 are import libraries of the
# functions cmake/<dll>_delay.def lists, made by dlltool to load the DLL on
# first use; the targets that call them link them, so that they come after
# those on the link line and before the compiler's own -ladvapi32.
find_program(QUORVANE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
foreach(dll advapi32 secur32)
  set(def "${PROJECT_SOURCE_DIR}/cmake/${dll}_delay.def")
  set(library "${CMAKE_BINARY_DIR}/lib${dll}_delay.a")
  execute_process(
    COMMAND "${QUORVANE_DLLTOOL}" --input-def "${def}"
      --output-delaylib "${library}"
    RESULT_VARIABLE dlltool_status)
  if(NOT dlltool_status EQUAL 0)
    message(FATAL_ERROR "dlltool could not make ${library}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  add_library(quorvane_${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(quorvane_${dll} PROPERTIES
    IMPORTED_LOCATION "${library}")
endforeach()

# ICU's common library, with the empty data package in place of ICU's data
# library: case mapping needs none of it (packaging/icu_data_stub.cpp).
quorvane_add_icu_data_stub()
target_compile_definitions(quorvane_icu_data_stub PRIVATE U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES quorvane_icu_data_stub quorvane_advapi32)

# OpenSSL's random seed and event log, from ADVAPI32 loaded on first use:
# the delay-load library follows libcrypto on every link line, whatever else
# names it earlier (ICU, the platform library).
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES quorvane_advapi32)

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
