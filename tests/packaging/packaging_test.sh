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
#   packaging_test.sh tools SOURCE_DIR
#     the commands the scripts under SOURCE_DIR call against the Debian
#     packages ./bootstrap installs (scripts/packages.sh)
#
# Besides the report, they check the licence texts of the libraries built
# into the program (and for Windows, the size of the program and the DLLs
# it imports); the Linux ones also check the manual page (it renders
# without a warning where groff is installed) and the bash completion.
set -euo pipefail

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../../scripts/packages.sh"

mode=$1
shift
if [ "$mode" != tools ]; then
  tool=$1 build_dir=$2 expected_status=$3
  shift 3
  runner=("$@")
fi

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

  if needs test groff; then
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

# The words of shell code on standard input that stand where a command
# goes: first in a line, after ; | & ( { or $( and `, past assignments,
# keywords and the commands that run a command after them (timeout 60 ...,
# command -v); the first word of an array too, which may be a command line.
# Quotes count as blanks; heredoc lines as lines.
called_words() {
  awk '{
    line = $0
    gsub(/\$\(|[`;|&(){}]/, " ; ", line)
    gsub(/["'\'']/, " ", line)
    count = split(line, words, /[ \t]+/)
    first = 1
    for (i = 1; i <= count; i++) {
      word = words[i]
      if (word == "") continue
      if (word == ";") { first = 1; continue }
      if (!first) continue
      if (word ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || word ~ /^-/ ||
          word ~ /^[0-9.]+[smhd]?$/ ||
          word ~ /^(if|then|do|else|elif|while|until|!|exec|command|time)$/)
        continue
      print word
      first = (word == "env" || word == "nice" || word == "timeout" ||
               word == "xargs")
    }
  }' | sort -u
}

# Each script of ours declares the commands it calls on its `needs` lines,
# with the ./bootstrap command that installs them (scripts/packages.sh).
# Every command declared comes with a package of the lists that command
# installs, and every tool of external_tools.txt a script calls is declared.
check_script_tools() {
  local source_dir=$1
  local patterns scripts script code stage lists tool package words word
  local pattern declared problems=()
  problem() { problems+=("$*"); }

  mapfile -t patterns < <(sed -e '/^#/d' -e '/^$/d' \
    "$source_dir/tests/packaging/external_tools.txt")
  [ ${#patterns[@]} -gt 0 ] || fail "external_tools.txt lists no tool"
  for stage in "${!bootstrap_lists[@]}"; do
    for word in ${bootstrap_lists[$stage]}; do
      declare -p "packages_$word" >/dev/null 2>&1 ||
        fail "./bootstrap $stage installs the list $word, which" \
          "scripts/packages.sh does not have"
    done
  done
  mapfile -t scripts < <(cd "$source_dir" &&
    find scripts bench tests -name '*.sh' ! -path scripts/packages.sh | sort)
  [ ${#scripts[@]} -gt 0 ] || fail "found no script in $source_dir"

  # The packages each ./bootstrap command installs, between blanks.
  local -A installs
  for stage in "${!bootstrap_lists[@]}"; do
    read -r -a lists <<<"${bootstrap_lists[$stage]}"
    installs[$stage]=" $(list_packages "${lists[@]}" | tr '\n' ' ')"
  done

  for script in "${scripts[@]}"; do
    # The code without its comments, continued lines joined.
    code=$(sed -e '/^[[:space:]]*#/d' -e 's/[[:space:]]#.*//' \
      "$source_dir/$script" | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}')

    # "needs STAGE COMMAND...", alone or after `if` or `!`, up to || or ;.
    declared=" "
    while read -r -a words; do
      stage=${words[1]:-}
      if [ -z "$stage" ] || [ -z "${bootstrap_lists[$stage]:-}" ]; then
        problem "$script: needs names \"$stage\", not a ./bootstrap command"
        continue
      fi
      for tool in "${words[@]:2}"; do
        declared+="$tool "
        package=${command_package[$tool]:-}
        if ! [[ $tool =~ ^[A-Za-z0-9_+./-]+$ ]]; then
          problem "$script: needs takes command names written out, not $tool"
        elif [ -z "$package" ]; then
          problem "$script: needs $tool, which scripts/packages.sh maps to" \
            "no package (command_package)"
        elif [[ ${installs[$stage]} != *" $package "* ]]; then
          problem "$script: needs $tool, whose package $package" \
            "./bootstrap $stage does not install"
        fi
      done
    done < <(sed -nE '/^[[:space:]]*(if[[:space:]]+)?(![[:space:]]+)?needs[[:space:]]/{
      s/^[[:space:]]*(if[[:space:]]+)?(![[:space:]]+)?//
      s/(\|\||&&|;).*//
      p
    }' <<<"$code")

    while read -r word; do
      for pattern in "${patterns[@]}"; do
        # shellcheck disable=SC2053 # the pattern is a glob
        if [[ $word == $pattern ]]; then
          [[ $declared == *" $word "* ]] ||
            problem "$script calls $word, which no needs line of it declares"
          break
        fi
      done
    done < <(called_words <<<"$code")
  done

  if [ ${#problems[@]} -gt 0 ]; then
    printf '%s\n' "${problems[@]}" >&2
    fail "${#problems[@]} problems with the commands the scripts call"
  fi
  echo "${#scripts[@]} scripts declare what they call; ./bootstrap installs it"
}

case "$mode" in
  tools)
    # The lists and the scripts of the tree under test.
    # shellcheck source=scripts/packages.sh
    . "$1/scripts/packages.sh"
    check_script_tools "$1"
    ;;
  install-tree)
    "$tool" --install "$build_dir" --prefix "$work/root" >/dev/null
    check_installation "$work/root"
    ;;
  debian-package)
    if ! needs test dpkg-deb; then
      echo "skipped"
      exit 77
    fi
    "$tool" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" \
      >"$work/cpack.log" || fail "cpack failed: $(cat "$work/cpack.log")"
    packages=("$work"/package/quorvane_*.deb)
    if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
      fail "cpack made no quorvane package"
    fi
    fields=$(dpkg-deb -f "${packages[0]}" Package Version)
    [ "$fields" = $'Package: quorvane\nVersion: 1.0.0' ] ||
      fail "the package says: $fields"
    dpkg-deb -x "${packages[0]}" "$work/root"
    check_installation "$work/root/usr"
    ;;
  windows-zip)
    needs windows x86_64-w64-mingw32-objdump cmake || exit 1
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
      sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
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
