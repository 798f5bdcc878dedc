#!/usr/bin/env bash
# The program's speed as ratios to what the same work costs at its floor, all in one run:
#   search  the search of every sector ("f", then "Y") of a filled image this script makes (GIB
#           GiB of random bytes behind one small partition, in the page cache), against
#           `dd bs=4M` reading the same image;
#   write   tabmend writing a table after "w" and "Y", with its backup and with --no-backup,
#           against `sfdisk --no-tell-kernel` writing the same table (the dump of what tabmend
#           wrote) onto a copy of the same disk (an image has no table in the kernel: tabmend
#           asks for no re-read of one either, and sfdisk would otherwise sleep 0.25 s and sync
#           every filesystem of the machine);
#           and against bench/floor_write.c, built statically here, which writes the same sectors
#           in the same order with the same four flushes (backup file and its second name, their
#           folder, the EBRs, sector 0) and does nothing else: the floor of a write so ordered;
#   load    tabmend loading and listing the 124-logical image (input "p", "q", "Y") against
#           bench/floor_load.c, built statically here, which opens the image and follows the
#           chain with one pread per EBR.
# Every round runs every command in an order shuffled afresh: the search and dd once, the
# others INNER times each (they are short). Each ratio is taken within a round (of the medians
# of that round, for the short ones) and its median over the rounds is printed, beside the
# median times.
#   bench/ratios.sh [BUILD_DIR] [ROUNDS] [GIB] [INNER]     (defaults: build/native, 15, 1, 9)
# The images go to a folder of $TMPDIR (else /tmp): its filesystem is the one the writes and
# their flushes meet. BUILD_DIR needs -DTABMEND_BENCH=ON (the 124-logical image is made by
# bench_tabmend).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/native}
rounds=${2:-15}
gib=${3:-1}
inner=${4:-9}
tabmend=$(readlink -f "$build/tabmend")
maker=$build/bench/bench_tabmend
for program in "$tabmend" "$maker"; do
  [ -x "$program" ] || { echo "missing $program: build with -DTABMEND_BENCH=ON" >&2; exit 1; }
done
for tool in sfdisk dd cc; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tabmend-ratios.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export HOME=$dir/home  # the write's backups, removed after each write
mkdir "$HOME"
cc -O2 -static -o "$dir/floor_load" bench/floor_load.c
cc -O2 -static -o "$dir/floor_write" bench/floor_write.c
mkdir -p "$dir/floor/marks"
"$maker" --write-chain-image "$dir/chain.img"
printf 'p\nq\nY\n' >"$dir/load.in"
printf 'f\nY\nq\nY\n' >"$dir/search.in"
printf 'w\nY\n' >"$dir/write.in"

# The filled image: one 4 MiB block of random bytes over and over, a partition of 1 MiB at 1 MiB.
head -c $((4 << 20)) /dev/urandom >"$dir/block"
for ((i = 0; i < gib * 256; i++)); do cat "$dir/block"; done >"$dir/filled.img"
echo 'start=2048, size=2048, type=83' | sfdisk -q --wipe never "$dir/filled.img" >/dev/null
# The disk to write: a primary and five logicals as sfdisk lays them out (EBRs 1 MiB apart).
truncate -s 64M "$dir/loaded.img"
printf '%s\n' 'start=2048, size=8192, type=83' 'start=10240, type=5' \
  'size=8192, type=83' 'size=8192, type=83' 'size=8192, type=7' 'size=8192, type=c' 'size=8192, type=82' |
  sfdisk -q "$dir/loaded.img" >/dev/null

# What is timed must be what it claims to be: the search of every sector, a write, a listing.
out=$("$tabmend" "$dir/filled.img" <"$dir/search.in" 2>&1) || true
grep -q 'Search every sector' <<<"$out" || { echo "no search of every sector: $out" >&2; exit 1; }
grep -q 'were found' <<<"$out" && { echo "the filled image holds finds: $out" >&2; exit 1; }
cp "$dir/loaded.img" "$dir/target.img"
out=$("$tabmend" "$dir/target.img" <"$dir/write.in" 2>&1) || true
grep -q 'Done writing data!' <<<"$out" || { echo "the write failed: $out" >&2; exit 1; }
sfdisk --dump "$dir/target.img" | sed "s|$dir/target.img|target.img|" >"$dir/table.dump"
"$dir/floor_write" --changes "$dir/loaded.img" "$dir/target.img" "$dir/changes"
cp "$dir/target.img" "$dir/written.img"
cp --sparse=always "$dir/loaded.img" "$dir/target.img"
{ "$dir/floor_write" "$dir/target.img" "$dir/changes" "$dir/floor" && cmp -s "$dir/target.img" "$dir/written.img"; } ||
  { echo "the floor of the write did not write what tabmend wrote" >&2; exit 1; }
rm -f "$dir/floor/floor.bak" "$dir/written.img"
[ "$(floor=$("$dir/floor_load" "$dir/chain.img"); echo "$floor")" = "124 logical partitions" ] ||
  { echo "the floor did not follow the chain" >&2; exit 1; }
rm -f "$HOME"/*.bak

# The commands, by number.
names=("search of every sector" "dd bs=4M of the same bytes" "tabmend write, with backup"
  "tabmend write, --no-backup" "sfdisk writing the same table" "tabmend load and listing" "floor: one pread per EBR"
  "floor: the same writes and flushes")
run() {
  case $1 in
    0) "$tabmend" "$dir/filled.img" <"$dir/search.in" >/dev/null 2>&1 ;;
    1) dd if="$dir/filled.img" of=/dev/null bs=4M status=none ;;
    2) "$tabmend" "$dir/target.img" <"$dir/write.in" >/dev/null 2>&1 ;;
    3) "$tabmend" --no-backup "$dir/target.img" <"$dir/write.in" >/dev/null 2>&1 ;;
    4) sfdisk -q --no-tell-kernel "$dir/target.img" <"$dir/table.dump" >/dev/null 2>&1 ;;
    5) "$tabmend" "$dir/chain.img" <"$dir/load.in" >/dev/null 2>&1 ;;
    6) "$dir/floor_load" "$dir/chain.img" >/dev/null ;;
    7) "$dir/floor_write" "$dir/target.img" "$dir/changes" "$dir/floor" ;;
  esac
}
# Each write starts from a fresh copy of the same disk, made and flushed before its clock starts
# (its flush is then the write's own).
prepare() {
  case $1 in 2 | 3 | 4 | 7) cp --sparse=always "$dir/loaded.img" "$dir/target.img" && sync "$dir/target.img" ;; esac
}
tidy() {
  case $1 in 2) rm -f "$HOME"/*.bak ;; 7) rm -f "$dir/floor/floor.bak" ;; esac
}
kinds=${#names[@]}
for ((kind = 0; kind < kinds; kind++)); do prepare $kind; run $kind || true; tidy $kind; done  # warm

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
RANDOM=26
for ((round = 0; round < rounds; round++)); do
  order=(0 1)
  for ((k = 2; k < kinds; k++)); do for ((n = 0; n < inner; n++)); do order+=($k); done; done
  for ((k = ${#order[@]} - 1; k > 0; k--)); do
    j=$((RANDOM % (k + 1)))
    swap=${order[k]}
    order[k]=${order[j]}
    order[j]=$swap
  done
  : >"$dir/round"
  for kind in "${order[@]}"; do
    prepare $kind
    # Microseconds from bash's own clock, read in place: a $(...) would time a subshell too.
    t0=$EPOCHREALTIME
    run $kind || true
    t1=$EPOCHREALTIME
    tidy $kind
    echo "$kind $((${t1/./} - ${t0/./}))" >>"$dir/round"
  done
  line=()
  for ((kind = 0; kind < kinds; kind++)); do
    line+=("$(awk -v k=$kind '$1 == k { print $2 }' "$dir/round" | median)")
  done
  echo "${line[*]}"
done >"$dir/times"

column() { awk -v c="$1" '{ print $c }' "$dir/times" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ printf "%.6f\n", $a / $b }' "$dir/times" | median; }
printf 'rounds: %d, short commands %d times a round; filled image %d GiB; load average at the end: %s\n' \
  "$rounds" "$inner" "$gib" "$(cut -d' ' -f1-3 /proc/loadavg)"
for ((kind = 0; kind < kinds; kind++)); do
  printf '%-34s median %10.0f us\n' "${names[kind]}:" "$(column $((kind + 1)))"
done
printf '%-52s %6.2f\n' \
  "ratio search / dd (goal: at most 1.5):" "$(ratio 1 2)" \
  "ratio write with backup / sfdisk (goal: at most 0.5):" "$(ratio 3 5)" \
  "ratio write with --no-backup / sfdisk:" "$(ratio 4 5)" \
  "ratio floor of the write with its flushes / sfdisk:" "$(ratio 8 5)" \
  "ratio write with backup / that floor:" "$(ratio 3 8)" \
  "ratio load / floor (goal: at most 1.3):" "$(ratio 6 7)"
