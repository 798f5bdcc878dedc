#!/usr/bin/env bash
# Backups that no one else can plant and recoveries that no other run can spoil, made to happen
# for real: files planted by another user (nobody, through setpriv), a folder its group may write,
# HOME in another user's hands, a 64 GiB sparse file under a backup's name, two runs at once, a
# clone attached under the disk's name, btrfs and ext4 on a partition of the disk as the backup
# folder, SIGTERM at each write of a restore and of a put-back, -O a folder, and labels with escape
# sequences.
#   untrusted_backups.sh TABMEND
# Needs root, strace and setpriv; exits 77 (skipped) without them.
set -u -o pipefail

tabmend=$(readlink -f "$1")
skip=77
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root"; exit $skip; }
for tool in sfdisk strace setpriv unshare; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit $skip; }
done
strace -o /dev/null -e trace=none true 2>/dev/null || { echo "SKIPPED: strace cannot trace here"; exit $skip; }

work=$(mktemp -d /tmp/tabmend-trust.XXXXXX)
chmod 755 "$work"
export HOME="$work/home"
mkdir "$HOME"
loops=()
mounts=()
children=()
cleanup() {
  local dir dev pid
  for pid in "${children[@]}"; do kill -9 "$pid" 2>/dev/null; done
  for dir in "${mounts[@]}"; do umount "$dir" 2>/dev/null; done
  for dev in "${loops[@]}"; do losetup -d "$dev" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=fault_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/fault_lib.sh"

# The disk of cut_off_writes.sh: a primary partition and three logical ones; "l 1" makes the
# write change sector 0 and three EBRs.
make_disk() { # file
  local file=$1
  rm -f "$file"
  truncate -s $((32768 * 512)) "$file"
  head -c $((30720 * 512)) /dev/urandom | dd of="$file" bs=512 seek=2048 conv=notrunc status=none
  printf '\x4d\x3c\x2b\x1a' | dd of="$file" bs=1 seek=440 conv=notrunc status=none
  record 0 "$file" "0 0x83 2048 6143" "0 0x05 8191 24577"
  record 8191 "$file" "0 0x83 1 8191" "0 0x05 8192 8192"
  record 16383 "$file" "0 0x83 1 8191" "0 0x05 16384 8193"
  record 24575 "$file" "0 0x83 1 8192"
}
make_disk "$work/loaded.img"
table_script='l\n1\nw\nY\n'

run() { # INPUT ARGS...: in the work folder; status in $status, output in out and err
  local input=$1
  shift
  (cd "$work" && printf "$input" | "$@" >"$work/out" 2>"$work/err")
  status=$?
  guard_write "$work/out"
}
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# The backup a run made, from what it said (after the final question, on the same line).
backup_of() { sed -n 's/.*Backup of the sectors about to change: //p' "$1" | tail -n 1; }
no_raw_escape() { ! LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$@"; }

# A write cut off after its first disk write (SIGKILL), its backup in $HOME: the disk is then part
# written and the next run must offer to put it back.
cut_off() { # image [args before the image...]
  local image=$1
  shift
  (cd "$work" && printf "$table_script" |
    strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=2 \
      "$tabmend" "$@" "$image" >"$work/cut.out" 2>&1)
}

# --- planted by another user -------------------------------------------------------------------
scenario="a backup and marker nobody planted in a sticky shared home"
shared=$work/shared
mkdir -m 1777 "$shared"
cp "$work/loaded.img" "$work/disk.img"
HOME=$shared cut_off disk.img
real_backup=$(backup_of "$work/cut.out")
[ -n "$real_backup" ] || fail "no backup made: $(cat "$work/cut.out")"
cp "$work/disk.img" "$work/cut.img"
# nobody cannot reach the marker folder (root's, 0700): a backup it plants beside the real one is
# never opened. In a second shared home it makes the marker folder and a marker itself.
install -m 644 "$real_backup" "$work/readable.bak"
as_nobody cp "$work/readable.bak" "$shared/tabmend-disk.img-20000101-000000.bak"
printf 'X' | as_nobody dd of="$shared/tabmend-disk.img-20000101-000000.bak" bs=1 seek=700 conv=notrunc status=none
other=$work/shared2
mkdir -m 1777 "$other"
as_nobody mkdir "$other/.tabmend-unfinished"
as_nobody cp "$work/readable.bak" "$other/planted.bak"
printf 'tabmend unfinished write\n%s\n' "$other/planted.bak" | as_nobody tee "$other/.tabmend-unfinished/planted.mark" >/dev/null
(cd "$work" && printf 'q\nY\n' | HOME=$other "$tabmend" disk.img >"$work/out" 2>"$work/err")
grep -q "^Skipping $other/.tabmend-unfinished/planted.mark: it belongs to another user\.$" "$work/err" ||
  fail "the planted marker was not refused: $(cat "$work/err")"
! grep -q 'cut off' "$work/out" || fail "a planted marker was offered: $(cat "$work/out")"
cmp -s "$work/disk.img" "$work/cut.img" || fail "the disk changed"
# --restore of a file nobody owns is refused.
run 'Y\nY\n' "$tabmend" --restore "$other/planted.bak" disk.img
[ "$status" -eq 1 ] || fail "--restore of nobody's file: status $status, expected 1"
grep -q "^Unable to use the backup $other/planted.bak: it belongs to another user; a backup is used only when no one else could have written it\.$" "$work/err" ||
  fail "stderr: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/cut.img" || fail "the disk changed"
# The real cut-off write is still offered, and put right.
(cd "$work" && printf 'Y\nq\nY\n' | HOME=$shared "$tabmend" disk.img >"$work/out" 2>"$work/err")
grep -q 'was cut off part-way' "$work/out" || fail "the real cut-off write was not offered: $(cat "$work/out" "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "not put back: $(cat "$work/err")"

scenario="a backup in a folder its group may write"
mkdir -m 775 "$work/group"
cp "$work/loaded.img" "$work/disk.img"
run "$table_script" "$tabmend" -O "$work/group/b.bak" disk.img
[ "$status" -eq 2 ] || fail "exit status $status, expected 2"
grep -q "^Unable to write the backup $work/group/b.bak: others may write to its folder $work/group, and a backup is written only where no one else could change it\.$" "$work/err" ||
  fail "stderr: $(cat "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk changed"
cp "$real_backup" "$work/group/old.bak"
run 'Y\nY\n' "$tabmend" --restore "$work/group/old.bak" disk.img
[ "$status" -eq 1 ] || fail "--restore from that folder: status $status, expected 1"
grep -q "others may write to its folder $work/group; a backup is used only when" "$work/err" || fail "stderr: $(cat "$work/err")"

scenario="HOME in another user's hands (sudo -E): the backup goes to root's own home"
nobody_home=$work/nobody-home
mkdir "$nobody_home"
chown 65534:65534 "$nobody_home"
mkdir "$work/root-home"
cp "$work/loaded.img" "$work/disk.img"
root_home=$(getent passwd 0 | cut -d: -f6)
(cd "$work" && printf "$table_script" | HOME=$nobody_home unshare -m sh -c \
  "mount --bind '$work/root-home' '$root_home' && exec '$tabmend' disk.img" >"$work/out" 2>"$work/err")
status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
grep -q "The home folder $nobody_home is not used for backups (its folder $nobody_home belongs to another user): they go to $root_home, the home folder of the user running tabmend\.$" "$work/out" ||
  fail "not said: $(cat "$work/out")"
[ -z "$(ls -A "$nobody_home")" ] || fail "something was written to nobody's home: $(ls -A "$nobody_home")"
ls "$work/root-home"/tabmend-disk.img-*.bak >/dev/null 2>&1 || fail "no backup in root's home"

# --- bounded reads -----------------------------------------------------------------------------
scenario="a 64 GiB sparse file under a backup's name"
cp "$work/loaded.img" "$work/disk.img"
huge=$HOME/tabmend-disk.img-20261231-000000.bak
truncate -s 64G "$huge"
mkdir -p -m 700 "$HOME/.tabmend-unfinished"
printf 'tabmend unfinished write\n%s\n' "$huge" >"$HOME/.tabmend-unfinished/huge.mark"
run 'q\nY\n' "$tabmend" disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
grep -q "^Skipping the backup $huge: it is larger than any backup of tabmend can be\.$" "$work/err" ||
  fail "stderr: $(cat "$work/err")"
run '' "$tabmend" --restore "$huge" disk.img
[ "$status" -eq 1 ] || fail "--restore: status $status, expected 1"
grep -q "^Unable to use the backup $huge: it is larger than any backup of tabmend can be\.$" "$work/err" ||
  fail "stderr: $(cat "$work/err")"
rm -rf "$huge" "$HOME/.tabmend-unfinished"

# --- signals during a restore ------------------------------------------------------------------
# The writes of a traced run from the one that starts its backup on (the signals are held from
# just before it), as "KIND N": the N-th call of that kind, as strace's injection counts them.
held_writes() { # trace
  awk '/^(pwrite64|write)\(/ {
    kind = substr($0, 1, index($0, "(") - 1)
    n[kind]++
    if ($0 ~ /TABMENDB/) held = 1
    if (held) print kind, n[kind]
  }' "$1"
}

# SIGTERM at each write of a restore: the sectors go back, the outcome is printed, the backup is
# marked, and only then does the run end (143).
cp "$work/loaded.img" "$work/disk.img"
run "$table_script" "$tabmend" disk.img
cp "$work/disk.img" "$work/planned.img"
cp "$(backup_of "$work/out")" "$work/write.bak"
(cd "$work" && strace -qq -o "$work/trace" -e trace=pwrite64,write "$tabmend" --restore write.bak disk.img >/dev/null 2>&1)
held_writes "$work/trace" >"$work/held"
[ "$(wc -l <"$work/held")" -ge 5 ] || fail "restore: too few writes traced: $(cat "$work/held")"
while read -r kind n; do
  scenario="SIGTERM at $kind $n of a restore"
  cp "$work/planned.img" "$work/disk.img"
  cp "$work/write.bak" "$work/this.bak"
  run '' strace -f -qq -o /dev/null -e trace=$kind -e inject=$kind:signal=SIGTERM:when=$n \
    "$tabmend" --restore this.bak disk.img
  [ "$status" -eq 143 ] || fail "exit status $status, expected 143"
  cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk is not as loaded"
  grep -q '^Restored 5 sectors of disk.img from this.bak\.$' "$work/out" || fail "no outcome printed: $(cat "$work/out")"
  run 'q\nY\n' "$tabmend" disk.img
  ! grep -q 'cut off' "$work/out" || fail "the next run finds a cut-off write: $(cat "$work/out")"
done <"$work/held"
rm -f "$HOME"/tabmend-*.bak

# The same at each write of the put-back of a cut-off write at the next run.
cp "$work/loaded.img" "$work/disk.img"
cut_off disk.img
cp "$work/disk.img" "$work/cut.img"
cp -a "$HOME" "$work/home-cut"
(cd "$work" && printf 'Y\n' | strace -qq -o "$work/trace" -e trace=pwrite64,write "$tabmend" disk.img >/dev/null 2>&1)
held_writes "$work/trace" >"$work/held"
[ "$(wc -l <"$work/held")" -ge 5 ] || fail "put-back: too few writes traced: $(cat "$work/held")"
while read -r kind n; do
  scenario="SIGTERM at $kind $n of a put-back"
  rm -rf "$HOME"
  cp -a "$work/home-cut" "$HOME"
  cp "$work/cut.img" "$work/disk.img"
  run 'Y\n' strace -f -qq -o /dev/null -e trace=$kind -e inject=$kind:signal=SIGTERM:when=$n "$tabmend" disk.img
  [ "$status" -eq 143 ] || fail "exit status $status, expected 143"
  cmp -s "$work/disk.img" "$work/loaded.img" || fail "the disk is not as loaded"
  grep -q '^The disk holds what it held before the write that was cut off\.$' "$work/out" ||
    fail "no outcome printed: $(cat "$work/out")"
  run 'q\nY\n' "$tabmend" disk.img
  ! grep -q 'cut off' "$work/out" || fail "the next run finds a cut-off write: $(cat "$work/out")"
done <"$work/held"
rm -rf "$HOME" "$work/home-cut"
mkdir "$HOME"

# --- two runs at once --------------------------------------------------------------------------
# A write held up at its second disk write (8 s, more than a run waits for the lock): a second run
# meanwhile neither asks nor marks, and says so; the first is then killed, and the next run puts
# its write right.
scenario="a second run while a write is under way"
cp "$work/loaded.img" "$work/disk.img"
rm -f "$work/first.out"
(cd "$work" && printf "$table_script" |
  exec strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_enter=8000000:when=2 \
    "$tabmend" disk.img >"$work/first.out" 2>&1) &
first=$!
children+=("$first")
until grep -q 'Backup of the sectors about to change' "$work/first.out" 2>/dev/null; do sleep 0.05; done
sleep 0.5
run 'q\nY\n' "$tabmend" disk.img
grep -q '^Another run is writing to disk.img (it holds the disk.s lock): its write,$' "$work/out" ||
  fail "the second run did not say another run is writing: $(cat "$work/out" "$work/err")"
! grep -q 'cut off' "$work/out" || fail "the second run called the running write cut off: $(cat "$work/out")"
# The first run is killed before its write completes: the program itself, strace's child (strace
# killed alone would let it go on).
for tracer in $(ps -o pid= --ppid "$first"); do
  for pid in $(ps -o pid= --ppid "$tracer"); do kill -9 "$pid"; done
done
wait "$first" 2>/dev/null
children=()
run 'Y\nq\nY\n' "$tabmend" disk.img
grep -q 'was cut off part-way' "$work/out" || fail "the killed write is not offered: $(cat "$work/out" "$work/err")"
cmp -s "$work/disk.img" "$work/loaded.img" || fail "not put back"
rm -f "$HOME"/tabmend-*.bak

# --- -O a folder -------------------------------------------------------------------------------
scenario="-O a folder"
mkdir -m 700 "$work/kept"
cp "$work/loaded.img" "$work/disk.img"
run "$table_script" "$tabmend" -O "$work/kept" disk.img
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
grep -Eq "Backup of the sectors about to change: $work/kept/tabmend-disk\.img-[0-9]{8}-[0-9]{6}\.bak$" "$work/out" ||
  fail "stdout: $(cat "$work/out")"
[ ! -e "$work/kept-2" ] || fail "the backup went beside the folder"

# --- escape sequences from the disk ------------------------------------------------------------
scenario="an ext4 label with escape sequences"
if command -v mkfs.ext4 >/dev/null; then
  rm -f "$work/fs.img"
  truncate -s 64M "$work/fs.img"
  mkfs.ext4 -q -F "$work/fs.img" >/dev/null 2>&1
  # The label field of the superblock, 16 bytes at 1024 + 0x78.
  printf '\033]0;X\007\033[2J\233' | dd of="$work/fs.img" bs=1 seek=$((1024 + 120)) conv=notrunc status=none
  run '' "$tabmend" fs.img
  no_raw_escape "$work/out" "$work/err" || fail "a raw control byte reached the output: $(od -c "$work/out" | head)"
  grep -qF '\x1b]0;X\x07\x1b[2J\x9b' "$work/out" || fail "the label is not shown escaped: $(cat "$work/out")"
fi

# --- loop devices ------------------------------------------------------------------------------
if [ -e /dev/loop-control ] && dev=$(losetup --find --show "$work/loaded.img" 2>/dev/null); then
  losetup -d "$dev"

  scenario="a clone attached under the disk's name"
  cp "$work/loaded.img" "$work/real.img"
  cp "$work/loaded.img" "$work/clone.img"
  dev=$(losetup --find --show "$work/real.img")
  loops+=("$dev")
  cut_off "$dev"
  losetup -d "$dev"
  cp "$work/real.img" "$work/real-cut.img"
  [ -n "$(backup_of "$work/cut.out")" ] || fail "the write on $dev made no backup: $(cat "$work/cut.out")"
  # The clone (the disk before the write) in the same device, or in another when someone else took
  # it meanwhile: it fits only by its content.
  attached=
  for _ in $(seq 20); do losetup "$dev" "$work/clone.img" 2>/dev/null && attached=1 && break; sleep 0.1; done
  [ -n "$attached" ] || dev=$(losetup --find --show "$work/clone.img")
  loops=("$dev")
  run 'q\nY\n' "$tabmend" "$dev"
  grep -q "by its identifier and size only, and holds what the disk held before it;" "$work/out" ||
    fail "the clone was not told: $(cat "$work/out" "$work/err")"
  losetup -d "$dev"
  # The real disk, attached anew: still offered, by its content.
  dev2=$(losetup --find --show "$work/real.img")
  loops=("$dev2")
  run 'Y\nq\nY\n' "$tabmend" "$dev2"
  grep -q 'was cut off part-way' "$work/out" || fail "the real disk's write is not offered: $(cat "$work/out" "$work/err")"
  grep -q "^This disk is that write's disk by its identifier and size" "$work/out" || fail "the tier is not said"
  losetup -d "$dev2"
  loops=()
  cmp -s "$work/real.img" "$work/loaded.img" || fail "the real disk is not put back"
  rm -f "$HOME"/tabmend-*.bak

  # A file system on a partition of the disk holds the home folder: the backup must not go there.
  for fs in ext4 btrfs; do
    scenario="the backup folder on $fs in a partition of the disk"
    command -v "mkfs.$fs" >/dev/null || { echo "mkfs.$fs is missing: $scenario skipped"; continue; }
    rm -f "$work/fsdisk.img"
    truncate -s 400M "$work/fsdisk.img"
    printf 'label: dos\nstart=2048, size=700000, type=83\n' | sfdisk -q "$work/fsdisk.img" >/dev/null
    dev=$(losetup --find --show --partscan "$work/fsdisk.img")
    loops+=("$dev")
    # Without udev the partition may lack its node: it is made from what sysfs says.
    partx -a "$dev" 2>/dev/null
    made_node=
    if [ ! -b "${dev}p1" ] && [ -e "/sys/block/${dev##*/}/${dev##*/}p1/dev" ]; then
      mknod "${dev}p1" b $(tr : ' ' <"/sys/block/${dev##*/}/${dev##*/}p1/dev") && made_node=${dev}p1
    fi
    if [ "$fs" = btrfs ]; then mkfs.btrfs -q -f "${dev}p1" >/dev/null 2>&1; else mkfs.ext4 -q -F "${dev}p1" >/dev/null 2>&1; fi
    mkdir -p "$work/mnt"
    if mount "${dev}p1" "$work/mnt" 2>/dev/null; then
      mounts+=("$work/mnt")
      before=$(head -c 512 "$dev" | sha256sum)
      (cd "$work" && printf 'w\nY\n' | HOME="$work/mnt" "$tabmend" "$dev" >"$work/out" 2>"$work/err")
      status=$?
      [ "$status" -eq 2 ] || fail "exit status $status, expected 2: $(cat "$work/err")"
      grep -Eq "^Unable to write the backup $work/mnt/tabmend-${dev##*/}-[0-9]{8}-[0-9]{6}\.bak: it lies on the disk being written\.$" "$work/err" ||
        fail "stderr: $(cat "$work/err")"
      [ -z "$(ls "$work/mnt" | grep tabmend)" ] || fail "a backup was left on the disk"
      [ "$(head -c 512 "$dev" | sha256sum)" = "$before" ] || fail "sector 0 changed"
      # -O a file there: refused before anything is asked.
      (cd "$work" && printf 'w\nY\n' | "$tabmend" -O "$work/mnt/b.bak" "$dev" >"$work/out" 2>"$work/err")
      status=$?
      [ "$status" -eq 2 ] || fail "-O: exit status $status, expected 2"
      grep -q "^Unable to write the backup $work/mnt/b.bak: it lies on the disk being written\.$" "$work/err" ||
        fail "-O: stderr: $(cat "$work/err")"
      ! grep -q 'MBR command' "$work/out" || fail "-O: asked before refusing"
      umount "$work/mnt" && mounts=()
    else
      echo "$fs cannot be mounted here: $scenario skipped"
    fi
    losetup -d "$dev"
    loops=()
    [ -n "$made_node" ] && rm -f "$made_node"
  done
else
  echo "no loop device could be attached: loop scenarios skipped"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all backup trust, lock, signal and placement scenarios held"
