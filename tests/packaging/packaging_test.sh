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
# without a warning where groff is installed) and the bash completion
# against the subcommands and options the installed program's --help lists.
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
  for name in gcc-runtime icu openssl cli11 asio tl-expected cpp-httplib \
    wordnet "$@"; do
    [ -s "$folder/$name.txt" ] || fail "the licence text $name.txt is missing"
  done
}

# same WHAT EXPECTED FOUND: the two lists, one item a line, hold the same
# items.
same() {
  local expected found
  expected=$(sed '/^$/d' <<<"$2" | sort -u)
  found=$(sed '/^$/d' <<<"$3" | sort -u)
  [ "$expected" = "$found" ] || fail "$1 differ from --help's:
$(diff <(echo "$expected") <(echo "$found") | grep '^[<>]' |
    sed -e 's/^</  missing:/' -e 's/^>/  not in --help:/')"
}

# help_subcommands PROGRAM: the subcommands `PROGRAM --help` lists, one a
# line.
help_subcommands() {
  "$1" --help </dev/null |
    sed -n '/^Subcommands:$/,/^$/s/^  \([^ ][^ ]*\) .*/\1/p'
}

# help_options PROGRAM [SUBCOMMAND]: the options `PROGRAM [SUBCOMMAND]
# --help` lists, one spelling a line: -q and --query of "-q,--query QUERY".
help_options() {
  "$@" --help </dev/null |
    sed -n '/^Options:$/,/^$/s/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}

# help_value_options PROGRAM [SUBCOMMAND]: of those, the options that take
# a value, named after them ("--database FILE").
help_value_options() {
  "$@" --help </dev/null |
    sed -n '/^Options:$/,/^$/s/^  \(-[^ ]*\) [A-Z].*/\1/p' | tr ',' '\n'
}

# The options that roff text on standard input names, one spelling a line:
# \-q and \-\-max\-rows, not the dashes within words (text\-to\-SQL).
roff_options() {
  sed 's/\\-/-/g' | tr -c 'A-Za-z0-9-' '\n' |
    { grep -xE -- '-[A-Za-z]|--[a-z][a-z0-9-]*' || true; }
}

# manual_lines MANUAL SECTION: the lines of the section, each after the
# subcommand it is about and a tab. In SYNOPSIS a subcommand's lines run
# from ".B quorvane NAME" to ".br" ("-" stands for the program alone); in
# COMMANDS from its tag (".TP", then ".B NAME ...") to the next tag, the
# options' nested list (.RS ... .RE) included. Other sections' lines go
# after the section's name.
manual_lines() {
  awk -v section="$2" '
    /^\.SH / {
      inside = ($2 == section)
      name = (inside && section != "SYNOPSIS" && section != "COMMANDS") ? section : ""
      next
    }
    !inside { next }
    section == "SYNOPSIS" {
      if ($1 == ".B" && $2 == "quorvane") name = ($3 == "" ? "-" : $3)
      else if ($1 == ".br") { name = ""; next }
    }
    section == "COMMANDS" {
      if ($1 == ".RS") depth++
      if ($1 == ".RE") depth--
      if (depth == 0 && $1 == ".TP") { tag = 1; next }
      if (tag) { name = $2; gsub(/"/, "", name); tag = 0 }
    }
    name != "" { print name "\t" $0 }' "$1"
}

# lines_of NAME: the lines manual_lines put after NAME, from standard input.
lines_of() {
  awk -F'\t' -v name="$1" '$1 == name { print $2 }'
}

# The manual page shows every subcommand `quorvane --help` lists, in the
# synopsis and with an entry under COMMANDS, each with the options its
# --help lists (-h and --help, which all take, are described once under
# OPTIONS); and no other.
check_manual() {
  local program=$1 manual=$2
  local subcommands synopsis commands subcommand options
  subcommands=$(help_subcommands "$program")
  [ -n "$subcommands" ] || fail "quorvane --help lists no subcommand"
  synopsis=$(manual_lines "$manual" SYNOPSIS)
  commands=$(manual_lines "$manual" COMMANDS)
  same "the subcommands in the manual page's synopsis" "$subcommands" \
    "$(cut -f1 <<<"$synopsis" | { grep -vx -- - || true; })"
  same "the subcommands under COMMANDS in the manual page" "$subcommands" \
    "$(cut -f1 <<<"$commands")"
  same "the options of quorvane in the manual page's synopsis" \
    "$(help_options "$program")" "$(lines_of - <<<"$synopsis" | roff_options)"
  same "the options under OPTIONS in the manual page" \
    "$(help_options "$program")" \
    "$(manual_lines "$manual" OPTIONS | lines_of OPTIONS | roff_options)"
  for subcommand in $subcommands; do
    options=$(help_options "$program" "$subcommand" |
      { grep -vxE -- '-h|--help' || true; })
    same "the options of $subcommand in the manual page's synopsis" \
      "$options" "$(lines_of "$subcommand" <<<"$synopsis" | roff_options)"
    same "the options of $subcommand under COMMANDS in the manual page" \
      "$options" "$(lines_of "$subcommand" <<<"$commands" | roff_options)"
  done
}

# completions COMPLETION WORD...: what COMPLETION offers for the last word of
# `quorvane WORD...`, one a line, in an empty folder.
completions() {
  mkdir -p "$work/empty"
  # shellcheck disable=SC2016 # expanded by the inner shell
  (cd "$work/empty" && bash -c '
    source "$1"
    shift
    COMP_WORDS=(quorvane "$@") COMP_CWORD=$#
    _quorvane
    if [ ${#COMPREPLY[@]} -gt 0 ]; then printf "%s\n" "${COMPREPLY[@]}"; fi
    ' completion "$@")
}

# The completion offers the subcommands `quorvane --help` lists, those that
# begin with what is typed, and after each its options; nothing where an
# option's value goes but values.
check_completion() {
  local program=$1 completion=$2
  local subcommands subcommand options option offered
  subcommands=$(help_subcommands "$program")
  [ -n "$subcommands" ] || fail "quorvane --help lists no subcommand"
  same "the subcommands the completion offers" "$subcommands" \
    "$(completions "$completion" "")"
  same "the options the completion offers for quorvane -" \
    "$(help_options "$program")" "$(completions "$completion" -)"
  for subcommand in $subcommands; do
    same "the subcommands the completion offers for ${subcommand:0:1}" \
      "$(grep "^${subcommand:0:1}" <<<"$subcommands")" \
      "$(completions "$completion" "${subcommand:0:1}")"
    options=$(help_options "$program" "$subcommand")
    same "the options the completion offers after $subcommand" \
      "$options" "$(completions "$completion" "$subcommand" "")"
    same "the options the completion offers for $subcommand --" \
      "$(grep -- '^--' <<<"$options")" \
      "$(completions "$completion" "$subcommand" --)"
    for option in $(help_value_options "$program" "$subcommand"); do
      offered=$(completions "$completion" "$subcommand" "$option" "" |
        grep -- '^-' || true)
      [ -z "$offered" ] || fail "the completion offers options for the" \
        "value of $subcommand $option:" "$(tr '\n' ' ' <<<"$offered")"
    done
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
  check_manual "$program" "$manual"
  check_completion "$program" "$completion"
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
    listing=$(cd "$root" && find . -maxdepth 1 | LC_ALL=C sort | tr '\n' ' ')
    [ "$listing" = ". ./README.md ./docs ./licenses ./quorvane.exe " ] ||
      fail "the zip file holds: $listing"
    source_dir=$(dirname "$0")/../..
    cmp -s "$root/README.md" "$source_dir/README.md" ||
      fail "the README in the zip file differs"
    diff -r "$root/docs" "$source_dir/docs" >"$work/docs.diff" ||
      fail "the docs in the zip file differ: $(cat "$work/docs.diff")"
    check_status_report "${runner[@]}" "$root/quorvane.exe"
    check_licenses "$root/licenses" mingw-w64-runtime
    # One self-contained file: at most 9 MB, importing Windows' own DLLs
    # alone, and ADVAPI32 and Secur32 only on first use.
    size=$(stat -c %s "$root/quorvane.exe")
    [ "$size" -le $((9 * 1024 * 1024)) ] ||
      fail "quorvane.exe takes $size bytes, more than 9 MB"
    imports=$(x86_64-w64-mingw32-objdump -p "$root/quorvane.exe" |
      sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
    [ -n "$imports" ] || fail "found no imports in quorvane.exe"
    for dll in $imports; do
      case $dll in
        # It would load user32, gdi32 and more at every start.
        shell32.dll) fail "quorvane.exe imports shell32.dll" ;;
        advapi32.dll | secur32.dll)
          fail "quorvane.exe loads $dll at start: a function it calls is" \
            "missing from cmake/${dll%.dll}_delay.def" ;;
        bcrypt.dll | crypt32.dll | kernel32.dll | msvcrt.dll | \
          ole32.dll | user32.dll | ws2_32.dll) ;;
        *) fail "quorvane.exe imports $dll, not a DLL of Windows itself" ;;
      esac
    done
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
