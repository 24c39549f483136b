# shellcheck shell=bash
# The Debian 12 packages ./bootstrap installs, one list per stage, and the
# package that brings each command our scripts call. Sourced by bootstrap,
# which installs the lists, and by the scripts, each of which declares the
# commands it calls on a line of its own:
#
#   needs BOOTSTRAP_COMMAND COMMAND... || exit 1
#
# `needs` says of every COMMAND that is missing which ./bootstrap command
# installs it, and fails. The packaging test (tests/packaging/
# packaging_test.sh tools) checks that each declared command comes with a
# list that ./bootstrap BOOTSTRAP_COMMAND installs, and that a script calls
# none of the tools in tests/packaging/external_tools.txt undeclared.

# The lists are read by name (list_packages).
# shellcheck disable=SC2034

# Essential and required packages: every Debian 12 system has them. Listed
# so that the commands the scripts take from them are accounted for too.
packages_base=(coreutils util-linux mount dpkg apt perl-base)
# The compiler, CMake and the libraries of the program: every build.
# libcpp-httplib-dev names the version of cpp-httplib whose source package
# scripts/fetch-httplib.sh unpacks (with dpkg-dev's dpkg-source);
# wordnet-base is the database scripts/wordnet-table.pl (perl-base) turns
# into the question parser's table of related words.
packages_build=(
  g++ cmake ninja-build lld
  libcli11-dev libasio-dev libicu-dev libssl-dev libsodium-dev
  libcurl4-openssl-dev nlohmann-json3-dev libexpected-dev libsqlite3-dev
  libcpp-httplib-dev dpkg-dev libpq-dev wordnet-base
)
# What scripts/build-libpq.sh needs to build libpq's archives from Debian's
# source package, for the static release program and the Windows one.
packages_libpq=(dpkg-dev make perl)
# The test suites: GoogleTest, the openssl tool and CA certificates, groff
# to render the manual page.
packages_test=(libgtest-dev openssl ca-certificates groff-base)
# The PostgreSQL 15 server (and its psql) that the tests and the benchmark
# start a throwaway cluster of.
packages_postgresql=(postgresql-15)
# The libFuzzer targets: clang and its sanitizer runtimes.
packages_fuzz=(clang libclang-rt-14-dev)
packages_tidy=(clang clang-tidy)
# The cross compiler, the tools that build the libraries' sources, Wine;
# tmux and the SQLite shell for the test of the program on a console.
packages_windows=(
  g++-mingw-w64-x86-64-posix dpkg-dev make autoconf automake libtool
  pkg-config patch tcl googletest wine64 tmux sqlite3
)
packages_bench=(hyperfine time curl openssl xxd python3 bc sqlite3 valgrind)
# node and npm for the MCP server's tests and benchmark. Installed only when
# node or npm is missing: a machine whose node brings its own npm keeps it.
packages_node=(nodejs npm)

# The lists each ./bootstrap command installs.
declare -A bootstrap_lists=(
  [demo]="base build libpq"
  [test]="base build libpq test postgresql fuzz tidy windows node"
  [windows]="base build libpq windows"
  [bench]="base build libpq postgresql bench node"
)

# The package of the lists that brings each command, itself or through its
# dependencies.
declare -A command_package=(
  [apt-cache]=apt [apt-get]=apt
  [dpkg]=dpkg [dpkg-deb]=dpkg [dpkg-query]=dpkg
  [chrt]=util-linux [flock]=util-linux [mountpoint]=util-linux
  [prlimit]=util-linux [setpriv]=util-linux
  [mount]=mount [umount]=mount
  [sha256sum]=coreutils [timeout]=coreutils [mktemp]=coreutils
  [perl]=perl-base
  [initdb]=postgresql-15 [pg_ctl]=postgresql-15 [psql]=postgresql-15

  [cmake]=cmake [ctest]=cmake [cpack]=cmake [ninja]=ninja-build
  [g++]=g++ [gcc]=g++ [readelf]=g++ [nm]=g++

  [openssl]=openssl [groff]=groff-base
  [node]=nodejs [npm]=npm

  [clang]=clang [clang++]=clang
  [clang-tidy]=clang-tidy [run-clang-tidy-14]=clang-tidy

  [x86_64-w64-mingw32-gcc-posix]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-ar]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-ranlib]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-windres]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-objdump]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-dlltool]=g++-mingw-w64-x86-64-posix
  [x86_64-w64-mingw32-objcopy]=g++-mingw-w64-x86-64-posix
  [dpkg-source]=dpkg-dev [make]=make [autoreconf]=autoconf
  [libtoolize]=libtool [patch]=patch [tclsh]=tcl
  [wine64]=wine64 [wineserver]=wine64
  [tmux]=tmux [sqlite3]=sqlite3

  [hyperfine]=hyperfine [/usr/bin/time]=time [curl]=curl [xxd]=xxd
  [python3]=python3 [bc]=bc [valgrind]=valgrind
)

# Commands a package keeps outside PATH: Debian's wine64 puts its programs
# in /usr/lib/wine (the wine package adds the links in /usr/bin), and its
# PostgreSQL server its own in /usr/lib/postgresql/15/bin.
declare -A command_path=(
  [wine64]=/usr/lib/wine/wine64
  [wineserver]=/usr/lib/wine/wineserver
  [initdb]=/usr/lib/postgresql/15/bin/initdb
  [pg_ctl]=/usr/lib/postgresql/15/bin/pg_ctl
)

# list_packages LIST...: the packages of the lists, one a line, each once.
list_packages() {
  local list name
  for list in "$@"; do
    name="packages_${list}[@]"
    printf '%s\n' "${!name}"
  done | awk '!seen[$0]++'
}

# installed_by BOOTSTRAP_COMMAND PACKAGE: which ./bootstrap command installs
# PACKAGE, BOOTSTRAP_COMMAND when it does.
installed_by() {
  local command list candidate
  [ -n "$2" ] || { echo "no ./bootstrap command installs it"; return; }
  for command in "$1" demo windows bench test; do
    for list in ${bootstrap_lists[$command]:-}; do
      for candidate in $(list_packages "$list"); do
        if [ "$candidate" = "$2" ]; then
          echo "./bootstrap $command installs it, Debian package $2"
          return
        fi
      done
    done
  done
  echo "no ./bootstrap command installs it; Debian package $2"
}

# needs BOOTSTRAP_COMMAND COMMAND...: whether every COMMAND is there; says
# of each missing one which ./bootstrap command installs it. The commands
# are written out, no variables, so that the packaging test reads them.
needs() {
  local command=$1 tool status=0
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    [ -n "${command_path[$tool]:-}" ] && [ -x "${command_path[$tool]}" ] &&
      continue
    echo "$(basename "$0" .sh): $tool is missing" \
      "($(installed_by "$command" "${command_package[$tool]:-}"))" >&2
    status=1
  done
  return "$status"
}
