/*
 * Tests how a plan of primary, logical and omitted partitions is turned into the slot order that
 * can be written. Plan fills slots of an otherwise empty table; CreateExtendedPartition or
 * LayOutPlan then moves primaries into the first four slots and logicals into slot 4 and up, sorts
 * the logicals by start, and adds one extended partition around them. The tests read the slots
 * back, along with the answer and any warning. Other tests cover sorting alone and the preview,
 * which reports a refusal or a note and leaves the table as planned.
 */
#include <gtest/gtest.h>

#include "app/write_preview.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

TEST(Layout, GathersPrimariesSortsLogicalsAndSpansThemWithTheExtendedPartition) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2048, Primary);
  // This logical sits in a primary slot and starts after the one in slot 4, so it has to be both
  // moved out and sorted.
  Plan(p.table, 1, 20002, 9999, Logical);
  Plan(p.table, 4, 10002, 9999, Logical);
  Plan(p.table, 5, 4096, 4096, Primary);
  ASSERT_EQ(p.table.CreateExtendedPartition(), 1);
  const MBRPart* slots = p.table.partitions;
  EXPECT_EQ(slots[0].startLBA, 2048u);
  EXPECT_EQ(slots[1].startLBA, 4096u);
  // The span begins one sector before the first logical, leaving room for its EBR, and runs to the
  // end of the last: 20002 + 9999 - 1 = 30000, and 30000 - 10001 + 1 = 20000 sectors.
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
  // Primaries move up in slot order, not by start: slot 6 goes before slot 9 although it lies
  // later on the disk.
  EXPECT_EQ(p.table.partitions[0].startLBA, 4096u);
  EXPECT_EQ(p.table.partitions[1].startLBA, 2048u);
  EXPECT_EQ(p.table.RemoveExtendedEntries(), 0);
}

TEST(Layout, AProtectiveEntryBesideLogicalsRefusesTheLayout) {
  PlanTable p;
  Plan(p.table, 0, 1, 100, Primary, 0xEE);
  Plan(p.table, 4, 2048, 100, Logical);
  // The answer is 0 although the extended entry has already been built, so a caller must go by the
  // answer and not by whether the table looks laid out.
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  EXPECT_EQ(p.table.partitions[1].typeCode, 0x0F);  // the extended partition stays in its slot
}

// The refusal names its reason, and CreateExtendedPartition answers 0 exactly when there is one.
TEST(Layout, TheRefusalNamesItsReason) {
  struct Case {
    const char* what;
    void (*plan)(BasicMBRData&);
    LayoutRefusal refusal;
  };
  const Case cases[] = {
      {"a primary and a logical", [](BasicMBRData& t) { Plan(t, 0, 2048, 100, Primary); Plan(t, 4, 4096, 100, Logical); },
       LayoutRefusal::None},
      {"a logical covering a primary",
       [](BasicMBRData& t) { Plan(t, 0, 2048, 2000, Logical); Plan(t, 5, 3000, 100, Primary); },
       LayoutRefusal::PlanInvalid},
      {"0xEE beside a logical",
       [](BasicMBRData& t) { Plan(t, 0, 1, 100, Primary, 0xEE); Plan(t, 4, 2048, 100, Logical); },
       LayoutRefusal::ProtectivePrimary},
      {"a logical of type 0xEE",
       [](BasicMBRData& t) { Plan(t, 0, 2048, 100, Primary); Plan(t, 4, 4097, 100, Logical, 0xEE); },
       LayoutRefusal::None},
  };
  for (const Case& c : cases) {
    PlanTable laidOut;
    c.plan(laidOut.table);
    EXPECT_EQ(laidOut.table.LayOutPlan(), c.refusal) << c.what;
    // Both calls rearrange the table they work on, so each gets a fresh one with the same plan.
    PlanTable created;
    c.plan(created.table);
    EXPECT_EQ(created.table.CreateExtendedPartition(), c.refusal == LayoutRefusal::None ? 1 : 0) << c.what;
  }
}

TEST(Layout, AnInvalidPlanIsLeftWhereItWas) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2000, Logical);
  Plan(p.table, 5, 3000, 100, Primary);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  // Validity is tested before anything moves: had the layout begun, the primary would have left
  // slot 5 and the logical slot 0.
  EXPECT_EQ(p.table.partitions[0].inclusion, Logical);
  EXPECT_EQ(p.table.partitions[5].inclusion, Primary);
}

TEST(Layout, WithNoFreeSlotTheExtendedPartitionTakesAnOmittedPrimaryEntry) {
  PlanTable p;
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 1, 200, 10, Primary);
  Plan(p.table, 2, 300, 10, Primary);
  Plan(p.table, 3, 400, 10, Omitted);
  // Slots 4 to 127 are all taken, odd ones by logicals and even ones by omitted partitions. Each
  // is 5 sectors long at steps of 10, which leaves a gap for an EBR before each logical.
  for (int i = 4; i < kSlotCount; ++i) Plan(p.table, i, 1000 + 10 * i, 5, i % 2 ? Logical : Omitted);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 1);
  // The warning about the full table does not fail the call: the omitted partition in slot 3 gives
  // up its place and the answer is still 1.
  EXPECT_EQ(p.io.Stderr(), "Warning! Too many partitions in BasicMBRData::RemoveLogicalsFromFirstFour()!\n");
  EXPECT_EQ(p.table.partitions[3].typeCode, 0x0F);
}

TEST(Layout, ALogicalAmongThePrimaryEntriesTradesPlacesWithAPartitionThatIsNotLogical) {
  // Slots 4 to 127 hold no free slot: a logical in slot 0 trades with a primary from slot 4 on
  // (which then belongs in the primary table), or with an omitted partition (which is not written).
  for (PartInclusion other : {Primary, Omitted}) {
    PlanTable p;
    Plan(p.table, 0, 40000, 10, Logical);
    for (int i = 4; i < kSlotCount; ++i) {
      // The logicals reach from 1080 to 40009, so a partition at 50000 stays outside the extended
      // partition and the plan remains valid.
      if (i == 60) Plan(p.table, i, 50000, 5, other);  // beyond the logical span
      else Plan(p.table, i, 1000 + 20 * i, 5, Logical);
    }
    ASSERT_TRUE(p.table.IsTableValid());
    EXPECT_EQ(p.table.CreateExtendedPartition(), 1);
    EXPECT_EQ(p.io.Stderr(), "");
    // The 123 logicals from these slots and the one from slot 0 make 124, exactly as many as slots
    // 4 to 127 hold, so one slot left to another partition would lose a logical.
    for (int i = kPrimarySlots; i < kSlotCount; ++i) EXPECT_EQ(p.table.partitions[i].inclusion, Logical) << i;
    // After sorting, the logical from slot 0 comes last, as the others start at 3540 or below.
    EXPECT_EQ(p.table.partitions[kSlotCount - 1].startLBA, 40000u);
  }
}

TEST(Layout, NoRoomInThePrimaryTableForTheExtendedPartition) {
  // Only reachable past the validity test: four primaries beside a logical.
  PlanTable p;
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 1, 200, 10, Primary);
  Plan(p.table, 2, 300, 10, Primary);
  Plan(p.table, 3, 400, 10, Primary);
  Plan(p.table, 4, 2000, 10, Logical);
  EXPECT_FALSE(p.table.IsTableValid());
  // Four primaries and the extended partition would need five entries in sector 0. The refusal is
  // told by the answer alone, with no warning printed.
  EXPECT_EQ(p.table.CreateExtendedPartition(), 0);
  EXPECT_EQ(p.io.Stderr(), "");
}

TEST(Layout, EmptySlotsArePlacedAsNothing) {
  // Empty records planned primary or logical neither take an entry from a primary nor start the
  // extended partition at sector 0.
  PlanTable p;
  for (int i = 0; i < 3; ++i) Plan(p.table, i, 0, 0, Primary);
  Plan(p.table, 3, 0, 0, Logical);
  Plan(p.table, 5, 2048, 100, Primary);
  Plan(p.table, 6, 4096, 100, Primary);
  Plan(p.table, 7, 8192, 100, Logical);
  Plan(p.table, 9, 0, 0, Logical);
  // Even a 0xEE primary does not block the extended partition when it has no sectors.
  Plan(p.table, 10, 0, 0, Primary, 0xEE);
  ASSERT_TRUE(p.table.IsTableValid());
  ASSERT_EQ(p.table.CreateExtendedPartition(), 1);
  int primaries = 0;
  for (int i = 0; i < kPrimarySlots; ++i) primaries += p.table.partitions[i].sectorCount != 0 && p.table.partitions[i].typeCode == 0x83;
  EXPECT_EQ(primaries, 2);
  bool extended = false;
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (p.table.partitions[i].typeCode != 0x0F) continue;
    extended = true;
    EXPECT_EQ(p.table.partitions[i].startLBA, 8191u);
    // From 8191, the sector before the logical, to 8291, its last: 101 sectors.
    EXPECT_EQ(p.table.partitions[i].sectorCount, 101u);
  }
  EXPECT_TRUE(extended);
}

TEST(Layout, SortOrdersUsedSlotsFromTheFirstSlotGiven) {
  PlanTable p;
  Plan(p.table, 0, 4096, 10, Primary);
  Plan(p.table, 2, 2048, 10, Primary);
  // 128 is one past the last slot, so there is nothing to sort and the table stays unchanged.
  p.table.SortPartitions(128);
  EXPECT_EQ(p.table.partitions[0].startLBA, 4096u);
  // Sorting from slot 1 closes the gap by moving slot 2 up, but leaves slot 0 alone although it
  // starts later.
  p.table.SortPartitions(1);
  EXPECT_EQ(p.table.partitions[0].startLBA, 4096u);
  EXPECT_EQ(p.table.partitions[1].startLBA, 2048u);
  p.table.SortPartitions(0);
  EXPECT_EQ(p.table.partitions[0].startLBA, 2048u);
  EXPECT_EQ(p.table.partitions[1].startLBA, 4096u);
  EXPECT_EQ(p.table.partitions[2].sectorCount, 0u);
}

TEST(Layout, ThePreviewSaysWhyAPrimaryOfTypeEeCannotBeLaidOut) {
  // The menu never makes a partition of type 0xEE primary; a plan that holds one anyway is named
  // before the final question, and nothing is laid out.
  PlanTable p;
  Plan(p.table, 0, 1, 100, Primary, kProtectiveType);
  Plan(p.table, 4, 2048, 100, Logical);
  ShowWritePreview(p.table, {});
  EXPECT_NE(p.io.Stdout().find("\nThe plan cannot be laid out: partition 1 has type 0xEE, which in sector 0 would make "
                               "the disk read as a GPT disk.\n"),
            std::string::npos)
      << p.io.Stdout();
  EXPECT_EQ(p.table.partitions[0].typeCode, kProtectiveType);  // the table is left as it was
  EXPECT_EQ(p.table.partitions[4].inclusion, Logical);
}

TEST(Layout, ALogicalOfTypeEeIsLaidOutInTheChain) {
  PlanTable p;
  Plan(p.table, 0, 2048, 100, Primary);
  Plan(p.table, 4, 4097, 100, Logical, kProtectiveType);
  Plan(p.table, 5, 8193, 100, Logical);
  EXPECT_EQ(p.table.CreateExtendedPartition(), 1);
  EXPECT_EQ(p.table.partitions[4].typeCode, kProtectiveType);
  EXPECT_EQ(p.table.partitions[1].typeCode, kExtendedLbaType);
  // The extended partition takes its start from the 0xEE logical as from any other: 4097 - 1 =
  // 4096.
  EXPECT_EQ(p.table.partitions[1].startLBA, 4096u);
}

TEST(Layout, ThePreviewNotesWhatNotEveryReaderSees) {
  // A logical starting past sector 2^32 - 1 (the kernel and sfdisk read it; libblkid and parted
  // do not), and a FAT boot sector in sector 0 (libblkid would take the disk for a filesystem).
  PlanTable p;
  // The disk has to be larger than 2^32 sectors for the starts below to lie within it.
  p.table.diskSectors = 1ull << 33;
  Plan(p.table, 0, 2048, 100, Primary);
  // This one starts and ends below 2^32, at 4294963200 and 4294963299, and so gets no note. The
  // next starts at 4294967297 and does.
  Plan(p.table, 4, 0, 100, Logical).SetWideStart(0xFFFFF000ull);
  Plan(p.table, 5, 0, 100, Logical).SetWideStart(0x100000001ull);
  const uint8_t fat[] = {0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a', 't', 0x00, 0x02, 4, 4, 0, 2};
  std::copy(std::begin(fat), std::end(fat), p.table.bootCode);
  // The array above covers bytes 0 to 16, so this later byte is set separately.
  p.table.bootCode[21] = 0xF8;
  ShowWritePreview(p.table, {});
  EXPECT_NE(p.io.Stdout().find("Note: #6 starts past sector 4294967295; the kernel and sfdisk read it, but partx and "
                               "blkid do not see it and parted refuses the table.\n"),
            std::string::npos)
      << p.io.Stdout();
  EXPECT_EQ(p.io.Stdout().find("Note: #5 starts past"), std::string::npos) << p.io.Stdout();
  EXPECT_NE(p.io.Stdout().find("Sector 0 holds a filesystem's boot sector (FAT), which makes readers take the whole "
                               "disk for a filesystem: its boot code area will be written as zeros, so that they see "
                               "the table.\n"),
            std::string::npos)
      << p.io.Stdout();
}
