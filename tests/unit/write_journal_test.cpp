/*
 * Commits three queued records to a fake disk and checks what reached it, in what order, and what
 * was reported. The fixture loads the disk and fills the journal; a test then sets expected
 * sectors or arms a fault, which must happen before Commit, since Commit does the checking and the
 * writing. Afterwards the tests compare the returned outcome with the fake's log of writes, the
 * disk's bytes and the exact text on stderr.
 */
#include "journal/write_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

using namespace tabmend_test;

namespace {

// A disk of 64 sectors filled with the pattern, open by name, and three records for it.
struct Journal {
  explicit Journal(uint32_t sectorSize = 512, bool blockDevice = false) : image(64, sectorSize) {
    image.Pattern(0, 64);
    // Any sector size other than 512 makes the disk a block device, whatever the second argument
    // says.
    fake.AddDisk("disk", image, blockDevice || sectorSize != 512);
    disk.OpenReadOnly("disk");
    std::fill(record, record + 512, 0xEE);
    // Sector 0 is queued first although the tests expect it to be written last, so the order seen
    // on the disk is the journal's doing.
    for (uint64_t sector : {0ull, 7ull, 30ull}) journal.Add(sector, record, sizeof record);
  }
  const std::vector<uint8_t>& Now() { return fake.Disk("disk").Bytes(); }

  // Declaration order matters: disk is built from fake and journal from disk, so each must come
  // after the one it uses.
  DiskImage image;
  FakePlatform fake;
  CapturedOutput io;
  DiskAccess disk{fake};
  WriteJournal journal{disk};
  uint8_t record[512];
};

}  // namespace

TEST(WriteJournal, WritesTheRecordsInTheirOrderWithSectorZeroLastThenFlushes) {
  Journal j;
  // Sector 5 is not among the records; its expected bytes match the disk, so Commit goes on to
  // write.
  j.journal.Expect({{5, std::vector<uint8_t>(j.image.Sector(5), j.image.Sector(5) + 512)}});
  EXPECT_EQ(j.journal.Commit(), WriteJournal::Written);
  ASSERT_EQ(j.fake.writes.size(), 3u);
  EXPECT_EQ(j.fake.writes[0].offset, 7u * 512);
  EXPECT_EQ(j.fake.writes[1].offset, 30u * 512);
  EXPECT_EQ(j.fake.writes[2].offset, 0u);
  EXPECT_EQ(j.fake.flushes, 2);  // the other records, then sector 0
  EXPECT_EQ(j.fake.locks, 1);
  EXPECT_EQ(j.io.Stderr(), "");
}

// What is saved and put back is the whole device sector, not only the record's 512 bytes.
TEST(WriteJournal, PutsBackWholeSectorsAfterAFailedWrite) {
  for (uint32_t sectorSize : {512u, 4096u}) {
    Journal j(sectorSize);
    j.fake.failWriteNumber = 3;  // sector 0, the last record
    EXPECT_EQ(j.journal.Commit(), WriteJournal::Restored) << sectorSize;
    EXPECT_TRUE(j.Now() == j.image.Bytes()) << sectorSize;
    // Two records, the failed one, then the two put back in the reverse order.
    ASSERT_EQ(j.fake.writes.size(), 4u);
    // The failed write is not in the log, which reads 7, 30, 30, 7, so index 2 is already the
    // first sector put back.
    EXPECT_EQ(j.fake.writes[2].offset, 30ull * sectorSize);
    EXPECT_EQ(j.fake.writes[3].offset, 7ull * sectorSize);
    EXPECT_EQ(j.fake.writes[3].bytes, sectorSize);
    EXPECT_EQ(j.io.Stderr(),
              "Error 5 when saving MBR!\n"
              "The partition table was not written: Error 5 (Input/output error) at sector 0.\n"
              "Every sector written was put back: the disk holds the table it was loaded with.\n");
  }
}

TEST(WriteJournal, WritesNothingWhenAnExpectedSectorDiffersOrCannotBeRead) {
  struct Case {
    const char* what;
    uint64_t sector;
    bool alter;
    std::string err;
  } cases[] = {
      {"changed", 7, true,
       "Sector 7 of disk has changed since it was loaded: another program is writing to the disk!\n"
       "Nothing was written to the disk.\n"},
      {"beyond the end", 64, false,
       "A short transfer when reading again before writing sector 64!\nNothing was written to the disk.\n"},
  };
  for (const Case& c : cases) {
    Journal j;
    std::vector<uint8_t> loaded(j.image.Sector(7), j.image.Sector(7) + 512);
    // The flipped bit is in the expected copy, not on the disk; the journal only sees that the two
    // differ.
    if (c.alter) loaded[3] ^= 1;
    j.journal.Expect({{c.sector, loaded}});
    EXPECT_EQ(j.journal.Commit(), WriteJournal::NothingWritten) << c.what;
    EXPECT_TRUE(j.fake.writes.empty()) << c.what;
    EXPECT_EQ(j.io.Stderr(), c.err) << c.what;
  }
}

TEST(WriteJournal, ARefusalBecauseTheDiskIsInUseIsOneMessageThatSaysSo) {
  struct Case {
    const char* what;
    bool refuseOpen;
    std::string err;
  } cases[] = {
      {"open", true,
       "The partition table was not written: the system refuses to change disk while it is in use (disk1 is mounted "
       "on /mnt; Error 16 (Device or resource busy) when opening it for writing).\nNothing was written to the disk.\n"},
      {"first write", false,
       "The partition table was not written: the system refuses to change disk while it is in use (disk1 is mounted "
       "on /mnt; Error 16 (Device or resource busy) at sector 7).\nNothing was written to the disk.\n"},
  };
  for (const Case& c : cases) {
    Journal j(512, /*blockDevice=*/true);
    j.fake.inUseBy = "disk1 is mounted on /mnt";
    j.fake.refuseWriteOpen = c.refuseOpen;
    j.fake.refuseWriteOpenErrno = EBUSY;
    // Armed in both cases, but a refused open ends the commit before any write. Otherwise the
    // first write, to sector 7, fails, and with no sector changed the outcome is NothingWritten,
    // not Restored.
    j.fake.failWriteNumber = 1;
    j.fake.failWriteErrno = EBUSY;
    EXPECT_EQ(j.journal.Commit(), WriteJournal::NothingWritten) << c.what;
    EXPECT_EQ(j.io.Stderr(), c.err) << c.what;
    EXPECT_EQ(j.Now(), j.image.Bytes()) << c.what;
  }
}
