# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers (the
# POSIX thread model, so std::thread and Asio work), against the static
# libraries that scripts/build-windows-deps.sh builds into its cache. Every
# program is linked statically: libstdc++, libgcc, winpthread and every
# library end up inside the .exe, which then needs only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The prefix is the cache entry for this script, these compilers and the
# machine's library versions; asking for it costs a few package queries.
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps.sh" --prefix
  OUTPUT_VARIABLE QUORVANE_WINDOWS_PREFIX
  RESULT_VARIABLE not_built
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(not_built)
  message(FATAL_ERROR
    "The Windows libraries are not built yet (${QUORVANE_WINDOWS_PREFIX}): "
    "run scripts/build-windows-deps.sh, or ./bootstrap windows")
endif()

# Libraries, headers and CMake packages come from the prefix and the
# compiler's own sysroot only; programs run on this machine come from it.
set(CMAKE_FIND_ROOT_PATH "${QUORVANE_WINDOWS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVANE_WINDOWS_PREFIX}/lib/pkgconfig")

# Each function and object in a section of its own, so that the linker
# keeps only what the program reaches of the archives; release programs
# carry no symbol table.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
