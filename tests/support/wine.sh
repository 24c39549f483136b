#!/usr/bin/env bash
# Runs the Windows test programs under Wine, in a Wine prefix of their own
# (made in the build folder at test time; the user's own Wine setup is never
# touched), with one Wine server kept up for the whole test run.
#
#   wine.sh PREFIX --start            make the prefix if needed, start its
#                                     server (it stops by itself a minute
#                                     after its last program ends)
#   wine.sh PREFIX --stop             stop that prefix's server now
#   wine.sh PREFIX PROGRAM [ARGS...]  run a Windows program
set -euo pipefail

prefix=$1
shift
export WINEPREFIX=$prefix
# No debugging chatter on standard error, no window, and no offer to
# download Wine's .NET and HTML engines.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)

case "${1:-}" in
  --start)
    mkdir -p "$prefix"
    "$server" -p60
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init
    fi
    ;;
  --stop)
    # Only this prefix's server: the one --start began.
    "$server" -k 2>/dev/null || true
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
