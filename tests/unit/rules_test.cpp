/*
 * Checks the rules a partition plan must meet before it can be written as an MBR, and the repairs
 * that bring a broken plan back within them. Each test fills the slots of a PlanTable with a
 * start, a length and a role, then calls one rule or repair of the table and compares the result,
 * the slots afterwards and often the exact messages. Unless a test sets another size, the disk has
 * 100000 sectors, so 99999 is the last one. Slots count from 0, while messages number partitions
 * from 1.
 */
#include <gtest/gtest.h>

#include "support/table_fixture.h"

using namespace tabmend_test;

// A logical needs the sector in front of it for its EBR, and one extended partition must enclose
// the logicals without enclosing a primary. So logicals at 100 to 199 and from 200 on clash over
// sector 199, while a length of 99 leaves it free. In the case of the primary inside the logical
// span no sector is shared, yet the extended partition would run from 4096 to 16383 around the
// primary at 8192 to 12287.
TEST(Rules, ValidityOfPlans) {
  struct Case {
    const char* what;
    // Slot, first sector, number of sectors, role: {0, 2048, 2000, Primary} covers 2048 to 4047.
    // An omitted slot may overlap others or start at sector 0, but it must still end on the disk.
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
      {"ends at the last sector", {{0, 99000, 1000, Primary}}, true},
      {"ends at the disk size, one past the last sector", {{0, 99000, 1001, Omitted}}, false},
      {"primary covering sector 0", {{0, 0, 100, Primary}}, false},
      {"omitted partition at sector 0", {{0, 0, 100, Omitted}, {1, 2048, 100, Primary}}, true},
      {"logical at sector 1 (extended would start at 0)", {{4, 1, 100, Logical}}, false},
      {"logical at sector 2", {{4, 2, 100, Logical}}, true},
      // An empty record is no partition: it counts for no rule.
      {"empty slot planned logical", {{0, 2048, 100, Primary}, {9, 0, 0, Logical}}, true},
      {"empty slots planned primary beside four primaries",
       {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {3, 400, 10, Primary}, {5, 0, 0, Primary},
        {6, 0, 0, Primary}},
       true},
      {"empty logical at sector 1 among primaries", {{0, 2048, 100, Primary}, {4, 1, 0, Logical}}, true},
      {"empty record inside a partition", {{0, 2048, 100, Primary}, {4, 2050, 0, Logical}}, true},
  };
  for (const Case& c : cases) {
    PlanTable p;
    PlanAll(p.table, c.slots);
    EXPECT_EQ(p.table.IsTableValid(), c.valid) << c.what;
  }
}

// A sector held by an included partition reports that partition, and only otherwise the
// reservation for an EBR. The steps below rewrite slots of the same table, so each result depends
// on the ones before it.
TEST(Rules, SectorUseIgnoresOmittedSlotsAndSlotOrder) {
  PlanTable p;
  // The logical covers 1000 to 1099, so its EBR takes sector 999; sector 0 is reserved for the MBR
  // itself.
  Plan(p.table, 0, 1000, 100, Logical);
  EXPECT_EQ(p.table.SectorUsedBy(0), SectorReserved);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorReserved);
  EXPECT_EQ(p.table.SectorUsedBy(1000), SectorInLogical);
  EXPECT_EQ(p.table.SectorUsedBy(5000), SectorFree);
  EXPECT_EQ(p.table.SectorUsedBy(100000), SectorBeyondDisk);
  // An omitted slot holding the EBR sector leaves it reserved, before the logical or after it.
  Plan(p.table, 1, 990, 10, Omitted);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorReserved);
  EXPECT_TRUE(p.table.IsTableValid());
  // The same two partitions with their slots exchanged, so that the omitted one is now met first.
  Plan(p.table, 0, 990, 10, Omitted);
  Plan(p.table, 1, 1000, 100, Logical);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorReserved);
  // An included partition over the EBR sector holds it whatever the order; a primary wins.
  Plan(p.table, 0, 990, 10, Primary);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorInPrimary);
  // This logical covers 995 to 1004 and so holds sector 999 too, but the primary in slot 0 still
  // decides the answer.
  Plan(p.table, 2, 995, 10, Logical);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorInPrimary);
  // With the primary gone, the logical in slot 2 holds 999, which outweighs its being the EBR
  // sector of slot 1.
  Plan(p.table, 0, 0, 0, Omitted);
  EXPECT_EQ(p.table.SectorUsedBy(999), SectorInLogical);
  // An empty record holds nothing, and reserves nothing in front of it.
  PlanTable empty;
  Plan(empty.table, 4, 3000, 0, Logical);
  Plan(empty.table, 0, 2048, 0, Primary);
  EXPECT_EQ(empty.table.SectorUsedBy(2999), SectorFree);
  EXPECT_EQ(empty.table.SectorUsedBy(2048), SectorFree);
}

// What must fit in 32 bits is each stored start and length, not the end of a partition. With
// logicals from sector 2 to sector 2^32 the extended partition starts at 1 and needs 2^32 sectors,
// one more than its field can hold; starting at 2047 instead, it needs 2^32 - 2046, which fits. A
// link's length counts the EBR as well, so a logical of 0xFFFFFFFF sectors is one too long.
TEST(Rules, WhatTheMbrCannotExpressIsInvalid) {
  // A disk of 2^33 sectors: partitions there may lie wholly or partly beyond 32 bits.
  struct Case {
    const char* what;
    std::vector<PlannedSlot> slots;
    bool valid;
  } cases[] = {
      {"primary ending on the last 32-bit sector", {{0, 0xFFFFF000u, 0xFFF, Primary}}, true},
      // A primary's own fields are its start and length: readers add them in 64 bits.
      {"primary ending one sector beyond", {{0, 0xFFFFF000u, 0x1001, Primary}}, true},
      {"primary of 3 x 2^30 sectors from 2^31", {{0, 0x80000000u, 0xC0000000u, Primary}}, true},
      {"primary at sector 0", {{0, 0, 100, Primary}}, false},
      {"omitted partition ending beyond", {{0, 0xFFFFF000u, 0x1001, Omitted}, {1, 2048, 100, Primary}}, true},
      {"logical ending beyond, the extended partition's length fits",
       {{4, 2048, 100, Logical}, {5, 0xFFFFF000u, 0x1001, Logical}}, true},
      {"logical ending beyond, the extended partition's length would wrap",
       {{4, 2, 100, Logical}, {5, 0xFFFFF000u, 0x1001, Logical}}, false},
      {"logical whose link's length would wrap", {{4, 16, 0xFFFFFFFFu, Logical}}, false},
      {"logical ending on the last 32-bit sector", {{4, 2048, 100, Logical}, {5, 0xFFFFF000u, 0xFFF, Logical}}, true},
  };
  for (const Case& c : cases) {
    PlanTable p;
    // Enlarged before the slots are judged, or these cases would fail for running past the end of
    // the disk instead.
    p.table.diskSectors = 1ull << 33;
    PlanAll(p.table, c.slots);
    EXPECT_EQ(p.table.IsTableValid(), c.valid) << c.what;
  }

  // 124 logicals fill slots 4 to 127; a 125th cannot be laid out.
  PlanTable many;
  // Five sectors in every twenty leave room for each EBR, so nothing but the number of logicals
  // can make this plan invalid.
  for (int i = 0; i < 125; ++i) Plan(many.table, i, 1000 + 20 * i, 5, Logical);
  EXPECT_FALSE(many.table.IsTableValid());
  many.table.partitions[124].inclusion = Omitted;
  EXPECT_TRUE(many.table.IsTableValid());
}

// An overlap counts as a problem and makes the plan invalid. The remarks on 0xEE entries are only
// advice: they add nothing to the count, and the table stays valid.
TEST(Rules, OverlapsAndProtectiveEntriesAreReported) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2000, Primary);
  Plan(p.table, 1, 2047, 100, Primary);
  EXPECT_EQ(p.table.FindOverlaps(), 1);
  EXPECT_EQ(p.io.Stdout(), "\nProblem: MBR partitions 1 and 2 overlap!\n");

  PlanTable twoProtective;
  Plan(twoProtective.table, 0, 1, 100, Primary, 0xEE);
  // An omitted 0xEE entry still counts towards the caution about more than one.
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

// The return value tells whether the table was valid to begin with, not whether the change was
// made: an illegal change and an unknown code both return 1 and leave the old role in place. A
// caller that needs to know must look at the slot.
TEST(Rules, SetInclusionKeepsOnlyLegalChanges) {
  PlanTable p;
  Plan(p.table, 0, 50, 50, Primary);
  Plan(p.table, 1, 2048, 100, Primary);
  EXPECT_EQ(p.table.SetInclusionwChecks(1, Logical), 1);
  EXPECT_EQ(p.table.partitions[1].inclusion, Logical);
  // An empty slot is no partition: any inclusion is accepted without a word.
  EXPECT_EQ(p.table.SetInclusionwChecks(9, Logical), 1);
  EXPECT_EQ(p.table.partitions[9].inclusion, Logical);
  EXPECT_EQ(p.table.SetInclusionwChecks(10, Primary), 1);
  EXPECT_EQ(p.io.Stderr(), "");
  // Sectors 60 to 69 lie within slot 0's 50 to 99, which is harmless only as long as this slot is
  // omitted.
  Plan(p.table, 3, 60, 10, Omitted);
  EXPECT_EQ(p.table.SetInclusionwChecks(3, Primary), 1);  // it would overlap slot 0
  EXPECT_EQ(p.table.partitions[3].inclusion, Omitted);
  EXPECT_EQ(p.table.SetInclusionwChecks(1, 3), 1);
  EXPECT_EQ(p.table.partitions[1].inclusion, Logical);
  EXPECT_EQ(p.io.Stderr(),
            "Specified change is not legal! Aborting change!\n"
            "Invalid partition inclusion code in BasicMBRData::SetInclusionwChecks()!\n");

  PlanTable invalid;
  Plan(invalid.table, 0, 2048, 2000, Primary);
  Plan(invalid.table, 1, 2047, 100, Primary);
  // Even a change that would cure the overlap is refused while the table is invalid, so an invalid
  // plan has to be repaired by other means first.
  EXPECT_EQ(invalid.table.SetInclusionwChecks(1, Omitted), 0);
  EXPECT_EQ(invalid.table.partitions[1].inclusion, Primary);
  EXPECT_EQ(invalid.io.Stdout(), "\nProblem: MBR partitions 1 and 2 overlap!\n");
  EXPECT_EQ(invalid.io.Stderr(), "Partition table is not currently in a valid state. Aborting change!\n");
}

TEST(Rules, RepairsDeleteOversizedOmitSurplusAndOverlaps) {
  PlanTable oversized;
  Plan(oversized.table, 0, 99000, 1001, Primary);
  Plan(oversized.table, 2, 99000, 1002, Logical);
  // The slot could be a primary as well, yet the cut must leave it a logical.
  oversized.table.partitions[2].canBePrimary = 1;
  Plan(oversized.table, 3, 99000, 1000, Primary);  // ends on the last sector
  Plan(oversized.table, 5, 200000, 0, Primary);    // an empty record is no partition, wherever it starts
  Plan(oversized.table, 6, 100000, 10, Logical);   // starts past the end: nothing of it is on the disk
  // Slots 0, 2 and 6 are counted: two are shortened and one is emptied. Slot 3 fits exactly and
  // slot 5 is empty, so neither is touched or mentioned.
  EXPECT_EQ(oversized.table.DeleteOversizedPartitions(), 3);
  // Cut at the disk's end, role kept.
  EXPECT_EQ(oversized.table.partitions[0].sectorCount, 1000u);
  EXPECT_EQ(oversized.table.partitions[2].sectorCount, 1000u);
  EXPECT_EQ(oversized.table.partitions[2].inclusion, Logical);
  EXPECT_EQ(oversized.table.partitions[3].sectorCount, 1000u);
  EXPECT_EQ(oversized.table.partitions[6].sectorCount, 0u);
  EXPECT_EQ(oversized.table.partitions[6].inclusion, Omitted);
  EXPECT_EQ(oversized.io.Stderr(),
            "\aWarning: partition #1 runs past the end of the disk (last sector 99999): its last sector 100000 becomes "
            "99999. Its filesystem may need a check.\n"
            "\aWarning: partition #3 runs past the end of the disk (last sector 99999): its last sector 100001 becomes "
            "99999. Its filesystem may need a check.\n"
            "\aWarning: partition #7 starts at sector 100000, past the end of the disk (100000 sectors); it is left out "
            "of the table.\n");

  // Four primaries fill the MBR, so slots 4 and 5 are dropped; the later slots give way.
  PlanTable six;
  for (int i = 0; i < 6; ++i) Plan(six.table, i, 1000 * (i + 1), 10, Primary);
  six.table.OmitSurplusPrimaries();
  EXPECT_EQ(six.table.partitions[3].inclusion, Primary);
  EXPECT_EQ(six.table.partitions[4].inclusion, Omitted);
  EXPECT_EQ(six.table.partitions[5].inclusion, Omitted);

  // The logicals need one of the four entries for their extended partition, which leaves three for
  // primaries: slot 3 goes, and both logicals stay.
  PlanTable withLogicals;
  for (int i = 0; i < 4; ++i) Plan(withLogicals.table, i, 1000 * (i + 1), 10, Primary);
  Plan(withLogicals.table, 4, 10000, 10, Logical);
  Plan(withLogicals.table, 5, 20000, 10, Logical);
  withLogicals.table.OmitSurplusPrimaries();
  EXPECT_EQ(withLogicals.table.partitions[2].inclusion, Primary);
  EXPECT_EQ(withLogicals.table.partitions[3].inclusion, Omitted);
  EXPECT_EQ(withLogicals.table.partitions[5].inclusion, Logical);

  // 1000 to 1099 and 1050 to 1149 are equally long; the primary in the lower slot stays.
  PlanTable equal;
  Plan(equal.table, 2, 1000, 100, Primary);
  Plan(equal.table, 5, 1050, 100, Logical);
  equal.table.OmitOverlaps();
  EXPECT_EQ(equal.table.partitions[2].inclusion, Primary);
  EXPECT_EQ(equal.table.partitions[5].inclusion, Omitted);

  // Length decides before role or slot: the logical of 100 sectors outlasts both primaries. Slot
  // 6, at 1040 to 1049, lies inside slot 5 as well, so it does not come back once slot 2 is
  // omitted.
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
  // Without logicals the span is inverted, with its first sector above its last, so no primary can
  // lie inside it.
  EXPECT_EQ(p.table.FirstLogicalSector(), 0xFFFFFFFFu);
  EXPECT_EQ(p.table.LastLogicalSector(), 0u);
  EXPECT_TRUE(p.table.PrimariesOutsideLogicalSpan());
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 4, 5000, 100, Logical);
  Plan(p.table, 7, 3000, 100, Logical);
  // One entry for the primary and one for the extended partition, however many logicals that
  // holds.
  EXPECT_EQ(p.table.PrimaryEntriesNeeded(), 2);
  EXPECT_EQ(p.table.CountLogicals(), 2);
  // The span follows disk order, not slot order: slot 7 gives the start and slot 4 the end, 5000 +
  // 100 - 1. It begins at the first logical itself, not at the EBR in front of it.
  EXPECT_EQ(p.table.FirstLogicalSector(), 3000u);
  EXPECT_EQ(p.table.LastLogicalSector(), 5099u);
}
