#!/usr/bin/env bash
# Start-up benchmark: every quorvane command, side by side with the floor
# program (bench/floor.cpp), in one run.
#
#   bench/startup_bench.sh [--build-dir DIR] [--runs N] [--rounds N]
#
# The floor is a static C++ program that starts as many worker threads as
# quorvane's runtime, lets one of them write the same bytes the command
# wrote, and exits with the same status. For each command the script prints
# the median wall time of both, their ratio, the geometric mean of the
# ratios, the peak resident memory of both (/usr/bin/time -v) and the size of
# the quorvane file. It prints figures; it never fails because a machine is
# slow.
#
# Machines are shared and noisy, so each command is measured in several
# rounds; a round runs the floor and quorvane back to back (in alternating
# order), and the reported ratio is the median of the rounds' ratios.
#
# Needs g++, hyperfine and /usr/bin/time, which ./bootstrap bench installs.
# Builds the release preset when DIR/quorvane is missing; DIR defaults to
# build/release.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
runs=25
rounds=20
warmup=5

usage() {
  echo "usage: bench/startup_bench.sh [--build-dir DIR] [--runs N] [--rounds N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench g++ hyperfine /usr/bin/time readelf cmake || exit 1

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "startup_bench: $quorvane does not exist" >&2
    exit 1
  fi
  echo "startup_bench: building the release preset"
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

floor="$work/floor"
g++ -std=c++20 -O2 -static -pthread "$source_dir/bench/floor.cpp" -o "$floor"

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

# The median field of one command's line in a hyperfine CSV export.
csv_median() {
  awk -F, -v name="$2" '$1 == name { print $4 }' "$1"
}

results="$work/results"
: >"$results"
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

  floor_command="$floor $status $work/$name.out $work/$name.err"
  ours_command="$quorvane ${args[*]}"
  ratios=() floor_medians=() ours_medians=()
  for ((round = 1; round <= rounds; round++)); do
    csv="$work/$name.$round.csv"
    if ((round % 2)); then
      order=(-n floor "$floor_command" -n quorvane "$ours_command")
    else
      order=(-n quorvane "$ours_command" -n floor "$floor_command")
    fi
    hyperfine -N -i --style none --warmup "$warmup" --runs "$runs" \
      --export-csv "$csv" "${order[@]}" >"$work/hyperfine.log" 2>&1 || {
      cat "$work/hyperfine.log" >&2
      exit 1
    }
    f=$(csv_median "$csv" floor)
    q=$(csv_median "$csv" quorvane)
    floor_medians+=("$f")
    ours_medians+=("$q")
    ratios+=("$(awk -v q="$q" -v f="$f" 'BEGIN { printf "%.4f", q / f }')")
  done

  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  echo "$name $(median "${floor_medians[@]}") $(median "${ours_medians[@]}")" \
    "$(median "${ratios[@]}")" \
    "$(peak_rss "$floor" "$status" "$work/$name.out" "$work/$name.err")" \
    "$(peak_rss "$quorvane" "${args[@]}")" >>"$results"
done

size=$(stat -c %s "$quorvane")
if readelf -l "$quorvane" 2>/dev/null | grep -q 'INTERP'; then
  linkage="dynamically linked"
else
  linkage="statically linked"
fi

echo "quorvane start-up against the floor, $(date +%F), $(nproc) logical processors"
echo "median of $rounds rounds of $runs runs each; times in ms, memory in MB"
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
    printf "\ngeometric mean of ratios: %.2f (goal at most 1.4)\n", exp(log_sum / NR)
    printf "highest ratio:            %.2f, %s (goal at most 1.6)\n", worst, worst_name
    printf "highest peak RSS:         %.2f MB, %s (goal at most 4 MB)\n",
           peak / 1024, peak_name
  }' "$results"
awk -v size="$size" -v linkage="$linkage" 'BEGIN {
  printf "quorvane file:            %.2f MB, %s (goal at most 8 MB)\n",
         size / 1048576, linkage }'
