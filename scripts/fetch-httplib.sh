#!/usr/bin/env bash
# Puts cpp-httplib, the HTTP server library of `quorvane mcp --serve --http`,
# into a cache outside the checkout as the single header it is upstream,
# from Debian's own cpp-httplib source package with Debian's patches
# applied, for every build of the program (Linux and Windows):
#
#   scripts/fetch-httplib.sh           fetch it when the cache lacks it, then
#                                      print the prefix holding it
#   scripts/fetch-httplib.sh --prefix  print that prefix only; status 1 when
#                                      it is not fetched yet
#
# Debian's libcpp-httplib-dev splits the library into a declarations-only
# header and a shared library built with OpenSSL, zlib and Brotli, which
# neither the static release program nor the Windows programs can link; the
# whole header, compiled into the program with none of those, can. The
# prefix holds include/httplib.h alone (so that its folder can go on any
# compiler's include path) and share/licenses/cpp-httplib/LICENSE.
#
# The cache entry is ~/.cache/quorvane/cpp-httplib-<key> (or under
# $XDG_CACHE_HOME), where the key is a digest of this script and the version
# of the machine's libcpp-httplib-dev, whose source version is fetched (or
# the newest the archive offers when that one is gone; it is written to
# <prefix>/share/quorvane/versions.txt).
#
# Sources come from the machine's own apt sources, through a private apt
# setup under the cache that turns each "deb" entry into a "deb-src" entry
# and never touches the system's apt state.
set -euo pipefail
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/packages.sh"

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvane

log() { echo "fetch-httplib: $*" >&2; }

needs demo dpkg-query sha256sum flock || exit 1
wanted=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev 2>/dev/null) ||
  { log "the package libcpp-httplib-dev is not installed"; exit 1; }
key=$({ sha256sum "$0" | cut -d' ' -f1; echo "$wanted"; } |
  sha256sum | cut -c1-16)
prefix=$cache_root/cpp-httplib-$key

if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  [ -f "$prefix/share/quorvane/versions.txt" ]
  exit
elif [ $# -ne 0 ]; then
  echo "usage: scripts/fetch-httplib.sh [--prefix]" >&2
  exit 2
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.httplib-lock"
flock 9
if [ -f "$prefix/share/quorvane/versions.txt" ]; then
  echo "$prefix"
  exit 0
fi

needs demo apt-get apt-cache dpkg-source || exit 1

apt_dir=$cache_root/httplib-apt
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

rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
  "$apt_dir/cache/archives/partial"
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
log "reading the source indexes"
apt-get "${apt_options[@]}" update >"$cache_root/httplib-apt.log" 2>&1 || true

work=$(mktemp -d "$cache_root/httplib-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
versions=$({
  echo "$wanted"
  apt-cache "${apt_options[@]}" showsrc --only-source cpp-httplib 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u --version-sort --reverse
} | awk '!seen[$0]++')
got=""
for version in $versions; do
  if (cd "$work" && apt-get "${apt_options[@]}" source "cpp-httplib=$version") \
      >>"$cache_root/httplib-apt.log" 2>&1; then
    got=$version
    break
  fi
  rm -rf "${work:?}"/*
done
if [ -z "$got" ]; then
  tail -n 20 "$cache_root/httplib-apt.log" >&2
  log "no source package of cpp-httplib downloads"
  exit 1
fi
[ "$got" = "$wanted" ] ||
  log "cpp-httplib $wanted has no source package to download; using $got"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)

stage=$work/stage
mkdir -p "$stage/include" "$stage/share/quorvane" \
  "$stage/share/licenses/cpp-httplib"
cp "$src/httplib.h" "$stage/include/httplib.h"
cp "$src/LICENSE" "$stage/share/licenses/cpp-httplib/LICENSE"
echo "cpp-httplib $got" >"$stage/share/quorvane/versions.txt"
rm -rf "$prefix"
mv "$stage" "$prefix"
log "cpp-httplib $got in $prefix"
echo "$prefix"
