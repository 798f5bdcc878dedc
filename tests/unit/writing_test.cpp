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
  ASSERT_EQ(GuardedWrite(w.table), 1);
  EXPECT_EQ(w.io.Stdout().find(kBackupLineStart), 0u) << w.io.Stdout();
  EXPECT_EQ(WithoutBackupLine(w.io.Stdout()), "Done writing data!\n");
  EXPECT_EQ(w.io.Stderr(), "");

  // The EBRs first, sector 0 last: until the last write the old table stays in force.
  ASSERT_EQ(w.fake.writes.size(), 3u);
  EXPECT_EQ(w.fake.writes[0].offset, 10001u * 512);
  EXPECT_EQ(w.fake.writes[1].offset, 20001u * 512);
  EXPECT_EQ(w.fake.writes[2].offset, 0u);
  EXPECT_EQ(w.fake.writesWithSignalsLive, 0);
  EXPECT_FALSE(w.fake.signalsHeld);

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
  ASSERT_EQ(GuardedWrite(w.table), 1);
  ASSERT_EQ(w.fake.writes.size(), 3u);
  for (const WriteRecord& write : w.fake.writes) EXPECT_EQ(write.bytes, 4096u);
  EXPECT_EQ(w.fake.writes[0].offset, 10001ull * 4096);
  const uint8_t* ebr = w.Sector(10001);
  EXPECT_EQ(std::count(ebr + 512, ebr + 4096, 0), 3584);
}

TEST(Writing, OmittedPartitionsBetweenLogicalsGetNoEbr) {
  WrittenPlan w;
  Plan(w.table, 6, 15000, 100, Omitted);
  ASSERT_EQ(GuardedWrite(w.table), 1);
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
  ASSERT_EQ(GuardedWrite(w.table), 1);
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
  ASSERT_EQ(GuardedWrite(w.table), 1);
  ASSERT_EQ(w.fake.writes.size(), 1u);
  // The omitted partition left in the primary table is not written as a primary.
  EXPECT_EQ(EntryOf(w.Sector(0), 1), (EntryFields{0x0C, 10002, 9999}));
  EXPECT_EQ(EntryOf(w.Sector(0), 3), (EntryFields{0, 0, 0}));
}

TEST(Writing, ARefusedLayoutWritesNothingAndSaysSo) {
  WrittenPlan w;
  Plan(w.table, 7, 35000, 10, Primary, 0xEE);  // in sector 0 it would make the disk read as GPT
  EXPECT_EQ(GuardedWrite(w.table), 0);
  EXPECT_TRUE(w.fake.writes.empty());
  EXPECT_EQ(w.io.Stdout(),
            "\nWarning: 0xEE partition doesn't start on sector 1. This can cause problems\nin some OSes.\n");
  EXPECT_EQ(w.io.Stderr(), "The plan cannot be laid out as it stands. Nothing was written to the disk.\n");
  for (const MBRPart& slot : w.table.partitions) EXPECT_FALSE(IsExtendedType(slot.typeCode) && slot.sectorCount);
}

namespace {

// The disk's bytes after the worked example was written without a fault.
std::vector<uint8_t> PlannedBytes(uint32_t sectorSize) {
  WrittenPlan w(sectorSize, sectorSize != 512);
  EXPECT_EQ(GuardedWrite(w.table), 1);
  return w.fake.Disk("disk.img").Bytes();
}

// Which request of the write to fail.
enum class Fault { Seek, Write, Flush };

// How many positionings the system is asked for in a fault-free write.
int SeeksOfAWrite(uint32_t sectorSize) {
  WrittenPlan w(sectorSize, sectorSize != 512);
  const int before = w.fake.Seeks();
  EXPECT_EQ(GuardedWrite(w.table), 1);
  return w.fake.Seeks() - before;
}

// Arms the n-th request of that kind from now on.
void Arm(FakePlatform& fake, Fault fault, int n) {
  switch (fault) {
    case Fault::Seek: fake.failSeekNumber = fake.Seeks() + n; break;
    case Fault::Write: fake.failWriteNumber = fake.WriteCount() + n; break;
    case Fault::Flush: fake.failFlushNumber = fake.flushes + n; break;
  }
}

}  // namespace

// Every seek, write and flush of the write fails in turn, on both sector sizes. Afterwards the
// disk holds either the loaded table or the planned one, whole, and the outcome says which.
TEST(Writing, AFaultAtAnyRequestLeavesTheDiskAsLoadedOrAsPlanned) {
  for (uint32_t sectorSize : {512u, 4096u}) {
    const std::vector<uint8_t> planned = PlannedBytes(sectorSize);
    for (Fault fault : {Fault::Seek, Fault::Write, Fault::Flush}) {
      int failedRuns = 0;
      for (int n = 1; n < 30; ++n) {
        WrittenPlan w(sectorSize, sectorSize != 512);
        const std::vector<uint8_t> loaded = w.fake.Disk("disk.img").Bytes();
        Arm(w.fake, fault, n);
        const int32_t result = GuardedWrite(w.table);
        const std::vector<uint8_t>& after = w.fake.Disk("disk.img").Bytes();
        const std::string what = "fault " + std::to_string(static_cast<int>(fault)) + " at " + std::to_string(n) +
                                 ", sectors of " + std::to_string(sectorSize);
        EXPECT_EQ(w.fake.openHandles, 0) << what;
        EXPECT_EQ(w.fake.writesWithSignalsLive, 0) << what;
        if (result == 1) {
          EXPECT_TRUE(after == planned) << what;
          EXPECT_EQ(WithoutBackupLine(w.io.Stdout()), "Done writing data!\n") << what;
          break;  // past the last request of that kind
        }
        ++failedRuns;
        EXPECT_EQ(result, 0) << what;
        EXPECT_TRUE(after == loaded) << what;
        EXPECT_EQ(WithoutBackupLine(w.io.Stdout()), "") << what;
        const std::string err = w.io.Stderr();
        const bool refusedBeforeWriting = err.find("Nothing was written to the disk.\n") != std::string::npos;
        const bool putBack = err.find("Every sector written was put back: the disk holds the table it was loaded "
                                      "with.\n") != std::string::npos;
        EXPECT_TRUE(refusedBeforeWriting != putBack) << what << ": " << err;
      }
      // Every request failed once: three record writes, the two flushes that confirm them (the
      // EBRs before sector 0 is written, then sector 0), and each
      // positioning the system is asked for (where the handle already knows it can reach an
      // offset, the transfer carries it instead).
      const int seeks = SeeksOfAWrite(sectorSize);
      EXPECT_GE(seeks, 1);
      EXPECT_EQ(failedRuns, fault == Fault::Seek ? seeks : fault == Fault::Write ? 3 : 2) << sectorSize;
    }
  }
}

// When putting the old sectors back fails too, the report names what every sector written now
// holds, and it is true.
TEST(Writing, WhenPuttingBackFailsTheReportSaysWhatEachSectorHolds) {
  const std::vector<uint8_t> planned = PlannedBytes(512);
  for (int n = 1; n <= 3; ++n) {
    WrittenPlan w;
    const std::vector<uint8_t> loaded = w.fake.Disk("disk.img").Bytes();
    // Every write from the n-th of the table on fails; the flush after the last record too.
    if (n == 3) {
      w.fake.failFlushNumber = w.fake.flushes + 2;  // the first confirms the EBRs
      w.fake.failWritesFrom = w.fake.WriteCount() + 4;
    } else {
      w.fake.failWritesFrom = w.fake.WriteCount() + n + 1;
    }
    EXPECT_EQ(GuardedWrite(w.table), -1) << n;
    EXPECT_EQ(WithoutBackupLine(w.io.Stdout()), "") << n;
    const std::string err = w.io.Stderr();
    EXPECT_NE(err.find("Putting the old sectors back failed too: Error 5 (Input/output error). The disk now holds:\n"),
              std::string::npos)
        << err;
    const std::vector<uint8_t>& after = w.fake.Disk("disk.img").Bytes();
    for (uint64_t sector : {0ull, 10001ull, 20001ull}) {
      const bool isNew = std::equal(after.begin() + sector * 512, after.begin() + sector * 512 + 512,
                                    planned.begin() + sector * 512);
      const bool isOld = std::equal(after.begin() + sector * 512, after.begin() + sector * 512 + 512,
                                    loaded.begin() + sector * 512);
      const std::string line = "  sector " + std::to_string(sector) + ": ";
      const std::size_t at = err.find(line);
      if (at == std::string::npos) {
        EXPECT_TRUE(isOld) << n << " sector " << sector << " not listed but changed";
        continue;
      }
      const std::string said = err.substr(at + line.size(), err.find('\n', at) - at - line.size());
      if (said == "the new record") {
        EXPECT_TRUE(isNew) << n << " " << sector;
      } else if (said == "its old content") {
        EXPECT_TRUE(isOld) << n << " " << sector;
      } else {
        EXPECT_EQ(said.rfind("unknown", 0), 0u) << n << " " << sector << " " << said;
      }
    }
  }
}

TEST(Writing, RefusalsBeforeTheFirstWriteAreReported) {
  struct Case {
    const char* what;
    void (*arrange)(WrittenPlan&);
    std::string err;
  } cases[] = {
      {"the disk cannot be opened for writing", [](WrittenPlan& w) { w.fake.refuseWriteOpen = true; },
       "Error 13 (Permission denied) when opening disk.img for writing!\nNothing was written to the disk.\n"},
      {"another disk under the name", [](WrittenPlan& w) { w.fake.ReplaceDisk("disk.img", w.fake.Disk("disk.img")); },
       "Unable to write: disk.img is no longer the disk that was loaded!\nNothing was written to the disk.\n"},
      {"the lock is held", [](WrittenPlan& w) { w.fake.lockHeldByAnother = true; },
       "Another program is using disk.img (it holds the disk's lock)! Try again when it is done.\n"
       "Nothing was written to the disk.\n"},
      {"sector 0 changed by another program", [](WrittenPlan& w) { w.fake.Disk("disk.img").Sector(0)[100] ^= 1; },
       "Sector 0 of disk.img has changed since it was loaded: another program is writing to the disk!\n"
       "Nothing was written to the disk.\n"},
  };
  for (const Case& c : cases) {
    WrittenPlan w;
    w.table.disk->CloseDevice();
    c.arrange(w);
    const std::vector<uint8_t> before = w.fake.Disk("disk.img").Bytes();
    EXPECT_EQ(GuardedWrite(w.table), 0) << c.what;
    EXPECT_TRUE(w.fake.writes.empty()) << c.what;
    EXPECT_TRUE(w.fake.Disk("disk.img").Bytes() == before) << c.what;
    EXPECT_EQ(w.io.Stderr(), c.err) << c.what;
    EXPECT_EQ(w.io.Stdout(), "") << c.what;
    EXPECT_EQ(w.fake.openHandles, 0) << c.what;
  }
}

// Every EBR the load read is checked too; GPT leftovers the user had erased are no change, even
// where the first EBR shared its sector with a GPT header.
TEST(Writing, TheLoadedChainIsCheckedButAgreedErasuresAreNoChange) {
  DiskImage chained(20480);
  chained.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x05, 4096, 12288)});
  chained.Chain(4096, {{4096, 6144, 4096}, {10240, 12288, 4096}});
  DiskImage atSectorOne(20480);
  atSectorOne.Mbr({PartitionEntry(0x05, 1, 4095), PartitionEntry(0x83, 8192, 2048)});
  atSectorOne.Chain(1, {{1, 2, 2046}, {2048, 2049, 2047}});
  atSectorOne.GptHeader(1).GptHeader(20479);
  struct Case {
    const char* what;
    const DiskImage& image;
    uint64_t changed;  // 0: none
    int32_t result;
  } cases[] = {{"second EBR changed", chained, 10240, 0},
               {"first EBR changed", chained, 4096, 0},
               {"GPT leftovers erased at the user's word", atSectorOne, 0, 1}};
  for (const Case& c : cases) {
    LoadedTable t(c.image);
    ASSERT_TRUE(t.loaded) << c.what;
    if (t.table.DetectGptSignatures() > 0) {
      ASSERT_EQ(t.table.EraseGptSignatures(), 1);
    }
    t.table.MakeTableValid();
    if (c.changed != 0) t.fake.Disk("disk.img").Sector(c.changed)[470] ^= 0x40;
    const std::size_t writesBefore = t.fake.writes.size();
    EXPECT_EQ(GuardedWrite(t.table), c.result) << c.what << t.io.Stderr();
    EXPECT_EQ(t.fake.writes.size() - writesBefore, c.result == 1 ? 3u : 0u) << c.what;
    if (c.changed != 0) {
      EXPECT_NE(t.io.Stderr().find("Sector " + std::to_string(c.changed) + " of disk.img has changed"), std::string::npos)
          << t.io.Stderr();
    }
  }
}

TEST(Writing, WithoutADiskNothingIsWritten) {
  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table(fake);
  EXPECT_EQ(GuardedWrite(table), 0);
  EXPECT_EQ(io.Stdout(), "");
}

// A write flushes only what keeps its order: the backup and the marker folder (the marker is a
// second name of the backup) before the first disk write, the EBRs before sector 0, sector 0
// after it. Closing the disk and the re-read request
// that follow ask for no flush of their own, nothing having been written since.
TEST(Writing, FlushesOnlyWhatKeepsTheWriteInOrder) {
  struct Case {
    bool withBackup;
    bool logicals;
    bool blockDevice;
    int diskFlushes;
    int fileFlushes;
    int folderFlushes;
  };
  const Case cases[] = {
      {true, true, false, 2, 1, 1},  {true, true, true, 2, 1, 1},    {false, true, false, 2, 0, 0},
      {false, true, true, 2, 0, 0},  {true, false, false, 1, 1, 1},  {false, false, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.withBackup ? "backup" : "no backup") + (c.logicals ? ", logicals" : "") +
                             (c.blockDevice ? ", block device" : ", image");
    WrittenPlan w(512, c.blockDevice);
    if (!c.withBackup) w.table.backup.where = BackupChoice::Where::None;
    if (!c.logicals) {
      w.table.partitions[1].inclusion = Omitted;
      w.table.partitions[4].inclusion = Omitted;
    }
    ASSERT_EQ(GuardedWrite(w.table), 1) << what;
    w.table.disk->SyncPartitionTable();
    w.table.disk->CloseDevice();
    EXPECT_EQ(w.fake.flushes, c.diskFlushes) << what;
    EXPECT_EQ(w.fake.fileFlushes, c.fileFlushes) << what;
    EXPECT_EQ(w.fake.markerFolderFlushes, c.folderFlushes) << what;
    EXPECT_EQ(w.fake.folderFlushes + w.fake.markerFlushes, 0) << what;
    EXPECT_EQ(w.fake.updateRequests, c.blockDevice ? 1 : 0) << what;
  }
}
