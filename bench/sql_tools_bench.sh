#!/usr/bin/env bash
# The tools for an assistant that writes its own SQL, measured:
#
#   bench/sql_tools_bench.sh [--build-dir DIR] [--tables N] [--rows N] [--runs N]
#
# 1. `quorvane schema` on a SQLite file of N tables (default 1,000; each with
#    an INTEGER PRIMARY KEY, two text columns, a real and a foreign key to
#    the table before it, and 20 rows): the median wall time and the size of
#    the report, on the command line (no bound) and as the MCP tool's reply
#    under the default reply limit (1 MiB), with how many tables that holds.
# 2. A statement of the caller's own that reads every row of a table of N
#    rows (default 1,000,000): rows per second through
#    `sql --statement ... --execute --format csv` into a file, and through
#    the MCP sql tool (`mcp --serve`, one tools/call on standard input, the
#    reply limit raised to 1 GiB so that every row is in the reply).
#
# It prints figures; it never fails because a machine is slow. Needs sqlite3,
# which ./bootstrap bench installs. DIR defaults to build/release, built
# when its program is missing.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
tables=1000
rows=1000000
runs=3

usage() {
  echo "usage: bench/sql_tools_bench.sh [--build-dir DIR] [--tables N] [--rows N] [--runs N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --tables) [ $# -ge 2 ] || usage; tables=$2; shift 2 ;;
    --rows) [ $# -ge 2 ] || usage; rows=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench sqlite3 cmake || exit 1

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "sql_tools_bench: $quorvane does not exist" >&2
    exit 1
  fi
  echo "sql_tools_bench: building the release preset" >&2
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# now_ns: the monotonic-enough wall clock in nanoseconds.
now_ns() { date +%s%N; }

# median VALUE...: the middle value (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# milliseconds NS: NS as milliseconds with one decimal.
milliseconds() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

# The wide schema.
wide="$work/wide.db"
{
  echo "BEGIN;"
  for ((t = 0; t < tables; t++)); do
    previous=$(( t == 0 ? 0 : t - 1 ))
    echo "CREATE TABLE table_$t (id INTEGER PRIMARY KEY, name TEXT NOT NULL," \
      "note TEXT, amount REAL, parent INT REFERENCES table_$previous(id));"
    echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)" \
      "INSERT INTO table_$t SELECT i, 'name ' || i, 'note of row ' || i," \
      "i * 1.5, NULL FROM n;"
  done
  echo "COMMIT;"
} | sqlite3 "$wide"

# The MCP lines of one tools/call, after the handshake.
mcp_call() {
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":$1}"
}

times=()
for ((run = 0; run < runs; run++)); do
  started=$(now_ns)
  "$quorvane" schema --database "$wide" >"$work/schema.txt"
  times+=($(( $(now_ns) - started )))
done
cli_ms=$(milliseconds "$(median "${times[@]}")")
cli_bytes=$(wc -c <"$work/schema.txt")

times=()
for ((run = 0; run < runs; run++)); do
  mcp_call "{\"name\":\"schema\",\"arguments\":{\"database\":\"$wide\"}}" >"$work/schema.in"
  started=$(now_ns)
  "$quorvane" mcp --serve <"$work/schema.in" >"$work/schema.out"
  times+=($(( $(now_ns) - started )))
done
mcp_ms=$(milliseconds "$(median "${times[@]}")")
reply_bytes=$(tail -n 1 "$work/schema.out" | wc -c)
shown=$(tail -n 1 "$work/schema.out" | grep -o '"tables_not_shown":[0-9]*' | cut -d: -f2)

echo "schema on $tables tables (median of $runs runs):"
echo "  command line : $cli_ms ms, a report of $cli_bytes bytes"
echo "  MCP tool     : $mcp_ms ms for the whole server run, a reply line of" \
  "$reply_bytes bytes ($(( tables - shown )) tables shown, $shown left out" \
  "under the 1 MiB reply limit)"

# The statement's rows.
events="$work/events.db"
sqlite3 "$events" "CREATE TABLE events (id INTEGER PRIMARY KEY, name TEXT, amount REAL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO events SELECT i, 'event number ' || i, i * 0.25 FROM n;"
statement='SELECT id, name, amount FROM events ORDER BY id'
max_rows=$(( rows + 1 ))

times=()
for ((run = 0; run < runs; run++)); do
  started=$(now_ns)
  "$quorvane" sql --database "$events" --statement "$statement" --execute \
    --format csv --max-rows "$max_rows" >"$work/rows.csv" 2>/dev/null
  times+=($(( $(now_ns) - started )))
done
cli_ns=$(median "${times[@]}")

times=()
mcp_call "{\"name\":\"sql\",\"arguments\":{\"database\":\"$events\",\"statement\":\"$statement\",\"execute\":true,\"format\":\"csv\",\"max_rows\":$max_rows}}" >"$work/rows.in"
for ((run = 0; run < runs; run++)); do
  started=$(now_ns)
  "$quorvane" mcp --serve --reply-limit 1073741824 <"$work/rows.in" >"$work/rows.out"
  times+=($(( $(now_ns) - started )))
done
mcp_ns=$(median "${times[@]}")
grep -q "\"rows\":{\"shown\":$rows,\"not_shown\":0}" "$work/rows.out" ||
  echo "sql_tools_bench: the MCP reply does not hold every row" >&2

rate() { awk -v rows="$rows" -v ns="$1" 'BEGIN { printf "%.0f", rows / (ns / 1e9) }'; }
echo "a statement of $rows rows, as CSV (median of $runs runs):"
echo "  sql --statement --execute : $(milliseconds "$cli_ns") ms, $(rate "$cli_ns") rows/s"
echo "  MCP sql tool (statement)  : $(milliseconds "$mcp_ns") ms, $(rate "$mcp_ns") rows/s" \
  "(one reply line of $(tail -n 1 "$work/rows.out" | wc -c) bytes)"
