#!/usr/bin/env bash
# Runs the Windows test programs under Wine, in a Wine prefix of their own
# (made in the build folder at test time; the user's own Wine setup is never
# touched), with one Wine server kept up for the whole test run.
#
#   wine.sh PREFIX --start            make the prefix if needed and start its
#                                     server (it stops by itself a minute
#                                     after its last program ends)
#   wine.sh PREFIX --stop             stop that prefix's server now
#   wine.sh PREFIX PROGRAM [ARGS...]  run a Windows program
#
# Run as root, --start also maps three drives to small file systems of the
# prefix's own, for the tests of a full and a read-only disk
# (tests/support/scratch_volume_windows.cpp): Q: a 64 MB file system the
# tests may fill, W: another one, and R: a read-only view of W:. --stop
# unmounts them.
set -euo pipefail
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../../scripts/packages.sh"

prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
# No debugging chatter on standard error, no window, and no offer to
# download Wine's .NET and HTML engines.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
volumes=$prefix/volumes

map_volumes() {
  [ "$(id -u)" -eq 0 ] || return 0
  mkdir -p "$volumes/full" "$volumes/writable" "$volumes/read-only"
  mountpoint -q "$volumes/full" ||
    mount -t tmpfs -o size=64m,nosuid,nodev quorvane-full "$volumes/full" ||
    return 0
  mountpoint -q "$volumes/writable" ||
    mount -t tmpfs -o size=64m,nosuid,nodev quorvane-writable \
      "$volumes/writable" || return 0
  if ! mountpoint -q "$volumes/read-only"; then
    mount --bind "$volumes/writable" "$volumes/read-only" || return 0
    mount -o remount,bind,ro "$volumes/read-only" || return 0
  fi
  ln -sfn ../volumes/full "$prefix/dosdevices/q:"
  ln -sfn ../volumes/writable "$prefix/dosdevices/w:"
  ln -sfn ../volumes/read-only "$prefix/dosdevices/r:"
}

unmap_volumes() {
  rm -f "$prefix/dosdevices/q:" "$prefix/dosdevices/w:" \
    "$prefix/dosdevices/r:"
  local volume
  for volume in read-only writable full; do
    if mountpoint -q "$volumes/$volume" 2>/dev/null; then
      umount "$volumes/$volume"
    fi
  done
}

case "${1:-}" in
  --start)
    needs windows wine64 wineserver mount umount mountpoint || exit 1
    mkdir -p "$prefix"
    # The server and the services wineboot starts outlive this script: they
    # must not hold on to its output, which CTest waits on.
    "$server" -p60 </dev/null >"$prefix/server.log" 2>&1
    # Makes the prefix the first time; starts its services every time, so
    # that no test program starts them with its own output.
    boot=()
    [ -f "$prefix/system.reg" ] || boot=(--init)
    "$wine" wineboot "${boot[@]}" </dev/null >"$prefix/wineboot.log" 2>&1 || {
      cat "$prefix/wineboot.log" >&2
      exit 1
    }
    map_volumes
    ;;
  --stop)
    # Only this prefix's server: the one --start began.
    "$server" -k 2>/dev/null || true
    unmap_volumes
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
