# What the static Windows archives need besides themselves, once
# Dependencies.cmake has found them: the definitions that make their headers
# declare static rather than DLL symbols, and the Windows system libraries
# their code calls. Every Windows program is linked statically
# (cmake/WindowsToolchain.cmake), the tests included.

# Windows 10 or later; Windows' headers leave min and max alone.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
  WIN32_LEAN_AND_MEAN)

# ICU's common library, with the empty data package in place of ICU's data
# library: case mapping needs none of it (packaging/icu_data_stub.cpp).
quorvane_add_icu_data_stub()
target_compile_definitions(quorvane_icu_data_stub PRIVATE U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES quorvane_icu_data_stub advapi32)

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
