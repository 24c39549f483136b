#!/usr/bin/env bash
# SQLite benchmark: `quorvane sql --execute --format csv` against the
# sqlite3 shell running the same statement on the same file, in one run.
#
#   bench/sqlite_bench.sh [--build-dir DIR] [--rows N] [--runs N]
#
# Makes a table of N rows (default 1,000,000: an integer key, a name, a
# real and a note that is NULL, empty or holds a comma and quotes) with
# sqlite3, asks quorvane for every row of it (--max-rows above the count),
# and runs `sqlite3 -csv -header FILE 'SELECT * FROM "events"'`, the
# statement quorvane writes. Both write to a file; the runs alternate which
# goes first. It prints the median wall time of each, their ratio (goal:
# at most 1.2), and the peak resident memory of each, measured also on a
# table a tenth the size to show whether memory grows with the rows
# (goal: flat). Then it times reading a wide schema: `sql` without
# --execute on files of 1,000 and 10,000 tables (each referring to the one
# before it and sharing its column names with all the others), to show that
# the time grows with the size of the schema and not faster. It prints
# figures; it never fails because a machine is slow.
#
# Needs sqlite3 and /usr/bin/time, which ./bootstrap bench installs. Builds
# the release preset when DIR/quorvane is missing; DIR defaults to
# build/release.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
rows=1000000
runs=5

usage() {
  echo "usage: bench/sqlite_bench.sh [--build-dir DIR] [--rows N] [--runs N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --rows) [ $# -ge 2 ] || usage; rows=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench sqlite3 /usr/bin/time cmake || exit 1

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "sqlite_bench: $quorvane does not exist" >&2
    exit 1
  fi
  echo "sqlite_bench: building the release preset" >&2
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_table FILE ROWS
make_table() {
  sqlite3 "$1" <<SQL
CREATE TABLE events (id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO events
SELECT i, 'user ' || i, i * 0.25,
       CASE i % 3 WHEN 0 THEN 'late, "again"' WHEN 1 THEN NULL ELSE '' END
FROM n;
SQL
}

# One timed run: prints "seconds peak_kB". The command's output goes to
# $work/out.
timed() {
  local start end peak
  start=$EPOCHREALTIME
  peak=$(/usr/bin/time -f '%M' "$@" 2>&1 >"$work/out" | tail -n 1)
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v m="$peak" 'BEGIN { printf "%.4f %s\n", e - s, m }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure FILE ROWS: prints "ours_s sqlite_s ours_kB sqlite_kB ours_lines
# sqlite_lines"
measure() {
  local db=$1 count=$2 i ours=() theirs=() ours_peak=0 theirs_peak=0 t
  local ours_cmd=("$quorvane" sql -q "all the information of events" --database "$db" --execute
    --format csv --max-rows "$((count + 1))")
  local theirs_cmd=(sqlite3 -csv -header "$db" 'SELECT * FROM "events"')
  # The report goes to standard error; only the rows are timed into a file.
  local ours_lines theirs_lines
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      t=$(timed "${ours_cmd[@]}"); ours+=("${t% *}")
      ((${t#* } > ours_peak)) && ours_peak=${t#* }
      ours_lines=$(wc -l <"$work/out")
      t=$(timed "${theirs_cmd[@]}"); theirs+=("${t% *}")
      ((${t#* } > theirs_peak)) && theirs_peak=${t#* }
      theirs_lines=$(wc -l <"$work/out")
    else
      t=$(timed "${theirs_cmd[@]}"); theirs+=("${t% *}")
      ((${t#* } > theirs_peak)) && theirs_peak=${t#* }
      t=$(timed "${ours_cmd[@]}"); ours+=("${t% *}")
      ((${t#* } > ours_peak)) && ours_peak=${t#* }
    fi
  done
  echo "$(median "${ours[@]}") $(median "${theirs[@]}") $ours_peak $theirs_peak" \
    "$ours_lines $theirs_lines"
}

small=$((rows / 10))
make_table "$work/large.db" "$rows"
make_table "$work/small.db" "$small"

read -r ours theirs ours_kb theirs_kb ours_lines theirs_lines \
  < <(measure "$work/large.db" "$rows")
read -r _ _ small_ours_kb small_theirs_kb _ _ \
  < <(measure "$work/small.db" "$small")

# make_wide FILE TABLES: a schema of TABLES tables and one more, librarians.
make_wide() {
  {
    echo "BEGIN;"
    for ((t = 0; t < $2; t++)); do
      echo "CREATE TABLE shelf_$t (id INTEGER PRIMARY KEY, name TEXT," \
        "previous_id INT REFERENCES shelf_$((t > 0 ? t - 1 : 0))(id));"
    done
    echo "CREATE TABLE librarians (id INTEGER PRIMARY KEY, name TEXT); COMMIT;"
  } | sqlite3 "$1"
}

# schema_seconds FILE: the median time of reading the schema and writing a
# statement over it, of $runs runs.
schema_seconds() {
  local i times=() t
  for ((i = 1; i <= runs; i++)); do
    t=$(timed "$quorvane" sql -q "names of librarians" --database "$1")
    times+=("${t% *}")
  done
  median "${times[@]}"
}

make_wide "$work/wide1k.db" 1000
make_wide "$work/wide10k.db" 10000
wide_1k=$(schema_seconds "$work/wide1k.db")
wide_10k=$(schema_seconds "$work/wide10k.db")

if [ "$ours_lines" != "$theirs_lines" ]; then
  echo "sqlite_bench: quorvane wrote $ours_lines lines, sqlite3 $theirs_lines" >&2
  exit 1
fi

echo "quorvane sql --execute --format csv against sqlite3 -csv, $(date +%F)," \
  "$(nproc) logical processors, SQLite $(sqlite3 --version | cut -d' ' -f1)"
echo "$rows rows (header included: $ours_lines lines each), median of $runs runs"
echo
awk -v o="$ours" -v t="$theirs" -v ok="$ours_kb" -v tk="$theirs_kb" \
  -v sok="$small_ours_kb" -v stk="$small_theirs_kb" -v small="$small" \
  -v rows="$rows" 'BEGIN {
  printf "%-10s %10s %14s %18s\n", "", "seconds", "peak RSS MB", "at " small " rows"
  printf "%-10s %10.3f %14.2f %18.2f\n", "quorvane", o, ok / 1024, sok / 1024
  printf "%-10s %10.3f %14.2f %18.2f\n", "sqlite3", t, tk / 1024, stk / 1024
  printf "\ntime ratio quorvane / sqlite3: %.2f (goal at most 1.2)\n", o / t
  printf "quorvane memory at %d rows / at %d rows: %.2f (flat: 1.0)\n",
         rows, small, ok / sok
}'
awk -v a="$wide_1k" -v b="$wide_10k" 'BEGIN {
  printf "\nschema of 1,000 tables: %.3f s; of 10,000 tables: %.3f s;" \
         " ratio %.1f (linear: about 10)\n", a, b, b / a
}'
