// A real Linux kernel as the reader of the disks the program writes: boots the kernel installed in
// /boot under qemu-system-x86_64 with a small initramfs built here (busybox, the kernel's virtio
// block modules, the native tabmend and the libraries it loads, and tests/kernel/guest_init.sh
// as init), with each disk image attached as a virtio disk of its own sector size. Inside, the
// init prints the kernel's view of each disk, runs tabmend on it with a scripted standard input,
// and prints the view again; the host reads it all from the serial console.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tabmend_test {

// A partition as the kernel has it in /sys/block/vdX/vdXN: start and size in 512-byte units,
// whatever the sector size.
struct KernelPartition {
  uint64_t start;
  uint64_t size;
  bool operator==(const KernelPartition& other) const { return start == other.start && size == other.size; }
  bool operator<(const KernelPartition& other) const {
    return start != other.start ? start < other.start : size < other.size;
  }
};
std::ostream& operator<<(std::ostream& out, const KernelPartition& part);

// The kernel's partitions of one disk, by partition number.
using KernelView = std::map<int, KernelPartition>;

// A disk to attach: a raw image file, the sector size the machine gives it (logical and
// physical), and the program's standard input; with an empty input the disk is only viewed.
struct GuestDisk {
  std::string image;
  uint32_t sectorSize = 512;
  std::string input;
};

// What the machine reported for one disk.
struct DiskReport {
  bool seen = false;              // the kernel had the disk
  uint32_t logicalBlockSize = 0;  // /sys/block/vdX/queue/logical_block_size
  uint64_t size = 0;              // /sys/block/vdX/size, in 512-byte units
  KernelView before;              // at boot
  bool ran = false;               // the program ran on it
  int status = -1;                // its exit status
  std::string out;                // its standard output
  std::string err;                // its standard error
  KernelView after;               // right after the program ended
};

// One boot of the machine.
struct MachineRun {
  std::string problem;            // why the reports are incomplete; empty when the boot went well
  std::string accelerator;        // "kvm" or "tcg"
  double seconds = 0;             // how long the boot took
  std::string console;            // all the machine printed, carriage returns removed
  std::vector<DiskReport> disks;  // in the order of the disks given
};

// Why no machine can be booted here (no kernel, qemu, busybox or cpio, or a kernel image this
// user cannot read), or "" when one can.
std::string MachineUnavailable();

// Boots once with all `disks` attached (at most 20), each bounded by a timeout generous enough
// for software emulation on a busy two-core machine. KVM is used only when a short probe boot
// with it succeeds within a few seconds; otherwise qemu emulates the processor (TCG). The images
// are changed in place by the program.
MachineRun BootWithDisks(const std::vector<GuestDisk>& disks);

}  // namespace tabmend_test
