#!/usr/bin/env bash
# Writes packaging/startup_order.txt, the order in which the release link
# lays out the functions and data that the commands touch at start
# (cmake/StaticBinary.cmake), from a run of every command.
#
#   scripts/startup_order.sh [--build-dir DIR] [--check]
#
# Each command of bench/startup_bench.sh runs under valgrind's lackey
# tool, which traces every instruction fetch and data access; each address
# inside the program's file is named by the symbol that holds it (nm). The
# symbols touched by the most commands come first, so that what every run
# needs shares the fewest pages; among equals, the one a command touched
# earlier comes first. With --check, nothing is written: the script says how
# many of the symbols touched at start the file lists, and fails when it
# leaves out more than 2 % of them (the list is stale: run the script
# again); a few vary from run to run with the threads' timing.
#
# Reads DIR/quorvane (default build/release, built when missing), which must
# keep its symbol table, as the release preset's does.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/release"
order_file="$source_dir/packaging/startup_order.txt"
check=false

usage() {
  echo "usage: scripts/startup_order.sh [--build-dir DIR] [--check]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build_dir=$(realpath -m "$2"); shift 2 ;;
    --check) check=true; shift ;;
    *) usage ;;
  esac
done

# shellcheck source=scripts/packages.sh
. "$source_dir/scripts/packages.sh"
needs bench valgrind nm python3 cmake || exit 1

quorvane="$build_dir/quorvane"
if [ ! -x "$quorvane" ]; then
  if [ "$build_dir" != "$source_dir/build/release" ]; then
    echo "startup_order: $quorvane does not exist" >&2
    exit 1
  fi
  echo "startup_order: building the release preset" >&2
  (cd "$source_dir" && cmake --workflow --preset release) >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The commands of bench/startup_bench.sh, each with its options' defaults,
# and a rejected command line.
commands=(status sql legal medical consensus demo mcp STATUS)
# Twice each: which worker thread runs what, and so a few of the functions
# touched, differs from run to run.
for command in "${commands[@]}"; do
  for run in 1 2; do
    valgrind --tool=lackey --trace-mem=yes \
      --log-file="$work/$command.$run.trace" \
      "$quorvane" "$command" >/dev/null 2>&1 </dev/null || true
    grep -q '^ *[ILSM] ' "$work/$command.$run.trace" || {
      echo "startup_order: valgrind traced nothing of $quorvane $command" >&2
      exit 1
    }
  done
done

nm -S -n --defined-only "$quorvane" >"$work/symbols"

python3 - "$work" "$order_file" "$check" "${commands[@]}" <<'PYTHON'
import bisect
import itertools
import re
import sys

work, order_file, check, commands = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

# The symbols of code and data, as ranges [start, end) sorted by start. One
# without a size reaches to the next symbol. Of several at one address, a
# global name is kept: the linker finds it in one object only.
MOVABLE = set("TtWwDdBbRrVvi")
# Names the linker itself defines, at the edges of sections: nothing to move.
SYNTHETIC = re.compile(r"^(__(preinit|init|fini)_array_(start|end)|__rela_iplt_(start|end)"
                       r"|__(start|stop)_.*|__ehdr_start|__executable_start|_?_?(end|edata|etext)"
                       r"|__bss_start|_GLOBAL_OFFSET_TABLE_)$")
symbols = []
for line in open(f"{work}/symbols"):
    fields = line.split()
    if len(fields) == 4:
        start, size, kind, name = int(fields[0], 16), int(fields[1], 16), fields[2], fields[3]
    elif len(fields) == 3:
        start, size, kind, name = int(fields[0], 16), 0, fields[1], fields[2]
    else:
        continue
    if kind not in MOVABLE or SYNTHETIC.match(name):
        continue
    if symbols and symbols[-1][0] == start:
        if symbols[-1][3].islower() and kind.isupper():
            symbols[-1] = [start, size, name, kind]
        continue
    symbols.append([start, size, name, kind])
starts = [s[0] for s in symbols]
for i, s in enumerate(symbols):
    if s[1] == 0:
        s[1] = (symbols[i + 1][0] - s[0]) if i + 1 < len(symbols) else 1

def symbol_at(address):
    i = bisect.bisect_right(starts, address) - 1
    if i < 0:
        return None
    start, size, name, _ = symbols[i]
    return name if address < start + size else None

# For each symbol: how many commands touched it, and the earliest rank at
# which one did.
touched = {}
for command in commands:
    seen = set()
    rank = 0
    for line in itertools.chain(open(f"{work}/{command}.1.trace"),
                                open(f"{work}/{command}.2.trace")):
        fields = line.split()
        if len(fields) != 2 or fields[0] not in ("I", "L", "S", "M"):
            continue
        address = int(fields[1].split(",")[0], 16)
        name = symbol_at(address)
        if name is None or name in seen:
            continue
        seen.add(name)
        count, first = touched.get(name, (0, rank))
        touched[name] = (count + 1, min(first, rank))
        rank += 1

order = sorted(touched, key=lambda name: (-touched[name][0], touched[name][1], name))

# glibc and libcrypto pick a variant of their string and hash functions for
# the processor at start, and valgrind's processor has no AVX-512: after
# each AVX variant it ran come the variants a newer processor runs instead.
names = {s[2] for s in symbols}
by_stem = {}
for name in names:
    for tag in ("_evex", "_avx512", "_shaext"):
        if tag in name:
            by_stem.setdefault(name.split(tag)[0], []).append(name)
with_variants = []
for name in order:
    with_variants.append(name)
    if "_avx" in name:
        with_variants += sorted(v for v in by_stem.get(name.split("_avx")[0], [])
                                if v not in touched)
order = list(dict.fromkeys(with_variants))

if check == "true":
    try:
        listed = set(open(order_file).read().split())
    except FileNotFoundError:
        listed = set()
    missing = [name for name in order if name not in listed]
    print(f"startup_order: {len(order) - len(missing)} of the {len(order)} symbols "
          f"touched at start are in {order_file}")
    # Which thread ends a task varies from run to run, and with it a few
    # symbols; code that moved on leaves out many more.
    if len(missing) > len(order) // 50:
        print("startup_order: the list is stale; run scripts/startup_order.sh", file=sys.stderr)
        sys.exit(1)
else:
    with open(order_file, "w") as out:
        out.write("\n".join(order) + "\n")
    print(f"startup_order: {len(order)} symbols written to {order_file}")
PYTHON
