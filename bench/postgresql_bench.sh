#!/usr/bin/env bash
# PostgreSQL benchmark: `quorvane sql --execute --format csv` against
# `psql --csv -c` running the same statement on the same server, in one run.
#
#   bench/postgresql_bench.sh [--build-dir DIR] [--rows N]
#
# Starts a throwaway PostgreSQL 15 server (tests/support/with_postgresql.sh)
# with a table of N rows (default 1,000,000: a bigint key, a text and a
# double) and one of a tenth of them, then asks quorvane for every row
# (--max-rows above the count) and runs psql on the statement quorvane
# writes, both over TCP on 127.0.0.1 with the password from PGPASSWORD,
# both writing to a file. It prints the wall time and peak resident memory
# of each (goal: quorvane no slower than psql) and quorvane's peak at both
# sizes (goal: flat). One run of each; it prints figures and never fails
# because a machine is slow.
#
# Needs the PostgreSQL server, psql and /usr/bin/time, which ./bootstrap
# bench installs. Builds the release preset when DIR/quorvane is missing;
# DIR defaults to build/release.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
rows=1000000

usage() {
  echo "usage: bench/postgresql_bench.sh [--build-dir DIR] [--rows N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --rows) [ $# -ge 2 ] || usage; rows=$2; shift 2 ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench psql /usr/bin/time cmake || exit 1

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "postgresql_bench: $quorvane does not exist" >&2
    exit 1
  fi
  echo "postgresql_bench: building the release preset" >&2
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

# The measurement itself runs beside the server.
if [ -z "${QUORVANE_PG_PORT:-}" ]; then
  exec "$source_dir/tests/support/with_postgresql.sh" --rows "$rows" \
    "$0" --build-dir "$build_dir" --rows "$rows"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PGPASSWORD=$QUORVANE_PG_PASSWORD
location="postgresql://reader@127.0.0.1:$QUORVANE_PG_PORT/shop"

# One timed run: prints "seconds peak_kB". The command's output goes to
# $work/out.
timed() {
  local start end peak
  start=$EPOCHREALTIME
  peak=$(/usr/bin/time -f '%M' "$@" 2>&1 >"$work/out" | tail -n 1)
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v m="$peak" 'BEGIN { printf "%.4f %s\n", e - s, m }'
}

# quorvane_run TABLE COUNT
quorvane_run() {
  timed "$quorvane" sql -q "all the information of $1" --database "$location" \
    --execute --format csv --max-rows "$(($2 + 1))" --timeout 600
}

statement=$("$quorvane" sql -q "all the information of numbers" \
  --database "$location" | sed -n 's/^\[+\] Synthesized SQL Query *: "\(.*\)"$/\1/p')
[ -n "$statement" ] || { echo "postgresql_bench: no statement" >&2; exit 1; }

read -r ours ours_kb < <(quorvane_run numbers "$rows")
ours_lines=$(wc -l <"$work/out")
read -r theirs theirs_kb < <(timed psql -X --csv -h 127.0.0.1 \
  -p "$QUORVANE_PG_PORT" -U reader -d shop -c "$statement")
theirs_lines=$(wc -l <"$work/out")
read -r _ small_kb < <(quorvane_run few_numbers "$((rows / 10))")

if [ "$ours_lines" != "$theirs_lines" ]; then
  echo "postgresql_bench: quorvane wrote $ours_lines lines, psql $theirs_lines" >&2
  exit 1
fi

echo "quorvane sql --execute --format csv against psql --csv -c, $(date +%F)," \
  "$(nproc) logical processors, $(psql --version)"
echo "$rows rows (header included: $ours_lines lines each): $statement"
echo
awk -v o="$ours" -v t="$theirs" -v ok="$ours_kb" -v tk="$theirs_kb" \
  -v sk="$small_kb" -v rows="$rows" 'BEGIN {
  printf "%-10s %10s %14s\n", "", "seconds", "peak RSS MB"
  printf "%-10s %10.3f %14.2f\n", "quorvane", o, ok / 1024
  printf "%-10s %10.3f %14.2f\n", "psql", t, tk / 1024
  printf "\ntime ratio quorvane / psql: %.2f (goal at most 1.0)\n", o / t
  printf "quorvane memory at %d rows / at %d rows: %.2f (flat: 1.0)\n",
         rows, rows / 10, ok / sk
}'
