/*
 * Checks the search for leftover GPT headers in sector 1 and in the last whole sector, and their
 * removal. A test builds a disk image, loads it into a table over a fake platform, calls
 * DetectGptSignatures or EraseGptSignatures, then inspects the fake disk and its write log.
 * Detection answers a sum, 1 for the first header plus 2 for the last, or -1 when no disk is open.
 * Erasure answers 1 on success, even with nothing to erase, and 0 on failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

DiskImage WithHeaders(uint64_t sectors, uint32_t sectorSize, bool primary, bool backup) {
  DiskImage image(sectors, sectorSize);
  image.Mbr({});
  if (primary) image.GptHeader(1);
  if (backup) image.GptHeader(sectors - 1);
  return image;
}

bool SectorIsZero(const DiskImage& image, uint64_t sector) {
  const uint8_t* at = image.Sector(sector);
  return std::all_of(at, at + image.SectorSize(), [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST(GptLeftovers, DetectsAndErasesExactlyTheHeaderSectors) {
  struct Case {
    bool primary;
    bool backup;
    int32_t found;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
  for (uint32_t sectorSize : {512u, 4096u}) {
    for (const Case& c : cases) {
      DiskImage image = WithHeaders(2048, sectorSize, c.primary, c.backup);
      image.Pattern(2, 10);
      LoadedTable t(image, /*blockDevice=*/sectorSize != 512);
      EXPECT_EQ(t.table.DetectGptSignatures(), c.found);
      // Erasing where nothing was found still succeeds; the write count on the next line shows
      // that the disk was not touched then.
      EXPECT_EQ(t.table.EraseGptSignatures(), 1);
      EXPECT_EQ(t.fake.writes.size(), static_cast<std::size_t>(c.primary + c.backup));
      for (const WriteRecord& write : t.fake.writes) EXPECT_EQ(write.bytes, sectorSize);
      EXPECT_TRUE(SectorIsZero(t.Disk(), 1));
      if (c.backup) {
        EXPECT_TRUE(SectorIsZero(t.Disk(), 2047));
      }
      EXPECT_EQ(t.table.DetectGptSignatures(), 0);
      // Ten sectors right behind the first header must match the source image, so an erasure
      // running past its one sector would show up, with 4096-byte sectors too.
      EXPECT_EQ(std::memcmp(t.Disk().Sector(2), image.Sector(2), sectorSize * 10), 0);
      EXPECT_EQ(t.io.Stderr(), "");
    }
  }
}

TEST(GptLeftovers, OnlyTheExactSignatureCounts) {
  DiskImage image(2048);
  image.Mbr({});
  std::memcpy(image.Sector(1), "EFI part", 8);
  // The right letters one byte late do not count: the signature has to begin at offset 0.
  std::memcpy(image.Sector(2047) + 1, "EFI PART", 8);
  LoadedTable t(image);
  EXPECT_EQ(t.table.DetectGptSignatures(), 0);
}

TEST(GptLeftovers, ThePartialTrailingSectorIsNotTheLastSector) {
  DiskImage image(2048);
  image.Mbr({}).GptHeader(2047).Append(100);
  LoadedTable t(image);
  EXPECT_EQ(t.table.DetectGptSignatures(), 2);
}

// Both headers or neither: a failed write or flush puts back what was erased.
TEST(GptLeftovers, AFailedErasureLeavesBothHeadersInPlace) {
  struct Case {
    const char* what;
    int failWrite;
    int failFlush;
  } cases[] = {{"first header", 1, 0}, {"second header", 2, 0}, {"flush", 0, 1}};
  for (const Case& c : cases) {
    LoadedTable t(WithHeaders(2048, 512, true, true));
    const std::vector<uint8_t> before = t.Disk().Bytes();
    t.fake.failWriteNumber = c.failWrite;
    t.fake.failFlushNumber = c.failFlush;
    EXPECT_EQ(t.table.EraseGptSignatures(), 0) << c.what;
    EXPECT_TRUE(t.Disk().Bytes() == before) << c.what;
    // Writes, including those that restore a header, must happen while signals are held, and the
    // hold must be gone on return even after a failure.
    EXPECT_EQ(t.fake.writesWithSignalsLive, 0) << c.what;
    EXPECT_FALSE(t.fake.signalsHeld) << c.what;
  }
}

TEST(GptLeftovers, FailuresToOpenAreNoSignatures) {
  FakePlatform fake;
  BasicMBRData table(fake);
  EXPECT_EQ(table.DetectGptSignatures(), -1);
  EXPECT_EQ(table.EraseGptSignatures(), 0);
  // Without a loaded disk both calls give up before they open anything.
  EXPECT_TRUE(fake.opened.empty());

  LoadedTable refused(WithHeaders(2048, 512, true, false));
  refused.fake.refuseWriteOpen = true;
  EXPECT_EQ(refused.table.EraseGptSignatures(), 0);
  EXPECT_FALSE(SectorIsZero(refused.Disk(), 1));
}

TEST(GptLeftovers, SectorZeroIsNeverTakenForABackupHeader) {
  // A one-sector disk whose boot code happens to begin with the signature.
  DiskImage image(1);
  image.Mbr({});
  std::memcpy(image.Sector(0), "EFI PART", 8);
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  EXPECT_EQ(t.table.DetectGptSignatures(), 0);
  // Here the last sector is sector 0, so erasing it would wipe the MBR itself.
  EXPECT_EQ(t.table.EraseGptSignatures(), 1);
  EXPECT_TRUE(t.fake.writes.empty());
}
