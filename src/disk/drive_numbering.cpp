/*
 * Turns the system's block devices into the list that drive numbers index, and reads a drive
 * number back out of a physical-drive path.
 */
#include "disk/drive_numbering.h"

#include <algorithm>

#include "disk/disk_access.h"

namespace {

bool IsVirtualDeviceName(const std::string& name) {
  static const char* const kVirtualPrefixes[] = {"loop", "ram", "zram", "dm-", "md", "nbd"};
  for (const char* prefix : kVirtualPrefixes) {
    if (name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> WholeDisksInDriveOrder(std::vector<BlockDeviceEntry> entries) {
  std::vector<std::string> disks;
  for (const BlockDeviceEntry& entry : entries) {
    if (entry.hardwareBacked && !entry.isPartition && !IsVirtualDeviceName(entry.name)) {
      disks.push_back(entry.name);
    }
  }
  // Plain string order, not numeric: sda, sdaa and sdb get drive numbers 0, 1 and 2.
  std::sort(disks.begin(), disks.end());
  return disks;
}

long DriveNumberOfPath(const std::string& path) {
  const std::string prefix = kPhysicalDrivePrefix;
  if (path.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string digits = path.substr(prefix.size());
  // At most three digits, so the result stays within 999: "007" gives 7, "1000" gives -1.
  if (digits.empty() || digits.size() > 3) return -1;
  long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}
