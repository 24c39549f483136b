# A self-contained quorvane program (QUORVANE_STATIC_BINARY).
#
# Nearly all of a quorvane run is process start, and the dynamic loader with
# ICU, libcrypto and libstdc++ is most of it. With the option ON the quorvane
# program is linked with -static: glibc, libstdc++, ICU's common library,
# libcrypto and SQLite come from their archives, and the file runs on a
# Debian 12 machine that has none of the -dev packages.
#
# Only programs that ask for it are linked this way: the updater example and
# the tests keep the shared libraries (libcurl brings its own libcrypto, and
# two copies of OpenSSL in one process must not meet). So, with the option
# ON, ICU::uc, OpenSSL::Crypto and SQLite::SQLite3 are declared here, before
# their find modules run, as interface targets that resolve per program: the
# archives
# for a target whose QUORVANE_STATIC_BINARY property is true, the shared
# libraries otherwise. quorvane_link_statically(<target>) sets the property
# and the link flags.
#
# ICU's case mapping needs none of ICU's data, so the static program links
# packaging/icu_data_stub.cpp, an empty data package, in place of the 30 MB
# libicudata.a.
#
# The linker warns that ICU's plugin loader and SQLite's extension loader
# call dlopen, and that libcrypto's address lookup calls getaddrinfo, in a
# static program: those need glibc's shared libraries at run time. quorvane
# calls none of them (it loads no ICU plugin and no SQLite extension, and
# opens no socket), so the warnings are expected.
#
# SQLite's pages are touched only when a command opens a database: it has
# no static constructors, and sqlite3_initialize runs on the first open.
#
# Dependencies.cmake includes this file before find_package(ICU),
# find_package(OpenSSL) and find_package(SQLite3), and calls
# quorvane_resolve_static_libraries() after.

if(QUORVANE_STATIC_BINARY AND WIN32)
  message(FATAL_ERROR
    "QUORVANE_STATIC_BINARY is for ELF programs; every Windows program is "
    "linked statically already (cmake/WindowsToolchain.cmake)")
endif()
if(QUORVANE_STATIC_BINARY AND QUORVANE_SANITIZE)
  message(FATAL_ERROR
    "QUORVANE_STATIC_BINARY and QUORVANE_SANITIZE exclude each other: "
    "the sanitizers' runtimes need dynamic linking")
endif()

if(QUORVANE_STATIC_BINARY)
  add_compile_options(-ffunction-sections -fdata-sections)
  find_program(QUORVANE_LLD ld.lld)
  if(NOT QUORVANE_LLD)
    message(STATUS "ld.lld not found: the static program is linked by the "
      "system's linker, without its start-up order (Debian package lld)")
  endif()
  add_library(ICU::uc INTERFACE IMPORTED)
  add_library(OpenSSL::Crypto INTERFACE IMPORTED)
  add_library(SQLite::SQLite3 INTERFACE IMPORTED)
endif()

# The empty ICU data package (packaging/icu_data_stub.cpp) as the library
# quorvane_icu_data_stub, for the ICU that find_package(ICU) found. Every
# program that links ICU's common library statically links it.
function(quorvane_add_icu_data_stub)
  string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
  add_library(quorvane_icu_data_stub STATIC
    "${PROJECT_SOURCE_DIR}/packaging/icu_data_stub.cpp")
  target_compile_definitions(quorvane_icu_data_stub
    PRIVATE QUORVANE_ICU_MAJOR=${icu_major})
  target_include_directories(quorvane_icu_data_stub
    SYSTEM PRIVATE "${ICU_INCLUDE_DIR}")
  target_link_libraries(quorvane_icu_data_stub PRIVATE quorvane_options)
endfunction()

# Fills in ICU::uc, OpenSSL::Crypto and SQLite::SQLite3 once their find
# modules have run.
function(quorvane_resolve_static_libraries)
  if(NOT QUORVANE_STATIC_BINARY)
    return()
  endif()

  # The archives beside the shared libraries found, so that headers,
  # archives and the data stub's entry point agree on one ICU version.
  get_filename_component(icu_dir "${ICU_UC_LIBRARY}" DIRECTORY)
  find_library(QUORVANE_ICU_UC_ARCHIVE NAMES libicuuc.a
    HINTS "${icu_dir}" NO_DEFAULT_PATH REQUIRED)
  get_filename_component(crypto_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
  find_library(QUORVANE_CRYPTO_ARCHIVE NAMES libcrypto.a
    HINTS "${crypto_dir}" NO_DEFAULT_PATH REQUIRED)
  get_filename_component(sqlite_dir "${SQLite3_LIBRARY}" DIRECTORY)
  find_library(QUORVANE_SQLITE_ARCHIVE NAMES libsqlite3.a
    HINTS "${sqlite_dir}" NO_DEFAULT_PATH REQUIRED)

  quorvane_add_icu_data_stub()

  add_library(quorvane_icu_uc_archive STATIC IMPORTED)
  set_target_properties(quorvane_icu_uc_archive PROPERTIES
    IMPORTED_LOCATION "${QUORVANE_ICU_UC_ARCHIVE}"
    IMPORTED_LINK_INTERFACE_LANGUAGES CXX
    INTERFACE_LINK_LIBRARIES "quorvane_icu_data_stub;Threads::Threads")
  add_library(quorvane_crypto_archive STATIC IMPORTED)
  set_target_properties(quorvane_crypto_archive PROPERTIES
    IMPORTED_LOCATION "${QUORVANE_CRYPTO_ARCHIVE}"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_LINK_LIBRARIES Threads::Threads)
  add_library(quorvane_sqlite_archive STATIC IMPORTED)
  set_target_properties(quorvane_sqlite_archive PROPERTIES
    IMPORTED_LOCATION "${QUORVANE_SQLITE_ARCHIVE}"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS};Threads::Threads")

  set(static "$<BOOL:$<TARGET_PROPERTY:QUORVANE_STATIC_BINARY>>")
  set(shared "$<NOT:${static}>")
  set_target_properties(ICU::uc PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ICU_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "$<${static}:quorvane_icu_uc_archive>;$<${shared}:${ICU_UC_LIBRARY}>;${CMAKE_DL_LIBS}")
  set_target_properties(OpenSSL::Crypto PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "$<${static}:quorvane_crypto_archive>;$<${shared}:${OPENSSL_CRYPTO_LIBRARY}>;${CMAKE_DL_LIBS};Threads::Threads")
  set_target_properties(SQLite::SQLite3 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${SQLite3_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "$<${static}:quorvane_sqlite_archive>;$<${shared}:${SQLite3_LIBRARY}>")
endfunction()

# Links <target> into a self-contained program when QUORVANE_STATIC_BINARY is
# ON; does nothing otherwise.
function(quorvane_link_statically target)
  if(NOT QUORVANE_STATIC_BINARY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES QUORVANE_STATIC_BINARY ON)
  # --gc-sections drops the archives' unused sections: a quarter of the file.
  target_link_options(${target} PRIVATE -static -Wl,--gc-sections)

  # Start-up costs a page fault for every page of code or data it touches
  # first, so the linker packs what the commands touch at start together, at
  # the front of each output section: lld places the sections of the symbols
  # listed in packaging/startup_order.txt first, in its order. Our own code is
  # compiled a section per function and datum (QUORVANE_STATIC_BINARY's
  # compile options) so that it can be moved one function at a time; glibc,
  # libstdc++ and the other archives are mostly a function per object
  # already. scripts/startup_order.sh writes the list from a run of every
  # command, and with --check says whether it still lists all they touch
  # (bench/startup_bench.sh runs the check). lld's warnings about symbols of
  # the list are off: the same local name is in many archive members, and
  # most copies are dropped.
  if(QUORVANE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld
      "-Wl,--symbol-ordering-file=${PROJECT_SOURCE_DIR}/packaging/startup_order.txt"
      -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
      "${PROJECT_SOURCE_DIR}/packaging/startup_order.txt")
  endif()

  # With -static, g++ starts the program with crtbeginT.o, which registers
  # the program's unwind tables with libgcc; the first exception thrown then
  # sorts all of its 4,600 frame descriptions, about 1 ms, and CLI11 reports
  # every rejected command line by throwing. crtbegin.o, the start file of a
  # dynamic program, differs only in leaving that lookup to the sorted table
  # that --eh-frame-hdr writes into the file, as dynamic programs do. So g++
  # is pointed (-B) at a folder where crtbeginT.o is crtbegin.o.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbegin.o
      OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${crtbegin}" AND EXISTS "${crtbegin}")
      set(start_files "${CMAKE_BINARY_DIR}/static-start-files")
      file(MAKE_DIRECTORY "${start_files}")
      file(CREATE_LINK "${crtbegin}" "${start_files}/crtbeginT.o" SYMBOLIC)
      target_link_options(${target} PRIVATE
        "-B${start_files}/" -Wl,--eh-frame-hdr)
    endif()
  endif()
endfunction()
