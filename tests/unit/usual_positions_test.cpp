// Where partitioning programs put partitions and EBRs, as the searches look for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rescue/usual_positions.h"

TEST(UsualPositions, EbrProbesFollowAnEndAtEveryAlignmentPartitioningProgramsUse) {
  struct Case {
    uint64_t last;
    uint32_t sectorBytes;
    std::vector<uint64_t> probes;
  } cases[] = {
      {34815, 512, {34816, 34839, 36864, 48195}},  // the next sector is itself a 1 MiB boundary
      {16064, 512, {16065, 16128, 16384, 32130}},
      {100, 512, {101, 126, 2048, 16065}},
      {255, 4096, {256, 315, 512, 16065}},  // 1 MiB is 256 sectors of 4096 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(rescue::ProbesAfter(c.last, c.sectorBytes), c.probes) << c.last;
}

TEST(UsualPositions, TheEbrOfALogicalIsLookedForOneSectorATrackAMebibyteAndACylinderBefore) {
  struct Case {
    uint64_t start;
    uint32_t sectorBytes;
    std::vector<uint64_t> positions;
  } cases[] = {
      {34816, 512, {32130, 32768, 34753, 34815}},
      {16128, 512, {14080, 16065, 16127}},  // a cylinder boundary + 63: its EBR on the boundary
      {2048, 512, {1985, 2047}},            // never sector 0
      {256, 4096, {193, 255}},              // 1 MiB is 256 sectors of 4096 bytes
      {1, 512, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rescue::EbrPositionsBefore(c.start, c.sectorBytes), c.positions) << c.start;
}

TEST(UsualPositions, EverySearchVisitsEachMebibyteAndCylinderBoundary) {
  struct Case {
    uint64_t sector;
    uint32_t sectorBytes;
    uint64_t next;
  } cases[] = {{1, 512, 2048}, {2048, 512, 2048}, {2049, 512, 4096}, {16000, 512, 16065}, {300, 4096, 512}};
  for (const Case& c : cases) EXPECT_EQ(rescue::NextBoundary(c.sector, c.sectorBytes), c.next) << c.sector;
}

// A logical whose EBR is gone is looked for where each tool starts one behind the EBR it puts
// after the partition before: a few positions, among them the start of every tool's logical.
TEST(UsualPositions, FreeRoomIsLookedIntoWhereEachToolStartsALogicalBehindItsEbr) {
  struct Case {
    const char* what;
    uint64_t first;  // the room's first sector, behind the partition before
    uint32_t sectorBytes;
    uint64_t logical;
  } cases[] = {
      {"sfdisk and fdisk: the EBR right behind, the logical 1 MiB on", 34816, 512, 36864},
      {"the first logical, 1 MiB behind the extended partition's start", 24576, 512, 26624},
      {"fdisk on cylinders: a track behind the EBR", 64260, 512, 64323},
      {"the EBR on the next cylinder boundary", 20001, 512, 32193},
      {"the logical right behind its EBR", 11242, 512, 11243},
      {"parted: the next 1 MiB boundary, its EBR 128 sectors before", 40960, 512, 43008},
      {"4096-byte sectors", 4352, 4096, 4608},
  };
  for (const Case& c : cases) {
    const std::vector<uint64_t> starts = rescue::StartsInFreeRoom(c.first, c.sectorBytes);
    EXPECT_NE(std::find(starts.begin(), starts.end(), c.logical), starts.end()) << c.what;
    EXPECT_LE(starts.size(), 16u) << c.what;
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end())) << c.what;
    EXPECT_EQ(std::adjacent_find(starts.begin(), starts.end()), starts.end()) << c.what;
    EXPECT_EQ(starts.front(), c.first) << c.what;
  }
}
