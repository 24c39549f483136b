#!/usr/bin/env bash
# Wall time and peak memory of one 150 MB update over HTTP on 127.0.0.1, with
# the release build of self_update_example, against the same download done by
# curl, sha256sum and sync. Not a test: it prints figures.
#
#   bench/update_bench.sh [runs]
#
# Needs: cmake, openssl, xxd, curl, python3 and /usr/bin/time. Builds only
# self_update_example in build/release when it is missing. The signing key is
# made for this run and removed with the scratch folder.
set -euo pipefail

runs=${1:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
example=$root/build/release/self_update_example
if [[ ! -x $example ]]; then
  cmake --preset release -S "$root" >/dev/null
  cmake --build "$root/build/release" --target self_update_example >/dev/null
fi

scratch=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The build: the example followed by random bytes, 150 MB in all, so that it
# still runs once installed.
size=$((150 * 1024 * 1024))
mkdir "$scratch/serve"
cp "$example" "$scratch/serve/build"
head -c $((size - $(stat -c %s "$example"))) /dev/urandom >>"$scratch/serve/build"

openssl genpkey -algorithm ed25519 -out "$scratch/key.pem"
key_hex=$(openssl pkey -in "$scratch/key.pem" -pubout -outform DER | tail -c 32 | xxd -p -c 64)
sha256sum "$scratch/serve/build" | cut -c1-64 | tr -d '\n' >"$scratch/digest.txt"
signature=$(openssl pkeyutl -sign -inkey "$scratch/key.pem" -rawin -in "$scratch/digest.txt" | xxd -p -c 64)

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
{"version_available": "99.0.0", "download_url": "$url",
 "sha256": "$(cat "$scratch/digest.txt")", "mandatory": false,
 "signature_hex": "$signature"}
JSON

# Prints "<seconds> <peak KiB>" from a /usr/bin/time -v report.
figures() {
  awk -F': ' '/Elapsed \(wall clock\)/ {
                 n = split($2, t, ":"); s = 0
                 for (i = 1; i <= n; i++) s = s * 60 + t[i]
                 wall = s }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.2f s  %d MiB\n", wall, rss / 1024 }' "$1"
}

echo "150 MB update over HTTP on 127.0.0.1 ($runs runs each)"
for run in $(seq "$runs"); do
  install=$scratch/install
  rm -rf "$install" && mkdir "$install"
  cp "$example" "$install/app"
  sync
  /usr/bin/time -v -o "$scratch/time.txt" "$install/app" \
    --offer "$scratch/offer.json" --current-version 1.0.0 \
    --verifying-key "$key_hex" >"$scratch/out.txt" 2>"$scratch/err.txt"
  if [[ -s $scratch/err.txt ]] || ! cmp -s "$install/app" "$scratch/serve/build"; then
    echo "update failed:" >&2
    cat "$scratch/out.txt" "$scratch/err.txt" >&2
    exit 1
  fi
  echo "  self_update_example  run $run: $(figures "$scratch/time.txt")"

  rm -f "$scratch/download"
  sync
  /usr/bin/time -v -o "$scratch/time.txt" sh -c \
    "curl -s -o '$scratch/download' '$url' && sha256sum '$scratch/download' >/dev/null && sync '$scratch/download'"
  echo "  curl+sha256sum+sync  run $run: $(figures "$scratch/time.txt")"
done
