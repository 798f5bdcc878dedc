#include <gtest/gtest.h>

#include <random>

#include "support/reference_plan.h"
#include "mbr/best_plan.h"
#include "support/damaged_disks.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

std::vector<PartInclusion> Inclusions(const BasicMBRData& table, std::initializer_list<int> slots) {
  std::vector<PartInclusion> result;
  for (int slot : slots) result.push_back(table.partitions[slot].inclusion);
  return result;
}

}  // namespace

TEST(Planning, CanBeFlags) {
  struct Case {
    const char* what;
    std::vector<PlannedSlot> slots;
    int slot;
    int canBeLogical;
    int canBePrimary;
  } cases[] = {
      {"no logicals, free sector in front", {{0, 2048, 100, Omitted}}, 0, 1, 1},
      {"front sector inside another partition", {{0, 1000, 1048, Primary}, {1, 2048, 100, Omitted}}, 1, 0, 1},
      {"starts at sector 1", {{0, 1, 100, Omitted}}, 0, 0, 1},
      {"four primaries: an omitted cannot be primary",
       {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {3, 400, 10, Primary}, {4, 2048, 10, Omitted}},
       4, 1, 0},
      {"three primaries and the only logical",
       {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {4, 2048, 10, Logical}}, 4, 1, 1},
      {"three primaries, two logicals",
       {{0, 100, 10, Primary}, {1, 200, 10, Primary}, {2, 300, 10, Primary}, {4, 2048, 10, Logical}, {5, 3000, 10, Logical}},
       4, 1, 0},
      {"middle of three logicals",
       {{0, 2048, 2048, Primary}, {4, 4097, 4095, Logical}, {5, 8193, 4095, Logical}, {6, 12289, 4095, Logical}}, 5, 1, 0},
      {"first of three logicals",
       {{0, 2048, 2048, Primary}, {4, 4097, 4095, Logical}, {5, 8193, 4095, Logical}, {6, 12289, 4095, Logical}}, 4, 1, 1},
      {"last of three logicals",
       {{0, 2048, 2048, Primary}, {4, 4097, 4095, Logical}, {5, 8193, 4095, Logical}, {6, 12289, 4095, Logical}}, 6, 1, 1},
      {"a primary between it and the logical span",
       {{0, 8192, 100, Primary}, {4, 4097, 100, Logical}, {5, 12289, 100, Omitted}}, 5, 0, 1},
      {"empty slot", {}, 9, 0, 0},
  };
  for (const Case& c : cases) {
    PlanTable p;
    PlanAll(p.table, c.slots);
    p.table.UpdateCanBeFlags();
    EXPECT_EQ(p.table.partitions[c.slot].canBeLogical, c.canBeLogical) << c.what;
    EXPECT_EQ(p.table.partitions[c.slot].canBePrimary, c.canBePrimary) << c.what;
  }
}

TEST(Planning, AValidPlanIsLeftAlone) {
  PlanTable p;
  Plan(p.table, 0, 2048, 1000, Primary);
  Plan(p.table, 1, 4096, 1000, Primary);
  Plan(p.table, 2, 6144, 1000, Primary);
  Plan(p.table, 4, 10000, 1000, Logical);
  Plan(p.table, 5, 20000, 1000, Logical);
  p.table.MakeTableValid();
  EXPECT_EQ(Inclusions(p.table, {0, 1, 2, 4, 5}),
            (std::vector<PartInclusion>{Primary, Primary, Primary, Logical, Logical}));
  EXPECT_EQ(p.io.Stdout() + p.io.Stderr(), "");
}

TEST(Planning, InterleavedTableComesOutWritable) {
  PlanTable p;
  Plan(p.table, 0, 2048, 2048, Primary);
  Plan(p.table, 1, 8192, 4096, Primary);
  Plan(p.table, 4, 4097, 4095, Logical);
  Plan(p.table, 5, 12289, 4095, Logical);
  EXPECT_FALSE(p.table.IsTableValid());
  p.table.MakeTableValid();
  EXPECT_EQ(Inclusions(p.table, {0, 1, 4, 5}), (std::vector<PartInclusion>{Primary, Primary, Logical, Primary}));
  EXPECT_TRUE(p.table.IsTableValid());
}

TEST(Planning, RepairCutsPartitionsAtTheDisksEndFirstAndLeavesOutThoseBeyond) {
  PlanTable p;
  Plan(p.table, 0, 2048, 1000, Primary);
  Plan(p.table, 1, 2500, 1000, Primary);  // overlaps: the plan is invalid
  Plan(p.table, 2, 99999, 5, Primary);
  Plan(p.table, 3, 100000, 5, Primary);
  p.table.MakeTableValid();
  EXPECT_EQ(p.table.partitions[2].sectorCount, 1u);
  EXPECT_EQ(p.table.partitions[2].inclusion, Primary);
  EXPECT_EQ(p.table.partitions[3].sectorCount, 0u);
  EXPECT_EQ(p.io.Stderr(),
            "\aWarning: partition #3 runs past the end of the disk (last sector 99999): its last sector 100003 becomes "
            "99999. Its filesystem may need a check.\n"
            "\aWarning: partition #4 starts at sector 100000, past the end of the disk (100000 sectors); it is left out "
            "of the table.\n");
  // Of the overlapping pair the smaller goes, and the pass says so.
  const std::string said = p.io.Stdout();
  EXPECT_EQ(said.substr(said.rfind("\n", said.size() - 2) + 1), "The repair pass left partition 2 out (loaded as primary): it overlaps partition 1, which is kept.\n");
  EXPECT_TRUE(p.table.IsTableValid());
}

TEST(Planning, EmptySlotsComeOutOmittedAndZeroLengthLogicalsAreDropped) {
  PlanTable p;
  Plan(p.table, 4, 2049, 0, Logical);  // a zero-length logical as the loader leaves it
  Plan(p.table, 5, 3001, 100, Logical);
  Plan(p.table, 6, 3050, 100, Logical);  // overlaps slot 5: the pass must run
  EXPECT_FALSE(p.table.IsTableValid());
  p.table.MakeTableValid();
  EXPECT_EQ(p.table.partitions[4].inclusion, Omitted);
  EXPECT_NE(p.table.partitions[5].inclusion, Omitted);
  EXPECT_TRUE(p.table.IsTableValid());
  for (const MBRPart& slot : p.table.partitions) {
    if (slot.sectorCount == 0) {
      EXPECT_EQ(slot.inclusion, Omitted);
    }
  }
}

TEST(Planning, PromotionFillsFreeEntriesFromTheLowestSlot) {
  PlanTable p;
  Plan(p.table, 0, 100, 10, Primary);
  Plan(p.table, 1, 200, 10, Primary);
  Plan(p.table, 2, 300, 10, Primary);
  Plan(p.table, 5, 5000, 10, Omitted);
  Plan(p.table, 6, 6000, 10, Omitted);
  p.table.UpdateCanBeFlags();
  p.table.PromoteOmittedToPrimary();
  EXPECT_EQ(p.table.partitions[5].inclusion, Primary);
  EXPECT_EQ(p.table.partitions[6].inclusion, Omitted);
}

TEST(Planning, PrimariesInsideTheLogicalSpanBecomeLogicalWhenTheirFrontIsFree) {
  PlanTable p;
  Plan(p.table, 4, 1000, 100, Logical);
  Plan(p.table, 5, 9000, 100, Logical);
  Plan(p.table, 0, 3000, 100, Primary);  // sector 2999 free
  Plan(p.table, 1, 3100, 100, Primary);  // sector 3099 is inside slot 0
  p.table.ResolvePrimariesInLogicalSpan();
  EXPECT_EQ(p.table.partitions[0].inclusion, Logical);
  EXPECT_EQ(p.table.partitions[1].inclusion, Omitted);
}

namespace {

// A table of `n` random partitions on a small disk: sizes, gaps, overlaps and inclusions drawn so
// that the interesting cases (touching, one sector apart, overlapping, past 32 bits) are common.
void RandomPlan(BasicMBRData& table, std::mt19937& random, int n) {
  std::uniform_int_distribution<int> pick(0, 99);
  table.diskSectors = pick(random) < 20 ? (1ull << 33) : 400;
  for (int i = 0; i < n; ++i) {
    const int slot = pick(random) < 50 ? i : std::uniform_int_distribution<int>(0, kSlotCount - 1)(random);
    const uint32_t start = pick(random) < 10 ? 0xFFFFFFF0u - static_cast<uint32_t>(pick(random)) : static_cast<uint32_t>(pick(random) * 4);
    const uint32_t count = static_cast<uint32_t>(1 + pick(random) % 40);
    const PartInclusion inclusion = static_cast<PartInclusion>(pick(random) % 3);
    Plan(table, slot, start, pick(random) < 5 ? 0 : count, inclusion);
  }
}

}  // namespace

namespace {

std::string Describe(const std::vector<MBRPart>& slots) {
  std::string text;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].sectorCount == 0) continue;
    text += " [" + std::to_string(i) + ": " + std::to_string(slots[i].startLBA) + "+" + std::to_string(slots[i].sectorCount) +
            " " + std::to_string(slots[i].inclusion) + "]";
  }
  return text;
}

// The first repair pass on `p`'s plan, held to the brute force (as many kept, as few changes, as
// many sectors) and to the straightforward twin of its steps (the same plan and flags).
void ExpectThePassAsTheReferencesHaveIt(PlanTable& p, int round) {
  std::vector<MBRPart> loaded(p.table.partitions, p.table.partitions + kSlotCount);
  std::vector<MBRPart> twin = loaded;
  const bool writableAlready = p.table.IsWritable();  // then the plan is left as it is
  p.table.MakeTableValid();
  ASSERT_TRUE(p.table.IsWritable()) << "round " << round;
  int kept = 0;
  for (const MBRPart& slot : p.table.partitions) kept += slot.sectorCount != 0 && slot.inclusion != Omitted;
  const int best = reference::MostKeptByTryingEveryPlan(loaded.data(), kSlotCount, p.table.diskSectors, 8);
  if (!writableAlready) {
    ASSERT_GE(kept, best) << "round " << round << Describe(loaded);
    // Judged as the pass judges, by trying every plan: as many kept, as few changes, as many
    // sectors kept.
    const reference::PlanMerit merit = reference::BestByTryingEveryPlan(loaded.data(), kSlotCount, p.table.diskSectors, 8);
    int changes = 0;
    uint64_t sectors = 0;
    for (int i = 0; i < kSlotCount; ++i) {
      const MBRPart& slot = p.table.partitions[i];
      if (slot.sectorCount == 0) continue;
      changes += slot.inclusion != loaded[i].inclusion;
      sectors += slot.inclusion != Omitted ? slot.sectorCount : 0;
    }
    ASSERT_EQ(kept, merit.kept) << "round " << round;
    ASSERT_EQ(changes, merit.changes) << "round " << round;
    ASSERT_EQ(sectors, merit.sectors) << "round " << round;
  }
  // The same steps taken the straightforward way give the same plan and flags.
  reference::MakeTableValid(twin.data(), kSlotCount, p.table.diskSectors);
  for (int i = 0; i < kSlotCount; ++i) {
    ASSERT_EQ(p.table.partitions[i].inclusion, twin[i].inclusion) << "round " << round << " slot " << i;
    ASSERT_EQ(p.table.partitions[i].canBeLogical, twin[i].canBeLogical) << "round " << round << " slot " << i;
    ASSERT_EQ(p.table.partitions[i].canBePrimary, twin[i].canBePrimary) << "round " << round << " slot " << i;
  }
}

// Partitions on both sides of sector 2^32 on a disk of 2^33 sectors, with a few low on the disk.
void RandomFarPlan(BasicMBRData& table, std::mt19937& random, int n) {
  std::uniform_int_distribution<int> pick(0, 99);
  table.diskSectors = 1ull << 33;
  for (int i = 0; i < n; ++i) {
    const int slot = pick(random) < 50 ? i : std::uniform_int_distribution<int>(0, kSlotCount - 1)(random);
    const uint64_t start = pick(random) < 20 ? uint64_t(1 + pick(random) * 4) : 0xFFFFFF00ull + pick(random) * 4;
    const uint32_t count = static_cast<uint32_t>(1 + pick(random) % 40);
    const PartInclusion inclusion = static_cast<PartInclusion>(pick(random) % 3);
    Plan(table, slot, 0, pick(random) < 5 ? 0 : count, inclusion).SetWideStart(start);
  }
}

}  // namespace

TEST(Planning, ThePassAlwaysEndsWritableKeepingAsManyAsAnyPlan) {
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    PlanTable p;
    RandomPlan(p.table, random, 1 + round % 7);
    ExpectThePassAsTheReferencesHaveIt(p, round);
    if (HasFatalFailure()) return;
  }
}

TEST(Planning, ThePassKeepsAsManyAsAnyPlanWithLogicalsStartingPastSector2To32Minus1) {
  std::mt19937 random(20270101);
  for (int round = 0; round < 3000; ++round) {
    PlanTable p;
    RandomFarPlan(p.table, random, 1 + round % 7);
    ExpectThePassAsTheReferencesHaveIt(p, round);
    if (HasFatalFailure()) return;
  }
}

TEST(Planning, AFullTableKeepsThreePrimariesAndEveryLogicalTheChainHolds) {
  // 128 partitions, each with a free sector in front, all loaded primary: the layout holds 124
  // logicals and three primaries beside the extended partition.
  PlanTable p;
  p.table.diskSectors = 2 + 128 * 2049;
  for (int i = 0; i < kSlotCount; ++i) Plan(p.table, i, 2 + i * 2049, 2048, Primary);
  p.table.MakeTableValid();
  ASSERT_TRUE(p.table.IsTableValid());
  int primaries = 0, logicals = 0;
  for (const MBRPart& slot : p.table.partitions) {
    primaries += slot.inclusion == Primary;
    logicals += slot.inclusion == Logical;
  }
  EXPECT_EQ(primaries, 3);
  EXPECT_EQ(logicals, 124);
  ASSERT_EQ(p.table.CreateExtendedPartition(), 1);
}

TEST(Planning, AmongPlansKeepingAllThePassTakesTheFewestChangesAndKeepsPrimariesPrimary) {
  // The Windows partition (slot 3) is a primary amid the logicals: making it logical and the
  // logical behind it primary would keep everything too, but with two changes.
  LoadedTable t(ClonedMixedDisk());
  ASSERT_TRUE(t.loaded);
  t.table.MakeTableValid();
  EXPECT_EQ(Inclusions(t.table, {0, 2, 4, 5, 6}),
            (std::vector<PartInclusion>{Primary, Primary, Primary, Logical, Logical}));
  EXPECT_EQ(t.io.Stdout(), "The repair pass made partition 5 primary (loaded as logical).\n");
  EXPECT_TRUE(t.table.IsWritable());
}

TEST(Planning, ALogicalOfTypeEeStaysALogicalAndIsNeverMadePrimary) {
  // Only sector 0's entries make a disk read as GPT: in an EBR, type 0xEE is a logical like any
  // other, kept by the pass and laid out, but never offered as a primary.
  PlanTable p;
  Plan(p.table, 0, 2048, 1000, Primary);
  Plan(p.table, 1, 2500, 1000, Primary);  // overlaps the first: the pass runs
  Plan(p.table, 4, 4097, 1000, Logical, kProtectiveType);
  p.table.MakeTableValid();
  EXPECT_EQ(p.table.partitions[4].inclusion, Logical);
  EXPECT_EQ(p.table.partitions[4].sectorCount, 1000u);
  p.table.UpdateCanBeFlags();
  EXPECT_EQ(p.table.partitions[4].canBeLogical, 1);
  EXPECT_EQ(p.table.partitions[4].canBePrimary, 0);

  EXPECT_EQ(p.table.SetInclusionwChecks(4, Primary), 1);
  EXPECT_EQ(p.table.partitions[4].inclusion, Logical);
  EXPECT_EQ(p.io.Stderr(), "Partition #5 has type 0xEE, which in sector 0 would make the disk read as a GPT disk; "
                           "it can only be logical. Aborting change!\n");
  EXPECT_EQ(p.table.CreateExtendedPartition(), 1);
}

TEST(Planning, ThePassNeverMakesALogicalOfTypeEePrimary) {
  // Alone on the disk and loaded omitted, a partition is made primary by the pass when it can
  // be; one of type 0xEE becomes logical instead, and one that cannot be logical is left out.
  struct Case {
    const char* what;
    uint32_t start;
    PartInclusion loaded;
    PartInclusion planned;
  } cases[] = {
      {"with room for its EBR", 4097, Omitted, Logical},
      {"loaded logical, beside an overlapping pair", 4097, Logical, Logical},
      {"at sector 1, no room for its EBR", 1, Omitted, Omitted},
  };
  for (const Case& c : cases) {
    PlanTable p;
    Plan(p.table, 0, 20000, 1000, Primary);
    Plan(p.table, 1, 20500, 1000, Primary);
    Plan(p.table, 4, c.start, 1000, c.loaded, kProtectiveType);
    p.table.MakeTableValid();
    EXPECT_EQ(p.table.partitions[4].inclusion, c.planned) << c.what;
    EXPECT_TRUE(p.table.IsWritable()) << c.what;
  }
}

TEST(Planning, ThePassKeepsPartitionsEndingPastSector2To32Minus1WhereTheirFieldsFit) {
  struct Case {
    const char* what;
    PartInclusion loaded;
    PartInclusion planned;
  } cases[] = {
      {"a 1.5 TiB primary from 1 TiB", Primary, Primary},
      // Alone among the logicals, its extended partition is as long as itself plus its EBR.
      {"a 1.5 TiB logical from 1 TiB", Logical, Logical},
  };
  for (const Case& c : cases) {
    PlanTable p;
    p.table.diskSectors = 3ull << 31;
    Plan(p.table, 0, 2048, 1000, Primary);
    Plan(p.table, 1, 2500, 1000, Primary);  // overlaps the first: the pass runs
    Plan(p.table, 4, 0x80000000u, 0xC0000000u, c.loaded);
    p.table.MakeTableValid();
    EXPECT_EQ(p.table.partitions[4].inclusion, c.planned) << c.what;
    EXPECT_TRUE(p.table.IsWritable()) << c.what;
  }
}

TEST(Planning, ALogicalMayEndPastSector2To32Minus1WhenTheExtendedPartitionStillFits) {
  // Three primaries back to back (none has a free sector in front for an EBR), then three
  // partitions high on the disk, the last ending past sector 2^32 - 1. All six are kept only with
  // the high three logical: the extended partition from the first one's EBR to the last one's
  // end is far shorter than 2^32 sectors.
  PlanTable p;
  p.table.diskSectors = 1ull << 33;
  Plan(p.table, 0, 2048, 1000, Primary);
  Plan(p.table, 1, 3048, 1000, Primary);
  Plan(p.table, 2, 4048, 1000, Primary);
  Plan(p.table, 3, 0xFFF00001u, 0x1000, Primary);
  Plan(p.table, 4, 0xFFF10001u, 0x1000, Primary);
  Plan(p.table, 5, 0xFFFF0001u, 0x20000, Primary);
  p.table.MakeTableValid();
  ASSERT_TRUE(p.table.IsWritable());
  EXPECT_EQ(Inclusions(p.table, {0, 1, 2, 3, 4, 5}),
            (std::vector<PartInclusion>{Primary, Primary, Primary, Logical, Logical, Logical}));
  // The search finds it too, whatever the stepwise planning did.
  PlanCandidate candidates[6];
  for (int i = 0; i < 6; ++i) {
    const MBRPart& slot = p.table.partitions[i];
    candidates[i] = {slot.startLBA, slot.LastSector(), true, slot.startLBA >= 2, Primary};
  }
  PartInclusion plan[6];
  EXPECT_EQ(BestPlan(candidates, 6, plan), 6);
  EXPECT_EQ((std::vector<PartInclusion>(plan, plan + 6)),
            (std::vector<PartInclusion>{Primary, Primary, Primary, Logical, Logical, Logical}));
  ASSERT_EQ(p.table.CreateExtendedPartition(), 1);
}

TEST(Planning, OfTwoOverlappingPartitionsTheLargerStaysInEitherOrder) {
  // Plans that keep as many partitions with as few changes are told apart by the sectors they
  // keep: the small partition inside (or beside) the large one goes, whichever slot holds it.
  struct Case {
    const char* what;
    PlannedSlot large;
    PlannedSlot small;
  } cases[] = {
      {"small inside large, both primary", {0, 2048, 97952, Primary}, {1, 60000, 100, Primary}},
      {"large inside small's slot order, both primary", {1, 2048, 97952, Primary}, {0, 60000, 100, Primary}},
      {"small at the large one's start", {0, 2048, 97952, Primary}, {1, 2048, 100, Primary}},
      {"small at the large one's start, other order", {1, 2048, 97952, Primary}, {0, 2048, 100, Primary}},
      {"small across the large one's end", {0, 2048, 50000, Primary}, {1, 52000, 100, Primary}},
      {"small across the large one's end, other order", {1, 2048, 50000, Primary}, {0, 52000, 100, Primary}},
      {"both logical", {4, 2048, 97952, Logical}, {5, 60000, 100, Logical}},
      {"both logical, other order", {5, 2048, 97952, Logical}, {4, 60000, 100, Logical}},
      {"large logical, small primary", {4, 2048, 97952, Logical}, {0, 60000, 100, Primary}},
      {"large primary, small logical", {0, 2048, 97952, Primary}, {4, 60000, 100, Logical}},
  };
  for (const Case& c : cases) {
    PlanTable p;
    PlanAll(p.table, {c.large, c.small});
    p.table.MakeTableValid();
    EXPECT_TRUE(p.table.IsWritable()) << c.what;
    EXPECT_NE(p.table.partitions[c.large.index].inclusion, Omitted) << c.what;
    EXPECT_EQ(p.table.partitions[c.small.index].inclusion, Omitted) << c.what;
    EXPECT_NE(p.io.Stdout().find("left partition " + std::to_string(c.small.index + 1) + " out"), std::string::npos)
        << c.what << ": " << p.io.Stdout();
  }
}

TEST(Planning, ALogicalStartingPastSector2To32Minus1IsKeptWhereItsFieldsFitAndNeverMadePrimary) {
  // The logical's entry counts from its EBR and the link from the extended partition's start, so
  // only the extended partition (from the first logical's EBR to the last logical's end) must fit
  // 32 bits; a primary's entry holds its start and cannot.
  struct Case {
    const char* what;
    uint64_t firstLogical;  // the first logical's start, 4096 sectors long
    PartInclusion planned;  // of the logical at 2^32 + 1
  } cases[] = {
      {"extended partition from just below 2^32", 0xFFF00800ull, Logical},
      {"extended partition from sector 4097, longer than 2^32 - 1 sectors", 4097, Omitted},
  };
  for (const Case& c : cases) {
    PlanTable p;
    p.table.diskSectors = 1ull << 33;
    Plan(p.table, 0, 2048, 1000, Primary);
    Plan(p.table, 1, 2500, 1000, Primary);  // overlaps the first: the pass runs
    Plan(p.table, 4, 0, 4096, Logical).SetWideStart(c.firstLogical);
    Plan(p.table, 5, 0, 4096, Logical).SetWideStart(0x100000001ull);
    p.table.MakeTableValid();
    ASSERT_TRUE(p.table.IsWritable()) << c.what;
    EXPECT_EQ(p.table.partitions[5].inclusion, c.planned) << c.what;
    EXPECT_EQ(p.table.partitions[5].startLBA, 0x100000001ull) << c.what;
    p.table.UpdateCanBeFlags();
    EXPECT_EQ(p.table.partitions[5].canBePrimary, 0) << c.what;
    if (c.planned == Logical) {
      EXPECT_EQ(p.table.SetInclusionwChecks(5, Primary), 1);
      EXPECT_EQ(p.table.partitions[5].inclusion, Logical) << c.what;
      ASSERT_EQ(p.table.CreateExtendedPartition(), 1) << c.what;
    }
  }
}
