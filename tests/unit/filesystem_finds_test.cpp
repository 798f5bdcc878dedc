#include <gtest/gtest.h>

#include "app/blank_disk_offer.h"
#include "app/lost_partitions_offer.h"
#include "mbr/table_rescue.h"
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
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  ASSERT_EQ(result.found.size(), 2u);
  EXPECT_EQ(result.found[0].start, 8192u);
  EXPECT_EQ(result.found[0].length, 4000u);
  EXPECT_EQ(result.found[0].type, 0x83);
  EXPECT_EQ(result.found[0].ebrSector, 0u);
  EXPECT_EQ(result.found[0].evidence, "ext2 \"o\"");
  EXPECT_EQ(result.found[1].start, 16128u);
  EXPECT_EQ(result.found[1].length, 2000u);

  // Both become primaries: the plan has room for them.
  EXPECT_EQ(AddFoundPartitions(t.table, result.found), 2);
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
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  ASSERT_EQ(result.found.size(), 1u);
  EXPECT_EQ(result.found[0].start, 12288u);
  EXPECT_EQ(result.found[0].length, 6000u);  // the EBR's, which covers the filesystem
  EXPECT_EQ(result.found[0].ebrSector, 12287u);
  EXPECT_EQ(result.found[0].evidence, "EBR at sector 12287, ext2 \"o\"");
  EXPECT_EQ(AddFoundPartitions(t.table, result.found), 1);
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
  EXPECT_EQ(AddFoundPartitions(p.table, found), 2);
  EXPECT_EQ(p.table.partitions[0].startLBA, 15000u);
  EXPECT_EQ(p.table.partitions[0].inclusion, Logical);
  EXPECT_EQ(p.table.partitions[1].startLBA, 30000u);
  EXPECT_EQ(p.table.partitions[1].inclusion, Primary);
  EXPECT_TRUE(p.table.IsWritable());
}

namespace {

// A disk whose table lost everything but one partition at 2048, holding filesystems that overlap
// (a stale larger header ahead of a partition that still holds its filesystem) and filesystems
// inside others (files of them), at 1 MiB boundaries unless said otherwise.
DiskImage OverlappingFilesystemsDisk() {
  DiskImage image(200000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  PutExt2(image, 8192, 20000);    // stale: 8192 to 48191
  PutExt2(image, 16384, 1000);    // a file of the stale one
  PutExt2(image, 30720, 20000);   // current: 30720 to 70719, over the stale one's end
  // A file of the current one. (Not at 63488: a hand-made ext2 keeps no sparse_super, so a backup
  // superblock belongs at the start of every group, and a header there shows the current one
  // overwritten by it.)
  PutExt2(image, 61440, 1000);
  PutExt2(image, 90112, 4944);    // 90112 to 99999: the probes after it are followed at once,
  PutExt2(image, 100352, 1000);   // the one at 1 MiB after it first,
  PutExt2(image, 100000, 20000);  // then the one right behind it, which holds that one
  return image;
}

std::vector<uint64_t> Starts(const std::vector<rescue::FoundPartition>& found) {
  std::vector<uint64_t> starts;
  for (const rescue::FoundPartition& part : found) starts.push_back(part.start);
  return starts;
}

}  // namespace

TEST(FilesystemFinds, OverlappingFindsAreBothReportedButNoneInsideAnotherOrInsideThePlan) {
  for (rescue::DeepScan scan : {rescue::DeepScan::UsualPositions, rescue::DeepScan::EverySector}) {
    SCOPED_TRACE(scan == rescue::DeepScan::UsualPositions ? "usual positions" : "every sector");
    DiskImage image = OverlappingFilesystemsDisk();
    PutExt2(image, 2048, 1000);  // inside the partition of the plan
    LoadedTable t(image);
    ASSERT_TRUE(t.loaded);
    const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, scan);
    EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{8192, 30720, 90112, 100000}));
    EXPECT_FALSE(result.limitReached);
  }
}

// Two headers of one UUID whose filesystems would overlap are one filesystem and a copy of its
// header: one find, the first. Apart, they are a filesystem and its clone: both are found.
TEST(FilesystemFinds, OneFilesystemFoundTwiceIsOneFindButAClonePartIsAnother) {
  for (rescue::DeepScan scan : {rescue::DeepScan::UsualPositions, rescue::DeepScan::EverySector}) {
    SCOPED_TRACE(scan == rescue::DeepScan::UsualPositions ? "usual positions" : "every sector");
    DiskImage image(200000);
    image.Mbr({PartitionEntry(0x83, 2048, 2048)});
    PutExt2(image, 8192, 20000, 0x11);
    PutExt2(image, 30720, 20000, 0x11);   // inside the one at 8192, ending beyond it
    PutExt2(image, 102400, 20000, 0x11);  // a clone, apart
    PutExt2(image, 51200, 20000, 0x22);   // another filesystem over the first one's end
    LoadedTable t(image);
    ASSERT_TRUE(t.loaded);
    const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, scan);
    EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{8192, 51200, 102400}));
  }
}

TEST(FilesystemFinds, AnEbrInsideAFilesystemFoundIsFollowedWhereItsLogicalReachesBeyondIt) {
  DiskImage image(200000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  PutExt2(image, 8192, 20000);  // stale: 8192 to 48191
  image.Ebr(40960, PartitionEntry(0x83, 2048, 20000), PartitionEntry(0x05, 24000, 4000));
  image.Ebr(64960, PartitionEntry(0x07, 2048, 1000), Entry());
  image.Ebr(20480, PartitionEntry(0x83, 2048, 2000), Entry());  // a file's: inside the stale one
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{8192, 43008, 67008}));
}

// The offer names every overlapping pair; the repair pass keeps one of each, and the menu's o then
// r or l switches to the other.
TEST(FilesystemFinds, TheOfferNamesOverlapsAndThePassKeepsOneThatTheUserCanSwitch) {
  LoadedTable t(OverlappingFilesystemsDisk(), false, "Y\n");
  ASSERT_TRUE(t.loaded);
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  ASSERT_EQ(result.found.size(), 4u);
  ASSERT_TRUE(OfferFoundPartitions(t.table, result.found));
  const std::string out = t.io.Stdout();
  EXPECT_NE(out.find("NOTICE: 4 partitions were found that no partition table describes:\n"), std::string::npos);
  EXPECT_NE(out.find("          8192        48191    19.5 MiB   0x83   ext2 \"o\"\n"
                     "         30720        70719    19.5 MiB   0x83   ext2 \"o\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nThe partitions found at sectors 8192 and 30720 overlap: only one of them can be kept.\n"
                     "The repair pass keeps one of each overlapping pair; o omits it and r or l then takes the\n"
                     "other instead.\nDo you want to add them to the table? "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("overlap: only one", out.find("overlap: only one") + 1), std::string::npos) << "one pair only";

  t.table.MakeTableValid();
  ASSERT_TRUE(t.table.IsWritable());
  int stale = -1, current = -1, kept = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    const MBRPart& slot = t.table.partitions[i];
    if (slot.startLBA == 8192 && !slot.IsEmpty()) stale = i;
    if (slot.startLBA == 30720 && !slot.IsEmpty()) current = i;
    kept += slot.Planned() != Omitted;
  }
  ASSERT_GE(stale, 0);
  ASSERT_GE(current, 0);
  EXPECT_EQ(kept, 4);  // all but one of the pair
  const bool staleKept = t.table.partitions[stale].Planned() != Omitted;
  EXPECT_NE(staleKept, t.table.partitions[current].Planned() != Omitted);
  const int keptSlot = staleKept ? stale : current;
  const int otherSlot = staleKept ? current : stale;
  const PartInclusion role = t.table.partitions[keptSlot].inclusion;
  t.table.SetInclusionwChecks(keptSlot, Omitted);
  t.table.SetInclusionwChecks(otherSlot, role);
  EXPECT_EQ(t.table.partitions[keptSlot].inclusion, Omitted);
  EXPECT_EQ(t.table.partitions[otherSlot].inclusion, role);
  EXPECT_TRUE(t.table.IsWritable());
  EXPECT_EQ(t.io.Stderr(), "");
}

TEST(FilesystemFinds, AFindOverlappingAnotherStillTakesTheEbrThatDescribesIt) {
  DiskImage image(200000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  PutExt2(image, 8192, 20000);                                 // stale: 8192 to 48191
  image.Ebr(30719, PartitionEntry(0x83, 1, 40000), Entry());  // inside the stale one, at no usual position
  PutExt2(image, 30720, 20000);
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  ASSERT_EQ(Starts(result.found), (std::vector<uint64_t>{8192, 30720}));
  EXPECT_EQ(result.found[0].ebrSector, 0u);
  EXPECT_EQ(result.found[1].ebrSector, 30719u);
  EXPECT_EQ(result.found[1].evidence, "EBR at sector 30719, ext2 \"o\"");
}

// A find the repair pass leaves out keeps nothing hidden: the ext2 wholly inside the first of two
// overlapping finds (which the second overwrote: the pass leaves the first out), which the search
// did not list, is searched for inside it and offered.
TEST(FilesystemFinds, WhatALeftOutFindHidIsOfferedAfterThePass) {
  DiskImage image(100000);
  PutExt2(image, 2048, 29000);   // 2048 to 60047
  PutExt2(image, 51200, 15000);  // 51200 to 81199, over the end of the first and its group 3
  PutExt2(image, 8192, 1000);    // 8192 to 10191, wholly inside the first
  PutExt2(image, 63488, 1000);   // 63488 to 65487, wholly inside the second: a file of it
  LoadedTable t(image, false, "Y\nY\n");
  ASSERT_FALSE(t.loaded);
  ASSERT_TRUE(OfferSearchOfBlankDisk(t.table));
  const std::string hidden = "          8192        10191";
  EXPECT_EQ(t.io.Stdout().find(hidden), std::string::npos) << "hidden by the find at 2048";
  t.table.MakeTableValid();
  OfferWhatLeftOutFindsHid(t.table);
  const std::string out = t.io.Stdout();
  EXPECT_NE(out.find("\nThe plan leaves out found partitions that hid others: a search inside them finds more.\n"
                     "\nNOTICE: 1 partition was found that no partition table describes:\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(hidden), std::string::npos) << out;
  EXPECT_EQ(out.find("63488"), std::string::npos) << "a file of the partition the pass keeps" << out;
  bool hiddenKept = false;
  for (const MBRPart& slot : t.table.partitions) hiddenKept |= slot.startLBA == 8192 && slot.Planned() != Omitted;
  EXPECT_TRUE(hiddenKept) << out;
  EXPECT_TRUE(t.table.IsWritable());
  // Nothing is searched a second time.
  const int reads = t.fake.transferRequests;
  OfferWhatLeftOutFindsHid(t.table);
  EXPECT_EQ(t.fake.transferRequests, reads);
}
