# libpq, PostgreSQL's client library, as PostgreSQL::PostgreSQL.
#
# A program linked statically (the release program, QUORVANE_STATIC_BINARY)
# and every Windows program link the archives that scripts/build-libpq.sh
# builds from Debian's postgresql-15 source into a cache entry of its own:
# libpq with TLS through OpenSSL, and without GSSAPI, LDAP or compression.
# Every other build links the machine's shared libpq (libpq-dev).
if(WIN32 OR QUORVANE_STATIC_BINARY)
  if(WIN32)
    set(libpq_target windows)
  else()
    set(libpq_target linux)
  endif()
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-libpq.sh" ${libpq_target} --prefix
    OUTPUT_VARIABLE QUORVANE_LIBPQ_PREFIX
    RESULT_VARIABLE not_built
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(not_built)
    message(FATAL_ERROR
      "The static libpq is not built yet (${QUORVANE_LIBPQ_PREFIX}): run "
      "scripts/build-libpq.sh ${libpq_target}")
  endif()
  add_library(PostgreSQL::PostgreSQL INTERFACE IMPORTED)
  set(libpq_libraries
    "${QUORVANE_LIBPQ_PREFIX}/lib/libpq.a"
    "${QUORVANE_LIBPQ_PREFIX}/lib/libpgcommon.a"
    "${QUORVANE_LIBPQ_PREFIX}/lib/libpgport.a")
  if(WIN32)
    # quorvane_libpq_windows (database/) answers their SHELL32 and USER32 calls.
    list(APPEND libpq_libraries quorvane_libpq_windows OpenSSL::SSL
      OpenSSL::Crypto quorvane_secur32 ws2_32 crypt32 quorvane_advapi32)
  else()
    # libssl as OpenSSL::Crypto resolves for the program: its archive beside
    # the libcrypto archive the static program links, the shared library
    # beside the shared libcrypto of the others (the bench): an archive's
    # objects call libcrypto's internal functions, which the shared library
    # does not export.
    get_filename_component(crypto_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
    find_library(QUORVANE_SSL_ARCHIVE NAMES libssl.a
      HINTS "${crypto_dir}" NO_DEFAULT_PATH REQUIRED)
    find_library(QUORVANE_SSL_SHARED NAMES ssl
      HINTS "${crypto_dir}" NO_DEFAULT_PATH REQUIRED)
    set(static "$<BOOL:$<TARGET_PROPERTY:QUORVANE_STATIC_BINARY>>")
    list(APPEND libpq_libraries
      "$<IF:${static},${QUORVANE_SSL_ARCHIVE},${QUORVANE_SSL_SHARED}>"
      OpenSSL::Crypto Threads::Threads)
  endif()
  set_target_properties(PostgreSQL::PostgreSQL PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUORVANE_LIBPQ_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "${libpq_libraries}")
else()
  find_package(PostgreSQL REQUIRED)
endif()
