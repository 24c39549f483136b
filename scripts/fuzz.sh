#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan, UBSan) and runs
# each for a fixed time on a scratch copy of its seed corpus, so the committed
# corpus never grows. Fails when any target finds a crash, a broken property,
# a leak, a hang or runaway memory; the input that did it is kept in
# build/fuzz/artifacts/<target>/ and the run's log in build/fuzz/logs/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 10, the CI setting)
#   scripts/fuzz.sh 300                    a longer run by hand
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/packages.sh
. scripts/packages.sh

seconds="${1:-10}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2
  exit 2
fi

# The targets fuzz/CMakeLists.txt declares, in its order: one list to keep.
mapfile -t targets < <(sed -n 's/^quorvane_add_fuzzer(\([a-z_0-9]*\).*/\1/p' \
  fuzz/CMakeLists.txt)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no quorvane_add_fuzzer lines in fuzz/CMakeLists.txt" >&2
  exit 1
fi

needs test cmake ninja clang++ || exit 1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

build=build/fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/logs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$scratch/$target"
  mkdir -p "$build/artifacts/$target"
  log="$build/logs/$target.log"
  # Inputs up to 4 KiB reach every branch of these parsers; -timeout flags a
  # single input that runs for more than 10 s as a hang.
  if "$build/fuzz_$target" "$scratch/$target" \
      -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target/" >"$log" 2>&1; then
    outcome=ok
  else
    outcome=FAILED
    failed+=("$target")
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  printf '%-24s %-6s %s s, %s runs, %s runs/s\n' \
    "$target" "$outcome" "$seconds" "${runs:-?}" "${rate:-?}"
  if [ "$outcome" = FAILED ]; then
    tail -n 40 "$log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
