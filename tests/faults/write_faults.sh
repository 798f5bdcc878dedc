#!/usr/bin/env bash
# Writes that fail for real: a full tmpfs, a file size limit, read-only loop devices and images,
# an image renamed away before the final "Y", a lock held by another program, two programs
# writing one image, a closed standard error, and I/O errors injected with strace into every
# write of a boot record in turn and into the flush. After each, the exit status and the messages
# must tell what happened, the bytes inside every partition must be as they were, and sfdisk and
# partx must read back either the table that was loaded or the one that was planned, whole.
#   write_faults.sh TABMEND
# Needs root (tmpfs, loop devices, a second user); exits 77 (skipped) without it.
set -u -o pipefail

tabmend=$(readlink -f "$1")
skip=77
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root"; exit $skip; }
for tool in sfdisk partx losetup flock setpriv fallocate mount; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit $skip; }
done

work=$(mktemp -d /tmp/tabmend-faults.XXXXXX)
chmod 755 "$work"
# The backups of the writes go to the test's folder.
export HOME="$work/home"
mkdir "$HOME"
loops=()
mounts=()
holders=()
cleanup() {
  local pid dev dir
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null; done
  for dir in "${mounts[@]}"; do umount "$dir" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=fault_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/fault_lib.sh"

# --- the disk -------------------------------------------------------------------------------
# A primary partition at 2048 (bootable) and an extended one at 4096 holding two logical
# partitions, 6144 (type 83) and 12288 (type 07), their EBRs at 4096 and 10240; 20480 sectors.
# The plan keeps all three; its EBRs go to 6143 and 12287, so the loaded EBRs stay untouched.
partitions=("2048 2048" "6144 4096" "12288 4096")
make_disk() { # file [sparse]
  local file=$1
  rm -f "$file"
  truncate -s $((20480 * 512)) "$file"
  printf 'TABMEND-BOOT-CODE' | dd of="$file" bs=1 conv=notrunc status=none
  record 0 "$file" "128 0x83 2048 2048" "0 0x05 4096 12288"
  record 4096 "$file" "0 0x83 2048 4096" "0 0x05 6144 6144"
  record 10240 "$file" "0 0x07 2048 4096"
  local p
  for p in "${partitions[@]}"; do
    set -- $p
    head -c $(($2 * 512)) /dev/urandom | dd of="$file" bs=512 seek="$1" conv=notrunc status=none
  done
}

# What the readers show, without the file's name.
table_of() { sfdisk --dump "$1" 2>/dev/null | grep -v '^device:' | sed "s|^$1||"; partx --show -g -o NR,START,SECTORS,TYPE "$1" 2>/dev/null; }
partition_sums() { # file
  local p file=$1
  for p in "${partitions[@]}"; do
    set -- $p
    dd if="$file" bs=512 skip="$1" count="$2" status=none | sha256sum
  done
}

make_disk "$work/loaded.img"
loaded_table=$(table_of "$work/loaded.img")
loaded_sums=$(partition_sums "$work/loaded.img")
cp "$work/loaded.img" "$work/planned.img"
(cd "$work" && printf 'w\nY\n' | "$tabmend" planned.img >/dev/null 2>&1) || { echo "the plain write failed"; exit 1; }
planned_table=$(table_of "$work/planned.img")
[ "$loaded_table" != "$planned_table" ] || { echo "the plan reads back as the loaded table"; exit 1; }
echo "$planned_table" | grep -q 'start=        6144, size=        4096, type=83' || { echo "unexpected plan: $planned_table"; exit 1; }

# check SCENARIO-RESULT: the status, the outcome's words and what the disk holds.
#   check FILE STATUS EXPECTED_STATUS loaded|planned OUT ERR [PATTERN-IN-ERR]
check() {
  local file=$1 status=$2 expected=$3 table=$4 out=$5 err=$6 pattern=${7:-}
  [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected; stderr: $(cat "$err")"
  if [ "$table" = planned ]; then
    grep -q 'Done writing data!' "$out" || fail "no 'Done writing data!' after a complete write"
    [ "$(table_of "$file")" = "$planned_table" ] || fail "the disk does not read back as planned: $(table_of "$file")"
  else
    ! grep -q 'Done writing data!' "$out" || fail "'Done writing data!' after a write that did not complete"
    if [ "$expected" -eq 2 ]; then
      ! grep -q 'Disk synchronization' "$out" || fail "a re-read was asked for a disk that holds what it held"
    fi
    [ "$(table_of "$file")" = "$loaded_table" ] || fail "the disk does not read back as loaded: $(table_of "$file")"
  fi
  [ "$(partition_sums "$file")" = "$loaded_sums" ] || fail "a byte inside a partition changed"
  if [ -n "$pattern" ]; then grep -Eq "$pattern" "$err" || fail "stderr lacks /$pattern/: $(cat "$err")"; fi
}

# run DIR IMAGE-NAME [PREFIX...]: the plain script "w", "Y"; status in $status.
run() {
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && printf 'w\nY\n' | "$@" "$tabmend" "$name" >"$work/out" 2>"$work/err")
  status=$?
  guard_write "$work/out"
}
# A fresh image, and no backup left by an earlier scenario for the next run to find.
fresh() {
  cp "$work/loaded.img" "$1"
  rm -f "$HOME"/tabmend-*.bak
}

# --- an image on a full tmpfs: the second EBR falls in a hole that cannot be filled ----------
scenario="full tmpfs"
mkdir "$work/tmpfs"
if mount -t tmpfs -o size=12m tmpfs "$work/tmpfs" 2>/dev/null; then
  mounts+=("$work/tmpfs")
  make_disk "$work/tmpfs/disk.img"
  # The first new EBR's page is there to be overwritten; the second's is a hole.
  dd if=/dev/zero of="$work/tmpfs/disk.img" bs=512 seek=6136 count=8 conv=notrunc status=none
  fallocate --punch-hole --offset $((12280 * 512)) --length 4096 "$work/tmpfs/disk.img"
  cp "$work/tmpfs/disk.img" "$work/tmpfs-before.img"
  dd if=/dev/zero of="$work/tmpfs/filler" bs=4096 status=none 2>/dev/null
  run "$work/tmpfs" disk.img
  loaded_sums_saved=$loaded_sums
  loaded_sums=$(partition_sums "$work/tmpfs-before.img")
  check "$work/tmpfs/disk.img" "$status" 2 loaded "$work/out" "$work/err" \
    'not written: Error [0-9]+ \(No space left on device\) at sector 12287\.'
  grep -q 'Every sector written was put back' "$work/err" || fail "the first EBR was not put back: $(cat "$work/err")"
  cmp -s "$work/tmpfs/disk.img" "$work/tmpfs-before.img" || fail "the image differs from before the run"
  loaded_sums=$loaded_sums_saved
  umount "$work/tmpfs" && mounts=()
else
  echo "no tmpfs can be mounted here: the full tmpfs scenario is skipped"
fi

# --- the home folder on a full tmpfs: no room for the backup, or none for its marker ----------
# With no room for the backup the write stops before the disk changes, and leaves no backup and
# no marker. With room for the backup but no inode for the marker folder, no second name can be
# made and no marker file either: the write goes on with a warning that a cut-off would go
# unnoticed, and the backup still undoes it.
mkdir "$work/home-full" "$work/home-inodes"
if mount -t tmpfs -o size=64k tmpfs "$work/home-full" 2>/dev/null &&
  mount -t tmpfs -o size=1m,nr_inodes=2 tmpfs "$work/home-inodes" 2>/dev/null; then
  mounts+=("$work/home-full" "$work/home-inodes")
  own_home=$HOME
  export HOME=$work/home-full
  scenario="the home folder on a full tmpfs"
  dd if=/dev/zero of="$HOME/filler" bs=4096 status=none 2>/dev/null
  fresh "$work/full-home.img"
  run "$work" full-home.img
  check "$work/full-home.img" "$status" 2 loaded "$work/out" "$work/err" \
    "^Unable to write the backup $HOME/tabmend-full-home\.img-[0-9]{8}-[0-9]{6}\.bak: .* when (writing|flushing) it\.$"
  cmp -s "$work/full-home.img" "$work/loaded.img" || fail "the image differs from before the run"
  [ "$(ls -A "$HOME")" = filler ] || fail "left in the home folder: $(ls -A "$HOME")"

  export HOME=$work/home-inodes
  scenario="the home folder on a tmpfs without an inode for the marker folder"
  fresh "$work/full-home.img"
  run "$work" full-home.img
  check "$work/full-home.img" "$status" 0 planned "$work/out" "$work/err" \
    '^Warning! The write could not be marked as under way \(Error 28 \(No space left on device\)\): should it be cut off, the next run will not notice; tabmend --restore .* undoes it\.$'
  made=$(sed -n 's/.*Backup of the sectors about to change: //p' "$work/out")
  [ -f "$made" ] || fail "no backup: $(ls -A "$HOME")"
  # The undo's own backup goes where there is room for it.
  (cd "$work" && printf 'Y\n' | "$tabmend" -O "$work/undo.bak" --restore "$made" full-home.img >/dev/null 2>&1) ||
    fail "the backup did not undo the write"
  [ "$(table_of "$work/full-home.img")" = "$loaded_table" ] || fail "not as loaded: $(table_of "$work/full-home.img")"
  export HOME=$own_home
  umount "$work/home-full" "$work/home-inodes" && mounts=()
else
  echo "no tmpfs can be mounted here: the full home folder scenarios are skipped"
fi

# --- a file size limit, and SIGXFSZ left at its default: the program must not die of it ------
scenario="ulimit -f"
fresh "$work/limit.img"
run "$work" limit.img bash -c 'ulimit -f 4096 && exec "$@"' limit
check "$work/limit.img" "$status" 2 loaded "$work/out" "$work/err" '\(File too large\) at sector 12287\.'
cmp -s "$work/limit.img" "$work/loaded.img" || fail "the image differs from before the run"

# --- standard error closed: no message may land on the disk ----------------------------------
scenario="2>&-"
fresh "$work/closed.img"
# SIGXFSZ ignored from outside as well, so that every message of the failure is printed.
(cd "$work" && printf 'w\nY\n' | bash -c 'trap "" XFSZ; ulimit -f 4096 && exec "$@" 2>&-' limit "$tabmend" closed.img >"$work/out")
status=$?
: >"$work/err"
check "$work/closed.img" "$status" 2 loaded "$work/out" "$work/err"
cmp -s "$work/closed.img" "$work/loaded.img" || fail "the image differs from before the run"

# --- a read-only image (the program runs as an ordinary user) --------------------------------
scenario="read-only image"
fresh "$work/readonly.img"
chmod 444 "$work/readonly.img"
run "$work" readonly.img setpriv --reuid=65534 --regid=65534 --clear-groups
check "$work/readonly.img" "$status" 2 loaded "$work/out" "$work/err" \
  '^Error 13 \(Permission denied\) when opening readonly.img for writing!$'
grep -q '^Nothing was written to the disk\.$' "$work/err" || fail "no 'Nothing was written': $(cat "$work/err")"

# --- renamed away before the final "Y", and replaced by another file -------------------------
# The answers wait until the program asks the final question.
answer_after_rename() { # replace?
  printf 'w\n'
  until grep -q 'Do you want to proceed' "$work/out" 2>/dev/null; do sleep 0.05; done
  mv "$work/moving.img" "$work/moved.img"
  if [ "$1" = yes ]; then cp "$work/loaded.img" "$work/moving.img"; fi
  printf 'Y\n'
}
for replace in no yes; do
  scenario="renamed before Y, replaced: $replace"
  rm -f "$work/moving.img" "$work/moved.img" "$work/out"
  fresh "$work/moving.img"
  (cd "$work" && answer_after_rename $replace | "$tabmend" moving.img >"$work/out" 2>"$work/err")
  status=$?
  check "$work/moved.img" "$status" 2 loaded "$work/out" "$work/err" \
    "$([ $replace = no ] && echo 'No such file or directory\) when opening moving.img for writing!' ||
      echo '^Unable to write: moving.img is no longer the disk that was loaded!$')"
  cmp -s "$work/moved.img" "$work/loaded.img" || fail "the renamed image was written"
  if [ $replace = no ]; then
    [ ! -e "$work/moving.img" ] || fail "a new image was created under the old name"
  else
    cmp -s "$work/moving.img" "$work/loaded.img" || fail "the file put in its place was written"
  fi
done

# --- two programs writing one image: one writes, the other finds the table changed -----------
scenario="two programs"
fresh "$work/shared.img"
rm -f "$work/go"
for n in 1 2; do
  (cd "$work" && {
    printf 'w\n'
    until [ -e "$work/go" ]; do sleep 0.02; done
    printf 'Y\n'
  } | "$tabmend" shared.img >"$work/out$n" 2>"$work/err$n"; echo $? >"$work/status$n") &
done
until grep -q 'proceed' "$work/out1" 2>/dev/null && grep -q 'proceed' "$work/out2" 2>/dev/null; do sleep 0.05; done
touch "$work/go"
wait
statuses="$(cat "$work/status1") $(cat "$work/status2")"
case "$statuses" in
  "0 2") winner=1 loser=2 ;;
  "2 0") winner=2 loser=1 ;;
  *) fail "exit statuses $statuses, expected one 0 and one 2"; winner=1 loser=2 ;;
esac
check "$work/shared.img" "$(cat "$work/status$winner")" 0 planned "$work/out$winner" "$work/err$winner"
! grep -q 'Done writing data!' "$work/out$loser" || fail "both programs say they wrote"
grep -q 'has changed since it was loaded' "$work/err$loser" || fail "the second program did not see the change: $(cat "$work/err$loser")"

# --- loop devices: read-only, and one whose lock another program holds -----------------------
if [ -e /dev/loop-control ]; then
  scenario="read-only loop device"
  fresh "$work/loop.img"
  if dev=$(losetup --find --show --read-only "$work/loop.img" 2>/dev/null); then
    loops+=("$dev")
    run "$work" "$dev"
    losetup -d "$dev" && loops=()
    # The kernel opens a read-only loop device for writing and refuses the write itself.
    check "$work/loop.img" "$status" 2 loaded "$work/out" "$work/err" \
      '^The partition table was not written: Error 1 \(Operation not permitted\) at sector 6143\.$'
    grep -q '^Nothing was written to the disk\.$' "$work/err" || fail "no 'Nothing was written': $(cat "$work/err")"
  else
    echo "no loop device could be attached: loop scenarios skipped"
  fi

  scenario="lock held by another program"
  fresh "$work/loop.img"
  if dev=$(losetup --find --show "$work/loop.img" 2>/dev/null); then
    loops+=("$dev")
    flock --exclusive --no-fork "$dev" sleep 60 &
    holders+=($!)
    # On once the holder has the lock, which a try of our own then finds taken.
    for _ in $(seq 400); do flock --exclusive --nonblock "$dev" true || break; sleep 0.05; done
    started=$(date +%s)
    run "$work" "$dev"
    waited=$(($(date +%s) - started))
    kill "${holders[0]}" 2>/dev/null
    wait "${holders[0]}" 2>/dev/null
    holders=()
    losetup -d "$dev" && loops=()
    check "$work/loop.img" "$status" 2 loaded "$work/out" "$work/err" \
      "^Another program is using $dev \(it holds the disk's lock\)! Try again when it is done\.$"
    [ "$waited" -ge 4 ] && [ "$waited" -le 15 ] || fail "waited $waited s for the lock, expected about 5"
  fi
fi

# --- I/O errors injected into every write of a boot record in turn, and into the flush --------
if command -v strace >/dev/null && strace -o /dev/null -e trace=none true 2>/dev/null; then
  # The write and flush system calls of a plain run, numbered; the boot records are those to the
  # descriptor the image is opened on for writing (the backup file has its own), made with
  # whichever call the program uses for them.
  fresh "$work/strace.img"
  (cd "$work" && printf 'w\nY\n' | strace -qq -o "$work/trace" -e trace=openat,write,pwrite64,fsync "$tabmend" strace.img >/dev/null 2>&1)
  disk_fd=$(grep -E '^openat\(.*"strace.img", O_RDWR' "$work/trace" | tail -n 1 | sed 's/.*= //')
  record_call=$(grep -Eo "^(write|pwrite64)\($disk_fd," "$work/trace" | head -n 1 | cut -d'(' -f1)
  record_call=${record_call:-write}
  mapfile -t disk_writes < <(grep "^$record_call(" "$work/trace" | grep -n '' | grep "^[0-9]*:$record_call($disk_fd," | cut -d: -f1)
  mapfile -t disk_flushes < <(grep "^fsync(" "$work/trace" | grep -n '' | grep "^[0-9]*:fsync($disk_fd)" | cut -d: -f1)
  [ ${#disk_writes[@]} -eq 3 ] || fail "expected three record writes, traced ${#disk_writes[@]}"
  # The EBRs, then sector 0; nothing is written after them, so closing asks for no flush.
  [ ${#disk_flushes[@]} -eq 2 ] || fail "expected two flushes of the disk (the EBRs, then sector 0), traced ${#disk_flushes[@]}"

  # Every flush of a whole run, whatever call makes it: the backup (with the marker of the write
  # under way, a second name of it) and the marker folder, the EBRs and sector 0; without the
  # backup the last two alone. Nothing after sector 0: not the backup's end mark, not the marker's removal, not the
  # closing, and on a loop device not the re-read request that follows the write.
  count_flushes() { # expected, device, options...
    local expected=$1 target=$2
    shift 2
    (cd "$work" && printf 'w\nY\n' | strace -f -qq -c -o "$work/flushes" -e trace=fsync,fdatasync,sync_file_range \
      "$tabmend" "$@" "$target" >"$work/out" 2>"$work/err")
    status=$?
    local traced
    traced=$(awk '$NF == "total" { print $(NF-1) ~ /^[0-9]+$/ ? $(NF-1) : $(NF-2) }' "$work/flushes")
    [ "${traced:-0}" -eq "$expected" ] || fail "expected $expected flushes, traced ${traced:-0}: $(cat "$work/flushes")"
  }
  for options in "" "--no-backup"; do
    scenario="flushes of a whole run ${options:-with the backup}"
    fresh "$work/strace.img"
    count_flushes "$([ -z "$options" ] && echo 4 || echo 2)" strace.img $options
    check "$work/strace.img" "$status" 0 planned "$work/out" "$work/err"
    fresh "$work/loop.img"
    if [ -e /dev/loop-control ] && dev=$(losetup --find --show --partscan "$work/loop.img" 2>/dev/null); then
      scenario="flushes of a whole run on a loop device ${options:-with the backup}"
      loops+=("$dev")
      count_flushes "$([ -z "$options" ] && echo 4 || echo 2)" "$dev" $options
      grep -q 'Disk synchronization succeeded' "$work/out" || fail "no re-read: $(cat "$work/out")"
      losetup -d "$dev" && loops=()
    fi
  done
  for nth in "${disk_writes[@]}"; do
    scenario="strace write EIO at call $nth"
    fresh "$work/strace.img"
    run "$work" strace.img strace -qq -o /dev/null -e trace=$record_call -e inject=$record_call:error=EIO:when="$nth"
    check "$work/strace.img" "$status" 2 loaded "$work/out" "$work/err" \
      '^The partition table was not written: Error 5 \(Input/output error\) at sector (6143|12287|0)\.$'
    cmp -s "$work/strace.img" "$work/loaded.img" || fail "the image differs from before the run"
  done
  # From the second record on every write fails, putting back too (and the messages): the
  # report cannot be seen, but the status says the disk was left part-written, and the old
  # table, whose EBRs lie elsewhere, still reads back whole.
  scenario="strace write EIO from the second record on"
  fresh "$work/strace.img"
  run "$work" strace.img strace -qq -o /dev/null -e trace=$record_call -e inject=$record_call:error=EIO:when="${disk_writes[1]}+"
  check "$work/strace.img" "$status" 3 loaded "$work/out" "$work/err"

  # With standard error closed, the messages of a failed write must not land on the disk, which
  # would take the place of standard error.
  scenario="strace write EIO with 2>&-"
  fresh "$work/strace.img"
  (cd "$work" && printf 'w\nY\n' | strace -qq -o /dev/null -e trace=$record_call -e inject=$record_call:error=EIO:when="${disk_writes[1]}" \
    "$tabmend" strace.img >"$work/out" 2>&-)
  status=$?
  : >"$work/err"
  check "$work/strace.img" "$status" 2 loaded "$work/out" "$work/err"
  ! grep -aq 'when saving MBR' "$work/strace.img" || fail "an error message landed on the disk"
  cmp -s "$work/strace.img" "$work/loaded.img" || fail "the image differs from before the run"

  # The first flush of the disk confirms the EBRs before sector 0 is written.
  scenario="strace fsync EIO once"
  fresh "$work/strace.img"
  run "$work" strace.img strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when="${disk_flushes[0]}"
  check "$work/strace.img" "$status" 2 loaded "$work/out" "$work/err" '^Error 5 when flushing the disk!$'
  grep -q 'Every sector written was put back' "$work/err" || fail "not put back: $(cat "$work/err")"
  cmp -s "$work/strace.img" "$work/loaded.img" || fail "the image differs from before the run"

  # Every flush of the disk fails: the EBRs are put back unconfirmed, and sector 0 was never
  # written.
  scenario="strace fsync EIO always"
  fresh "$work/strace.img"
  run "$work" strace.img strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when="${disk_flushes[0]}+"
  check "$work/strace.img" "$status" 3 loaded "$work/out" "$work/err" \
    '^The system did not confirm that the sectors put back reached the disk\.$'
  for sector in 6143 12287; do
    grep -q "^  sector $sector: its old content$" "$work/err" || fail "sector $sector not reported: $(cat "$work/err")"
  done
  ! grep -q "^  sector 0:" "$work/err" || fail "sector 0 reported, but it was never written: $(cat "$work/err")"

  # A backup that cannot be flushed stops the write before any disk sector changes.
  scenario="strace fsync EIO on the backup"
  fresh "$work/strace.img"
  run "$work" strace.img strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=1
  check "$work/strace.img" "$status" 2 loaded "$work/out" "$work/err" \
    "^Unable to write the backup $HOME/tabmend-strace.img-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.bak: Error 5 \(Input/output error\) when flushing it\.$"
  grep -q '^Choose another file for the backup with -O FILE, or write without one with --no-backup\.$' "$work/err" ||
    fail "no way out offered: $(cat "$work/err")"
  cmp -s "$work/strace.img" "$work/loaded.img" || fail "the image differs from before the run"

  # The marker of the write under way is a second name of the backup, made before the backup's
  # flush; the marker folder's flush comes next, the last before the first disk write. Failing it
  # stops the write as a failed flush of the backup does, and leaves neither backup nor marker.
  markers_left() { ls -A "$HOME/.tabmend-unfinished" 2>/dev/null; }
  scenario="strace fsync EIO on the marker folder"
  fresh "$work/strace.img"
  run "$work" strace.img strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2
  check "$work/strace.img" "$status" 2 loaded "$work/out" "$work/err" \
    "^Unable to write the backup $HOME/tabmend-strace.img-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.bak: Error 5 \(Input/output error\) when flushing it\.$"
  cmp -s "$work/strace.img" "$work/loaded.img" || fail "the image differs from before the run"
  [ -z "$(markers_left)" ] || fail "a marker was left: $(markers_left)"
  ! ls "$HOME"/tabmend-strace.img-*.bak >/dev/null 2>&1 || fail "a backup was left: $(ls "$HOME")"

  # Where no second name can be made (the backup on another file system than the home folder),
  # the marker is a file of its own with its own flushes: six in all, and none left after.
  for refusal in EXDEV EPERM; do
    scenario="strace link $refusal"
    fresh "$work/strace.img"
    (cd "$work" && printf 'w\nY\n' | strace -f -qq -o "$work/trace" -e trace=link,fsync,fdatasync \
      -e inject=link:error=$refusal "$tabmend" strace.img >"$work/out" 2>"$work/err")
    status=$?
    check "$work/strace.img" "$status" 0 planned "$work/out" "$work/err"
    [ "$(grep -cE '^([0-9]+ +)?(fsync|fdatasync)\(' "$work/trace")" -eq 6 ] || fail "expected 6 flushes: $(cat "$work/trace")"
    [ -s "$work/err" ] && fail "stderr: $(cat "$work/err")"
    [ -z "$(markers_left)" ] || fail "a marker was left: $(markers_left)"
  done

  # Killed at the marker's making and at each flush of the write: the next run says what the disk
  # holds, and puts the old table back when the write was cut off part-way (after the EBRs'
  # flush, before sector 0's); after a finished write the table is as planned.
  for point in link:1 fsync:1 fsync:2 fsync:3 fsync:4; do
    call=${point%:*} nth=${point#*:}
    scenario="SIGKILL at $call $nth, then the next run"
    fresh "$work/strace.img"
    run "$work" strace.img strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=SIGKILL:when=$nth
    [ "$status" -eq 137 ] || fail "exit status $status, expected 137 (killed)"
    made=$(sed -n 's/.*Backup of the sectors about to change: //p' "$work/out")
    case $point in
      fsync:3)
        cp "$work/strace.img" "$work/mix.img"
        (cd "$work" && printf 'Y\n' | "$tabmend" strace.img >"$work/out" 2>"$work/err")
        grep -q 'was cut off part-way' "$work/out" || fail "the mix was not reported: $(cat "$work/out")"
        grep -q '^The disk holds what it held before the write that was cut off\.$' "$work/out" ||
          fail "not put back: $(cat "$work/out" "$work/err")"
        [ "$(table_of "$work/strace.img")" = "$loaded_table" ] || fail "not as loaded: $(table_of "$work/strace.img")"
        # The put-back is a write like any other: its own backup undoes it.
        put_back=$(sed -n 's/.*Backup of the sectors about to change: //p' "$work/out")
        (cd "$work" && printf 'Y\n' | "$tabmend" --restore "$put_back" strace.img >"$work/out" 2>"$work/err") ||
          fail "the put-back's backup did not undo it: $(cat "$work/out" "$work/err")"
        cmp -s "$work/strace.img" "$work/mix.img" || fail "the put-back was not undone"
        cp "$work/loaded.img" "$work/strace.img"
        ;;
      fsync:4)
        (cd "$work" && printf 'q\nY\n' | "$tabmend" strace.img >"$work/out" 2>"$work/err")
        grep -q 'cut off after all of its sectors reached the disk' "$work/out" || fail "not said: $(cat "$work/out")"
        [ "$(table_of "$work/strace.img")" = "$planned_table" ] || fail "not as planned: $(table_of "$work/strace.img")"
        # The backup still undoes the write.
        (cd "$work" && printf 'Y\n' | "$tabmend" --restore "$made" strace.img >/dev/null 2>&1) ||
          fail "the backup $made did not undo the write"
        [ "$(table_of "$work/strace.img")" = "$loaded_table" ] || fail "not as loaded: $(table_of "$work/strace.img")"
        ;;
      *)
        (cd "$work" && printf 'q\nY\n' | "$tabmend" strace.img >"$work/out" 2>"$work/err")
        cmp -s "$work/strace.img" "$work/loaded.img" || fail "the image differs from before the run"
        # Killed before its backup was flushed, a write may go unnoticed: the disk was not touched.
        if [ "$point" != link:1 ] && [ "$point" != fsync:1 ]; then
          grep -q 'cut off before any of its sectors reached the disk' "$work/out" || fail "not said: $(cat "$work/out")"
        fi
        ;;
    esac
    grep -q 'was cut off part-way' "$work/out" && [ "$point" != fsync:3 ] && fail "a mix reported: $(cat "$work/out")"
    # The backup is announced once it and its marker are flushed.
    [ -n "$made" ] || [ "${point#fsync:}" -le 2 ] 2>/dev/null || [ "$point" = link:1 ] || fail "no backup announced"
    # Whatever happened, the next run after that finds nothing to put right, and no marker is left.
    (cd "$work" && printf 'q\nY\n' | "$tabmend" strace.img >"$work/out" 2>"$work/err")
    ! grep -q 'cut off' "$work/out" || fail "still a cut-off write: $(cat "$work/out")"
    [ -z "$(markers_left)" ] || fail "a marker was left: $(markers_left)"
  done
else
  echo "strace cannot trace here: injection scenarios skipped"
fi

# The child process of PID whose command name is NAME, from /proc (no process tools needed).
child_named() {
  local child
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$2" ] && { echo "$child"; return; }
  done
}

# --- Ctrl-C while the records are written: it waits until the last one is on the disk ---------
if command -v strace >/dev/null && strace -o /dev/null -e trace=none true 2>/dev/null; then
  scenario="SIGINT during the writing"
  fresh "$work/signal.img"
  rm -f "$work/out" "$HOME"/tabmend-signal.img-*.bak
  # Every record write is slowed down; the interrupt comes during the first.
  (cd "$work" && {
    printf 'w\n'
    until grep -q 'proceed' "$work/out" 2>/dev/null; do sleep 0.05; done
    printf 'Y\n'
  } | strace -qq -o /dev/null -e trace=$record_call -e inject=$record_call:delay_enter=400000:when="${disk_writes[0]}+" \
      "$tabmend" signal.img >"$work/out" 2>"$work/err") &
  runner=$!
  # Ctrl-C once the write has begun, whatever the machine's load: from the final "Y" on the
  # program holds it, and the backup it makes first shows it is past that point (the first
  # record write, slowed down, follows at once). Sooner, Ctrl-C would end it at the question.
  until compgen -G "$HOME/tabmend-signal.img-*.bak" >/dev/null || ! kill -0 "$runner" 2>/dev/null; do sleep 0.02; done
  tracer=$(child_named "$runner" strace)
  program=$([ -n "$tracer" ] && child_named "$tracer" "$(basename "$tabmend" | cut -c1-15)")
  if [ -n "$program" ]; then
    kill -INT "$program"
    wait "$runner"
    status=$?
    # Acted on once the writing was over: the program then ends as interrupted.
    [ "$status" -eq 130 ] || fail "exit status $status, expected 130 (interrupted after the write)"
    grep -q 'Done writing data!' "$work/out" || fail "the write was cut short: $(cat "$work/out" "$work/err")"
    [ "$(table_of "$work/signal.img")" = "$planned_table" ] || fail "the disk does not read back as planned"
    [ "$(partition_sums "$work/signal.img")" = "$loaded_sums" ] || fail "a byte inside a partition changed"
  else
    wait "$runner"
    fail "the program under strace was not found"
  fi
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all write fault scenarios held"
