#!/usr/bin/env bash
# Every figure the documentation quotes, measured again and printed in one run:
#   the program's size, stripped and as built, linked statically (the default) and dynamically;
#   the system calls and sector reads of loading and listing the 124-logical image (input "p",
#     "q", "Y"), for both links, and the instructions that run takes (callgrind, when valgrind is
#     there);
#   the in-process times of bench_tabmend (loading the long chain, the repair pass on the worst
#     plan, the crafted disks);
#   the whole-process times against sfdisk (vs_sfdisk.sh, with the dynamic program beside);
#   the time, memory and output of the crafted disks (crafted_chains.sh);
#   the quick search of the usual positions over 64 GiB of holes.
#   bench/figures.sh [BUILD_DIR] [DYNAMIC_BUILD_DIR] [ROUNDS]
#     (defaults: build/native, build/dynamic, 1001; the dynamic build is configured and built
#     there when it is missing; BUILD_DIR needs -DTABMEND_BENCH=ON)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/native}
dynamic=${2:-build/dynamic}
rounds=${3:-1001}
tabmend=$build/tabmend
maker=$build/bench/bench_tabmend
for program in "$tabmend" "$maker"; do
  [ -x "$program" ] || { echo "missing $program: build with -DTABMEND_BENCH=ON" >&2; exit 1; }
done
for tool in strace strip sfdisk; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
if [ ! -x "$dynamic/tabmend" ]; then
  echo "building the dynamic program in $dynamic ..." >&2
  cmake -S . -B "$dynamic" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABMEND_STATIC=OFF -DTABMEND_TESTS=OFF >/dev/null
  cmake --build "$dynamic" -j"$(nproc)" --target tabmend >/dev/null
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME=$dir  # the look for unfinished backups lists this folder, as it would the user's
"$maker" --write-chain-image "$dir/chain.img"
printf 'p\nq\nY\n' >"$dir/input"

echo "== machine"
printf '%s; %s cores; %s; load average %s\n' "$(uname -m)" "$(nproc)" \
  "$(g++ --version | head -n 1)" "$(cut -d' ' -f1-3 /proc/loadavg)"

echo "== program size (MB, 10^6 bytes)"
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.2f", b / 1e6 }'; }
for link in static dynamic; do
  program=$([ $link = static ] && echo "$tabmend" || echo "$dynamic/tabmend")
  strip -o "$dir/stripped" "$program"
  printf '%-8s stripped %s   as built %s\n' "$link" "$(megabytes "$dir/stripped")" "$(megabytes "$program")"
done

echo "== loading and listing the 124-logical image"
for link in static dynamic; do
  program=$([ $link = static ] && echo "$tabmend" || echo "$dynamic/tabmend")
  strace -qq -o "$dir/trace" "$program" "$dir/chain.img" <"$dir/input" >/dev/null 2>&1
  fd=$(grep -E '^openat\(.*"[^"]*chain\.img", O_RDONLY' "$dir/trace" | head -n 1 | sed 's/.*= //')
  calls=$(grep -cv '^+++' "$dir/trace")
  reads=$(grep -cE "^p?read(64)?\($fd, .*= 512$" "$dir/trace")
  printf '%-8s system calls %d, sector reads %d\n' "$link" "$calls" "$reads"
done
if command -v valgrind >/dev/null; then
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tabmend" "$dir/chain.img" <"$dir/input" \
    >/dev/null 2>"$dir/callgrind" || true
  printf 'static   instructions (callgrind) %s\n' "$(sed -n 's/.*Collected : //p' "$dir/callgrind")"
fi

echo "== in process (bench_tabmend, median of 5)"
"$maker" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_median/ { printf "%-32s %10s %s\n", $1, $2, $3 }'

echo "== whole processes against sfdisk (vs_sfdisk.sh, $rounds rounds; last line: the dynamic program)"
bench/vs_sfdisk.sh "$build" "$rounds" "$dynamic/tabmend"

echo "== crafted disks (crafted_chains.sh, 21 rounds)"
bench/crafted_chains.sh "$build" 21 || echo "(a crafted disk is over its bound)"

echo "== the usual positions over 64 GiB of holes (f, then N to the search of every sector; median of 5)"
truncate -s 64G "$dir/holes.img"
echo 'start=2048, size=2048, type=83' | sfdisk -q "$dir/holes.img" >/dev/null
printf 'f\nN\nq\nY\n' >"$dir/find"
"$tabmend" "$dir/holes.img" <"$dir/find" >"$dir/out" 2>&1 || true
grep -q 'No lost logical partition found at the usual positions' "$dir/out" ||
  { echo "the usual positions were not searched: $(cat "$dir/out")" >&2; exit 1; }
times=()
for _ in 1 2 3 4 5; do
  t0=$EPOCHREALTIME
  "$tabmend" "$dir/holes.img" <"$dir/find" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  times+=($((${t1/./} - ${t0/./})))
done
printf '%s\n' "${times[@]}" | sort -n | sed -n 3p | awk '{ printf "whole run %.2f s\n", $1 / 1e6 }'
