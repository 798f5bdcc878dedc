// Finds that start inside another find's filesystem: a remnant of an older layout in its free
// blocks, or a live partition over a filesystem that was overwritten there, told apart by the
// copies of its header the outer filesystem keeps inside the later find; and the repair pass,
// which keeps the live one.
#include <gtest/gtest.h>

#include <set>

#include "app/blank_disk_offer.h"
#include "app/command_menu.h"
#include "app/lost_partitions_offer.h"
#include "mbr/best_plan.h"
#include "mbr/table_rescue.h"
#include "rescue/deep_search.h"
#include "rescue/filesystem_recogniser.h"
#include "support/filesystem_bytes.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

constexpr uint64_t kOuter = 8192;   // ext2 of 40000 blocks, 8192 to 88191, sparse_super: backups in groups 1 and 3
constexpr uint64_t kGroup3 = 57346;  // its group 3 backup superblock
constexpr uint64_t kFile = 122880;  // ext2 of 1000 blocks wholly inside the inner one, beyond the outer one

// The outer ext2 (with its group 1 backup), an inner ext2 of 60000 blocks at `innerStart` that
// runs past its end, and a small ext2 inside the inner one only.
DiskImage NestedDisk(uint64_t innerStart) {
  DiskImage image(200000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  PutExt2(image, kOuter, 40000, 0x11);
  SetExt2SparseSuper(image, kOuter);
  PutExt2Backup(image, kOuter, 1);
  PutExt2(image, innerStart, 60000, 0x22);
  PutExt2(image, kFile, 1000, 0x33);
  return image;
}

std::vector<uint64_t> Starts(const std::vector<rescue::FoundPartition>& found) {
  std::vector<uint64_t> starts;
  for (const rescue::FoundPartition& part : found) starts.push_back(part.start);
  return starts;
}

const rescue::FoundPartition* At(const std::vector<rescue::FoundPartition>& found, uint64_t start) {
  for (const rescue::FoundPartition& part : found) {
    if (part.start == start) return &part;
  }
  return nullptr;
}

std::set<uint64_t> KeptStarts(const BasicMBRData& table) {
  std::set<uint64_t> kept;
  for (const MBRPart& slot : table.partitions) {
    if (!slot.IsEmpty() && slot.Planned() != Omitted) kept.insert(slot.startLBA);
  }
  return kept;
}

}  // namespace

TEST(RemnantFinds, TheOuterFilesystemsHeaderCopiesTellARemnantFromALivePartition) {
  enum Group3 { Own, Missing, Foreign };
  struct Case {
    const char* what;
    Group3 group3;
    uint64_t innerStart;
    std::vector<uint64_t> found;
    bool innerIsRemnant;  // else the outer one was overwritten by it
    std::set<uint64_t> kept;
  } cases[] = {
      {"group 3's backup intact inside the inner one: a remnant, which hides nothing", Own, 51200,
       {kOuter, 51200, kFile}, true, {2048, kOuter, kFile}},
      {"group 3's backup gone: the inner one overwrote the outer one, and holds its own file", Missing, 51200,
       {kOuter, 51200}, false, {2048, 51200}},
      {"group 3's place holds another filesystem's backup", Foreign, 51200, {kOuter, 51200}, false, {2048, 51200}},
      {"no backup of the outer one lies inside the inner one: a remnant", Missing, 65536, {kOuter, 65536, kFile}, true,
       {2048, kOuter, kFile}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image = NestedDisk(c.innerStart);
    if (c.group3 == Own) PutExt2Backup(image, kOuter, 3);
    if (c.group3 == Foreign) PutExt2Backup(image, kOuter, 3, 0x44);
    LoadedTable t(image, false, "Y\n");
    ASSERT_TRUE(t.loaded);
    const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
    ASSERT_EQ(Starts(result.found), c.found);
    const rescue::FoundPartition& outer = *At(result.found, kOuter);
    const rescue::FoundPartition& inner = *At(result.found, c.innerStart);
    EXPECT_EQ(inner.remnantOf, c.innerIsRemnant ? kOuter : 0u);
    EXPECT_EQ(outer.overwrittenBy, c.innerIsRemnant ? 0u : c.innerStart);
    if (!c.innerIsRemnant) {
      EXPECT_EQ(outer.overwrittenWhy, "its backup superblock at sector 57346 is gone");
    }

    ASSERT_TRUE(OfferFoundPartitions(t.table, result.found));
    t.table.MakeTableValid();
    EXPECT_EQ(KeptStarts(t.table), c.kept);
    EXPECT_TRUE(t.table.IsWritable());
    // A write into the live filesystems is a write into a filesystem; one into a remnant is not.
    const RecognisedFilesystem* holder = FilesystemHolding(t.table, 123000);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->start, c.innerIsRemnant ? kFile : c.innerStart);
    EXPECT_EQ(FilesystemHolding(t.table, 150000) == nullptr, c.innerIsRemnant);
  }
}

TEST(RemnantFinds, TheNoticeSaysWhichFindIsARemnantAndWhichFilesystemWasOverwritten) {
  {
    DiskImage image = NestedDisk(51200);
    PutExt2Backup(image, kOuter, 3);
    LoadedTable t(image);
    ASSERT_TRUE(t.loaded);
    ShowFoundPartitions(SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions).found, 512);
    EXPECT_NE(t.io.Stdout().find("\nThe partition found at sector 51200 is a remnant: it starts inside the ext2 at "
                                 "sector 8192,\nwhose structures there are intact. It hides nothing; the repair pass "
                                 "keeps the ext2.\nThe partitions found at sectors 8192 and 51200 overlap"),
              std::string::npos)
        << t.io.Stdout();
  }
  {
    LoadedTable t(NestedDisk(51200));
    ASSERT_TRUE(t.loaded);
    ShowFoundPartitions(SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions).found, 512);
    EXPECT_NE(t.io.Stdout().find("\nThe ext2 found at sector 8192 was overwritten by the partition found at sector "
                                 "51200:\nits backup superblock at sector 57346 is gone; the repair pass keeps the "
                                 "partition at 51200.\n"),
              std::string::npos)
        << t.io.Stdout();
  }
}

namespace {

// A judge that counts what it is asked and says every outer filesystem was overwritten.
class CountingJudge : public rescue::NestingJudge {
 public:
  bool Overwritten(const rescue::FoundPartition&, const rescue::FoundPartition&, std::string* why) override {
    ++asked;
    *why = "by rule";
    return true;
  }
  int asked = 0;
};

}  // namespace

// The judge reads the disk; it is asked only where one find starts inside another's filesystem.
TEST(RemnantFinds, TheJudgeIsAskedOnlyWhereFindsNest) {
  struct Case {
    uint64_t second;
    int asked;
  } cases[] = {{102400, 0}, {51200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    DiskImage image(200000);
    PutExt2(image, kOuter, 40000, 0x11);
    PutExt2(image, c.second, 20000, 0x22);
    FakePlatform fake;
    fake.AddDisk("disk", image, false);
    DiskAccess disk(fake);
    disk.OpenReadOnly("disk");
    rescue::KnownLayout layout;
    layout.diskSectors = image.Sectors();
    rescue::FilesystemRecogniser filesystems;
    rescue::ReadBudget budget;
    CountingJudge judge;
    const rescue::DeepSearchResult result =
        rescue::DeepSearch(disk, layout, rescue::DeepScan::UsualPositions, {&filesystems}, budget, 128, &judge);
    EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{kOuter, c.second}));
    EXPECT_EQ(judge.asked, c.asked);
  }
}

// First no outranked find kept (a remnant over its container, a filesystem over the find that
// overwrote it), then the most partitions, then the fewest changes, then the most sectors.
TEST(RemnantFinds, ThePassKeepsNoOutrankedFindBeforeItKeepsTheMostPartitions) {
  struct Case {
    const char* what;
    std::vector<PlanCandidate> candidates;
    std::vector<PartInclusion> plan;
  } cases[] = {
      {"the larger of two overlapping, when neither is outranked",
       {{2048, 67583, true, true, Omitted}, {51200, 100351, true, true, Omitted}, {102400, 135167, true, true, Omitted}},
       {Primary, Omitted, Primary}},
      {"the smaller, when the larger is outranked",
       {{2048, 67583, true, true, Omitted, true}, {51200, 100351, true, true, Omitted}, {102400, 135167, true, true, Omitted}},
       {Omitted, Primary, Primary}},
      {"one partition rather than two with an outranked one among them",
       {{100, 1000, true, true, Omitted, true}, {500, 2500, true, true, Omitted}, {1500, 3000, true, true, Omitted}},
       {Omitted, Primary, Omitted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PartInclusion> plan(c.candidates.size());
    BestPlan(c.candidates.data(), static_cast<int>(c.candidates.size()), plan.data());
    EXPECT_EQ(plan, c.plan);
  }
}

// A find the user leaves out keeps nothing hidden: the menu's o searches inside it and offers what
// it held.
TEST(RemnantFinds, WhatAFindTheUserLeavesOutHidIsOffered) {
  DiskImage image(100000);
  PutExt2(image, 2048, 20000, 0x11);  // 2048 to 42047
  PutExt2(image, 8192, 1000, 0x22);   // wholly inside it, where it keeps no backup superblock
  LoadedTable t(image, false, "Y\no\n1\nY\nw\n");
  ASSERT_FALSE(t.loaded);
  ASSERT_TRUE(OfferSearchOfBlankDisk(t.table));
  t.table.MakeTableValid();
  ASSERT_EQ(KeptStarts(t.table), (std::set<uint64_t>{2048}));
  EXPECT_EQ(RunCommandMenu(t.table, "MBR command (? for help): "), 1);
  EXPECT_NE(t.io.Stdout().find("The plan leaves out found partitions that hid others: a search inside them finds "
                               "more.\n\nNOTICE: 1 partition was found that no partition table describes:\n"),
            std::string::npos)
      << t.io.Stdout();
  EXPECT_EQ(KeptStarts(t.table), (std::set<uint64_t>{8192}));
}
