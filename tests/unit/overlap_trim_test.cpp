/*
 * Checks that MakeTableValid shortens an entry running over the next partition when its own ext2
 * filesystem ends early enough, and otherwise leaves its length alone. Disk images are built in
 * memory, loaded through LoadedTable, repaired, and compared by slot and by stderr text. A second
 * test counts transfers to show that a table without overlaps causes no further reads.
 */
#include <gtest/gtest.h>

#include "mbr/table_rescue.h"
#include "support/filesystem_bytes.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

// Expected state of one entry after the repair. The index counts from 0 while messages count from
// 1, so index 4 is partition #5.
struct Slot {
  int index;
  uint32_t start;
  uint32_t length;
  PartInclusion inclusion;
};

}  // namespace

TEST(OverlapTrim, ShortensAnEntryGrownPastThePartitionBehindItToItsFilesystem) {
  struct Case {
    const char* what;
    DiskImage image;
    std::string err;
    std::vector<Slot> after;
  };
  // A logical partition whose entry runs 20000 sectors from 4096, over the next logical's EBR
  // (10000) and the logical itself (12000).
  auto grownLogical = [](uint32_t filesystemSectors) {
    // PutExt2's size counts units of two sectors, hence the halving. 4000 sectors from 4096 end at
    // 8095, below the EBR at 10000, so the entry is cut to 10000 - 4096 = 5904 sectors. With 6000
    // the end is 10095, past that EBR, so nothing is cut and the smaller logical is omitted.
    DiskImage image(40000);
    image.Mbr({PartitionEntry(0x05, 2048, 30000)});
    image.Chain(2048, {{2048, 4096, 20000}, {10000, 12000, 4000}});
    if (filesystemSectors != 0) PutExt2(image, 4096, filesystemSectors / 2);
    return image;
  };
  // No EBR lies between primaries, so the cut goes right up to sector 20000: 20000 - 2048 = 17952
  // sectors.
  DiskImage primaries(40000);
  primaries.Mbr({PartitionEntry(0x83, 2048, 30000), PartitionEntry(0x83, 20000, 5000)});
  PutExt2(primaries, 2048, 4000);
  Case cases[] = {
      {"the filesystem ends before the next EBR", grownLogical(4000),
       "Shortening partition #5 to end at sector 9999, before partition #6: its ext2 filesystem ends at sector 8095\n",
       {{4, 4096, 5904, Logical}, {5, 12000, 4000, Logical}}},
      {"the next EBR lies inside the filesystem", grownLogical(6000), "",
       {{4, 4096, 20000, Logical}, {5, 12000, 4000, Omitted}}},
      {"the filesystem reaches into the next partition", grownLogical(9000), "",
       {{4, 4096, 20000, Logical}, {5, 12000, 4000, Omitted}}},
      {"no filesystem", grownLogical(0), "", {{4, 4096, 20000, Logical}, {5, 12000, 4000, Omitted}}},
      {"a primary behind a primary", primaries,
       "Shortening partition #1 to end at sector 19999, before partition #2: its ext2 filesystem ends at sector 10047\n",
       {{0, 2048, 17952, Primary}, {1, 20000, 5000, Primary}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedTable t(c.image);
    ASSERT_TRUE(t.loaded);
    t.table.MakeTableValid();
    EXPECT_EQ(t.io.Stderr(), c.err);
    for (const Slot& s : c.after) {
      const MBRPart& slot = t.table.partitions[s.index];
      EXPECT_EQ(slot.startLBA, s.start) << s.index;
      EXPECT_EQ(slot.sectorCount, s.length) << s.index;
      EXPECT_EQ(slot.inclusion, s.inclusion) << s.index;
    }
    EXPECT_TRUE(t.table.IsWritable());
    // Nothing more to shorten the second time.
    EXPECT_EQ(ShortenOverlapsByFilesystems(t.table), 0);
  }
}

TEST(OverlapTrim, ReadsNothingWhenNoPartitionsOverlap) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x05, 8192, 20000), PartitionEntry(0x83, 50000, 10)});
  image.Chain(8192, {{8192, 10240, 4096}, {16384, 18432, 4096}});
  PutExt2(image, 2048, 1024);
  LoadedTable t(image);  // a partition past the disk's end: the repair pass runs in full
  ASSERT_TRUE(t.loaded);
  // Taken after loading, which does its own reads, so the comparison covers MakeTableValid alone.
  const int reads = t.fake.transferRequests;
  t.table.MakeTableValid();
  EXPECT_EQ(t.fake.transferRequests, reads);
  EXPECT_EQ(t.table.partitions[0].sectorCount, 2048u);
}
