// The numbering of whole disks behind the drive-number form of a device name ("1:") on systems
// that have no physical-drive names of their own.
#pragma once

#include <string>
#include <vector>

// One entry of the system's list of block devices (on Linux, /sys/block).
struct BlockDeviceEntry {
  std::string name;         // "sda", "nvme0n1", "loop0"
  bool hardwareBacked;      // it has a device behind it (/sys/block/NAME/device exists)
  bool isPartition;         // it is a partition of another device
};

// The whole disks in drive-number order: hardware-backed, not partitions, not loop, RAM,
// compressed-RAM, device-mapper, software-RAID or network block devices, sorted by name.
// Drive number N is element N.
std::vector<std::string> WholeDisksInDriveOrder(std::vector<BlockDeviceEntry> entries);

// The drive number written after the physical-drive prefix ("\\.\physicaldrive12" gives 12), or
// -1 when `path` does not have that form with a plain decimal number.
long DriveNumberOfPath(const std::string& path);
