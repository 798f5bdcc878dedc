#!/usr/bin/env bash
# Times whole processes on the disk image of a 124-logical chain: tabmend loading and listing it
# (input "p", "q", "Y") against `sfdisk --dump`, alternating the two in every round and their
# order from round to round. Prints the median time of each and the median of the per-round
# ratios tabmend/sfdisk.
#   bench/vs_sfdisk.sh [BUILD_DIR] [ROUNDS]     (defaults: build/native, 30)
# Note: sfdisk reads at most 60 partitions and stops there, with a warning.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/native}
rounds=${2:-30}
tabmend=$build/tabmend
maker=$build/bench/bench_tabmend
for program in "$tabmend" "$maker"; do
  [ -x "$program" ] || { echo "missing $program: build with -DTABMEND_BENCH=ON" >&2; exit 1; }
done
command -v sfdisk >/dev/null || { echo "missing sfdisk (util-linux)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$maker" --write-chain-image "$dir/chain.img"
printf 'p\nq\nY\n' >"$dir/input"

# Microseconds, from bash's own clock: no process is started to read it.
now() { local t=$EPOCHREALTIME; echo "${t/./}"; }
run_tabmend() { "$tabmend" "$dir/chain.img" <"$dir/input" >/dev/null 2>&1; }
run_sfdisk() { sfdisk --dump "$dir/chain.img" >/dev/null 2>&1; }

# One untimed run of each, so that neither pays for a cold page cache.
run_tabmend
run_sfdisk
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    t0=$(now); run_tabmend; t1=$(now); run_sfdisk; t2=$(now)
    echo "$((t1 - t0)) $((t2 - t1))"
  else
    t0=$(now); run_sfdisk; t1=$(now); run_tabmend; t2=$(now)
    echo "$((t2 - t1)) $((t1 - t0))"
  fi
done >"$dir/times"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
tabmend_median=$(awk '{ print $1 }' "$dir/times" | median)
sfdisk_median=$(awk '{ print $2 }' "$dir/times" | median)
ratio_median=$(awk '{ printf "%.6f\n", $1 / $2 }' "$dir/times" | median)
printf 'rounds: %d\ntabmend (load and list): median %.0f us\nsfdisk --dump:           median %.0f us\nratio tabmend/sfdisk:    median %.2f\n' \
  "$rounds" "$tabmend_median" "$sfdisk_median" "$ratio_median"
