// The write never lands in a filesystem the load or a search recognised: the repair pass chooses
// no plan whose EBRs would, and the preview names each sector of a user's plan that does.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "app/write_preview.h"
#include "mbr/table_rescue.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

FoundFilesystem Ext4(uint64_t sectors, const std::string& label = "") {
  FoundFilesystem found;
  found.kind = FilesystemKind::Ext4;
  found.sectors = sectors;
  found.typeCode = 0x83;
  found.label = label;
  return found;
}

// Five partitions 4096 sectors apart, 2048 long, loaded primary: the plan needs logicals. A
// sixth overlaps the end of the first and the front of the second, and holds a recognised ext4 that covers the sector
// before the second, where the second's EBR would go were it logical (as the pass would make it
// without that filesystem).
void FivePrimariesAndAnOverlap(PlanTable& p) {
  for (int i = 0; i < 5; ++i) Plan(p.table, i, static_cast<uint32_t>(4096 * (i + 1)), 2048, Primary);
  Plan(p.table, 5, 6000, 2292, Primary);
  NoteFilesystem(p.table, 6000, Ext4(2292, "OLD"));
}

}  // namespace

TEST(WritesIntoFilesystems, TheRepairPassMakesNoPartitionLogicalWhoseEbrLandsInARecognisedFilesystem) {
  PlanTable p;
  FivePrimariesAndAnOverlap(p);
  p.table.MakeTableValid();
  EXPECT_TRUE(p.table.IsWritable());
  EXPECT_TRUE(WritesIntoFilesystems(p.table).empty());
  // All five are kept, the second as a primary.
  for (int i = 0; i < 5; ++i) EXPECT_NE(p.table.partitions[i].inclusion, Omitted) << i;
  EXPECT_EQ(p.table.partitions[1].inclusion, Primary);
  EXPECT_EQ(p.table.partitions[5].inclusion, Omitted);
}

TEST(WritesIntoFilesystems, TheRuleComesBeforeKeepingTheMostPartitions) {
  // Six partitions in a row where only the last two may be logical, and the recognised
  // filesystem covers the sector before the fifth: one of them must go.
  PlanTable p;
  for (int i = 0; i < 6; ++i) Plan(p.table, i, static_cast<uint32_t>(4096 * (i + 1)), 2048, Primary);
  p.table.partitions[0].SetStart(1);  // no room for an EBR in front of the first
  NoteFilesystem(p.table, 4096 * 5 - 100, Ext4(100));
  p.table.MakeTableValid();
  EXPECT_TRUE(p.table.IsWritable());
  EXPECT_TRUE(WritesIntoFilesystems(p.table).empty());
}

TEST(WritesIntoFilesystems, ARemnantInsideAnotherFilesystemGuardsNothing) {
  PlanTable p;
  NoteFilesystem(p.table, 1000, Ext4(4001));  // 1000 to 5000
  NoteFilesystem(p.table, 3000, Ext4(4001));  // 3000 to 7000: starts inside the first
  struct Case {
    uint64_t sector;
    uint64_t holder;  // 0 for none
  };
  const Case cases[] = {{999, 0}, {1000, 1000}, {4000, 1000}, {5000, 1000}, {6000, 0}, {7001, 0}};
  for (const Case& c : cases) {
    const RecognisedFilesystem* holder = FilesystemHolding(p.table, c.sector);
    EXPECT_EQ(holder == nullptr ? 0 : holder->start, c.holder) << c.sector;
  }
  EXPECT_FALSE(IsRemnant(p.table, 0));
  EXPECT_TRUE(IsRemnant(p.table, 1));
}

TEST(WritesIntoFilesystems, ThePreviewNamesEachSectorOfAUsersPlanThatLandsInAFilesystem) {
  PlanTable p;
  FivePrimariesAndAnOverlap(p);
  p.table.MakeTableValid();
  // The user makes the second and third logical, the others primary.
  for (int i = 0; i < 5; ++i) p.table.partitions[i].inclusion = (i == 1 || i == 2) ? Logical : Primary;
  ASSERT_TRUE(p.table.IsWritable());
  ShowWritePreview(p.table, NumberAsLoaded(p.table));
  const std::string out = p.io.Stdout();
  EXPECT_NE(out.find("Warning! The write changes sector 8191, inside the ext4 filesystem \"OLD\" that starts at "
                     "sector 6000 and ends at sector 8291: that filesystem would be damaged.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("sector 12287, inside"), std::string::npos) << out;
  // The preview lays nothing out for good.
  EXPECT_EQ(p.table.partitions[1].inclusion, Logical);
}

// The suite's guard (support/write_guard.h) fails a test whose write lands in a recognised
// filesystem, in process and in a run's output, unless the test expects it.
TEST(WritesIntoFilesystems, TheSuitesGuardFailsATestWhoseWriteLandsInAFilesystem) {
  const auto userPlanIntoFilesystem = [](PlanTable& p) {
    FivePrimariesAndAnOverlap(p);
    p.table.MakeTableValid();
    for (int i = 0; i < 5; ++i) p.table.partitions[i].inclusion = (i == 1 || i == 2) ? Logical : Primary;
  };
  {
    PlanTable p;
    userPlanIntoFilesystem(p);
    EXPECT_NONFATAL_FAILURE(GuardedWrite(p.table), "the write changes sector 8191, inside the ext4 filesystem");
  }
  {
    PlanTable p;
    userPlanIntoFilesystem(p);
    WritesIntoFilesystemsExpected expected;
    GuardedWrite(p.table);  // no disk: nothing is written, and nothing fails
  }
  const std::string preview = "\nThe disk will hold this table, numbered as the system numbers it:\n"
                              "Warning! The write changes sector 8191, inside the ext4 filesystem ...\n";
  const std::string cleanPreview = "\nThe disk will hold this table, numbered as the system numbers it:\n";
  const std::string written = "\nDo you want to proceed? Done writing data!\n";
  EXPECT_NONFATAL_FAILURE(ExpectNoWriteIntoFilesystemsIn(preview + written), "Warning! The write changes sector 8191");
  EXPECT_NONFATAL_FAILURE(ExpectNoWriteIntoFilesystemsIn(preview + "Do you want to proceed? Backup of the sectors "
                                                                    "about to change: /home/x.bak\n"),
                          "the run wrote");
  // The user said no to that plan and wrote another; or wrote nothing.
  ExpectNoWriteIntoFilesystemsIn(preview + "\nDo you want to proceed? " + cleanPreview + written);
  ExpectNoWriteIntoFilesystemsIn(preview + "\nDo you want to proceed? \nMBR command (? for help): ");
  WritesIntoFilesystemsExpected expected;
  ExpectNoWriteIntoFilesystemsIn(preview + written);
}
