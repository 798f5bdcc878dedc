// Disks as they are found in the field, shared by the tests that run the program on them and
// those that read its work back.
#pragma once

#include "support/image_builder.h"

namespace tabmend_test {

// A 64 MiB disk cloned onto a 56 MiB one, whose MBR a DOS tool once wrote over a GPT (the GPT
// header is left in sector 1; its backup was in the sector cut off). Sector 0 holds a primary at
// 2048 (20480 sectors), the extended partition at 24576 up to the old end, and the Windows system
// partition (NTFS, active) at 47104 (20480 sectors), which was turned primary where it lies amid
// the logicals at 26624, 71680 and 94208 (18432, 18432 and 36864 sectors; the last runs past the
// new end). Every partition holds a pattern.
DiskImage ClonedMixedDisk();

}  // namespace tabmend_test
