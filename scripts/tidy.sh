#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source of ours
# (app, common, database, engine, updater, examples, tests) and lists every
# finding at once; fails when there is one. The tidy preset runs the same
# checks as part of a build instead: cmake --preset tidy && cmake --build
# --preset tidy.
#
#   scripts/tidy.sh [FILE_REGEX]   (default: all of ours)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/packages.sh
. scripts/packages.sh
needs test cmake ninja clang++ clang-tidy run-clang-tidy-14 || exit 1

root="$(pwd)"
filter="${1:-^$root/(app|common|database|engine|examples|tests|updater)/}"

# Configuring is enough: clang-tidy reads build/tidy/compile_commands.json.
cmake --preset tidy >/dev/null
run-clang-tidy-14 -quiet -p build/tidy -j "$(nproc)" "$filter"
