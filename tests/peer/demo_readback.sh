#!/usr/bin/env bash
# The demo's sample, repaired with Y, p, w, Y, reads back through sfdisk and partx as listed.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The backups of its writes go to the test's folder, not the home folder.
out=$(printf 'Y\np\nw\nY\n' | HOME="$work" TMPDIR="$work" "$top/scripts/demo" 2>"$work/err")
image=$(echo "$work"/tabmend-demo.*/sample.img)

fail() { echo "FAIL: $*" >&2; echo "$out" >&2; cat "$work/err" >&2; exit 1; }
# shellcheck source=../support/write_guard.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/write_guard.sh"
if warned=$(wrote_into_filesystem <(printf '%s\n' "$out")); then fail "the run wrote into a recognised filesystem: $warned"; fi

grep -q "Erasing GPT data!" <<<"$out" || fail "GPT headers were not offered for erasure"
grep -q "partition #4 runs past the end of the disk" "$work/err" || fail "the partition past the end was not cut"
# The rows of the listing as "start end primary|logical", and the same read back by each reader
# (partitions numbered 5 and up are logical).
listed=$(sed -n '/^Number/,/^$/p' <<<"$out" | tr -d '*' | awk '$1 ~ /^[0-9]+$/ {print $2, $3, $4}' | sort -n)
read_back=$(sfdisk --dump "$image" | sed -n 's/.*img\([0-9]*\) : start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3 \4/p' \
  | awk '$4 != "f" {print $2, $2 + $3 - 1, ($1 >= 5 ? "logical" : "primary")}' | sort -n)
[ "$listed" = "$read_back" ] || fail "sfdisk reads [$read_back], the listing showed [$listed]"
kernel=$(partx -g -o NR,START,END,TYPE --show "$image" | awk '$4 != "0xf" {print $2, $3, ($1 >= 5 ? "logical" : "primary")}' | sort -n)
[ "$listed" = "$kernel" ] || fail "partx reads [$kernel], the listing showed [$listed]"
cmp -s <(dd if="$image" bs=512 skip=1 count=1 status=none) <(head -c 512 /dev/zero) || fail "sector 1 not erased"
echo "demo image reads back as listed"
