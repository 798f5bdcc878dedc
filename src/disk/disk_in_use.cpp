/*
 * Warns on standard error about a disk the system uses; false also covers a disk that could not be
 * opened.
 */
#include "disk/disk_in_use.h"

#include <iostream>
#include <string>

bool WarnOfDiskInUse(DiskAccess& disk) {
  const std::string holder = disk.InUseBy();
  if (holder.empty()) return false;
  std::cerr << "Warning! " << disk.SystemPath() << " is in use: " << holder << ".\n"
            << "The system may refuse the new table, or go on using the old one until the disk is no longer in use.\n";
  return true;
}
