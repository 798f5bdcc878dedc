/*
 * Covers the way from the sectors of a disk to the table in memory. Sector 0 is checked for its
 * signature and decoded, the disk is classed by its 0xEE entries, and extended entries are
 * replaced by the logicals in their chains, placed from slot 4 on. The tests build images with
 * sound, looping, damaged or overlong chains and check the slots, the answer and the exact
 * messages. A broken chain costs the logicals behind the break, whereas an unreadable or unsigned
 * sector 0 fails the load.
 */
#include <gtest/gtest.h>

#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

DiskImage ThreeLogicalsInSlot1() {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048, 0x80), PartitionEntry(0x05, 8192, 20000)});
  // The extended partition starts at 8192, which is also where its first EBR lies. Each logical is
  // listed as EBR sector, first sector and length, with a type where it matters.
  image.Chain(8192, {{8192, 8193, 1000}, {10000, 10002, 2000, 0x07}, {14000, 14001, 500, 0x0C}});
  return image;
}

}  // namespace

TEST(Loading, ReadsSectorZeroAndDissolvesTheExtendedEntry) {
  LoadedTable t(ThreeLogicalsInSlot1());
  ASSERT_TRUE(t.loaded);
  const BasicMBRData& table = t.table;
  EXPECT_EQ(table.state, MbrOnly);
  EXPECT_EQ(table.diskIdentifier, 0x1A2B3C4Du);
  EXPECT_EQ(table.bootCode[0], 0xB0);
  EXPECT_EQ(table.diskSectors, 40000u);
  EXPECT_EQ(table.sectorSize, 512u);
  EXPECT_EQ(table.partitions[0].inclusion, Primary);
  EXPECT_EQ(table.partitions[0].bootFlag, 0x80);
  // An extended partition is not kept as a partition of its own; its entry is emptied once its
  // chain has been read.
  EXPECT_EQ(table.partitions[1].sectorCount, 0u);  // the extended entry has left the table
  struct Expected {
    int slot;
    uint32_t start;
    uint32_t length;
    uint8_t type;
  } logicals[] = {{4, 8193, 1000, 0x83}, {5, 10002, 2000, 0x07}, {6, 14001, 500, 0x0C}};
  for (const Expected& e : logicals) {
    // Starts are absolute here, although on disk a logical's start counts from its own EBR.
    EXPECT_EQ(table.partitions[e.slot].startLBA, e.start);
    EXPECT_EQ(table.partitions[e.slot].sectorCount, e.length);
    EXPECT_EQ(table.partitions[e.slot].typeCode, e.type);
    EXPECT_EQ(table.partitions[e.slot].inclusion, Logical);
  }
  EXPECT_EQ(table.partitions[7].sectorCount, 0u);
  EXPECT_EQ(t.io.Stderr(), "");
}

TEST(Loading, ReadLogicalChainReturnsTheLastSlotFilled) {
  LoadedTable t(ThreeLogicalsInSlot1());
  // Three logicals from slot 4 on fill 4, 5 and 6, so the answer is 6.
  EXPECT_EQ(t.table.ReadLogicalChain(8192, 4), 6);
  // With no slot left to fill, the start slot itself comes back.
  EXPECT_EQ(t.table.ReadLogicalChain(8192, 128), 128);
}

TEST(Loading, LogicalsOfTwoChainsFollowEachOther) {
  DiskImage image(60000);
  image.Mbr({PartitionEntry(0x05, 2048, 10000), PartitionEntry(0x83, 12048, 1000), PartitionEntry(0x85, 20000, 30000)});
  image.Chain(2048, {{2048, 2049, 100}, {3000, 3001, 100}});
  image.Chain(20000, {{20000, 20001, 100}, {21000, 21001, 100}, {22000, 22001, 100}});
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  // The second chain goes on where the first stopped: two logicals fill slots 4 and 5, and three
  // more fill 6 to 8. The primary between the two extended entries keeps slot 1.
  for (int slot = 4; slot <= 8; ++slot) EXPECT_EQ(t.table.partitions[slot].inclusion, Logical) << slot;
  EXPECT_EQ(t.table.partitions[5].startLBA, 3001u);
  EXPECT_EQ(t.table.partitions[6].startLBA, 20001u);
  EXPECT_EQ(t.table.partitions[8].startLBA, 22001u);
  EXPECT_EQ(t.table.partitions[0].sectorCount, 0u);
  EXPECT_EQ(t.table.partitions[1].startLBA, 12048u);
  EXPECT_EQ(t.table.partitions[2].sectorCount, 0u);
}

TEST(Loading, Type8FIsAnOrdinaryPrimary) {
  DiskImage image(10000);
  image.Mbr({PartitionEntry(0x8F, 2048, 1000)});
  LoadedTable t(image);
  EXPECT_EQ(t.table.partitions[0].typeCode, 0x8F);
  EXPECT_EQ(t.table.partitions[0].inclusion, Primary);
}

TEST(Loading, ClassifiesProtectiveAndHybridDisks) {
  struct Case {
    std::vector<Entry> entries;
    MbrState state;
  } cases[] = {
      {{PartitionEntry(0xEE, 1, 9999)}, Protective},
      {{PartitionEntry(0xEE, 1, 100), PartitionEntry(0xEE, 200, 100)}, Protective},
      {{PartitionEntry(0xEE, 1, 2047), PartitionEntry(0x07, 2048, 1000)}, Hybrid},
      {{PartitionEntry(0x07, 2048, 1000)}, MbrOnly},
  };
  for (const Case& c : cases) {
    DiskImage image(10000);
    image.Mbr(c.entries);
    LoadedTable t(image);
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.table.state, c.state);
  }
}

TEST(Loading, LogicalsBesideAProtectiveEntryWarnOnceAndStayProtective) {
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0xEE, 1, 2047), PartitionEntry(0x05, 4096, 8000)});
  image.Chain(4096, {{4096, 4097, 100}, {5000, 5001, 100}});
  LoadedTable t(image);
  // The extended entry does not count as the other partition that would make the disk hybrid, and
  // two logicals give one warning, not two.
  EXPECT_EQ(t.table.state, Protective);
  EXPECT_EQ(t.table.partitions[1].sectorCount, 0u);
  EXPECT_EQ(t.io.Stderr(),
            "Warning! MBR Logical partitions found on a hybrid MBR disk! This is an\n"
            "EXTREMELY dangerous configuration!\n\a");
}

TEST(Loading, RefusesUnreadableAndSignaturelessDisks) {
  DiskImage zeroed(100);
  LoadedTable unsigned_(zeroed);
  EXPECT_FALSE(unsigned_.loaded);
  // A readable disk without the signature is refused too, and its state tells that no MBR was
  // found.
  EXPECT_EQ(unsigned_.table.state, NotPresent);
  EXPECT_EQ(unsigned_.io.Stderr(),
            "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x00 0x00, not 0x55 0xAA)\n");

  LoadedTable empty(DiskImage(0));
  EXPECT_FALSE(empty.loaded);
  EXPECT_EQ(empty.io.Stderr(), "Problem reading disk in BasicMBRData::ReadMBRData()!\n"
                               "tabmend: cannot read sector 0 of disk.img: the disk holds less than one sector\n");
}

TEST(Loading, ALoopBackToTheSecondEbrIsCutWithTheLogicalsKept) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x05, 2048, 30000)});
  image.Chain(2048, {{2048, 2049, 100}, {3000, 3001, 100}, {4000, 4001, 100}});
  Entry logical = PartitionEntry(0x83, 1, 100);
  // Links between EBRs count from the start of the extended partition, not from the EBR holding
  // them, so 3000 - 2048 = 952 leads back to the second EBR.
  Entry back = PartitionEntry(0x05, 3000 - 2048, 1101);
  image.Ebr(4000, logical, back);
  LoadedTable t(image);
  EXPECT_EQ(t.table.partitions[6].startLBA, 4001u);
  EXPECT_EQ(t.table.partitions[7].sectorCount, 0u);
  EXPECT_EQ(t.io.Stderr(),
            "Logical partition infinite loop detected! This is being corrected.\n"
            "Error reading logical partitions! List may be truncated!\n");
  // A negative answer says that the walk was cut short and still gives the last slot filled, here
  // 6, so the caller can keep what was read.
  EXPECT_EQ(t.table.ReadLogicalChain(2048, 4), -6);
}

TEST(Loading, EbrsThatPointToEachOtherEndTheWalk) {
  // Entry 0 of each EBR is itself an extended entry: the walk hops between them without
  // filling a slot, so only the record of every EBR read can stop it.
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0x83, 100, 100), PartitionEntry(0x05, 2048, 10000)});
  // Entry 0 is followed here like a link, from the start of the extended partition: 2048 + 1000 =
  // 3048, and the second EBR's 0 leads back to 2048.
  image.Ebr(2048, PartitionEntry(0x05, 1000, 10), Entry());
  image.Ebr(3048, PartitionEntry(0x05, 0, 10), Entry());
  LoadedTable t(image);
  EXPECT_TRUE(t.loaded);
  // Two hops are made before 2048 turns up again. The first is reported in full and later ones are
  // only counted, so a long run does not flood the output.
  EXPECT_EQ(t.io.Stdout(), "EBR points to an EBR!\n(1 more EBR points to an EBR.)\n");
  EXPECT_EQ(t.io.Stderr(),
            "Logical partition infinite loop detected! This is being corrected.\n"
            "Error reading logical partitions! List may be truncated!\n");
  EXPECT_EQ(t.table.partitions[0].startLBA, 100u);
  EXPECT_EQ(t.table.partitions[4].sectorCount, 0u);
}

TEST(Loading, AnEbrPointingToAnEbrIsFollowedWithoutUsingASlot) {
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0x05, 2048, 10000)});
  image.Ebr(2048, PartitionEntry(0x05, 500, 10), Entry());
  image.Ebr(2548, PartitionEntry(0x07, 1, 100), Entry());
  LoadedTable t(image);
  EXPECT_EQ(t.io.Stdout(), "EBR points to an EBR!\n");
  // The link leads to 2048 + 500 = 2548, and the logical found there starts one sector after that
  // EBR. The first EBR used no slot, so it goes to slot 4.
  EXPECT_EQ(t.table.partitions[4].startLBA, 2549u);
  EXPECT_EQ(t.table.partitions[4].typeCode, 0x07);
}

TEST(Loading, ABadEbrSignatureIsReportedInUpperCaseHex) {
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0x05, 2048, 10000)});
  image.Chain(2048, {{2048, 2049, 100}, {3000, 3001, 100}});
  // The signature is stored low byte first, so 0xAB followed by 0x0C reads as 0x0CAB.
  image.Sector(3000)[510] = 0xAB;
  image.Sector(3000)[511] = 0x0C;
  LoadedTable t(image);
  EXPECT_EQ(t.io.Stderr(),
            "EBR signature for logical partition invalid; read 0x0CAB, but should be 0xAA55\n"
            "Error reading logical partitions! List may be truncated!\n");
  // The logical before the bad EBR stays; the one the bad EBR describes is dropped.
  EXPECT_EQ(t.table.partitions[4].startLBA, 2049u);
  EXPECT_EQ(t.table.partitions[5].sectorCount, 0u);
  std::ostringstream check;
  check << 255;  // the stream's base and fill were restored
  EXPECT_EQ(check.str(), "255");
}

TEST(Loading, AnEbrPastTheEndIsReportedAndTheLoadGoesOn) {
  DiskImage image(4000);
  image.Mbr({PartitionEntry(0x05, 2048, 100000)});
  // The link points to 2048 + 90000 = 92048 on a disk of 4000 sectors.
  image.Ebr(2048, PartitionEntry(0x83, 1, 100), PartitionEntry(0x05, 90000, 100));
  LoadedTable t(image);
  EXPECT_TRUE(t.loaded);
  EXPECT_EQ(t.io.Stderr(),
            "Error seeking to or reading logical partition data from 92048!\n"
            "Some logical partitions may be missing!\n"
            "tabmend: cannot read sector 92048 of disk.img: the disk ends before it\n"
            "Error reading logical partitions! List may be truncated!\n");
}

TEST(Loading, AChainLongerThan124LinksFillsTheLastSlotAndSaysWhatLiesBeyond) {
  std::vector<ChainedPartition> logicals;
  for (uint64_t i = 0; i < 130; ++i) logicals.push_back({2048 + 4 * i, static_cast<uint32_t>(2049 + 4 * i), 2});
  DiskImage image(4000);
  image.Mbr({PartitionEntry(0x05, 2048, 600)});
  image.Chain(2048, logicals);
  LoadedTable t(image);
  // Slots 4 to 127 hold 124 logicals, so the last one kept has index 123 and starts at 2049 + 492
  // = 2541. The other 130 - 124 = 6 are counted for the warning.
  EXPECT_EQ(t.table.partitions[127].startLBA, 2049u + 4 * 123);
  EXPECT_EQ(t.io.Stderr(),
            "Warning! The chain of logical partitions goes on past the last slot: 6 more logical partitions lie "
            "beyond it and will not be kept if the table is written.\n");

  // A second extended partition whose chain finds every slot taken, and a chain with one more.
  logicals.resize(125);
  DiskImage two(8000);
  two.Mbr({PartitionEntry(0x05, 2048, 600), PartitionEntry(0x05, 6000, 100)});
  two.Chain(2048, logicals);
  two.Chain(6000, {{6000, 6001, 10}, {6020, 6021, 10}});
  LoadedTable both(two);
  EXPECT_EQ(both.io.Stderr(),
            "Warning! The chain of logical partitions goes on past the last slot: 1 more logical partition lies "
            "beyond it and will not be kept if the table is written.\n"
            "Warning! The chain of logical partitions goes on past the last slot: 2 more logical partitions lie "
            "beyond it and will not be kept if the table is written.\n");
}

TEST(Loading, ExtendedEntryAtSectorZeroYieldsAnEmptyChainAndSparesThePrimaries) {
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0x05, 0, 100), PartitionEntry(0x83, 4096, 100), PartitionEntry(0x05, 8192, 5000), PartitionEntry(0x07, 16000, 100)});
  image.Chain(8192, {{8192, 8193, 100}});
  LoadedTable t(image);
  EXPECT_EQ(t.table.partitions[1].startLBA, 4096u);
  EXPECT_EQ(t.table.partitions[3].startLBA, 16000u);
  // The empty chain must not upset the slot count: the next chain still starts at slot 4 and does
  // not overwrite the primaries.
  EXPECT_EQ(t.table.partitions[4].startLBA, 8193u);
  EXPECT_EQ(t.table.partitions[4].inclusion, Logical);
  EXPECT_EQ(t.io.Stderr(), "");
}

TEST(Loading, AZeroLengthLogicalIsLoadedAsLogical) {
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0x05, 2048, 10000)});
  image.Chain(2048, {{2048, 2049, 0}, {3000, 3001, 100}});
  LoadedTable t(image);
  EXPECT_EQ(t.table.partitions[4].sectorCount, 0u);
  // The logical keeps its slot despite having no sectors, so a sector count of 0 alone does not
  // mark a slot as unused.
  EXPECT_EQ(t.table.partitions[4].inclusion, Logical);
  EXPECT_EQ(t.table.partitions[5].startLBA, 3001u);
}

TEST(Loading, GeometryComesFromTheDevice) {
  DiskImage image(64, 4096);
  image.Mbr({PartitionEntry(0x83, 8, 32)});
  LoadedTable t(image, /*blockDevice=*/true);
  EXPECT_EQ(t.table.sectorSize, 4096u);
  EXPECT_EQ(t.table.diskSectors, 64u);
  EXPECT_EQ(t.table.heads, 255u);
  EXPECT_EQ(t.table.sectorsPerTrack, 63u);
}

TEST(Loading, ADiskTheSystemUsesIsNamedAtLoading) {
  // By its path, or as a drive number by the device it was resolved to; an image file is never
  // asked about.
  struct Case {
    const char* name;
    std::string holder;
    bool blockDevice;
  } cases[] = {{"/dev/sdb", "", true}, {"/dev/sdb", "/dev/sdb1 is mounted on /home", true},
               {"0:", "/dev/sdb1 is mounted on /home", true}, {"/dev/sdb", "/dev/sdb1 is mounted on /home", false}};
  for (const Case& c : cases) {
    // The fake reports a holder for the image file as well, but no warning is expected there,
    // since an image is not a disk the system uses.
    const std::string holder = c.blockDevice ? c.holder : "";
    FakePlatform fake;
    fake.AddDisk("/dev/sdb", ThreeLogicalsInSlot1(), c.blockDevice);
    // The short name 0: stands for this device path, which the fake resolves to /dev/sdb; the
    // warning must name the resolved device.
    fake.locations["\\\\.\\physicaldrive0"] = "/dev/sdb";
    fake.inUseBy = c.holder;
    CapturedOutput io;
    BasicMBRData table(fake);
    EXPECT_TRUE(table.LoadFromDevice(c.name));
    EXPECT_EQ(io.Stderr(), holder.empty() ? "" :
              "Warning! /dev/sdb is in use: /dev/sdb1 is mounted on /home.\n"
              "The system may refuse the new table, or go on using the old one until the disk is no longer in use.\n");
  }
}
