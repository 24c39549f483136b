#!/usr/bin/env bash
# MCP server benchmark: `quorvane mcp --serve` against a reference server
# written with the official MCP TypeScript SDK (bench/mcp_reference_server.mjs:
# McpServer with a `sql` tool that returns a fixed text), then
# `quorvane mcp --serve --http` against the same server on the SDK's
# Streamable HTTP transport (bench/mcp_reference_http_server.mjs), in one run.
#
#   bench/mcp_bench.sh [--build-dir DIR] [--requests N] [--starts N] [--rounds N]
#                      [--clients N] [--http-requests N]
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
# Over HTTP (bench/mcp_http_bench.mjs, driving the C++ load client
# bench/mcp_http_load.cpp, which this script builds with g++): --clients
# (default 8) sessions at once, each of --http-requests (default 2,000)
# `tools/call` of `sql` one after another over a kept-alive connection, on
# 127.0.0.1: requests per second, the calls' median and 99th percentile
# latency, the server's CPU time per request and its peak resident memory,
# in --rounds rounds.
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
clients=8
http_requests=2000

usage() {
  echo "usage: bench/mcp_bench.sh [--build-dir DIR] [--requests N] [--starts N] [--rounds N]" \
    "[--clients N] [--http-requests N]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --requests) [ $# -ge 2 ] || usage; requests=$2; shift 2 ;;
    --starts) [ $# -ge 2 ] || usage; starts=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --clients) [ $# -ge 2 ] || usage; clients=$2; shift 2 ;;
    --http-requests) [ $# -ge 2 ] || usage; http_requests=$2; shift 2 ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench node cmake g++ || exit 1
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -pthread "$source_dir/bench/mcp_http_load.cpp" \
  -o "$work/mcp_http_load"

echo
# Both servers without a token, as the reference has none and the load
# client sends none.
node "$source_dir/bench/mcp_http_bench.mjs" --load "$work/mcp_http_load" \
  --clients "$clients" \
  --requests "$http_requests" --rounds "$rounds" \
  "quorvane=$quorvane mcp --serve --http 127.0.0.1:0 --no-token" \
  "reference=$(command -v node) $source_dir/bench/mcp_reference_http_server.mjs"
