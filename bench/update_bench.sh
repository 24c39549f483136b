#!/usr/bin/env bash
# Wall time and peak memory of one 150 MB update over HTTP on 127.0.0.1, with
# the release build of self_update_example, against the same download done by
# curl, sha256sum and sync. Not a test: it prints figures.
#
#   bench/update_bench.sh [--build-dir DIR] [--runs N]   (or: [runs])
#
# Both sides fetch the same file from the same local server, whose copy sits
# in the page cache; both end with their file flushed to disk (the updater
# fsyncs its staging file and the folder, the chain runs `sync FILE`). Each
# run times the two back to back, in alternating order, after a `sync` that
# leaves no dirty pages behind. The script prints every run, the medians,
# the ratio of the medians (goal: at most 1.0), the same ratio against the
# chain hashing with OpenSSL (the processor's SHA instructions, as ours
# does), and the updater's peak resident memory beside the build size (goal:
# at most 1.15 x size + 16 MB).
#
# Needs: cmake, openssl, xxd, curl, python3, bc and /usr/bin/time, which
# ./bootstrap bench installs. Builds only self_update_example in DIR
# (default build/release) when it is missing. The signing key is made for
# this run and removed with the scratch folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/release
runs=3

usage() {
  echo "usage: bench/update_bench.sh [--build-dir DIR] [--runs N] | [runs]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --build-dir) [[ $# -ge 2 ]] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --runs) [[ $# -ge 2 ]] || usage; runs=$2; shift 2 ;;
    [0-9]*) runs=$1; shift ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../scripts/packages.sh"
needs bench cmake openssl xxd curl python3 /usr/bin/time bc sha256sum \
  timeout || exit 1

example=$build_dir/self_update_example
if [[ ! -x $example ]]; then
  if [[ $build_dir == "$root/build/release" ]]; then
    cmake --preset release -S "$root" >/dev/null
  else
    cmake --preset release -S "$root" -B "$build_dir" >/dev/null
  fi
  cmake --build "$build_dir" --target self_update_example >/dev/null
fi

scratch=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The build: the example followed by random bytes, 150 MB in all, so that it
# still runs once installed. Its version marker is made to name the offered
# version, a run of nines as long as the version it was built with; the
# program and target it names stay.
size=$((150 * 1024 * 1024))
mkdir "$scratch/serve"
version=$(python3 - "$example" "$scratch/serve/build" <<'PYTHON'
import sys
program = open(sys.argv[1], "rb").read()
opening = b"\0quorvane-build-version:"
start = program.index(opening) + len(opening)
end = program.index(b" ", start)  # the program and target follow
version = b"9" * (end - start)
open(sys.argv[2], "wb").write(program[:start] + version + program[end:])
print(version.decode())
PYTHON
)
head -c $((size - $(stat -c %s "$example"))) /dev/urandom >>"$scratch/serve/build"

openssl genpkey -algorithm ed25519 -out "$scratch/key.pem"
key_hex=$(openssl pkey -in "$scratch/key.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)
sha256sum "$scratch/serve/build" | cut -c1-64 | tr -d '\n' >"$scratch/digest.txt"
signature=$(openssl pkeyutl -sign -inkey "$scratch/key.pem" -rawin -in "$scratch/digest.txt" | xxd -p -c 64)

# The server stops by itself after ten minutes at most.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
timeout 600 python3 -m http.server "$port" --bind 127.0.0.1 --directory "$scratch/serve" \
  >/dev/null 2>&1 &
server_pid=$!
url=http://127.0.0.1:$port/build
for _ in $(seq 50); do
  curl -s -o /dev/null -r 0-0 "$url" && break
  sleep 0.1
done

cat >"$scratch/offer.json" <<JSON
{"version_available": "$version", "download_url": "$url",
 "sha256": "$(cat "$scratch/digest.txt")", "mandatory": false,
 "signature_hex": "$signature"}
JSON

# Runs the command, timed, with its output in out.txt and err.txt; sets
# `wall` (seconds) and `rss` (peak KiB).
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$scratch/rss.txt" "$@" >"$scratch/out.txt" 2>"$scratch/err.txt" || true
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  rss=$(tail -n 1 "$scratch/rss.txt")
}

run_updater() {
  local install=$scratch/install
  rm -rf "$install" && mkdir "$install"
  cp "$example" "$install/app"
  sync
  measure "$install/app" --offer "$scratch/offer.json" \
    --current-version 1.0.0 --verifying-key "$key_hex"
  if [[ -s $scratch/err.txt ]] || ! cmp -s "$install/app" "$scratch/serve/build"; then
    echo "update failed:" >&2
    cat "$scratch/out.txt" "$scratch/err.txt" >&2
    exit 1
  fi
  ours_wall+=("$wall")
  ours_rss+=("$rss")
  printf '  self_update_example  run %d: %.3f s  %d MiB\n' "$run" "$wall" $((rss / 1024))
}

# Runs the chain with digest command $1 (sha256sum, or OpenSSL's digest for
# the stricter figure) and prints its line under the name $2.
run_chain() {
  rm -f "$scratch/download"
  sync
  measure sh -c "curl -sS -o '$scratch/download' '$url' &&
    $1 '$scratch/download' >/dev/null && sync '$scratch/download'"
  if [[ -s $scratch/err.txt ]] || ! cmp -s "$scratch/download" "$scratch/serve/build"; then
    echo "curl chain failed:" >&2
    cat "$scratch/err.txt" >&2
    exit 1
  fi
  printf '  %-19s  run %d: %.3f s  %d MiB\n' "$2" "$run" "$wall" $((rss / 1024))
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

wall='' rss=''
run_chains() {
  run_chain sha256sum curl+sha256sum+sync
  chain_wall+=("$wall")
  run_chain "openssl dgst -sha256" curl+openssl+sync
  openssl_wall+=("$wall")
}

ours_wall=() ours_rss=() chain_wall=() openssl_wall=()
echo "150 MB update over HTTP on 127.0.0.1 ($runs runs each, alternating order)"
for run in $(seq "$runs"); do
  if ((run % 2)); then run_updater; run_chains; else run_chains; run_updater; fi
done

ours=$(median "${ours_wall[@]}")
chain=$(median "${chain_wall[@]}")
strict=$(median "${openssl_wall[@]}")
peak_kib=$(printf '%s\n' "${ours_rss[@]}" | sort -n | tail -n 1)
peak_bytes=$((peak_kib * 1024))
limit_bytes=$(echo "1.15 * $size + 16 * 1024 * 1024" | bc -l)
echo
printf 'median wall time: self_update_example %.3f s, curl+sha256sum+sync %.3f s\n' "$ours" "$chain"
printf 'time ratio (self_update_example / chain): %.2f   (goal <= 1.00)\n' "$(echo "$ours / $chain" | bc -l)"
# coreutils' sha256sum does not use the processor's SHA instructions; with
# OpenSSL's digest in its place the chain does the same hashing work as ours.
printf 'stricter: median curl+openssl+sync %.3f s, ratio %.2f\n' "$strict" "$(echo "$ours / $strict" | bc -l)"
printf 'peak RSS: %.1f MiB for a %.1f MiB build: %.3f x build size   (goal <= %.1f MiB = 1.15 x size + 16 MiB)\n' \
  "$(echo "$peak_bytes / 1048576" | bc -l)" "$(echo "$size / 1048576" | bc -l)" \
  "$(echo "$peak_bytes / $size" | bc -l)" "$(echo "$limit_bytes / 1048576" | bc -l)"
