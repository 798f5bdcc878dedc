/*
 * Checks the printed partition table character for character. Each test fills a table by hand,
 * without loading a disk, calls PrintTable and compares the captured output: disk size,
 * identifier, column headers, then a row for each partition in use. Printing also shows which
 * roles a partition could take, and these flags follow changes to the plan.
 */
#include <gtest/gtest.h>

#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

const char kHeader[] =
    "MBR partitions:\n\n"
    "                                                   Can Be   Can Be\n"
    "Number  Boot  Start Sector   End Sector   Status   Logical  Primary   Code\n";

}  // namespace

TEST(Listing, PrintsSizeIdentifierHeadersAndOneRowPerPartition) {
  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table(fake);
  table.diskSectors = 2097152;
  table.diskIdentifier = 0x00ab001f;
  // The End Sector column is inclusive: 2048 + 1024000 - 1 = 1026047.
  Plan(table, 0, 2048, 1024000, Primary, 0x07).bootFlag = 0x80;
  Plan(table, 1, 1028096, 20480, Omitted, 0x0C);
  Plan(table, 4, 1050625, 100000, Logical, 0x83);
  // Slots count from 0 and printed numbers from 1, so the last slot appears as 128, the widest
  // number a row must hold.
  Plan(table, 127, 1200000, 1000, Logical, 0xEE);
  table.PrintTable();
  EXPECT_EQ(io.Stdout(), std::string("\nDisk size is 2097152 sectors (1024.0 MiB)\n"
                                     "MBR disk identifier: 0x00AB001F\n") +
                             kHeader +
                             "   1      *           2048      1026047   primary     Y        Y      0x07\n"
                             "   2               1028096      1048575   omitted     Y        Y      0x0C\n"
                             "   5               1050625      1150624   logical     Y        Y      0x83\n"
                             // Type 0xEE is never primary: in sector 0 it makes the disk read as GPT.
                             " 128               1200000      1200999   logical     Y               0xEE\n");
  for (const char* row : {"   1      *", " 128      "}) {
    const std::size_t at = io.Stdout().find(row);
    ASSERT_NE(at, std::string::npos);
    // Numbers of one and of three digits must give rows of equal length, or the columns would
    // shift.
    EXPECT_EQ(io.Stdout().find('\n', at) - at, 10u + 64u);  // number field, then the 64-character row
  }
}

TEST(Listing, AnEmptyTableOnAnEmptyDiskHasNoRows) {
  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table(fake);
  table.PrintTable();
  EXPECT_EQ(io.Stdout(), std::string("\nDisk size is 0 sectors (0 bytes)\nMBR disk identifier: 0x00000000\n") + kHeader);
}

TEST(Listing, CanBeColumnsFollowTheChangedPlan) {
  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table(fake);
  table.diskSectors = 100000;
  Plan(table, 0, 2048, 1000, Primary);
  Plan(table, 1, 4096, 1000, Primary);
  Plan(table, 2, 6144, 1000, Primary);
  Plan(table, 3, 8192, 1000, Primary);
  table.PrintTable();
  EXPECT_EQ(table.partitions[3].canBePrimary, 1);
  const std::string before = io.Stdout();
  table.SetInclusionwChecks(3, Logical);
  table.PrintTable();
  // Captured output accumulates, so the first listing is cut off; a match in it would prove
  // nothing about the second.
  const std::string after = io.Stdout().substr(before.size());
  EXPECT_NE(after.find("   4                  8192         9191   logical     Y        Y      0x83\n"),
            std::string::npos)
      << after;
}
