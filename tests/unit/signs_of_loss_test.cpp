// The signs of loss a load looks for, and what the quick search at loading makes of them: free
// room inside an extended partition, logicals whose EBRs are gone found by their filesystems,
// every lost EBR's chain followed, and the hint where a sign remains.
#include <gtest/gtest.h>

#include <cstring>

#include "app/lost_partitions_offer.h"
#include "mbr/table_rescue.h"
#include "rescue/filesystem_probe.h"
#include "support/filesystem_bytes.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

const std::string kHint = "\nFree space on the disk may still hold lost partitions; the command f searches it.\n";

std::vector<uint64_t> Starts(const std::vector<rescue::FoundPartition>& found) {
  std::vector<uint64_t> starts;
  for (const rescue::FoundPartition& part : found) starts.push_back(part.start);
  return starts;
}

// A disk of a primary at 2048 and an extended partition at `extended` to the disk's end, holding
// `chain`; every logical an ext2 filling it.
DiskImage ChainDisk(uint64_t sectors, uint64_t extended, const std::vector<ChainedPartition>& chain) {
  DiskImage image(sectors);
  image.Mbr({PartitionEntry(0x83, 2048, static_cast<uint32_t>(extended - 4096)),
             PartitionEntry(0x05, static_cast<uint32_t>(extended), static_cast<uint32_t>(sectors - extended))});
  image.Chain(extended, chain);
  for (const ChainedPartition& part : chain) PutExt2(image, part.start, part.length / 2);
  return image;
}

// The EBRs and logicals as each tool lays them out when the logicals fill the extended partition
// of a 64 MiB disk (see tests/peer for the disks the tools themselves make).
struct ToolLayout {
  const char* tool;
  uint64_t extended;
  std::vector<ChainedPartition> chain;
};

const ToolLayout kToolLayouts[] = {
    // Each EBR 1 MiB before its logical, right behind the logical before.
    {"sfdisk", 24576, {{24576, 26624, 8192}, {34816, 36864, 8192}, {45056, 47104, 83968}}},
    {"fdisk", 22528, {{22528, 24576, 14336}, {38912, 40960, 14336}, {55296, 57344, 73728}}},
    // On cylinder boundaries, each logical a track behind its EBR.
    {"fdisk -c=dos -u=cylinders", 32130, {{32130, 32193, 32067}, {64260, 64323, 32067}, {96390, 96453, 34619}}},
    // A logical every 1 MiB boundary, its EBR 128 sectors before it (the first at the extended
    // partition's start), 1 MiB left between the logicals.
    {"parted", 24576, {{24576, 26624, 14336}, {42880, 43008, 18432}, {63360, 63488, 67584}}},
};

}  // namespace

TEST(SignsOfLoss, TheLayoutsOfSfdiskFdiskAndPartedShowNoneAndCostNoExtraRead) {
  for (const ToolLayout& layout : kToolLayouts) {
    SCOPED_TRACE(layout.tool);
    LoadedTable t(ChainDisk(131072, layout.extended, layout.chain), false, "N\n");
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(t.fake.transferRequests, 1 + static_cast<int>(layout.chain.size()));  // sector 0 and the EBRs
    EXPECT_FALSE(ShowsSignOfLoss(t.table));
    EXPECT_TRUE(RoomsShowingSigns(t.table, {}).empty());
    EXPECT_TRUE(t.table.Notes().lostLogicals.empty());
    OfferLostLogicals(t.table);
    EXPECT_EQ(t.io.Stdout(), "");
  }
}

// Free room inside an extended partition shows a sign wherever it lies, the chain having ended
// cleanly: in front of the first logical, between two, after the last; up to 2 MiB (the 1 MiB a
// tool leaves in front of a logical and 1 MiB) is no sign.
TEST(SignsOfLoss, FreeRoomAnywhereInAnExtendedPartitionIsASign) {
  struct Case {
    const char* what;
    std::vector<ChainedPartition> chain;  // in an extended partition from 24576 to 131071
    std::vector<rescue::SectorRange> rooms;
  } cases[] = {
      {"in front of the first", {{24576, 40960, 8192}, {49152, 51200, 79872}}, {{24576, 40959}}},
      {"between two", {{24576, 26624, 8192}, {40960, 43008, 88064}}, {{34816, 43007}}},
      {"after the last", {{24576, 26624, 8192}, {34816, 36864, 81920}}, {{118784, 131071}}},
      {"2 MiB between two", {{24576, 26624, 8192}, {36864, 38912, 92160}}, {}},
      {"a sector more", {{24576, 26624, 8192}, {36865, 38913, 92159}}, {{34816, 38912}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedTable t(ChainDisk(131072, 24576, c.chain));
    ASSERT_TRUE(t.loaded);
    EXPECT_FALSE(t.table.Notes().chainDamaged);
    const std::vector<rescue::SectorRange> rooms = RoomsShowingSigns(t.table, {});
    ASSERT_EQ(rooms.size(), c.rooms.size());
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      EXPECT_EQ(rooms[i].first, c.rooms[i].first);
      EXPECT_EQ(rooms[i].last, c.rooms[i].last);
    }
    EXPECT_EQ(ShowsSignOfLoss(t.table), !c.rooms.empty());
  }
}

// The load's probes of a room read the sectors the signatures lie in, and the rest of a look
// only where one is present, once: an ext2 a tool would have started 1 MiB into the room (its EBR
// lost) costs one read of its first sectors and one of the rest behind them, never a second read
// of the whole look.
TEST(SignsOfLoss, TheProbesOfARoomReadTheRestOfALookOnlyWhereASignatureIs) {
  DiskImage image = ChainDisk(131072, 24576, {{24576, 26624, 8192}, {34816, 36864, 8192}});
  const uint64_t lost = 45056 + 2048;  // behind the room's first sector, where its EBR stood
  PutExt2(image, lost, 4096);
  LoadedTable t(image, false, "Y\n");
  ASSERT_TRUE(t.loaded);
  ASSERT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{lost}));
  const std::size_t first = ProbeSignatureScan(512).SpansToRead()[0].count;
  int rests = 0;
  for (const WriteRecord& read : t.fake.reads) {
    if (read.offset == lost * 512 + first) {
      ++rests;
      EXPECT_EQ(read.bytes, kProbeBytes - first);
    } else if (read.offset + 512 >= lost * 512 && read.offset <= lost * 512) {
      EXPECT_LE(read.bytes, first + 512) << "at " << read.offset;  // its first sectors, maybe with the one in front
    }
  }
  EXPECT_EQ(rests, 1);
}

// The EBR of the second of three logicals zeroed: the chain ends on it, the EBR of the third is
// found where the link to the lost one says its logical ends, and the lost logical by its
// filesystem where a tool starts a logical behind its EBR; it goes back into the table as a
// logical, with its EBR in front of it and none inside a filesystem.
TEST(QuickSearch, ALogicalWhoseEbrWasZeroedComesBackByItsFilesystemAsALogical) {
  struct Case {
    const char* what;
    uint64_t gap;  // from each EBR to its logical
  } cases[] = {{"1 MiB behind its EBR", 2048}, {"a track behind", 63}, {"right behind", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ChainedPartition> chain;
    uint64_t ebr = 24576;
    for (int i = 0; i < 3; ++i) {
      chain.push_back({ebr, static_cast<uint32_t>(ebr + c.gap), 8192});
      ebr += c.gap + 8192;
    }
    DiskImage image = ChainDisk(ebr + 2048, 24576, chain);
    std::memset(image.Sector(chain[1].ebr), 0, 512);
    LoadedTable t(image, false, "Y\n");
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{chain[1].start, chain[2].start}));
    EXPECT_EQ(t.table.Notes().lostLogicals[0].evidence, "ext2 \"o\"");
    EXPECT_EQ(t.table.Notes().lostLogicals[0].length, 8192u);
    OfferLostLogicals(t.table);
    t.table.MakeTableValid();
    ASSERT_TRUE(t.table.IsWritable());
    for (int i = 4; i < 7; ++i) {
      EXPECT_EQ(t.table.partitions[i].startLBA, chain[i - 4].start);
      EXPECT_EQ(t.table.partitions[i].Planned(), Logical);
    }
    EXPECT_TRUE(WritesIntoFilesystems(t.table).empty());
  }
}

// Three EBRs of six zeroed, two of them one behind the other; the first EBR, at the extended
// partition's start, zeroed; and a chain laid out in reverse disk order whose first link was zeroed (a clean end: only the free room shows the sign): the quick
// search goes on past every lost EBR, by the filesystem behind it or the EBR of the next.
TEST(QuickSearch, FollowsTheChainPastEveryLostEbr) {
  std::vector<ChainedPartition> chain;
  for (uint64_t i = 0; i < 6; ++i) chain.push_back({24576 + i * 10240, static_cast<uint32_t>(26624 + i * 10240), 8192});
  DiskImage several = ChainDisk(24576 + 6 * 10240, 24576, chain);
  DiskImage first = several;
  for (int lost : {1, 2, 4}) std::memset(several.Sector(chain[lost].ebr), 0, 512);
  std::memset(first.Sector(chain[0].ebr), 0, 512);

  // The first EBR at the extended partition's start describes the last logical on the disk; each
  // link leads to the logical in front.
  const std::vector<ChainedPartition> reverse = {{24576, 47104, 8192}, {34816, 36864, 8192}, {24577, 26624, 8192}};
  DiskImage reversed = ChainDisk(55296, 24576, reverse);
  std::memset(reversed.Sector(24576) + 462, 0, 16);

  struct Case {
    const char* what;
    DiskImage image;
    std::vector<uint64_t> found;
  } cases[] = {
      {"several EBRs zeroed", several,
       {chain[1].start, chain[2].start, chain[3].start, chain[4].start, chain[5].start}},
      {"the first EBR zeroed", first,
       {chain[0].start, chain[1].start, chain[2].start, chain[3].start, chain[4].start, chain[5].start}},
      {"a reverse chain's link zeroed", reversed, {26624, 36864}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedTable t(c.image);
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(Starts(t.table.Notes().lostLogicals), c.found);
    EXPECT_FALSE(t.table.Notes().signsRemain);
  }
}

// The hint comes once, before the menu, where free room still shows a sign after the quick search
// (nothing found there, or only part of it explained), and not where a damaged chain has its own.
TEST(SignsOfLoss, WhereASignRemainsTheSessionNamesFOnce) {
  struct Case {
    const char* what;
    DiskImage image;
    bool hint;
  } cases[] = {
      {"free room between logicals", ChainDisk(131072, 24576, {{24576, 26624, 8192}, {65536, 67584, 63488}}), true},
      {"free room behind the primaries", DiskImage(131072), true},
      {"a logical found in the room, and more room behind it",
       ChainDisk(131072, 24576, {{24576, 26624, 8192}, {34816, 36864, 8192}, {45056, 47104, 83968}}), true},
      {"a healthy disk", ChainDisk(131072, 24576, {{24576, 26624, 8192}, {34816, 36864, 94208}}), false},
  };
  cases[1].image.Mbr({PartitionEntry(0x83, 2048, 20480)});
  std::memset(cases[2].image.Sector(34816) + 462, 0, 16);  // the chain ends cleanly at the second
  PutExt2(cases[2].image, 47104, 4096);                   // the third's filesystem shrunk to 8 MiB
  std::memset(cases[2].image.Sector(45056), 0, 512);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedTable t(c.image, false, "Y\n");
    ASSERT_TRUE(t.loaded);
    OfferLostLogicals(t.table);
    const std::string out = t.io.Stdout();
    const std::size_t at = out.find(kHint);
    EXPECT_EQ(at != std::string::npos, c.hint) << out;
    if (at != std::string::npos) {
      EXPECT_EQ(out.find(kHint, at + 1), std::string::npos) << out;
    }
  }

  // A chain that ended on an unreadable record says so instead, in its own words.
  DiskImage damaged = ChainDisk(131072, 24576, {{24576, 26624, 8192}, {34816, 36864, 8192}});
  std::memset(damaged.Sector(34816), 0, 512);
  LoadedTable t(damaged, false, "N\n");
  OfferLostLogicals(t.table);
  EXPECT_NE(t.io.Stdout().find("A chain of logical partitions is damaged; the command f"), std::string::npos);
  EXPECT_EQ(t.io.Stdout().find(kHint), std::string::npos) << t.io.Stdout();
}
