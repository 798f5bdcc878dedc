#!/bin/busybox sh
# The init of the test machine (see test_machine.h). Loads the virtio block modules, then for
# every virtio disk prints the kernel's view of it, runs tabmend on it with the disk's script on
# standard input when the initramfs has one, prints the program's exit status, standard output
# and standard error, and the kernel's view again; then powers the machine off. Every line that
# the host reads starts with "@@ ".
/bin/busybox mkdir -p /proc /sys /dev /tmp
/bin/busybox --install -s /bin
export PATH=/bin
export HOME=/tmp  # where the program keeps the backups of its writes
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

while read -r module; do
  insmod "/modules/$module" || echo "@@ insmod failed: $module"
done </modules/order

# The kernel hands the unknown word tabmend_disks=N of its command line to init's environment.
wanted=${tabmend_disks:-0}
waited=0
# Until every disk is there; the bound (60 s) only ends a boot that lost one, however slow the
# emulation on a busy machine.
while [ "$(ls -d /sys/block/vd* 2>/dev/null | wc -l)" -lt "$wanted" ] && [ "$waited" -lt 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done

# The kernel's view of disk $1: sector size, size in 512-byte units, and its partitions.
view() {
  echo "@@ view $(cat "/sys/block/$1/queue/logical_block_size") $(cat "/sys/block/$1/size")"
  for part in "/sys/block/$1/$1"*; do
    [ -e "$part/partition" ] || continue
    echo "@@ part $(cat "$part/partition") $(cat "$part/start") $(cat "$part/size")"
  done
}

# The console may still hold the firmware's escape sequences: start on a line of our own.
echo
for disk in /sys/block/vd*; do
  [ -e "$disk" ] || continue
  name=${disk##*/}
  serial=$(cat "$disk/serial")
  echo "@@ disk $serial"
  view "$name"
  if [ -f "/scripts/$serial" ]; then
    /bin/tabmend "/dev/$name" <"/scripts/$serial" >/tmp/out 2>/tmp/err
    echo "@@ status $?"
    # Both texts exactly, each followed by one line end of ours.
    echo "@@ stdout"
    cat /tmp/out
    echo
    echo "@@ stderr"
    cat /tmp/err
    echo
    echo "@@ after"
    view "$name"
  fi
  echo "@@ end"
done
echo "@@ done"
sync
poweroff -f
