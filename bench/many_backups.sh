#!/usr/bin/env bash
# What a thousand finished backups of a disk cost its load: whole runs of "tabmend IMAGE" (input
# q, Y: load, the look for cut-off writes, the menu, quit) with a home folder holding no backup
# and with one holding COUNT finished backups of that disk, alternating, ROUNDS times each. Prints
# both medians and their ratio; exits 1 when the ratio is over 1.5.
#   bench/many_backups.sh BUILD_DIR [ROUNDS] [COUNT]
set -eu -o pipefail
build=$(readlink -f "$1")
rounds=${2:-101}
count=${3:-1000}
tabmend=$build/tabmend
work=$(mktemp -d /tmp/tabmend-backups-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/none" "$work/many"

# A disk, written once to make one real finished backup, which is then kept under COUNT names.
"$build/bench/bench_tabmend" --write-chain-image "$work/disk.img"
cp "$work/disk.img" "$work/pristine.img"
(cd "$work" && printf 's\nw\nY\n' | HOME="$work/many" "$tabmend" disk.img >/dev/null 2>&1)
one=$(ls "$work/many"/tabmend-disk.img-*.bak)
for ((i = 1; i < count; i++)); do
  cp "$one" "$work/many/tabmend-disk.img-$(printf '2025%04d-%06d' $((i / 1000 + 101)) $((i % 1000))).bak"
done
[ "$(ls "$work/many"/tabmend-disk.img-*.bak | wc -l)" -eq "$count" ] || { echo "the backups were not made"; exit 2; }

# Nanoseconds of one run with HOME=$1.
one_run() {
  local start end
  start=$(date +%s%N)
  (cd "$work" && printf 'q\nY\n' | HOME="$1" "$tabmend" pristine.img >/dev/null 2>&1)
  end=$(date +%s%N)
  echo $((end - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/t-none"
: >"$work/t-many"
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    one_run "$work/none" >>"$work/t-none"
    one_run "$work/many" >>"$work/t-many"
  else
    one_run "$work/many" >>"$work/t-many"
    one_run "$work/none" >>"$work/t-none"
  fi
done
none=$(median <"$work/t-none")
many=$(median <"$work/t-many")
ratio=$(awk -v a="$many" -v b="$none" 'BEGIN { printf "%.2f", a / b }')
printf 'load with no backup:            %8.3f ms\n' "$(awk -v n="$none" 'BEGIN { print n / 1e6 }')"
printf 'load with %5d finished backups: %8.3f ms\n' "$count" "$(awk -v n="$many" 'BEGIN { print n / 1e6 }')"
echo "ratio: $ratio (at most 1.50)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'
