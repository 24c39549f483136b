#!/usr/bin/env bash
# Start-up benchmark: every quorvane command, side by side with the floor
# program (bench/floor.cpp), in one run.
#
#   bench/startup_bench.sh [--build-dir DIR] [--runs N] [--rounds N]
#   bench/startup_bench.sh --windows [--build-dir DIR] [--runs N] [--rounds N]
#
# The floor is a static C++ program that starts as many worker threads as
# quorvane's runtime, lets one of them write the same bytes the command
# wrote, and exits with the same status. For each command the script prints
# the median wall time of both, their ratio, the geometric mean of the
# ratios, the peak resident memory of both (/usr/bin/time -v), the page
# faults of `status` and the size of the quorvane file, and checks that
# packaging/startup_order.txt still lists what start-up touches
# (scripts/startup_order.sh --check). It prints figures; it never fails
# because a machine is slow. It also times the floor built with
# -DFLOOR_STREAMS, which writes through a std::ostringstream as quorvane's
# reports do, against the floor and against `status`: what C++ streams
# cost alone on this machine, and what quorvane costs beyond them.
#
# Machines are shared and noisy, so the commands are measured in rounds: a
# round runs every command once, floor and quorvane back to back, the
# commands in an order rotated by one each round and the two programs'
# order alternating, and each reported ratio is the median of its rounds'
# ratios. Run as root, the rounds run at real-time priority (chrt -f), so
# that other processes do not preempt them.
#
# --windows measures quorvane.exe status (DIR defaults to build/windows,
# built by ./bootstrap windows) under Wine against the floor built by
# mingw-w64, in a Wine prefix of the bench's own.
#
# Needs g++, hyperfine and /usr/bin/time, which ./bootstrap bench installs
# (and Wine and mingw-w64 for --windows, which ./bootstrap windows
# installs). Builds the release preset when DIR/quorvane is missing; DIR
# defaults to build/release.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
runs=25
rounds=20
warmup=5
windows=false

usage() {
  echo "usage: bench/startup_bench.sh [--windows] [--build-dir DIR] [--runs N]" \
    "[--rounds N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --windows) windows=true; shift ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench g++ hyperfine /usr/bin/time readelf cmake chrt valgrind python3 ||
  exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Real-time priority for the timed runs when this may ask for it.
priority=()
if [ "$(id -u)" -eq 0 ] && chrt -f 50 true 2>/dev/null; then
  priority=(chrt -f 50)
fi

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The median field of one command's line in a hyperfine CSV export.
csv_median() {
  awk -F, -v name="$2" '$1 == name { print $4 }' "$1"
}

# time_pair NAME FLOOR_COMMAND OURS_COMMAND ROUND: one round of one command;
# appends the two medians and their ratio to $work/NAME.rounds.
time_pair() {
  local name=$1 floor_command=$2 ours_command=$3 round=$4 order f q
  local csv="$work/$name.$round.csv"
  if ((round % 2)); then
    order=(-n floor "$floor_command" -n quorvane "$ours_command")
  else
    order=(-n quorvane "$ours_command" -n floor "$floor_command")
  fi
  "${priority[@]}" hyperfine -N -i --style none --warmup "$warmup" \
    --runs "$runs" --export-csv "$csv" "${order[@]}" \
    >"$work/hyperfine.log" 2>&1 || {
    cat "$work/hyperfine.log" >&2
    exit 1
  }
  f=$(csv_median "$csv" floor)
  q=$(csv_median "$csv" quorvane)
  echo "$f $q $(awk -v q="$q" -v f="$f" 'BEGIN { printf "%.4f", q / f }')" \
    >>"$work/$name.rounds"
}

# The medians over the rounds of one command: floor, quorvane, ratio.
round_medians() {
  local f q r
  f=$(median $(awk '{ print $1 }' "$work/$1.rounds"))
  q=$(median $(awk '{ print $2 }' "$work/$1.rounds"))
  r=$(median $(awk '{ print $3 }' "$work/$1.rounds"))
  echo "$f $q $r"
}

method() {
  echo "method: $rounds rounds; a round times every command once, $runs runs" \
    "each of the floor and quorvane after $warmup warm-up runs, the commands" \
    "rotated by one and the programs' order alternated from round to round;" \
    "each figure is the median over the rounds"
  if [ ${#priority[@]} -gt 0 ]; then
    echo "        rounds ran at real-time priority (chrt -f 50)"
  else
    echo "        rounds ran at normal priority (real-time needs root):" \
      "other processes add noise"
  fi
}

if $windows; then
  needs windows x86_64-w64-mingw32-g++-posix wine64 wineserver || exit 1
  [ "$build_dir" != "$source_dir/build/release" ] ||
    build_dir="$source_dir/build/windows"
  quorvane="$build_dir/quorvane.exe"
  if [ ! -f "$quorvane" ]; then
    echo "startup_bench: $quorvane does not exist (./bootstrap windows" \
      "builds it)" >&2
    exit 1
  fi
  x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static \
    "$source_dir/bench/floor.cpp" -o "$work/floor.exe"
  export WINEPREFIX="$work/wine" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  # The prefix, then one Wine server kept up for the whole run and stopped
  # at the end.
  mkdir -p "$WINEPREFIX"
  trap '"$server" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  # The server answers every call a Windows program makes of the system:
  # it runs at the rounds' priority too.
  "${priority[@]}" "$server" -p </dev/null >/dev/null 2>&1
  "$wine" wineboot --init >/dev/null 2>&1 </dev/null

  status=0
  "$wine" "$quorvane" status >"$work/status.out" 2>"$work/status.err" ||
    status=$?
  # Wine prefixes a Windows path with its drive.
  floor_command="$wine $work/floor.exe $status Z:$work/status.out Z:$work/status.err"
  $floor_command >"$work/status.floor.out" 2>"$work/status.floor.err" || true
  if ! cmp -s "$work/status.out" "$work/status.floor.out"; then
    echo "startup_bench: the floor did not reproduce the output of status" >&2
    exit 1
  fi
  for ((round = 1; round <= rounds; round++)); do
    time_pair status "$floor_command" "$wine $quorvane status" "$round"
  done
  read -r f q r < <(round_medians status)
  echo "quorvane.exe start-up under Wine against a bare mingw-w64 program," \
    "$(date +%F), $(nproc) logical processors"
  method
  echo "Wine: $("$wine" --version 2>/dev/null || echo unknown)"
  echo
  awk -v f="$f" -v q="$q" -v r="$r" 'BEGIN {
    printf "%-10s %9s %9s %7s\n", "command", "floor", "quorvane", "ratio"
    printf "%-10s %9.2f %9.2f %7.2f\n", "status", f * 1000, q * 1000, r
    printf "\nratio of status: %.2f (goal at most 1.25)\n", r
  }'
  exit 0
fi

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "startup_bench: $quorvane does not exist" >&2
    exit 1
  fi
  echo "startup_bench: building the release preset"
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

floor="$work/floor"
g++ -std=c++20 -O2 -static -pthread "$source_dir/bench/floor.cpp" -o "$floor"
# The floor of a program that writes through C++ streams, as quorvane must.
streams_floor="$work/streams_floor"
g++ -std=c++20 -O2 -static -pthread -DFLOOR_STREAMS \
  "$source_dir/bench/floor.cpp" -o "$streams_floor"

# name|arguments: the commands measured, each with its options' defaults.
commands=(
  "status|status"
  "sql|sql"
  "legal|legal"
  "medical|medical"
  "consensus|consensus"
  "demo|demo"
  "mcp|mcp"
  "rejected|STATUS"
)

# Peak resident memory in kB of a command, the highest of five runs.
peak_rss() {
  local peak=0 rss
  for _ in 1 2 3 4 5; do
    rss=$(/usr/bin/time -v "$@" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident set size/ { print $2 }')
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  echo "$peak"
}

# Page faults of a command (minor + major), the lowest of five runs: the
# pages it touches that no earlier run left mapped for it.
page_faults() {
  local least="" faults
  for _ in 1 2 3 4 5; do
    faults=$(/usr/bin/time -f '%R %F' "$@" 2>&1 >/dev/null | tail -1 |
      awk '{ print $1 + $2 }')
    if [ -z "$least" ] || [ "$faults" -lt "$least" ]; then least=$faults; fi
  done
  echo "$least"
}

# Each command's output and status, which the floor must reproduce.
declare -A floor_commands ours_commands
for entry in "${commands[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  status=0
  "$quorvane" "${args[@]}" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  "$floor" "$status" "$work/$name.out" "$work/$name.err" \
    >"$work/$name.floor.out" 2>"$work/$name.floor.err" || true
  if ! cmp -s "$work/$name.out" "$work/$name.floor.out" ||
      ! cmp -s "$work/$name.err" "$work/$name.floor.err"; then
    echo "startup_bench: the floor did not reproduce the output of $name" >&2
    exit 1
  fi
  echo "$status" >"$work/$name.status"
  floor_commands[$name]="$floor $status $work/$name.out $work/$name.err"
  ours_commands[$name]="$quorvane ${args[*]}"
done

# Two more pairs a round, of status: the streams floor against the floor,
# and quorvane against the streams floor.
streams_command="$streams_floor $(cat "$work/status.status") $work/status.out $work/status.err"
count=${#commands[@]}
for ((round = 1; round <= rounds; round++)); do
  for ((i = 0; i < count; i++)); do
    entry=${commands[$(((i + round - 1) % count))]}
    name=${entry%%|*}
    time_pair "$name" "${floor_commands[$name]}" "${ours_commands[$name]}" \
      "$round"
  done
  time_pair streams "${floor_commands[status]}" "$streams_command" "$round"
  time_pair over_streams "$streams_command" "${ours_commands[status]}" "$round"
done

results="$work/results"
: >"$results"
for entry in "${commands[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  status=$(cat "$work/$name.status")
  echo "$name $(round_medians "$name")" \
    "$(peak_rss "$floor" "$status" "$work/$name.out" "$work/$name.err")" \
    "$(peak_rss "$quorvane" "${args[@]}")" >>"$results"
done
status=$(cat "$work/status.status")
floor_faults=$(page_faults "$floor" "$status" "$work/status.out" \
  "$work/status.err")
ours_faults=$(page_faults "$quorvane" status)

size=$(stat -c %s "$quorvane")
if readelf -l "$quorvane" 2>/dev/null | grep -q 'INTERP'; then
  linkage="dynamically linked"
else
  linkage="statically linked"
fi

echo "quorvane start-up against the floor, $(date +%F), $(nproc) logical processors"
method
echo "times in ms, memory in MB"
echo
awk '
  BEGIN {
    printf "%-10s %9s %9s %7s %10s %10s\n", "command", "floor", "quorvane",
           "ratio", "floor RSS", "ours RSS"
  }
  {
    printf "%-10s %9.2f %9.2f %7.2f %10.2f %10.2f\n", $1, $2 * 1000,
           $3 * 1000, $4, $5 / 1024, $6 / 1024
    log_sum += log($4)
    if ($4 > worst) { worst = $4; worst_name = $1 }
    if ($6 > peak) { peak = $6; peak_name = $1 }
  }
  END {
    printf "\ngeometric mean of ratios: %.2f (goal at most 1.15)\n", exp(log_sum / NR)
    printf "highest ratio:            %.2f, %s (goal at most 1.25)\n", worst, worst_name
    printf "highest peak RSS:         %.2f MB, %s (goal at most 1.2 MB)\n",
           peak / 1024, peak_name
  }' "$results"
echo "page faults of status:    $ours_faults (floor $floor_faults)"
read -r _ _ streams_ratio < <(round_medians streams)
read -r _ _ over_streams_ratio < <(round_medians over_streams)
awk -v s="$streams_ratio" -v o="$over_streams_ratio" 'BEGIN {
  printf "C++ streams alone:        %.2f times the floor (the floor built with\n", s
  printf "                          -DFLOOR_STREAMS, against the floor)\n"
  printf "status over that floor:   %.2f\n", o }'
awk -v size="$size" -v linkage="$linkage" 'BEGIN {
  printf "quorvane file:            %.2f MB, %s (goal at most 8 MB)\n",
         size / 1048576, linkage }'
"$source_dir/scripts/startup_order.sh" --build-dir "$build_dir" --check ||
  true
