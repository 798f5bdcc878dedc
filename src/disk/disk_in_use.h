// A disk the system itself uses (a mounted partition, swap, RAID, LVM): said at loading and again
// before the final question, as fdisk says it, so that nobody answers "Y" unawares.
#pragma once

#include "disk/disk_access.h"

// When the system uses the open disk (platform::InUseBy), prints on standard error
// "Warning! <path> is in use: <what holds it>.\n" and a line on what that means for a write;
// true then. Nothing and false otherwise, or when no handle is open.
bool WarnOfDiskInUse(DiskAccess& disk);
