#include <gtest/gtest.h>

#include <cstring>

#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

// The plan of the worked example, on a disk image of 40000 sectors of `sectorSize` bytes.
struct WrittenPlan {
  explicit WrittenPlan(uint32_t sectorSize = 512, bool blockDevice = false) {
    DiskImage image(40000, sectorSize);
    image.Mbr({});
    image.Sector(0)[444] = 0x5A;  // reserved word
    image.Pattern(2048, 6144).Pattern(10002, 9999).Pattern(20002, 9999);
    fake.AddDisk("disk.img", image, blockDevice);
    table.LoadFromDevice("disk.img");
    Plan(table, 0, 2048, 2048, Primary, 0x07).bootFlag = 0x80;
    Plan(table, 1, 20002, 9999, Logical, 0x83);
    Plan(table, 4, 10002, 9999, Logical, 0x0C);
    Plan(table, 5, 4096, 4096, Primary, 0x83);
  }
  const uint8_t* Sector(uint64_t n) { return fake.Disk("disk.img").Sector(n); }

  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table{fake};
};

}  // namespace

TEST(Writing, WorkedExampleWritesExactlyThreeRecords) {
  WrittenPlan w;
  const DiskImage before = w.fake.Disk("disk.img");
  ASSERT_EQ(w.table.WriteToDevice(), 1);
  EXPECT_EQ(w.io.Stdout(), "Done writing data!\n");
  EXPECT_EQ(w.io.Stderr(), "");

  ASSERT_EQ(w.fake.writes.size(), 3u);
  EXPECT_EQ(w.fake.writes[0].offset, 0u);
  EXPECT_EQ(w.fake.writes[1].offset, 10001u * 512);
  EXPECT_EQ(w.fake.writes[2].offset, 20001u * 512);

  const uint8_t* mbr = w.Sector(0);
  EXPECT_EQ(EntryOf(mbr, 0), (EntryFields{0x07, 2048, 2048}));
  EXPECT_EQ(mbr[446], 0x80);
  EXPECT_EQ(EntryOf(mbr, 1), (EntryFields{0x83, 4096, 4096}));
  EXPECT_EQ(EntryOf(mbr, 2), (EntryFields{0x0F, 10001, 20000}));
  EXPECT_EQ(EntryOf(mbr, 3), (EntryFields{0, 0, 0}));
  EXPECT_EQ(Le32(mbr + 440), 0x1A2B3C4Du);
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);

  const uint8_t* first = w.Sector(10001);
  EXPECT_EQ(EntryOf(first, 0), (EntryFields{0x0C, 1, 9999}));
  EXPECT_EQ(EntryOf(first, 1), (EntryFields{0x0F, 10000, 10000}));
  const uint8_t* second = w.Sector(20001);
  EXPECT_EQ(EntryOf(second, 0), (EntryFields{0x83, 1, 9999}));
  EXPECT_EQ(EntryOf(second, 1), (EntryFields{0, 0, 0}));
  for (const uint8_t* ebr : {first, second}) {
    EXPECT_EQ(std::memcmp(ebr, mbr, 440), 0);  // the boot code of sector 0
    EXPECT_EQ(Le32(ebr + 440), 0u);
    EXPECT_EQ(ebr[444], 0x5A);
    EXPECT_EQ(ebr[510], 0x55);
    EXPECT_EQ(ebr[511], 0xAA);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ebr[478 + i] | ebr[494 + i], 0) << i;  // status bytes too
    EXPECT_EQ(ebr[462], 0x00);  // the link's status
  }
  // The last EBR's link entry is unused; the link's CHS address the next EBR's sector and its
  // partition's last sector, counted from sector 0.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(second[462 + i], 0) << i;
  uint8_t chs[3];
  MBRPart::LbaToChs(20001, chs);
  EXPECT_EQ(std::memcmp(first + 463, chs, 3), 0);
  MBRPart::LbaToChs(30000, chs);
  EXPECT_EQ(std::memcmp(first + 467, chs, 3), 0);

  // Nothing inside a partition changed; the extended record has left the table.
  const DiskImage& after = w.fake.Disk("disk.img");
  for (uint64_t s : {2048ull, 8191ull, 10002ull, 20000ull, 20002ull, 30000ull}) {
    EXPECT_EQ(std::memcmp(after.Sector(s), before.Sector(s), 512), 0) << s;
  }
  for (const MBRPart& slot : w.table.partitions) EXPECT_FALSE(IsExtendedType(slot.typeCode) && slot.sectorCount);
}

TEST(Writing, FourKiBSectorsPadEveryRecordToTheWholeSector) {
  WrittenPlan w(4096, /*blockDevice=*/true);
  ASSERT_EQ(w.table.sectorSize, 4096u);
  ASSERT_EQ(w.table.WriteToDevice(), 1);
  ASSERT_EQ(w.fake.writes.size(), 3u);
  for (const WriteRecord& write : w.fake.writes) EXPECT_EQ(write.bytes, 4096u);
  EXPECT_EQ(w.fake.writes[1].offset, 10001ull * 4096);
  const uint8_t* ebr = w.Sector(10001);
  EXPECT_EQ(std::count(ebr + 512, ebr + 4096, 0), 3584);
}

TEST(Writing, OmittedPartitionsBetweenLogicalsGetNoEbr) {
  WrittenPlan w;
  Plan(w.table, 6, 15000, 100, Omitted);
  ASSERT_EQ(w.table.WriteToDevice(), 1);
  ASSERT_EQ(w.fake.writes.size(), 3u);
  EXPECT_EQ(EntryOf(w.Sector(10001), 1), (EntryFields{0x0F, 10000, 10000}));
}

TEST(Writing, EmptyRecordsAreNeverWrittenAndStatusBytesAreNormalised) {
  WrittenPlan w;
  // Empty records planned primary and logical, with stray status bytes and types: no entry, no
  // EBR, and no second active flag in sector 0.
  Plan(w.table, 2, 0, 0, Primary, 0x0F).bootFlag = 0x80;
  Plan(w.table, 3, 5000, 0, Primary, 0xEE).bootFlag = 0x80;
  Plan(w.table, 6, 15000, 0, Logical).bootFlag = 0x80;
  w.table.partitions[4].bootFlag = 0x81;  // written as 0x80
  w.table.partitions[5].bootFlag = 0x7F;  // written as 0x00
  ASSERT_EQ(w.table.WriteToDevice(), 1);
  ASSERT_EQ(w.fake.writes.size(), 3u);
  const uint8_t* mbr = w.Sector(0);
  int active = 0;
  for (int i = 0; i < 4; ++i) active += mbr[446 + 16 * i] == 0x80;
  EXPECT_EQ(active, 1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(mbr[446 + 16 * i] == 0x00 || mbr[446 + 16 * i] == 0x80) << i;
  EXPECT_EQ(EntryOf(w.Sector(10001), 1), (EntryFields{0x0F, 10000, 10000}));
  EXPECT_EQ(w.Sector(10001)[446], 0x80);
  EXPECT_EQ(w.Sector(20001)[446], 0x00);
}

TEST(Writing, APlanWithoutLogicalsWritesOnlySectorZero) {
  WrittenPlan w;
  w.table.partitions[1].inclusion = Omitted;
  w.table.partitions[4].inclusion = Primary;
  ASSERT_EQ(w.table.WriteToDevice(), 1);
  ASSERT_EQ(w.fake.writes.size(), 1u);
  // The omitted partition left in the primary table is not written as a primary.
  EXPECT_EQ(EntryOf(w.Sector(0), 1), (EntryFields{0x0C, 10002, 9999}));
  EXPECT_EQ(EntryOf(w.Sector(0), 3), (EntryFields{0, 0, 0}));
}

TEST(Writing, ARefusedLayoutWritesNothingAndSaysDone) {
  WrittenPlan w;
  Plan(w.table, 7, 35000, 10, Omitted, 0xEE);
  EXPECT_EQ(w.table.WriteToDevice(), 0);
  EXPECT_TRUE(w.fake.writes.empty());
  EXPECT_EQ(w.io.Stdout(),
            "\nWarning: 0xEE partition doesn't start on sector 1. This can cause problems\nin some OSes.\n"
            "Done writing data!\n");
  for (const MBRPart& slot : w.table.partitions) EXPECT_FALSE(IsExtendedType(slot.typeCode) && slot.sectorCount);
}

TEST(Writing, FailuresStopTheChainAndAreReported) {
  struct Case {
    const char* what;
    int failWrite;
    bool refuseOpen;
    std::size_t recordsWritten;
    std::string err;
  } cases[] = {
      {"sector 0 cannot be written", 1, false, 0, "Error 5 when saving MBR!\n"},
      {"the second EBR cannot be written", 3, false, 2, "Error 5 when saving MBR!\n"},
      {"the disk cannot be opened for writing", 0, true, 0, ""},
  };
  for (const Case& c : cases) {
    WrittenPlan w;
    w.fake.failWriteNumber = c.failWrite;
    w.fake.refuseWriteOpen = c.refuseOpen;
    EXPECT_EQ(w.table.WriteToDevice(), 0) << c.what;
    EXPECT_EQ(w.fake.writes.size(), c.recordsWritten) << c.what;
    EXPECT_EQ(w.io.Stderr(), c.err) << c.what;
    EXPECT_EQ(w.io.Stdout(), c.refuseOpen ? "" : "Done writing data!\n") << c.what;
    EXPECT_EQ(w.fake.openHandles, 0) << c.what;
  }
}

TEST(Writing, WithoutADiskNothingIsWritten) {
  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table(fake);
  EXPECT_EQ(table.WriteToDevice(), 0);
  EXPECT_EQ(io.Stdout(), "");
}
