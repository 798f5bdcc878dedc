#!/usr/bin/env bash
# Times whole processes, in one alternating run:
#   tabmend loading and listing the image of a valid 124-logical chain (input "p", "q", "Y"),
#   tabmend on the same chain with a primary partition past the end of the disk, so that the
#     repair pass runs before the menu comes up,
#   `sfdisk --dump` of each image,
#   and a process that does nothing (`true`), the floor under any start of a program.
# Every round runs all five, in an order shuffled afresh for every round. Prints the median time
# of each, and the medians of the per-round ratios to sfdisk on the same image. Further tabmend
# programs (another build, say) given after ROUNDS are timed on the valid chain in the same run.
#   bench/vs_sfdisk.sh [BUILD_DIR] [ROUNDS] [TABMEND...]     (defaults: build/native, 301)
# Note: sfdisk reads at most 60 partitions and stops there, with a warning.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/native}
rounds=${2:-301}
tabmend=$build/tabmend
maker=$build/bench/bench_tabmend
for program in "$tabmend" "$maker"; do
  [ -x "$program" ] || { echo "missing $program: build with -DTABMEND_BENCH=ON" >&2; exit 1; }
done
command -v sfdisk >/dev/null || { echo "missing sfdisk (util-linux)" >&2; exit 1; }
floor=$(type -P true)  # the program, not the shell's builtin

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$maker" --write-chain-image "$dir/chain.img"
"$maker" --write-repair-image "$dir/repair.img"
printf 'p\nq\nY\n' >"$dir/input"

# What is timed must be what it claims to be: a full listing, and the repair pass at work.
listing=$("$tabmend" "$dir/chain.img" <"$dir/input" 2>&1)
[ "$(grep -c ' logical ' <<<"$listing")" -eq 124 ] || { echo "the chain image did not list 124 logicals" >&2; exit 1; }
grep -q 'Warning' <<<"$listing" && { echo "the chain image needed repairs" >&2; exit 1; }
listing=$("$tabmend" "$dir/repair.img" <"$dir/input" 2>&1)
grep -q 'runs past the end of the disk' <<<"$listing" || { echo "the repair image needed no repair" >&2; exit 1; }

# The timed commands, by number; any further tabmend programs given come after the five.
others=("${@:3}")
kinds=$((5 + ${#others[@]}))
run() {
  case $1 in
    0) "$tabmend" "$dir/chain.img" <"$dir/input" >/dev/null 2>&1 ;;
    1) "$tabmend" "$dir/repair.img" <"$dir/input" >/dev/null 2>&1 ;;
    2) sfdisk --dump "$dir/chain.img" >/dev/null 2>&1 ;;
    3) sfdisk --dump "$dir/repair.img" >/dev/null 2>&1 ;;
    4) "$floor" ;;
    *) "${others[$1 - 5]}" "$dir/chain.img" <"$dir/input" >/dev/null 2>&1 ;;
  esac
}
# One untimed run of each, so that none pays for a cold page cache.
for ((kind = 0; kind < kinds; kind++)); do run $kind || true; done

# A fixed order would give every command the same neighbour: each round shuffles it afresh.
RANDOM=12
for ((round = 0; round < rounds; round++)); do
  order=()
  for ((k = 0; k < kinds; k++)); do order[k]=$k; done
  for ((k = kinds - 1; k > 0; k--)); do
    j=$((RANDOM % (k + 1)))
    swap=${order[k]}
    order[k]=${order[j]}
    order[j]=$swap
  done
  times=()
  for kind in "${order[@]}"; do
    # Microseconds from bash's own clock, read in place: a $(...) would time a subshell too.
    t0=$EPOCHREALTIME
    run $kind || true
    t1=$EPOCHREALTIME
    times[kind]=$((${t1/./} - ${t0/./}))
  done
  echo "${times[*]}"
done >"$dir/times"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ print $c }' "$dir/times" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ printf "%.6f\n", $a / $b }' "$dir/times" | median; }
printf 'rounds: %d (load average at the end: %s)\n' "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s median %6.0f us\n' \
  "tabmend, valid 124-logical chain:" "$(column 1)" \
  "tabmend, the same needing the repair pass:" "$(column 2)" \
  "sfdisk --dump, valid chain:" "$(column 3)" \
  "sfdisk --dump, chain needing repair:" "$(column 4)" \
  "floor (a process that does nothing):" "$(column 5)"
printf '%-44s median %6.2f\n' \
  "ratio tabmend/sfdisk, valid chain:" "$(ratio 1 3)" \
  "ratio tabmend/sfdisk, needing repair:" "$(ratio 2 4)" \
  "ratio floor/sfdisk, valid chain:" "$(ratio 5 3)"
for ((i = 0; i < ${#others[@]}; i++)); do
  printf '%s, valid chain: median %.0f us, ratio to sfdisk %.2f\n' "${others[i]}" "$(column $((6 + i)))" "$(ratio $((6 + i)) 3)"
done
