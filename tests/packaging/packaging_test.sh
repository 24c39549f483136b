#!/usr/bin/env bash
# Installs quorvane into a temporary root and runs `quorvane status` from it.
#
#   packaging_test.sh install-tree CMAKE BUILD_DIR EXPECTED_STATUS_REPORT
#     the tree `cmake --install BUILD_DIR --prefix ROOT` makes
#   packaging_test.sh debian-package CPACK BUILD_DIR EXPECTED_STATUS_REPORT
#     the package `cpack -G DEB` makes, unpacked with dpkg-deb; exits 77
#     (skipped) where dpkg-deb is missing
#
# Besides the report, both check the manual page (it renders without a
# warning where groff is installed) and the bash completion.
set -euo pipefail

mode=$1 tool=$2 build_dir=$3 expected_status=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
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

  local status=0
  "$program" status >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "quorvane status ended with status $status"
  cmp -s "$work/stdout" "$expected_status" ||
    fail "quorvane status printed another report:
$(diff "$expected_status" "$work/stdout" || true)"
  [ ! -s "$work/stderr" ] || fail "quorvane status wrote to standard error"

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
  *)
    fail "unknown mode $mode"
    ;;
esac
