#include <gtest/gtest.h>

#include "rescue/filesystem_recogniser.h"
#include "support/filesystem_bytes.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

TEST(FilesystemFinds, TheRecogniserAddsSector63Sector2048AndCylinderBoundariesPlus63) {
  rescue::FilesystemRecogniser recogniser;
  struct Case {
    uint64_t sector;
    uint64_t next;
  } cases[] = {{1, 63}, {63, 63}, {64, 2048}, {2048, 2048}, {2049, 16128}, {16128, 16128}, {16129, 32193}};
  for (const Case& c : cases) EXPECT_EQ(recogniser.NextOwnPosition(c.sector, 512), c.next) << c.sector;
}

TEST(FilesystemFinds, TheDeepSearchFindsFilesystemsOutsideThePlanThatEndBeforeItsPartitions) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x07, 36000, 2000)});
  PutExt2(image, 2048, 1000);    // inside a partition of the plan: not searched
  PutExt2(image, 8192, 2000);    // at 4 MiB
  PutExt2(image, 16128, 1000);   // at a cylinder boundary + 63
  PutExt2(image, 34816, 2000);   // runs into the partition at 36000
  PutExt2(image, 38912, 4000);   // runs past the disk's end
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  const rescue::DeepSearchResult result = t.table.SearchForLostPartitions(rescue::DeepScan::UsualPositions);
  ASSERT_EQ(result.found.size(), 2u);
  EXPECT_EQ(result.found[0].start, 8192u);
  EXPECT_EQ(result.found[0].length, 4000u);
  EXPECT_EQ(result.found[0].type, 0x83);
  EXPECT_EQ(result.found[0].ebrSector, 0u);
  EXPECT_EQ(result.found[0].evidence, "ext2 \"o\"");
  EXPECT_EQ(result.found[1].start, 16128u);
  EXPECT_EQ(result.found[1].length, 2000u);

  // Both become primaries: the plan has room for them.
  EXPECT_EQ(t.table.AddFoundPartitions(result.found), 2);
  int primaries = 0;
  for (const MBRPart& slot : t.table.partitions) primaries += slot.Planned() == Primary;
  EXPECT_EQ(primaries, 4);
  EXPECT_TRUE(t.table.IsWritable());
}

TEST(FilesystemFinds, AFilesystemThatAnEbrJustBeforeItDescribesIsThatEbrsLogical) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  image.Ebr(12287, PartitionEntry(0x83, 1, 6000), Entry());  // at no usual position
  PutExt2(image, 12288, 2000);
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  const rescue::DeepSearchResult result = t.table.SearchForLostPartitions(rescue::DeepScan::UsualPositions);
  ASSERT_EQ(result.found.size(), 1u);
  EXPECT_EQ(result.found[0].start, 12288u);
  EXPECT_EQ(result.found[0].length, 6000u);  // the EBR's, which covers the filesystem
  EXPECT_EQ(result.found[0].ebrSector, 12287u);
  EXPECT_EQ(result.found[0].evidence, "EBR at sector 12287, ext2 \"o\"");
  EXPECT_EQ(t.table.AddFoundPartitions(result.found), 1);
  EXPECT_EQ(t.table.partitions[4].startLBA, 12288u);
  EXPECT_EQ(t.table.partitions[4].inclusion, Logical);
}

TEST(FilesystemFinds, AFindWithoutEbrIsPrimaryWhereThePlanStaysWritableElseLogical) {
  PlanTable p;
  PlanAll(p.table, {{4, 10000, 1000, Logical}, {5, 20000, 1000, Logical}});
  std::vector<rescue::FoundPartition> found(2);
  found[0].start = 15000;  // amid the logicals: no primary can sit there
  found[0].length = 1000;
  found[0].type = 0x07;
  found[1].start = 30000;
  found[1].length = 1000;
  found[1].type = 0x83;
  EXPECT_EQ(p.table.AddFoundPartitions(found), 2);
  EXPECT_EQ(p.table.partitions[0].startLBA, 15000u);
  EXPECT_EQ(p.table.partitions[0].inclusion, Logical);
  EXPECT_EQ(p.table.partitions[1].startLBA, 30000u);
  EXPECT_EQ(p.table.partitions[1].inclusion, Primary);
  EXPECT_TRUE(p.table.IsWritable());
}
