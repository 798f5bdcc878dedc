#!/usr/bin/env bash
# Whole runs of tabmend loading and listing crafted disks (input "N", "p", "q", "Y": the found
# partitions, where they are offered, are declined, or the help is shown) that would make an
# unbounded chain walk or search read, keep and print without end:
#   ebr-to-ebr       1,000,000 EBRs whose first entry points to the next EBR
#   beyond-32-bits   1,000,000 EBRs, each with a logical that starts past 2^32 sectors
#   orphans          100,000 EBRs outside any extended partition, each found through the one before
# For each: the median wall time over ROUNDS runs, the largest resident memory, and the bytes on
# standard output and standard error; exits 1 when a run is over 0.1 s, 16 MB, 128 KB of output
# or 64 KB of errors.
#   bench/crafted_chains.sh [BUILD_DIR] [ROUNDS]     (defaults: build/native, 21)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/native}
rounds=${2:-21}
tabmend=$build/tabmend
maker=$build/bench/bench_tabmend
for program in "$tabmend" "$maker" /usr/bin/time; do
  [ -x "$program" ] || { echo "missing $program (build with -DTABMEND_BENCH=ON; GNU time)" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'N\np\nq\nY\n' >"$dir/input"

failed=0
printf '%-16s %10s %10s %10s %10s\n' disk 'median s' 'max KB' 'stdout B' 'stderr B'
for kind in ebr-to-ebr beyond-32-bits orphans; do
  image=$dir/$kind.img
  "$maker" --write-crafted-image "$kind" "$image"
  "$tabmend" "$image" <"$dir/input" >/dev/null 2>&1 || true  # a warm page cache for every run
  times=()
  most=0
  for ((round = 0; round < rounds; round++)); do
    /usr/bin/time -f '%e %M' -o "$dir/time" "$tabmend" "$image" <"$dir/input" >"$dir/out" 2>"$dir/err" || true
    read -r seconds kilobytes < <(tail -n 1 "$dir/time")
    times+=("$seconds")
    ((kilobytes > most)) && most=$kilobytes
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")
  out=$(stat -c %s "$dir/out")
  err=$(stat -c %s "$dir/err")
  printf '%-16s %10s %10s %10s %10s\n' "$kind" "$median" "$most" "$out" "$err"
  awk -v t="$median" 'BEGIN { exit !(t < 0.1) }' || { echo "  over 0.1 s" >&2; failed=1; }
  ((most < 16384)) || { echo "  over 16 MB" >&2; failed=1; }
  ((out < 131072)) || { echo "  over 128 KB on standard output" >&2; failed=1; }
  ((err < 65536)) || { echo "  over 64 KB on standard error" >&2; failed=1; }
  rm -f "$image"
done
exit $failed
