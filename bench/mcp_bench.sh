#!/usr/bin/env bash
# MCP server benchmark: `quorvane mcp --serve` against a reference server
# written with the official MCP TypeScript SDK (bench/mcp_reference_server.mjs:
# McpServer with a `sql` tool that returns a fixed text), in one run.
#
#   bench/mcp_bench.sh [--build-dir DIR] [--requests N] [--starts N] [--rounds N]
#
# The same client (bench/mcp_bench.mjs) drives both: the time from spawning
# a server to its reply to `initialize` (median of --starts starts, default
# 20), then --rounds (default 3) sessions each of `initialize` and
# --requests (default 20,000) `tools/call` of `sql` written at once, then as
# many one after another, and the server's peak resident memory. The
# servers take turns, so that the machine's load weighs on both alike. It
# prints requests per second, times, memory and our figures over the
# reference's; it never fails because a machine is slow.
#
# Needs node and the packages of package.json (npm ci), which ./bootstrap
# bench installs. Builds the release preset when DIR/quorvane is missing; DIR
# defaults to build/release.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
requests=20000
starts=20
rounds=3

usage() {
  echo "usage: bench/mcp_bench.sh [--build-dir DIR] [--requests N] [--starts N] [--rounds N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --requests) [ $# -ge 2 ] || usage; requests=$2; shift 2 ;;
    --starts) [ $# -ge 2 ] || usage; starts=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench node cmake || exit 1
if [ ! -d "$source_dir/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "mcp_bench: the MCP TypeScript SDK is missing: run npm ci in $source_dir" >&2
  exit 1
fi

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "mcp_bench: $quorvane does not exist" >&2
    exit 1
  fi
  echo "mcp_bench: building the release preset"
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

node "$source_dir/bench/mcp_bench.mjs" --requests "$requests" --starts "$starts" \
  --rounds "$rounds" \
  "quorvane=$quorvane mcp --serve" \
  "reference=$(command -v node) $source_dir/bench/mcp_reference_server.mjs"
