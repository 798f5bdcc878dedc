# Sourced by the fault scripts: how a scenario fails, the guard on every run's write, and boot
# records written byte by byte.

# shellcheck source=../support/write_guard.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/write_guard.sh"

failures=0
# fail MESSAGE...: counts a failure of the current $scenario and says what it was.
fail() {
  echo "FAIL [$scenario]: $*"
  failures=$((failures + 1))
}
# guard_write OUT_FILE: fails the current $scenario when its run wrote into a recognised filesystem.
guard_write() {
  local warned
  if warned=$(wrote_into_filesystem "$1"); then fail "the run wrote into a recognised filesystem: $warned"; fi
}

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
entry() { # status type start length
  printf "\\x$(printf %02x "$1")\\x00\\x00\\x00\\x$(printf %02x "$2")\\x00\\x00\\x00"
  le32 "$3"
  le32 "$4"
}
record() { # sector file entry... (at most four, each "status type start length")
  local sector=$1 file=$2 offset=446
  shift 2
  printf '\x55\xaa' | dd of="$file" bs=1 seek=$((sector * 512 + 510)) conv=notrunc status=none
  for e in "$@"; do
    # shellcheck disable=SC2086
    entry $e | dd of="$file" bs=1 seek=$((sector * 512 + offset)) conv=notrunc status=none
    offset=$((offset + 16))
  done
}
