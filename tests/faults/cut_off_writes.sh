#!/usr/bin/env bash
# Writes cut off for real, and undone: the program is killed with SIGKILL (strace's injection) at
# each disk write in turn of a table write whose new EBRs overwrite old EBR sectors, of a GPT
# erasure and of a restore; one run with "Y" must then leave the disk byte for byte as it was
# before that write (or as planned where every sector had been written). Then --restore after a
# complete write, after a GPT erasure and after a restore; backups from another disk, cut short,
# altered or foreign; -O on the disk itself and on a file system of the disk; a home folder that
# cannot be written; --no-backup; and a loop device attached to another image between loading and
# the final "Y".
#   cut_off_writes.sh TABMEND
# Needs root and strace; exits 77 (skipped) without them.
set -u -o pipefail

tabmend=$(readlink -f "$1")
skip=77
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root"; exit $skip; }
for tool in sfdisk strace setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit $skip; }
done
strace -o /dev/null -e trace=none true 2>/dev/null || { echo "SKIPPED: strace cannot trace here"; exit $skip; }

work=$(mktemp -d /tmp/tabmend-cutoff.XXXXXX)
chmod 755 "$work"
export HOME="$work/home"
mkdir "$HOME"
loops=()
mounts=()
cleanup() {
  local dir dev
  for dir in "${mounts[@]}"; do umount "$dir" 2>/dev/null; done
  for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=fault_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/fault_lib.sh"

# --- the disk -------------------------------------------------------------------------------
# A primary partition at 2048 and an extended one at 8191 with logicals at 8192, 16384 and 24576,
# 32768 sectors. With partition 1 made logical ("l 1") the extended partition starts at 2047: the
# new EBRs at 8191, 16383 and 24575 count their links from there, so they overwrite the old EBRs,
# which the old sector 0 still points to, with other links.
make_disk() { # file [identifier as four \x bytes]
  local file=$1 id=${2:-'\x4d\x3c\x2b\x1a'}
  rm -f "$file"
  truncate -s $((32768 * 512)) "$file"
  head -c $((32768 * 512)) /dev/urandom | dd of="$file" bs=512 seek=2048 count=30720 conv=notrunc status=none
  printf 'TABMEND-BOOT-CODE' | dd of="$file" bs=1 conv=notrunc status=none
  printf "$id" | dd of="$file" bs=1 seek=440 conv=notrunc status=none
  record 0 "$file" "0 0x83 2048 6143" "0 0x05 8191 24577"
  record 8191 "$file" "0 0x83 1 8191" "0 0x05 8192 8192"
  record 16383 "$file" "0 0x83 1 8191" "0 0x05 16384 8193"
  record 24575 "$file" "0 0x83 1 8192"
}
make_disk "$work/loaded.img"
make_disk "$work/other.img" '\x11\x22\x33\x44'
# The same disk with GPT headers left over in sector 1 and the last sector.
cp "$work/loaded.img" "$work/gpt.img"
printf 'EFI PART' | dd of="$work/gpt.img" bs=1 seek=512 conv=notrunc status=none
printf 'EFI PART' | dd of="$work/gpt.img" bs=1 seek=$((32767 * 512)) conv=notrunc status=none

table_script='l\n1\nw\nY\n'
fresh() { # file [source]
  cp "${2:-$work/loaded.img}" "$1"
  rm -f "$HOME"/tabmend-*.bak
}
# The backup a run made, as the run says it ("Backup of the sectors about to change: PATH"), from
# its standard output (the last run's by default). Never by the files' times: a restore marks the
# backup it undoes in the same tick of the clock as it makes its own.
backup_made() { sed -n 's/.*Backup of the sectors about to change: //p' "${1:-$work/out}" | tail -n 1; }

# run INPUT ARGS...: in the work folder; status in $status, output in out and err.
run() {
  local input=$1
  shift
  (cd "$work" && printf "$input" | "$@" >"$work/out" 2>"$work/err")
  status=$?
  guard_write "$work/out"
}

# The planned disk, from a plain run.
fresh "$work/disk.img"
run "$table_script" "$tabmend" disk.img
[ "$status" -eq 0 ] || { echo "the plain write failed: $(cat "$work/err")"; exit 1; }
cp "$work/disk.img" "$work/planned.img"
grep -Eq "Backup of the sectors about to change: $HOME/tabmend-disk\.img-[0-9]{8}-[0-9]{6}\.bak$" "$work/out" ||
  { echo "no backup path printed: $(cat "$work/out")"; exit 1; }
sfdisk --dump "$work/planned.img" | grep -q 'start=        2047, size=       30721, type=f' ||
  { echo "unexpected plan: $(sfdisk --dump "$work/planned.img")"; exit 1; }

# The pwrite64 calls of a run, numbered, and which of them go to the image: whole sectors to the
# descriptor it is first opened on for writing (the backup files' marks are eight bytes, and one
# may reuse that descriptor later).
disk_pwrites() { # trace image-name
  local fd
  fd=$(grep -E "^openat\\(.*\"$2\", O_RDWR" "$1" | head -n 1 | sed 's/.*= //')
  grep '^pwrite64(' "$1" | grep -n '' | grep -E "^[0-9]+:pwrite64\($fd, .*, 512, [0-9]+\) = 512$" | cut -d: -f1
}

# kill_each_write WHAT SOURCE-IMAGE EXPECT-AFTER-ALL INPUT ARGS...: runs ARGS (reading INPUT) once
# traced to number its pwrite64 calls, then once per call killed at that call, each time followed
# by one run of "tabmend disk.img" answering "Y". The disk must then be SOURCE-IMAGE byte for byte,
# or EXPECT-AFTER-ALL once every disk write was made.
kill_each_write() {
  local what=$1 source=$2 after_all=$3 input=$4 n last count
  shift 4
  fresh "$work/disk.img" "$source"
  [ -n "${prepare:-}" ] && $prepare
  (cd "$work" && printf "$input" | strace -qq -o "$work/trace" -e trace=openat,pwrite64 "$@" >/dev/null 2>&1)
  mapfile -t writes < <(disk_pwrites "$work/trace" disk.img)
  count=$(grep -c '^pwrite64(' "$work/trace")
  last=${writes[${#writes[@]} - 1]:-0}
  scenario="$what: traced"
  [ "${#writes[@]}" -ge 2 ] || fail "expected at least two disk writes, traced ${#writes[@]}"
  for ((n = 1; n <= count; n++)); do
    scenario="$what: SIGKILL at pwrite64 $n of $count"
    fresh "$work/disk.img" "$source"
    # A restore needs the backup of the write it undoes, made just before.
    [ -n "${prepare:-}" ] && $prepare
    run "$input" strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=$n "$@"
    [ "$status" -eq 137 ] || fail "exit status $status, expected 137 (killed)"
    # Where nothing needs putting right no question is asked: the answers then decline the GPT
    # erasure and quit.
    if [ "$n" -eq "${writes[0]}" ]; then run 'N\nq\nY\n' "$tabmend" disk.img; else run 'Y\n' "$tabmend" disk.img; fi
    if [ "$n" -gt "$last" ]; then
      cmp -s "$work/disk.img" "$after_all" || fail "every sector was written, but the disk is not as planned"
      # Killed before its backup was marked complete (later, a restore marks the backup it undid).
      if [ "$n" -eq $((last + 1)) ]; then
        grep -q 'cut off after all of its sectors reached the disk' "$work/out" || fail "not said: $(cat "$work/out")"
      fi
    elif [ "$n" -eq "${writes[0]}" ]; then
      cmp -s "$work/disk.img" "$source" || fail "nothing was written, but the disk changed"
      grep -q 'cut off before any of its sectors reached the disk' "$work/out" || fail "not said: $(cat "$work/out")"
    else
      cmp -s "$work/disk.img" "$source" || fail "the disk is not as it was before the write"
      grep -q 'was cut off part-way' "$work/out" || fail "the mix was not reported: $(cat "$work/out")"
      grep -q '^The disk holds what it held before the write that was cut off\.$' "$work/out" ||
        fail "not put back: $(cat "$work/out" "$work/err")"
      [ "$status" -eq 0 ] || fail "exit status $status after putting back, expected 0"
      # And the next run finds nothing left to put right.
      run 'q\nY\n' "$tabmend" disk.img
      ! grep -q 'cut off' "$work/out" || fail "the run after putting back still finds a cut-off write"
    fi
  done
}

# --- kills ------------------------------------------------------------------------------------
kill_each_write "table write" "$work/loaded.img" "$work/planned.img" "$table_script" "$tabmend" disk.img

# The GPT erasure: "Y" to the offer, then quit.
fresh "$work/disk.img" "$work/gpt.img"
run 'Y\nq\nY\n' "$tabmend" disk.img
cp "$work/disk.img" "$work/gpt-erased.img"
kill_each_write "GPT erasure" "$work/gpt.img" "$work/gpt-erased.img" 'Y\nq\nY\n' "$tabmend" disk.img

# The put-back itself killed at each of its writes (the table write was cut off at its third):
# one more run with "Y" still brings the disk back as loaded.
cut_third_write() {
  cp "$work/loaded.img" "$work/disk.img"
  (cd "$work" && printf "$table_script" |
    strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=3 "$tabmend" disk.img >/dev/null 2>&1)
}
fresh "$work/disk.img"
cut_third_write
(cd "$work" && printf 'Y\n' | strace -qq -o "$work/trace" -e trace=openat,pwrite64 "$tabmend" disk.img >/dev/null 2>&1)
count=$(grep -c '^pwrite64(' "$work/trace")
for ((n = 1; n <= count; n++)); do
  scenario="put-back at the next run: SIGKILL at pwrite64 $n of $count"
  fresh "$work/disk.img"
  cut_third_write
  run 'Y\n' strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=$n "$tabmend" disk.img
  [ "$status" -eq 137 ] || fail "exit status $status, expected 137 (killed)"
  run 'Y\nN\nq\nY\n' "$tabmend" disk.img
  cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk is not as loaded: $(cat "$work/out" "$work/err")"
  run 'q\nY\n' "$tabmend" disk.img
  ! grep -q 'cut off' "$work/out" || fail "a cut-off write is still found: $(cat "$work/out")"
done

# A GPT erasure whose second write or whose flush fails: both headers stay, the run says so and
# goes on to the menu (the table is a write of its own), and it ends with status 2.
scenario="GPT erasure: a failed write or flush"
fresh "$work/disk.img" "$work/gpt.img"
(cd "$work" && printf 'Y\nq\nY\n' | strace -qq -o "$work/trace" -e trace=openat,fsync "$tabmend" disk.img >/dev/null 2>&1)
fd=$(grep -E '^openat\(.*"disk.img", O_RDWR' "$work/trace" | head -n 1 | sed 's/.*= //')
first_flush=$(grep '^fsync(' "$work/trace" | grep -n '' | grep "^[0-9]*:fsync($fd)" | head -n 1 | cut -d: -f1)
for inject in "pwrite64:error=EIO:when=2" "fsync:error=EIO:when=$first_flush"; do
  scenario="GPT erasure: $inject"
  fresh "$work/disk.img" "$work/gpt.img"
  run 'Y\nq\nY\n' strace -qq -o /dev/null -e trace=pwrite64,fsync -e inject="$inject" "$tabmend" disk.img
  [ "$status" -eq 2 ] || fail "exit status $status, expected 2: $(cat "$work/err")"
  grep -q '^GPT signature erasure failed!$' "$work/err" || fail "no failure message: $(cat "$work/err")"
  grep -q '^Every sector written was put back' "$work/err" || fail "not put back: $(cat "$work/err")"
  cmp -s "$work/disk.img" "$work/gpt.img" || fail "the disk is not as it was: one header erased"
  grep -q 'MBR command' "$work/out" || fail "the run did not go on after the failed erasure"
done

# A restore of a complete write: the disk starts as planned, with the write's backup.
prepare_restore() {
  cp "$work/loaded.img" "$work/disk.img"
  (cd "$work" && printf "$table_script" | "$tabmend" disk.img >"$work/prepare.out" 2>&1)
  cp "$(backup_made "$work/prepare.out")" "$work/write.bak"
}
prepare=prepare_restore
kill_each_write "restore" "$work/planned.img" "$work/loaded.img" '' "$tabmend" --restore "$work/write.bak" disk.img
prepare=

# --- undo ---------------------------------------------------------------------------------------
scenario="restore after a complete write"
fresh "$work/disk.img"
run "$table_script" "$tabmend" disk.img
backup=$(backup_made)
run '' "$tabmend" --restore "$backup" disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk is not as loaded"
grep -q "^Restored 5 sectors of disk.img from $backup\\.$" "$work/out" || fail "no report: $(cat "$work/out")"

scenario="restore after a restore"
restore_backup=$(backup_made)
[ -n "$restore_backup" ] && [ "$restore_backup" != "$backup" ] && [ -f "$restore_backup" ] ||
  fail "the restore made no backup of its own: $(cat "$work/out")"
run '' "$tabmend" --restore "$restore_backup" disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/planned.img" || fail "the disk is not as planned again"

scenario="restore after a GPT erasure"
fresh "$work/disk.img" "$work/gpt.img"
run 'Y\nq\nY\n' "$tabmend" disk.img
cmp -s "$work/disk.img" "$work/gpt-erased.img" || fail "the erasure differs from the first one"
backup=$(backup_made)
run '' "$tabmend" --restore "$backup" disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/gpt.img" || fail "the GPT headers are not back"

scenario="restore of a disk changed since the write: asked first"
fresh "$work/disk.img"
run "$table_script" "$tabmend" disk.img
backup=$(backup_made)
printf 'X' | dd of="$work/disk.img" bs=1 seek=$((16383 * 512 + 2)) conv=notrunc status=none
cp "$work/disk.img" "$work/changed.img"
run 'N\n' "$tabmend" --restore "$backup" disk.img
[ "$status" -eq 1 ] || fail "exit status $status after a no, expected 1"
grep -q '^Sector 16383 of disk.img holds neither what the write put there nor what it held before\.$' "$work/out" ||
  fail "the sector that differs is not named: $(cat "$work/out")"
cmp -s "$work/disk.img" "$work/changed.img" || fail "written after a no"
run 'Y\n' "$tabmend" --restore "$backup" disk.img
[ "$status" -eq 0 ] || fail "exit status $status after a yes: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk is not as loaded after a yes"

# --- backups that must not be used ----------------------------------------------------------------
fresh "$work/other-disk.img" "$work/other.img"
(cd "$work" && printf "$table_script" | "$tabmend" other-disk.img >"$work/prepare.out" 2>&1)
other_backup=$work/other-disk.bak
mv "$(backup_made "$work/prepare.out")" "$other_backup"
fresh "$work/disk.img" "$work/planned.img"
# The backups of the scenarios below come from a write on a copy of this disk (another file with
# the same table, so it fits this disk by its identifier).
(cd "$work" && cp loaded.img w.img && printf "$table_script" | "$tabmend" w.img >"$work/prepare.out" 2>&1)
good=$work/good.bak
mv "$(backup_made "$work/prepare.out")" "$good"
size=$(stat -c %s "$good")
head -c $((size / 2)) "$good" >"$work/half.bak"
head -c $((size - 1)) "$good" >"$work/short.bak"
cp "$good" "$work/altered.bak"
printf '\xff' | dd of="$work/altered.bak" bs=1 seek=$((size / 2)) conv=notrunc status=none
printf 'label: dos\n' >"$work/foreign.bak"
cp "$good" "$work/newer.bak"
printf '\x07' | dd of="$work/newer.bak" bs=1 seek=8 conv=notrunc status=none
refusals=(
  "$other_backup|it was made on another disk"
  "$work/half.bak|it is cut short: it ends before the sectors it lists"
  "$work/short.bak|it is cut short: it ends before the sectors it lists"
  "$work/altered.bak|it is damaged: its contents do not match its checksum or its length"
  "$work/foreign.bak|it is not a backup file of tabmend"
  "$work/newer.bak|it was written by a later version of tabmend \\(format 7; this one reads format 1 and older\\)"
  "$work/missing.bak|Error 2 \\(No such file or directory\\)"
)
for refusal in "${refusals[@]}"; do
  file=${refusal%%|*}
  reason=${refusal#*|}
  scenario="refused backup $(basename "$file"): $reason"
  fresh "$work/disk.img" "$work/planned.img"
  rm -f "$HOME"/tabmend-disk.img-*.bak
  run 'Y\nY\n' "$tabmend" --restore "$file" disk.img
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -Eq "^Unable to (use the backup|read the backup|restore) .*$reason" "$work/err" || fail "stderr: $(cat "$work/err")"
  grep -q '^Nothing was written to the disk\.$' "$work/err" || fail "no 'Nothing was written': $(cat "$work/err")"
  cmp -s "$work/disk.img" "$work/planned.img" || fail "the disk changed"
done
scenario="the good backup of the refusal scenarios is accepted"
run '' "$tabmend" --restore "$good" disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "not restored"

# --- where the backup goes -----------------------------------------------------------------------
scenario="-O on the disk itself"
fresh "$work/disk.img"
run "$table_script" "$tabmend" -O disk.img disk.img
[ "$status" -eq 2 ] || fail "exit status $status, expected 2"
grep -q '^Unable to write the backup disk.img: it is the disk being written\.$' "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q '^Choose another file for the backup with -O FILE, or write without one with --no-backup\.$' "$work/err" ||
  fail "no way out offered: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk changed"

scenario="-O names the file; a second write does not replace it"
fresh "$work/disk.img"
rm -f "$work/mine.bak" "$work/mine-2.bak"
run "$table_script" "$tabmend" -O mine.bak disk.img
grep -q 'Backup of the sectors about to change: mine.bak$' "$work/out" || fail "stdout: $(cat "$work/out")"
cp "$work/mine.bak" "$work/mine-first.bak"
cp "$work/loaded.img" "$work/disk.img"
run "$table_script" "$tabmend" --backup-file=mine.bak disk.img
grep -q 'Backup of the sectors about to change: mine-2.bak$' "$work/out" || fail "stdout: $(cat "$work/out")"
cmp -s "$work/mine.bak" "$work/mine-first.bak" || fail "the first backup was replaced"

scenario="two writes within one second get two files"
fresh "$work/disk.img"
run "$table_script" "$tabmend" disk.img
cp "$work/loaded.img" "$work/disk.img"
run "$table_script" "$tabmend" disk.img
[ "$(ls "$HOME"/tabmend-disk.img-*.bak | wc -l)" -eq 2 ] || fail "expected two backups: $(ls "$HOME")"

scenario="a home folder that cannot be written"
fresh "$work/disk.img"
chmod 666 "$work/disk.img"
mkdir -p "$work/locked"
chmod 555 "$work/locked"
(cd "$work" && printf "$table_script" | HOME="$work/locked" setpriv --reuid=65534 --regid=65534 --clear-groups "$tabmend" disk.img >"$work/out" 2>"$work/err")
status=$?
[ "$status" -eq 2 ] || fail "exit status $status, expected 2"
grep -Eq "^Unable to write the backup $work/locked/tabmend-disk\\.img-[0-9]{8}-[0-9]{6}\\.bak: Error 13 \\(Permission denied\\)\\.$" "$work/err" ||
  fail "stderr: $(cat "$work/err")"
grep -q '^Choose another file for the backup with -O FILE, or write without one with --no-backup\.$' "$work/err" ||
  fail "no way out offered: $(cat "$work/err")"
grep -q '^Nothing was written to the disk\.$' "$work/err" || fail "no 'Nothing was written': $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk changed"

scenario="--no-backup"
fresh "$work/disk.img"
run "$table_script" "$tabmend" --no-backup disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
! grep -q 'Backup of' "$work/out" || fail "a backup was announced: $(cat "$work/out")"
[ -z "$(ls "$HOME")" ] || fail "a file was made in the home folder: $(ls "$HOME")"
cmp -s "$work/disk.img" "$work/planned.img" || fail "the disk is not as planned"

# --- loop devices ------------------------------------------------------------------------------
if [ -e /dev/loop-control ] && dev=$(losetup --find --show "$work/loaded.img" 2>/dev/null); then
  losetup -d "$dev"

  # A file system on the whole device, behind the boot sector it leaves free, and a table in
  # that sector; the backup would be a file of that file system.
  scenario="-O on a file system of the disk"
  if command -v mkfs.ext2 >/dev/null; then
    rm -f "$work/fs.img"
    truncate -s $((32768 * 512)) "$work/fs.img"
    mkfs.ext2 -q -F "$work/fs.img" >/dev/null 2>&1
    record 0 "$work/fs.img" "0 0x83 2048 4096"
    dev=$(losetup --find --show "$work/fs.img")
    loops+=("$dev")
    mkdir -p "$work/mnt"
    if mount -t ext2 "$dev" "$work/mnt" 2>/dev/null; then
      mounts+=("$work/mnt")
      before=$(head -c 512 "$dev" | sha256sum)
      (cd "$work" && printf 'w\nY\n' | "$tabmend" -O "$work/mnt/backup.bak" "$dev" >"$work/out" 2>"$work/err")
      status=$?
      [ "$status" -eq 2 ] || fail "exit status $status, expected 2"
      grep -q "^Unable to write the backup $work/mnt/backup.bak: it lies on the disk being written\.$" "$work/err" ||
        fail "stderr: $(cat "$work/err")"
      [ ! -e "$work/mnt/backup.bak" ] || fail "a half-made backup was left"
      [ "$(head -c 512 "$dev" | sha256sum)" = "$before" ] || fail "sector 0 changed"
      umount "$work/mnt" && mounts=()
    else
      echo "the file system cannot be mounted here: the scenario is skipped"
    fi
    losetup -d "$dev"
    loops=()
  fi

  scenario="loop device attached to another image before Y"
  fresh "$work/first.img"
  cp "$work/loaded.img" "$work/second.img"
  dev=$(losetup --find --show "$work/first.img")
  loops+=("$dev")
  rm -f "$work/out"
  (cd "$work" && {
    printf "$table_script" | head -c 6
    until grep -q 'Do you want to proceed' "$work/out" 2>/dev/null; do sleep 0.05; done
    losetup -d "$dev"
    for _ in $(seq 50); do losetup "$dev" "$work/second.img" 2>/dev/null && break; sleep 0.1; done
    printf 'Y\n'
  } | "$tabmend" "$dev" >"$work/out" 2>"$work/err")
  status=$?
  [ "$status" -eq 2 ] || fail "exit status $status, expected 2"
  grep -q "^Unable to write: $dev is no longer the disk that was loaded!$" "$work/err" || fail "stderr: $(cat "$work/err")"
  losetup -d "$dev"
  loops=()
  cmp -s "$work/first.img" "$work/loaded.img" || fail "the first image was written"
  cmp -s "$work/second.img" "$work/loaded.img" || fail "the image attached in its place was written"
else
  echo "no loop device could be attached: loop scenarios skipped"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cut-off, undo and backup scenarios held"
