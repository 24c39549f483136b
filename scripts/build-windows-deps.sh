#!/usr/bin/env bash
# Builds the libraries of the Windows programs (quorvane.exe,
# self_update_example.exe and the tests) for x86_64-w64-mingw32, all static,
# from Debian's own source packages, and keeps them in a cache outside the
# checkout:
#
#   libsodium, ICU's common library, curl (Schannel: Windows' own TLS and
#   certificate store; HTTP and HTTPS only), OpenSSL (libcrypto for SHA-256,
#   libssl for the tests' HTTPS server), SQLite (with Debian's compile-time
#   options), GoogleTest from /usr/src/googletest,
#   and copies of the header-only libraries (Asio, CLI11, tl-expected,
#   nlohmann-json) with their CMake package files.
#
#   scripts/build-windows-deps.sh           build what the cache lacks, then
#                                           print the prefix holding it all
#   scripts/build-windows-deps.sh --prefix  print that prefix only; status 1
#                                           when it is not built yet
#
# The cache entry is ~/.cache/quorvane/windows-x86_64-<key> (or under
# $XDG_CACHE_HOME), where the key is a digest of this script, the cross
# compiler and the source versions: those of the machine's own Debian
# development packages, so both builds of the program use the same library
# versions. When the archive no longer offers a version's source package
# (security updates can move on before their source is published), the
# newest source version it does offer is built instead; the versions built
# are listed in <prefix>/share/quorvane/versions.txt.
#
# Sources come from the machine's own apt sources: a private apt setup under
# the cache turns each "deb" entry of them into a "deb-src" entry and never
# touches the system's apt state. Needs the packages `./bootstrap windows`
# installs. Build logs of a failed step stay in the cache's build folder.
set -euo pipefail
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/packages.sh"

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=$(nproc)
# Release code without debug information, as the programs are built.
export CFLAGS=-O2 CXXFLAGS=-O2
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvane

# Source package, and the Debian development package whose version is built.
built_sources=(
  libsodium:libsodium-dev
  icu:libicu-dev
  curl:libcurl4-openssl-dev
  openssl:libssl-dev
  sqlite3:libsqlite3-dev
)
# Packages whose files are used as they are.
copied_packages=(
  googletest libasio-dev libcli11-dev libexpected-dev nlohmann-json3-dev
)

log() { echo "build-windows-deps: $*" >&2; }

installed_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
    { log "the package $1 is not installed"; exit 1; }
}

cache_key() {
  local entry
  sha256sum "$0" | cut -d' ' -f1
  "$cxx" --version | head -n 1
  echo "mingw-w64-x86-64-dev $(installed_version mingw-w64-x86-64-dev)"
  for entry in "${built_sources[@]}"; do
    echo "${entry%%:*} $(installed_version "${entry#*:}")"
  done
  for entry in "${copied_packages[@]}"; do
    echo "$entry $(installed_version "$entry")"
  done
}

# What finding the cache entry takes; the build takes more, below.
needs windows x86_64-w64-mingw32-g++-posix dpkg-query sha256sum flock ||
  exit 1
key=$(cache_key | sha256sum | cut -c1-16)
prefix=$cache_root/windows-x86_64-$key

if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  [ -f "$prefix/share/quorvane/versions.txt" ]
  exit
elif [ $# -ne 0 ]; then
  echo "usage: scripts/build-windows-deps.sh [--prefix]" >&2
  exit 2
fi

mkdir -p "$cache_root"
# One build at a time per cache; a second caller waits and then finds it.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/share/quorvane/versions.txt" ]; then
  echo "$prefix"
  exit 0
fi

needs windows x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-ar \
  x86_64-w64-mingw32-ranlib x86_64-w64-mingw32-windres gcc autoreconf \
  libtoolize dpkg dpkg-source apt-get apt-cache patch make perl tclsh cmake ||
  exit 1

work=$cache_root/build-$key
stage=$work/stage
rm -rf "$work"
mkdir -p "$work" "$stage$prefix"/{include,lib,share/quorvane,share/licenses}
dest=$stage$prefix
started=$SECONDS

# Runs a build step in a subshell with its output in a log file, shown when
# it fails. The step runs in the background and is waited for, so that
# `set -e` holds inside it (a condition would switch it off).
step() {
  local name=$1
  shift
  local begun=$SECONDS
  log "$name"
  ("$@") >"$work/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$work/$name.log" >&2
    log "$name failed; the whole log is $work/$name.log"
    exit 1
  fi
  log "$name done in $((SECONDS - begun)) s"
}

# --- sources -----------------------------------------------------------------

apt_dir=$cache_root/apt
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
)
# As root apt hands downloads to its sandbox user, who cannot write here.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o "APT::Sandbox::User=root")

make_source_lists() {
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
    "$apt_dir/cache/archives/partial"
  local file
  : >"$apt_dir/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
    [ -f "$file" ] || continue
    case "$file" in
      # One-line entries: "deb [options] URI suite components".
      *.list)
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" \
          >>"$apt_dir/sources.list" ;;
      # deb822 stanzas: the same stanzas with the type deb-src.
      *.sources)
        sed 's/^Types:.*/Types: deb-src/' "$file" \
          >"$apt_dir/sources.list.d/$(basename "$file")" ;;
    esac
  done
  # A source without a source index fails its part only; what the others
  # offer is checked package by package below.
  apt-get "${apt_options[@]}" update || true
}

# Fetches and unpacks source package $1, preferring version $2, else the
# newest version that downloads; prints the version it unpacked.
fetch_source() {
  local name=$1 wanted=$2 version
  local versions
  versions=$({
    echo "$wanted"
    apt-cache "${apt_options[@]}" showsrc --only-source "$name" 2>/dev/null |
      sed -n 's/^Version: //p' | sort -u --version-sort --reverse
  } | awk '!seen[$0]++')
  mkdir -p "$work/src/$name"
  for version in $versions; do
    if (cd "$work/src/$name" &&
        apt-get "${apt_options[@]}" source "$name=$version") \
        >>"$work/fetch-$name.log" 2>&1; then
      [ "$version" = "$wanted" ] ||
        log "$name $wanted has no source package to download; using $version"
      echo "$name $version" >>"$dest/share/quorvane/versions.txt.partial"
      echo "$version"
      return 0
    fi
    rm -rf "${work:?}/src/$name"/*
  done
  tail -n 20 "$work/fetch-$name.log" >&2
  log "no source package of $name downloads"
  exit 1
}

# The unpacked tree of source package $1.
source_tree() {
  find "$work/src/$1" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# --- the libraries ------------------------------------------------------------

build_libsodium() {
  local src
  src=$(source_tree libsodium)
  cd "$src"
  # The release tarball carries no configure script; autogen.sh would
  # download files, autoreconf uses the installed autotools.
  autoreconf -fi
  ./configure --host=$host --prefix="$prefix" CC="$cc" \
    --disable-shared --enable-static --disable-dependency-tracking \
    --with-pic=no
  make -j"$jobs"
  make install DESTDIR="$stage"
  mkdir -p "$dest/share/licenses/libsodium"
  cp LICENSE debian/copyright "$dest/share/licenses/libsodium/"
}

build_icu() {
  local src native cross
  src=$(source_tree icu)
  native=$work/icu-native
  cross=$work/icu-cross
  # ICU cross-builds only beside a native tree; a configured one with its
  # cross-build description is enough, since only the common library and
  # the stub data are built for Windows.
  mkdir -p "$native" "$cross"
  cd "$native"
  "$src/source/configure" --disable-tests --disable-samples \
    --disable-extras --disable-icuio --disable-layoutex
  make config/icucross.mk config/icucross.inc
  cd "$cross"
  "$src/source/configure" --host=$host --with-cross-build="$native" \
    CC="$cc" CXX="$cxx" --enable-static --disable-shared \
    --disable-tools --disable-tests --disable-samples --disable-extras \
    --disable-icuio --disable-layoutex
  mkdir -p lib bin
  make -j"$jobs" -C stubdata
  make -j"$jobs" -C common
  # mingw names the static archive libsicuuc.a; CMake's FindICU looks for
  # libicuuc.a. The data stays out: the programs link an empty data package.
  cp lib/libsicuuc.a "$dest/lib/libicuuc.a"
  mkdir -p "$dest/include/unicode"
  cp "$src"/source/common/unicode/*.h "$dest/include/unicode/"
  mkdir -p "$dest/share/licenses/icu"
  cp "$src/LICENSE" "$src/debian/copyright" "$dest/share/licenses/icu/"
}

build_curl() {
  local src
  src=$(source_tree curl)
  cd "$src"
  # The last two of Debian's patches turn the library into its GnuTLS and
  # NSS flavours; Debian's own build takes them off for plain libcurl, and
  # so does this one.
  patch -R -p1 <debian/patches/99_nss.patch
  patch -R -p1 <debian/patches/90_gnutls.patch
  # Debian's patches change configure.ac; regenerate as Debian's build does.
  autoreconf -fi
  # UNICODE: file names handed to libcurl (the CA file) are UTF-8, as every
  # text of the program is, and are opened by their wide names.
  ./configure --host=$host --prefix="$prefix" CC="$cc" \
    CPPFLAGS="-DUNICODE -D_UNICODE" \
    --disable-shared --enable-static --disable-dependency-tracking \
    --with-schannel --without-openssl --without-gnutls \
    --without-zlib --without-brotli --without-zstd --without-libidn2 \
    --without-libpsl --without-nghttp2 --without-libssh2 --without-librtmp \
    --without-ca-bundle --without-ca-path \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual
  make -j"$jobs" -C lib
  make -C lib install DESTDIR="$stage"
  make -C include install DESTDIR="$stage"
  make install-pkgconfigDATA DESTDIR="$stage"
  mkdir -p "$dest/share/licenses/curl"
  cp COPYING debian/copyright "$dest/share/licenses/curl/"
}

build_openssl() {
  local src
  src=$(source_tree openssl)
  cd "$src"
  # The library reads no configuration file by itself and loads no code at
  # run time: the folders compiled into it are this machine's, which on
  # Windows any user could create and fill.
  CC="$cc" AR=$host-ar RANLIB=$host-ranlib RC=$host-windres \
    ./Configure mingw64 no-shared no-tests no-module no-dso no-engine \
    no-autoload-config --prefix="$prefix" --libdir=lib
  make -j"$jobs" build_libs
  make install_dev DESTDIR="$stage"
  mkdir -p "$dest/share/licenses/openssl"
  cp LICENSE.txt debian/copyright "$dest/share/licenses/openssl/"
}

build_sqlite() {
  local src
  src=$(source_tree sqlite3)
  cd "$src"
  # Debian's patches change configure.ac; regenerate as Debian's build does.
  autoreconf -fi
  # The one-file form of the library, made on this machine by SQLite's own
  # generators (built with gcc, run with tclsh), then compiled for Windows
  # with Debian's compile-time options, so that both builds answer alike.
  mkdir -p build-generate
  cd build-generate
  ../configure --disable-tcl --disable-readline --disable-editline
  make -j"$jobs" sqlite3.c
  local options
  options=$(sed -n '/^export CFLAGS += /,/^$/p' ../debian/rules |
    grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | tr '\n' ' ')
  # shellcheck disable=SC2086 # one word per option
  "$cc" -O2 $options -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_MATH_FUNCTIONS -c sqlite3.c -o sqlite3.o
  $host-ar rcs "$dest/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h ../src/sqlite3ext.h "$dest/include/"
  mkdir -p "$dest/share/licenses/sqlite3"
  cp ../LICENSE.md ../debian/copyright "$dest/share/licenses/sqlite3/"
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$work/googletest" \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=ON
  cmake --build "$work/googletest" -j "$jobs"
  DESTDIR="$stage" cmake --install "$work/googletest"
  echo "googletest $(installed_version googletest)" \
    >>"$dest/share/quorvane/versions.txt.partial"
}

# The header-only libraries' headers and CMake package files, as installed.
copy_header_libraries() {
  local package file
  for package in libasio-dev libcli11-dev libexpected-dev nlohmann-json3-dev; do
    dpkg -L "$package" | while read -r file; do
      [ -f "$file" ] || continue
      case "$file" in
        /usr/include/*) file_dest=$dest/include/${file#/usr/include/} ;;
        /usr/share/cmake/*) file_dest=$dest/share/cmake/${file#/usr/share/cmake/} ;;
        *) continue ;;
      esac
      mkdir -p "$(dirname "$file_dest")"
      cp "$file" "$file_dest"
    done
    echo "$package $(installed_version "$package")" \
      >>"$dest/share/quorvane/versions.txt.partial"
  done
}

step sources make_source_lists
for entry in "${built_sources[@]}"; do
  name=${entry%%:*}
  log "fetching $name"
  fetch_source "$name" "$(installed_version "${entry#*:}")" >/dev/null
done
step libsodium build_libsodium
step icu build_icu
step curl build_curl
step openssl build_openssl
step sqlite build_sqlite
step googletest build_googletest
step headers copy_header_libraries

mv "$dest/share/quorvane/versions.txt.partial" \
  "$dest/share/quorvane/versions.txt"
rm -rf "$prefix"
mv "$dest" "$prefix"
rm -rf "$work"
log "built in $((SECONDS - started)) s"
echo "$prefix"
