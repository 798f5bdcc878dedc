#include <gtest/gtest.h>

#include "support/table_fixture.h"

using namespace tabmend_test;

TEST(Layout, GathersPrimariesSortsLogicalsAndSpansThemWithTheExtendedPartition) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2048, Primary);
  Plan(p.table, 1, 20002, 9999, Logical);
  Plan(p.table, 4, 10002, 9999, Logical);
  Plan(p.table, 5, 4096, 4096, Primary);
  ASSERT_EQ(p.table.CreateExtendedPartition(), 1);
  const MBRPart* slots = p.table.partitions;
  EXPECT_EQ(slots[0].startLBA, 2048u);
  EXPECT_EQ(slots[1].startLBA, 4096u);
  EXPECT_EQ(slots[2].startLBA, 10001u);
  EXPECT_EQ(slots[2].sectorCount, 20000u);
  EXPECT_EQ(slots[2].typeCode, 0x0F);
  EXPECT_EQ(slots[2].inclusion, Primary);
  EXPECT_EQ(slots[2].bootFlag, 0);
  EXPECT_EQ(slots[3].sectorCount, 0u);
  EXPECT_EQ(slots[4].startLBA, 10002u);
  EXPECT_EQ(slots[5].startLBA, 20002u);
  EXPECT_EQ(p.io.Stderr(), "");
}

TEST(Layout, WithoutLogicalsNoExtendedPartitionIsAdded) {
  PlanTable p;
  Plan(p.table, 6, 4096, 100, Primary, 0xEE);
  Plan(p.table, 9, 2048, 100, Primary);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 1);  // 0xEE matters only beside an extended partition
  EXPECT_EQ(p.table.partitions[0].startLBA, 4096u);
  EXPECT_EQ(p.table.partitions[1].startLBA, 2048u);
  EXPECT_EQ(p.table.RemoveExtendedEntries(), 0);
}

TEST(Layout, AProtectiveEntryBesideLogicalsRefusesTheLayout) {
  PlanTable p;
  Plan(p.table, 0, 1, 100, Primary, 0xEE);
  Plan(p.table, 4, 2048, 100, Logical);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  EXPECT_EQ(p.table.partitions[1].typeCode, 0x0F);  // the extended partition stays in its slot
}

TEST(Layout, AnInvalidPlanIsLeftWhereItWas) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2000, Logical);
  Plan(p.table, 5, 3000, 100, Primary);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  EXPECT_EQ(p.table.partitions[0].inclusion, Logical);
  EXPECT_EQ(p.table.partitions[5].inclusion, Primary);
}

TEST(Layout, WithNoFreeSlotTheExtendedPartitionTakesAnOmittedPrimaryEntry) {
  PlanTable p;
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 1, 200, 10, Primary);
  Plan(p.table, 2, 300, 10, Primary);
  Plan(p.table, 3, 400, 10, Omitted);
  for (int i = 4; i < kSlotCount; ++i) Plan(p.table, i, 1000 + 10 * i, 5, i % 2 ? Logical : Omitted);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 1);
  EXPECT_EQ(p.io.Stderr(), "Warning! Too many partitions in BasicMBRData::RemoveLogicalsFromFirstFour()!\n");
  EXPECT_EQ(p.table.partitions[3].typeCode, 0x0F);
}

TEST(Layout, ALogicalLeftAmongThePrimaryEntriesRefusesTheLayout) {
  // 124 logicals fill slots 4 to 127, so a fifth-from-the-top logical in slot 0 has nowhere to go.
  PlanTable p;
  Plan(p.table, 0, 40000, 10, Logical);
  for (int i = 4; i < kSlotCount; ++i) Plan(p.table, i, 1000 + 20 * i, 5, Logical);
  ASSERT_TRUE(p.table.IsTableValid());
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  EXPECT_EQ(p.io.Stderr(),
            "Warning! Too many partitions in BasicMBRData::RemoveLogicalsFromFirstFour()!\n"
            "Could not move every logical partition out of the primary table!\n");
}

TEST(Layout, NoRoomInThePrimaryTableForTheExtendedPartition) {
  PlanTable p;
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 1, 200, 10, Primary);
  Plan(p.table, 2, 300, 10, Primary);
  Plan(p.table, 3, 400, 10, Logical);
  for (int i = 4; i < kSlotCount; ++i) Plan(p.table, i, 1000 + 10 * i, 5, Omitted);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  EXPECT_EQ(p.io.Stderr(),
            "Warning! Too many partitions in BasicMBRData::RemoveLogicalsFromFirstFour()!\n"
            "Could not create extended partition; no room in primary table!\n");
}

TEST(Layout, SortOrdersUsedSlotsFromTheFirstSlotGiven) {
  PlanTable p;
  Plan(p.table, 0, 4096, 10, Primary);
  Plan(p.table, 2, 2048, 10, Primary);
  p.table.SortPartitions(128);
  EXPECT_EQ(p.table.partitions[0].startLBA, 4096u);
  p.table.SortPartitions(1);
  EXPECT_EQ(p.table.partitions[0].startLBA, 4096u);
  EXPECT_EQ(p.table.partitions[1].startLBA, 2048u);
  p.table.SortPartitions(0);
  EXPECT_EQ(p.table.partitions[0].startLBA, 2048u);
  EXPECT_EQ(p.table.partitions[1].startLBA, 4096u);
  EXPECT_EQ(p.table.partitions[2].sectorCount, 0u);
}
