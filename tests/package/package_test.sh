#!/usr/bin/env bash
# Checks the Debian package: exactly the program, the manual page and the copyright file, no
# dependency, a static program; then extracts it with dpkg-deb -x and runs the program from the
# extracted tree on a disk image, where root can, inside that tree alone (chroot), which holds no
# C library at all.
#   package_test.sh PACKAGE VERSION
set -euo pipefail
package=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../support/write_guard.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/write_guard.sh"
[ -f "$package" ] || fail "no package at $package (scripts/package builds it)"

files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$(printf '%s\n' ./usr/sbin/tabmend ./usr/share/doc/tabmend/copyright ./usr/share/man/man8/tabmend.8.gz)
[ "$files" = "$expected" ] || fail "the package holds:"$'\n'"$files"
[ "$(dpkg-deb -f "$package" Package)" = tabmend ] || fail "package name"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$package" Version)"
[ "$(dpkg-deb -f "$package" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
[ -n "$(dpkg-deb -f "$package" Description)" ] || fail "no description"
for field in Depends Pre-Depends Recommends; do
  [ -z "$(dpkg-deb -f "$package" $field)" ] || fail "$field: $(dpkg-deb -f "$package" $field)"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$package" "$tree"
program=$tree/usr/sbin/tabmend
[ -x "$program" ] || fail "no program"
# Static: no program interpreter and no shared library to load.
if readelf -l "$program" | grep -q INTERP; then fail "the program asks for a dynamic loader"; fi
if readelf -d "$program" | grep -q NEEDED; then fail "the program needs shared libraries"; fi
gzip -t "$tree/usr/share/man/man8/tabmend.8.gz" || fail "manual page not gzip"
gzip -dc "$tree/usr/share/man/man8/tabmend.8.gz" | head -n 1 | grep -q '^\.TH TABMEND 8' || fail "manual page"
grep -q '^Copyright: ' "$tree/usr/share/doc/tabmend/copyright" || fail "copyright file"

# A disk with one primary and two logical partitions, listed and then written back unchanged.
image=$tree/disk.img
truncate -s 64M "$image"
printf 'label: dos\nlabel-id: 0x5eed5eed\nstart=2048, size=8192, type=83\nstart=10240, size=40960, type=5\nstart=12288, size=4096, type=83\nstart=18432, size=4096, type=7\n' |
  sfdisk --quiet "$image"
before=$(sfdisk --dump "$image" | grep -v '^device:')

run() {  # run PROGRAM IMAGE INPUT: the program's standard output; fails on a nonzero status
  local status=0 out
  out=$(printf '%b' "$3" | "$1" "$2" 2>&1) || status=$?
  [ $status -eq 0 ] || fail "exit status $status from $*: $out"
  printf '%s\n' "$out"
}
out=$(run "$program" "$image" 'p\nq\nY\n')
grep -q "^Tabmend $version\$" <<<"$out" || fail "no banner: $out"
grep -Eq '^   5 +12288 +16383   logical' <<<"$out" || fail "no logical partition 5 in: $out"
grep -Eq '^   6 +18432 +22527   logical' <<<"$out" || fail "no logical partition 6 in: $out"

if [ "$(id -u)" -eq 0 ] && command -v chroot >/dev/null; then
  # The backup of the write goes to the tree's root, the only folder it is sure to have.
  out=$(printf 'w\nY\n' | HOME=/ chroot "$tree" /usr/sbin/tabmend /disk.img 2>&1) || fail "inside the extracted tree alone: $out"
  grep -q 'Done writing data!$' <<<"$out" || fail "no write inside the extracted tree: $out"
  if warned=$(wrote_into_filesystem <(printf '%s\n' "$out")); then fail "the run wrote into a recognised filesystem: $warned"; fi
  after=$(sfdisk --dump "$image" | grep -v '^device:')
  [ "$(grep -c 'start=' <<<"$after")" -eq "$(grep -c 'start=' <<<"$before")" ] || fail "partitions changed:"$'\n'"$after"
  for start in 2048 12288 18432; do grep -q "start= *$start," <<<"$after" || fail "partition at $start lost:"$'\n'"$after"; done
  echo "ran from the extracted tree, and alone inside it"
else
  echo "ran from the extracted tree (not as root: the run inside the tree alone is left out)"
fi
