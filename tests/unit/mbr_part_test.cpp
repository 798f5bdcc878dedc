/*
 * Tests a single partition record on its own: decoding and encoding its 16-byte entry, converting
 * sectors to CHS, and the rules for setting starts, lengths and types. It also covers overlap,
 * sort order and the printed row. No disk or platform is involved, since records are built
 * directly and only warnings and rows need captured output. The CHS geometry is shared by all
 * records, which matters when tests rely on it.
 */
#include "mbr/mbr_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/captured_output.h"
#include "support/image_builder.h"

using tabmend_test::CapturedOutput;

namespace {

MBRPart Part(uint32_t start, uint32_t count, PartInclusion inclusion = Primary, uint8_t type = 0x83) {
  MBRPart part;
  part.startLBA = start;
  part.sectorCount = count;
  part.inclusion = inclusion;
  part.typeCode = type;
  return part;
}

std::vector<uint8_t> Chs(uint64_t sector) {
  uint8_t chs[3];
  MBRPart::LbaToChs(sector, chs);
  return {chs[0], chs[1], chs[2]};
}

}  // namespace

TEST(MBRPart, EntryRoundTripKeepsAll16Bytes) {
  tabmend_test::Entry entry;
  entry.status = 0x80;
  entry.type = 0x07;
  entry.start = 2048;
  entry.length = 1024000;
  uint8_t raw[16];
  tabmend_test::PutEntry(raw, entry);
  raw[1] = 0x12;  // CHS bytes are taken as stored, not recomputed

  MBRPart part;
  part.canBePrimary = 1;
  part.DecodeEntry(raw);
  part.ReverseByteOrder();  // the caller's step on a big-endian host
  EXPECT_EQ(part.inclusion, Primary);
  EXPECT_EQ(part.startLBA, 2048u);
  EXPECT_EQ(part.sectorCount, 1024000u);
  // This flag is not part of the 16 bytes, so decoding has to leave it as it was.
  EXPECT_EQ(part.canBePrimary, 1);

  // The second call undoes the first: the numbers must be back in disk order before they are
  // encoded.
  part.ReverseByteOrder();
  uint8_t back[16];
  part.EncodeEntry(back);
  EXPECT_TRUE(std::equal(raw, raw + 16, back));
}

TEST(MBRPart, DecodeOfAZeroEntryIsEmptyAndKeepsTheFlags) {
  const uint8_t zero[16] = {};
  MBRPart part = Part(5, 5);
  part.canBeLogical = 1;
  part.DecodeEntry(zero);
  EXPECT_EQ(part.sectorCount, 0u);
  EXPECT_EQ(part.inclusion, Omitted);
  EXPECT_EQ(part.canBeLogical, 1);
  part.canBePrimary = 1;
  part.Empty();
  EXPECT_EQ(part.canBePrimary, 1);
}

TEST(MBRPart, LbaToChsFollowsTheDefaultGeometry) {
  // Set explicitly, because the geometry belongs to the class and another test could have changed
  // it.
  MBRPart::SetGeometry(255, 63);
  struct Case {
    uint64_t sector;
    std::vector<uint8_t> chs;
  } cases[] = {
      {0, {0x00, 0x00, 0x00}},         {1, {0x00, 0x02, 0x00}},       {63, {0x01, 0x01, 0x00}},
      {2048, {0x20, 0x21, 0x00}},      {16065, {0x00, 0x01, 0x01}},   {4112640, {0x00, 0x41, 0x00}},
      {16450559, {0xFE, 0xFF, 0xFF}},  {16450560, {0xFE, 0xFF, 0xFF}}, {1ull << 40, {0xFE, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(Chs(c.sector), c.chs) << c.sector;
}

TEST(MBRPart, WideStartsAndLengthsKeepTheirLow32BitsAfterAWarning) {
  CapturedOutput io;
  MBRPart part;
  part.SetStart(4294967295ull);
  EXPECT_EQ(io.Stderr(), "");
  part.SetStart(4294967296ull);
  EXPECT_EQ(part.startLBA, 0u);
  EXPECT_EQ(io.Stderr(), "Partition start out of range! Continuing, but problems now likely!\n");
  part.SetLength(1ull << 32 | 7);
  EXPECT_EQ(part.sectorCount, 7u);
  EXPECT_NE(io.Stderr().find("Partition length out of range! Continuing, but problems now likely!\n"),
            std::string::npos);
}

TEST(MBRPart, SetLengthZeroLeavesTheChsAlone) {
  MBRPart part;
  part.SetStart(2048);
  part.SetLength(10);
  // An empty partition has no last sector to convert, so the end keeps the value for 2048 + 10 - 1
  // = 2057.
  part.SetLength(0);
  EXPECT_EQ(std::vector<uint8_t>(part.startCHS, part.startCHS + 3), Chs(2048));
  EXPECT_EQ(std::vector<uint8_t>(part.endCHS, part.endCHS + 3), Chs(2057));
}

TEST(MBRPart, ChsOfAPartitionReachingPast32BitsIsOutOfRange) {
  MBRPart part = Part(0xFFFFFF00u, 0x200);
  part.RecomputeCHS();
  EXPECT_EQ(std::vector<uint8_t>(part.startCHS, part.startCHS + 3), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(part.endCHS, part.endCHS + 3), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
  // The last sector is computed in 64 bits; in 32 bits this sum would wrap to 0, the answer an
  // empty partition gives.
  EXPECT_EQ(Part(0xFFFFFFFFu, 2).LastSector(), 4294967296ull);
  EXPECT_EQ(Part(7, 0).LastSector(), 0u);
}

TEST(MBRPart, SetTypeRefusesExtendedCodesUnlessAllowed) {
  MBRPart part = Part(1, 1, Primary, 0x83);
  for (uint8_t code : {0x05, 0x0F, 0x85}) {
    EXPECT_FALSE(part.SetType(code, false));
    // A refused type leaves the old one in place.
    EXPECT_EQ(part.typeCode, 0x83);
  }
  EXPECT_TRUE(part.SetType(0x8F, false));
  EXPECT_EQ(part.typeCode, 0x8F);
  EXPECT_TRUE(part.SetType(0x0F, true));
  EXPECT_EQ(part.typeCode, 0x0F);
}

TEST(MBRPart, OverlapNeedsASharedSector) {
  // 100 to 199 and 199 to 298 share sector 199; starting at 200 they merely touch.
  EXPECT_TRUE(Part(100, 100).OverlapsWith(Part(199, 100)));
  EXPECT_FALSE(Part(100, 100).OverlapsWith(Part(200, 100)));
  EXPECT_FALSE(Part(100, 100).OverlapsWith(Part(100, 0)));
  EXPECT_TRUE(Part(100, 1).OverlapsWith(Part(50, 100)));
}

TEST(MBRPart, SortingPutsUsedSlotsByStartBeforeEmptyOnes) {
  std::vector<MBRPart> slots = {Part(5000, 1), Part(0, 0), Part(2048, 1), Part(9, 0)};
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots[0].startLBA, 2048u);
  EXPECT_EQ(slots[1].startLBA, 5000u);
  EXPECT_EQ(slots[2].startLBA, 9u);  // empty ones by descending start
  EXPECT_EQ(slots[3].startLBA, 0u);
}

TEST(MBRPart, RowsAre64CharactersWithTheStatusAndFlags) {
  MBRPart active = Part(2048, 1024000, Primary, 0x07);
  active.bootFlag = 0x80;
  active.canBePrimary = 1;
  MBRPart logical = Part(1028096, 2048000, Logical, 0x0C);
  logical.canBeLogical = 1;
  logical.canBePrimary = 1;
  // A value that is none of the known roles prints as error and must still keep the row at its
  // full width.
  MBRPart odd = Part(1, 1, static_cast<PartInclusion>(3), 0xEE);

  CapturedOutput io;
  std::cout << std::uppercase;
  active.ShowPartitionLine();
  logical.ShowPartitionLine();
  odd.ShowPartitionLine();
  EXPECT_EQ(io.Stdout(),
            "*           2048      1026047   primary              Y      0x07\n"
            "         1028096      3076095   logical     Y        Y      0x0C\n"
            "               1            1   error                       0xEE\n");
}
