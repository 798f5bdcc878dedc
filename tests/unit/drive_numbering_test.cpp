/*
 * Checks which block devices count as numbered drives, sorted by name, and how a drive number is
 * read from a path.
 */
#include "disk/drive_numbering.h"

#include <gtest/gtest.h>

TEST(DriveNumbering, CountsHardwareWholeDisksInNameOrder) {
  // The flags alone do not decide: loop7 carries the same flags as sda and is still left out, and
  // sda1 differs from sda in its last flag.
  const std::vector<BlockDeviceEntry> entries = {
      {"sdb", true, false},  {"loop0", false, false}, {"nvme0n1", true, false}, {"sda", true, false},
      {"ram0", false, false}, {"dm-0", false, false}, {"zram0", false, false},  {"md0", false, false},
      {"sda1", true, true},  {"loop7", true, false},  {"vda", true, false},     {"nbd0", false, false},
  };
  const std::vector<std::string> expected = {"nvme0n1", "sda", "sdb", "vda"};
  EXPECT_EQ(WholeDisksInDriveOrder(entries), expected);
  EXPECT_TRUE(WholeDisksInDriveOrder({}).empty());
}

TEST(DriveNumbering, ReadsTheNumberAfterThePhysicalDrivePrefix) {
  const std::string prefix = "\\\\.\\physicaldrive";
  EXPECT_EQ(DriveNumberOfPath(prefix + "0"), 0);
  EXPECT_EQ(DriveNumberOfPath(prefix + "12"), 12);
  EXPECT_EQ(DriveNumberOfPath(prefix + "c"), -1);
  EXPECT_EQ(DriveNumberOfPath(prefix), -1);
  // Three digits are the limit; a fourth makes the path no drive number.
  EXPECT_EQ(DriveNumberOfPath(prefix + "1234"), -1);
  EXPECT_EQ(DriveNumberOfPath("disk.img"), -1);
  EXPECT_EQ(DriveNumberOfPath("/dev/sda"), -1);
}
