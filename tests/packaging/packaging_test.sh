#!/usr/bin/env bash
# Installs quorvane into a temporary root and runs `quorvane status` from it.
#
#   packaging_test.sh install-tree CMAKE BUILD_DIR EXPECTED_STATUS_REPORT
#     the tree `cmake --install BUILD_DIR --prefix ROOT` makes
#   packaging_test.sh debian-package CPACK BUILD_DIR EXPECTED_STATUS_REPORT
#     the package `cpack -G DEB` makes, unpacked with dpkg-deb; exits 77
#     (skipped) where dpkg-deb is missing
#   packaging_test.sh windows-zip CPACK BUILD_DIR EXPECTED_STATUS_REPORT \
#       RUNNER...
#     the zip file `cpack` makes of a Windows build, unpacked with CMake;
#     quorvane.exe runs through RUNNER (tests/support/wine.sh PREFIX)
#
# Besides the report, they check the licence texts of the libraries built
# into the program (and for Windows, the size of the program and the DLLs
# it imports); the Linux ones also check the manual page (it renders
# without a warning where groff is installed) and the bash completion.
set -euo pipefail

mode=$1 tool=$2 build_dir=$3 expected_status=$4
shift 4
runner=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# `program status` prints the expected report, and nothing else.
check_status_report() {
  local status=0
  "$@" status >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "quorvane status ended with status $status"
  cmp -s "$work/stdout" "$expected_status" ||
    fail "quorvane status printed another report:
$(diff "$expected_status" "$work/stdout" || true)"
  [ ! -s "$work/stderr" ] || fail "quorvane status wrote to standard error"
}

# A licence text for every library built into the program, in `folder`.
check_licenses() {
  local folder=$1
  shift
  local name
  for name in gcc-runtime icu openssl cli11 asio tl-expected "$@"; do
    [ -s "$folder/$name.txt" ] || fail "the licence text $name.txt is missing"
  done
}

# Every file an installation holds, under `root`.
check_installation() {
  local root=$1
  local program=$root/bin/quorvane
  local manual=$root/share/man/man1/quorvane.1
  local completion=$root/share/bash-completion/completions/quorvane
  local file
  for file in "$program" "$manual" "$completion"; do
    [ -f "$file" ] || fail "$file is missing"
  done

  check_status_report "$program"
  check_licenses "$root/share/doc/quorvane/licenses"

  if command -v groff >/dev/null; then
    LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$manual" 2>"$work/groff" ||
      fail "groff cannot render the manual page"
    [ ! -s "$work/groff" ] || fail "the manual page has warnings:
$(cat "$work/groff")"
  fi
  local subcommand
  for subcommand in status sql legal medical consensus demo mcp; do
    grep -q "^\.B.* $subcommand\b" "$manual" ||
      fail "the manual page does not show $subcommand"
  done

  grep -q '^\.B \\-\\-serve$' "$manual" ||
    fail "the manual page does not show mcp --serve"

  local completed
  completed=$(bash -c '
    source "$1"
    COMP_WORDS=(quorvane s) COMP_CWORD=1
    _quorvane
    echo "${COMPREPLY[*]}"
    COMP_WORDS=(quorvane consensus -) COMP_CWORD=2
    _quorvane
    echo "${COMPREPLY[*]}"
    COMP_WORDS=(quorvane mcp --) COMP_CWORD=2
    _quorvane
    echo "${COMPREPLY[*]}"' completion "$completion")
  [ "$completed" = $'status sql\n-p --proposal -h --help\n--serve --help' ] ||
    fail "the completion offered: $completed"
}

case "$mode" in
  install-tree)
    "$tool" --install "$build_dir" --prefix "$work/root" >/dev/null
    check_installation "$work/root"
    ;;
  debian-package)
    if ! command -v dpkg-deb >/dev/null; then
      echo "dpkg-deb is missing: skipped"
      exit 77
    fi
    "$tool" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" \
      >"$work/cpack.log" || fail "cpack failed: $(cat "$work/cpack.log")"
    packages=("$work"/package/quorvane_*.deb)
    [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] ||
      fail "cpack made no quorvane package"
    fields=$(dpkg-deb -f "${packages[0]}" Package Version)
    [ "$fields" = $'Package: quorvane\nVersion: 1.0.0' ] ||
      fail "the package says: $fields"
    dpkg-deb -x "${packages[0]}" "$work/root"
    check_installation "$work/root/usr"
    ;;
  windows-zip)
    "$tool" --config "$build_dir/CPackConfig.cmake" -B "$work/package" \
      >"$work/cpack.log" || fail "cpack failed: $(cat "$work/cpack.log")"
    package=$work/package/quorvane-1.0.0-windows-x86_64.zip
    [ -f "$package" ] || fail "cpack made no $(basename "$package")"
    mkdir "$work/root"
    (cd "$work/root" && cmake -E tar xf "$package")
    root=$work/root/quorvane-1.0.0-windows-x86_64
    listing=$(cd "$root" && find . -maxdepth 1 | sort | tr '\n' ' ')
    [ "$listing" = ". ./README.md ./licenses ./quorvane.exe " ] ||
      fail "the zip file holds: $listing"
    cmp -s "$root/README.md" "$(dirname "$0")/../../README.md" ||
      fail "the README in the zip file differs"
    check_status_report "${runner[@]}" "$root/quorvane.exe"
    check_licenses "$root/licenses" mingw-w64-runtime
    # One self-contained file: at most 8 MB, importing Windows' own DLLs
    # alone.
    size=$(stat -c %s "$root/quorvane.exe")
    [ "$size" -le $((8 * 1024 * 1024)) ] ||
      fail "quorvane.exe takes $size bytes, more than 8 MB"
    imports=$(x86_64-w64-mingw32-objdump -p "$root/quorvane.exe" |
      sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$imports" ] || fail "found no imports in quorvane.exe"
    for dll in $imports; do
      case $dll in
        advapi32.dll | bcrypt.dll | crypt32.dll | kernel32.dll | msvcrt.dll | \
          ole32.dll | secur32.dll | shell32.dll | user32.dll | ws2_32.dll) ;;
        *) fail "quorvane.exe imports $dll, not a DLL of Windows itself" ;;
      esac
    done
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
