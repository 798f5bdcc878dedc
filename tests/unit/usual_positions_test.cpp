// Where partitioning programs put partitions and EBRs, as the searches look for them.
#include <gtest/gtest.h>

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
