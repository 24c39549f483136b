#!/usr/bin/env bash
# Builds libpq, PostgreSQL's client library, as static archives from Debian's
# own postgresql-15 source package, for the programs that must carry it
# inside them: the static Linux release program and the Windows programs.
#
#   scripts/build-libpq.sh linux            build what the cache lacks, then
#   scripts/build-libpq.sh windows          print the prefix holding it
#   scripts/build-libpq.sh TARGET --prefix  print that prefix only; status 1
#                                           when it is not built yet
#
# The prefix holds include/ (libpq-fe.h and the two headers it includes)
# and lib/ with libpq.a, libpgcommon.a and libpgport.a (the latter two are
# the parts of PostgreSQL's common code libpq calls).
#
# The library carries TLS through OpenSSL (the machine's libssl-dev archives
# on Linux, the OpenSSL that scripts/build-windows-deps.sh built for
# Windows), SCRAM-SHA-256 and MD5 password authentication, ~/.pgpass,
# service files and every sslmode. Left out: GSSAPI/Kerberos and SSPI
# (their libraries cannot be linked statically from Debian's packages), LDAP
# look-ups of connection parameters, readline, ICU, zlib and the other
# compression libraries (libpq itself uses none of them).
#
# The cache entry is ~/.cache/quorvane/libpq-TARGET-<key> (or under
# $XDG_CACHE_HOME), where the key is a digest of this script, the compiler,
# the libpq-dev and libssl-dev versions and, for Windows, the prefix of the
# Windows libraries. The source version built is that of the machine's
# libpq-dev, or the newest the archive offers when that one is gone; it is
# written to <prefix>/share/quorvane/versions.txt.
#
# Sources come from the machine's own apt sources, through a private apt
# setup under the cache that turns each "deb" entry into a "deb-src" entry
# and never touches the system's apt state.
set -euo pipefail
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/packages.sh"

usage() {
  echo "usage: scripts/build-libpq.sh linux|windows [--prefix]" >&2
  exit 2
}
target=${1:-}
case "$target" in
  linux | windows) ;;
  *) usage ;;
esac
[ $# -le 2 ] || usage
[ $# -lt 2 ] || [ "$2" = --prefix ] || usage

jobs=$(nproc)
[ "$jobs" -le 2 ] || jobs=2
export CFLAGS="-O2 -ffunction-sections -fdata-sections"
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvane

log() { echo "build-libpq: $*" >&2; }

installed_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
    { log "the package $1 is not installed"; exit 1; }
}

if [ "$target" = windows ]; then
  needs windows x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-objcopy \
    dpkg-query sha256sum flock || exit 1
  host=x86_64-w64-mingw32
  cc=$host-gcc-posix
  ar=$host-ar
  ssl_prefix=$("$(dirname "$0")/build-windows-deps.sh" --prefix) || {
    log "the Windows libraries are not built yet: run" \
      "scripts/build-windows-deps.sh first"
    exit 1
  }
else
  needs demo gcc dpkg-query sha256sum flock || exit 1
  host=""
  cc=gcc
  ar="ar"
  ssl_prefix=/usr
fi

cache_key() {
  sha256sum "$0" | cut -d' ' -f1
  echo "$target"
  "$cc" --version | head -n 1
  echo "libpq-dev $(installed_version libpq-dev)"
  echo "libssl-dev $(installed_version libssl-dev)"
  [ "$target" = linux ] || echo "$ssl_prefix"
}

key=$(cache_key | sha256sum | cut -c1-16)
prefix=$cache_root/libpq-$target-$key

if [ "${2:-}" = --prefix ]; then
  echo "$prefix"
  [ -f "$prefix/share/quorvane/versions.txt" ]
  exit
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.libpq-lock"
flock 9
if [ -f "$prefix/share/quorvane/versions.txt" ]; then
  echo "$prefix"
  exit 0
fi

if [ "$target" = windows ]; then
  needs windows dpkg-source apt-get apt-cache make perl || exit 1
else
  needs demo dpkg-source apt-get apt-cache make perl || exit 1
fi

work=$cache_root/libpq-build-$target-$key
rm -rf "$work"
mkdir -p "$work/src"
dest=$work/prefix
mkdir -p "$dest"/{include,lib,share/quorvane,share/licenses/libpq}
started=$SECONDS

# Runs a build step with its output in a log file, shown when it fails.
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

apt_dir=$cache_root/libpq-apt
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
)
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
      *.list)
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" \
          >>"$apt_dir/sources.list" ;;
      *.sources)
        sed 's/^Types:.*/Types: deb-src/' "$file" \
          >"$apt_dir/sources.list.d/$(basename "$file")" ;;
    esac
  done
  apt-get "${apt_options[@]}" update || true
}

# Fetches and unpacks postgresql-15, preferring the version of libpq-dev.
fetch_source() {
  local wanted version versions
  wanted=$(installed_version libpq-dev)
  versions=$({
    echo "$wanted"
    apt-cache "${apt_options[@]}" showsrc --only-source postgresql-15 \
      2>/dev/null | sed -n 's/^Version: //p' | sort -u --version-sort --reverse
  } | awk '!seen[$0]++')
  for version in $versions; do
    if (cd "$work/src" && apt-get "${apt_options[@]}" source \
        "postgresql-15=$version"); then
      echo "postgresql-15 $version" >"$dest/share/quorvane/versions.txt.partial"
      return 0
    fi
    rm -rf "${work:?}/src"/*
  done
  echo "no source package of postgresql-15 downloads"
  return 1
}

build_libpq() {
  local src
  src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mkdir -p "$work/build"
  cd "$work/build"
  local host_option=()
  [ -z "$host" ] || host_option=(--host="$host")
  "$src/configure" "${host_option[@]}" CC="$cc" \
    CPPFLAGS="-I$ssl_prefix/include" LDFLAGS="-L$ssl_prefix/lib" \
    --with-ssl=openssl --without-readline --without-icu --without-gssapi \
    --without-ldap --without-zlib --without-lz4 --without-zstd \
    --without-llvm --without-libxml --without-perl --without-python \
    --without-tcl --disable-nls --disable-rpath
  make -C src/include -j"$jobs"
  make -C src/common -j"$jobs" libpgcommon_shlib.a
  make -C src/port -j"$jobs" libpgport_shlib.a
  make -C src/interfaces/libpq -j"$jobs" all-static-lib
  # The archive from the library's objects, on Windows too, where the
  # build's own libpq.a is the import library of its DLL.
  rm -f "$dest/lib/libpq.a"
  "$ar" rcs "$dest/lib/libpq.a" src/interfaces/libpq/*.o
  if [ -n "$host" ]; then
    # libpq's own small pthread functions for Windows, over its own mutex
    # type, would clash with winpthread's, which the programs link: they
    # are renamed, in their definitions and in libpq's calls alike.
    local name renames=$work/pthread-renames
    : >"$renames"
    for name in pthread_self pthread_setspecific pthread_getspecific \
        pthread_mutex_init pthread_mutex_lock pthread_mutex_unlock; do
      echo "$name pq_$name" >>"$renames"
    done
    x86_64-w64-mingw32-objcopy --redefine-syms="$renames" "$dest/lib/libpq.a"
  fi
  cp src/common/libpgcommon_shlib.a "$dest/lib/libpgcommon.a"
  cp src/port/libpgport_shlib.a "$dest/lib/libpgport.a"
  cp "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/include/postgres_ext.h" \
    src/include/pg_config_ext.h "$dest/include/"
  cp "$src/COPYRIGHT" "$src/debian/copyright" "$dest/share/licenses/libpq/"
}

step sources make_source_lists
step fetch fetch_source
step libpq build_libpq

mv "$dest/share/quorvane/versions.txt.partial" \
  "$dest/share/quorvane/versions.txt"
rm -rf "$prefix"
mv "$dest" "$prefix"
rm -rf "$work"
log "built in $((SECONDS - started)) s"
echo "$prefix"
