/*
 * Builds one in-memory image of a damaged disk, tables first, then partition contents.
 */
#include "support/damaged_disks.h"

namespace tabmend_test {

DiskImage ClonedMixedDisk() {
  DiskImage image(114688);
  image.Mbr({PartitionEntry(0x83, 2048, 20480), PartitionEntry(0x05, 24576, 106496),
             PartitionEntry(0x07, 47104, 20480, 0x80)});
  image.Chain(24576, {{24576, 26624, 18432}, {69632, 71680, 18432}, {92160, 94208, 36864}});
  image.GptHeader(1);
  // The last pattern stops at the disk's end: 94208 + 20480 = 114688.
  image.Pattern(2048, 20480).Pattern(26624, 18432).Pattern(47104, 20480).Pattern(71680, 18432).Pattern(94208, 20480);
  return image;
}

}  // namespace tabmend_test
