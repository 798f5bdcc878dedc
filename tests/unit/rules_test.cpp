#include <gtest/gtest.h>

#include "support/table_fixture.h"

using namespace tabmend_test;

TEST(Rules, ValidityOfPlans) {
  struct Case {
    const char* what;
    std::vector<PlannedSlot> slots;
    bool valid;
  } cases[] = {
      {"touching primaries", {{0, 2048, 2000, Primary}, {1, 4048, 100, Primary}}, true},
      {"one shared sector", {{0, 2048, 2000, Primary}, {1, 4047, 100, Primary}}, false},
      {"omitted overlap ignored", {{0, 2048, 2000, Primary}, {1, 3000, 100, Omitted}}, true},
      {"four primaries", {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {3, 400, 10, Primary}}, true},
      {"four primaries and a logical",
       {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {3, 400, 10, Primary}, {4, 1000, 10, Logical}},
       false},
      {"five primaries",
       {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {3, 400, 10, Primary}, {4, 500, 10, Primary}},
       false},
      {"EBR inside the primary before", {{0, 50, 50, Primary}, {4, 100, 100, Logical}}, false},
      {"logicals back to back", {{4, 100, 100, Logical}, {5, 200, 100, Logical}}, false},
      {"logicals with a gap", {{4, 100, 99, Logical}, {5, 200, 100, Logical}}, true},
      {"primary at the EBR sector", {{0, 99, 1, Primary}, {4, 100, 100, Logical}}, false},
      {"primary before the EBR sector", {{0, 98, 1, Primary}, {4, 100, 100, Logical}}, true},
      {"primary inside the logical span",
       {{0, 2048, 2048, Primary}, {1, 8192, 4096, Primary}, {4, 4097, 4095, Logical}, {5, 12289, 4095, Logical}},
       false},
      {"ends at the disk size", {{0, 99000, 1001, Primary}}, true},
      {"ends past the disk size", {{0, 99000, 1002, Omitted}}, false},
      {"logical at sector 1 (extended would start at 0)", {{4, 1, 100, Logical}}, false},
      {"logical at sector 2", {{4, 2, 100, Logical}}, true},
      {"empty slot planned logical", {{0, 2048, 100, Primary}, {9, 0, 0, Logical}}, false},
      {"empty slot planned primary", {{1, 0, 0, Primary}}, false},
  };
  for (const Case& c : cases) {
    PlanTable p;
    PlanAll(p.table, c.slots);
    EXPECT_EQ(p.table.IsTableValid(), c.valid) << c.what;
  }
}

TEST(Rules, SectorUseDependsOnSlotOrder) {
  PlanTable p;
  Plan(p.table, 0, 1000, 100, Logical);
  EXPECT_EQ(p.table.SectorUsedBy(0), SectorReserved);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorReserved);
  EXPECT_EQ(p.table.SectorUsedBy(1000), SectorInLogical);
  EXPECT_EQ(p.table.SectorUsedBy(5000), SectorFree);
  EXPECT_EQ(p.table.SectorUsedBy(100000), SectorBeyondDisk);
  // A later omitted slot holding the EBR sector cancels the reservation; an earlier one does not.
  Plan(p.table, 1, 990, 10, Omitted);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorFree);
  Plan(p.table, 0, 990, 10, Omitted);
  Plan(p.table, 1, 1000, 100, Logical);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorReserved);
}

TEST(Rules, OverlapsAndProtectiveEntriesAreReported) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2000, Primary);
  Plan(p.table, 1, 2047, 100, Primary);
  EXPECT_EQ(p.table.FindOverlaps(), 1);
  EXPECT_EQ(p.io.Stdout(), "\nProblem: MBR partitions 1 and 2 overlap!\n");

  PlanTable twoProtective;
  Plan(twoProtective.table, 0, 1, 100, Primary, 0xEE);
  Plan(twoProtective.table, 5, 500, 100, Omitted, 0xEE);
  EXPECT_EQ(twoProtective.table.FindOverlaps(), 0);
  EXPECT_EQ(twoProtective.io.Stdout(),
            "\nCaution: More than one 0xEE MBR partition found. This can cause problems\nin some OSes.\n");

  PlanTable misplaced;
  Plan(misplaced.table, 2, 2048, 100, Primary, 0xEE);
  EXPECT_TRUE(misplaced.table.IsTableValid());
  EXPECT_EQ(misplaced.io.Stdout(),
            "\nWarning: 0xEE partition doesn't start on sector 1. This can cause problems\nin some OSes.\n");
}

TEST(Rules, SetInclusionKeepsOnlyLegalChanges) {
  PlanTable p;
  Plan(p.table, 0, 50, 50, Primary);
  Plan(p.table, 1, 2048, 100, Primary);
  EXPECT_EQ(p.table.SetInclusionwChecks(1, Logical), 1);
  EXPECT_EQ(p.table.partitions[1].inclusion, Logical);
  EXPECT_EQ(p.table.SetInclusionwChecks(9, Logical), 1);  // an empty slot cannot become logical
  EXPECT_EQ(p.table.partitions[9].inclusion, Omitted);
  EXPECT_EQ(p.table.SetInclusionwChecks(1, 3), 1);
  EXPECT_EQ(p.table.partitions[1].inclusion, Logical);
  EXPECT_EQ(p.io.Stderr(),
            "Specified change is not legal! Aborting change!\n"
            "Invalid partition inclusion code in BasicMBRData::SetInclusionwChecks()!\n");

  PlanTable invalid;
  Plan(invalid.table, 0, 2048, 2000, Primary);
  Plan(invalid.table, 1, 2047, 100, Primary);
  EXPECT_EQ(invalid.table.SetInclusionwChecks(1, Omitted), 0);
  EXPECT_EQ(invalid.table.partitions[1].inclusion, Primary);
  EXPECT_EQ(invalid.io.Stdout(), "\nProblem: MBR partitions 1 and 2 overlap!\n");
  EXPECT_EQ(invalid.io.Stderr(), "Partition table is not currently in a valid state. Aborting change!\n");
}

TEST(Rules, RepairsDeleteOversizedOmitSurplusAndOverlaps) {
  PlanTable oversized;
  Plan(oversized.table, 0, 99000, 1001, Primary);
  Plan(oversized.table, 2, 99000, 1002, Logical);
  oversized.table.partitions[2].canBePrimary = 1;
  EXPECT_EQ(oversized.table.DeleteOversizedPartitions(), 1);
  EXPECT_EQ(oversized.table.partitions[2].sectorCount, 0u);
  EXPECT_EQ(oversized.table.partitions[2].inclusion, Omitted);
  EXPECT_EQ(oversized.table.partitions[2].canBePrimary, 1);
  EXPECT_EQ(oversized.io.Stderr(), "\aWarning: Deleting oversized partition #3! Start = 99000, length = 1002\n");

  PlanTable six;
  for (int i = 0; i < 6; ++i) Plan(six.table, i, 1000 * (i + 1), 10, Primary);
  six.table.OmitSurplusPrimaries();
  EXPECT_EQ(six.table.partitions[3].inclusion, Primary);
  EXPECT_EQ(six.table.partitions[4].inclusion, Omitted);
  EXPECT_EQ(six.table.partitions[5].inclusion, Omitted);

  PlanTable withLogicals;
  for (int i = 0; i < 4; ++i) Plan(withLogicals.table, i, 1000 * (i + 1), 10, Primary);
  Plan(withLogicals.table, 4, 10000, 10, Logical);
  Plan(withLogicals.table, 5, 20000, 10, Logical);
  withLogicals.table.OmitSurplusPrimaries();
  EXPECT_EQ(withLogicals.table.partitions[2].inclusion, Primary);
  EXPECT_EQ(withLogicals.table.partitions[3].inclusion, Omitted);
  EXPECT_EQ(withLogicals.table.partitions[5].inclusion, Logical);

  PlanTable equal;
  Plan(equal.table, 2, 1000, 100, Primary);
  Plan(equal.table, 5, 1050, 100, Logical);
  equal.table.OmitOverlaps();
  EXPECT_EQ(equal.table.partitions[2].inclusion, Primary);
  EXPECT_EQ(equal.table.partitions[5].inclusion, Omitted);

  PlanTable shorter;
  Plan(shorter.table, 2, 1000, 50, Primary);
  Plan(shorter.table, 5, 1020, 100, Logical);
  Plan(shorter.table, 6, 1040, 10, Primary);
  shorter.table.OmitOverlaps();
  EXPECT_EQ(shorter.table.partitions[2].inclusion, Omitted);
  EXPECT_EQ(shorter.table.partitions[5].inclusion, Logical);
  EXPECT_EQ(shorter.table.partitions[6].inclusion, Omitted);
}

TEST(Rules, CountsAndLogicalSpan) {
  PlanTable p;
  EXPECT_EQ(p.table.FirstLogicalSector(), 0xFFFFFFFFu);
  EXPECT_EQ(p.table.LastLogicalSector(), 0u);
  EXPECT_TRUE(p.table.PrimariesOutsideLogicalSpan());
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 4, 5000, 100, Logical);
  Plan(p.table, 7, 3000, 100, Logical);
  EXPECT_EQ(p.table.PrimaryEntriesNeeded(), 2);
  EXPECT_EQ(p.table.CountLogicals(), 2);
  EXPECT_EQ(p.table.FirstLogicalSector(), 3000u);
  EXPECT_EQ(p.table.LastLogicalSector(), 5099u);
}
