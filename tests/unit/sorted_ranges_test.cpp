// The ranges a search leaves alone, looked up in logarithmic time, against plain walks over every
// range: given ranges that overlap one another, and added ones in any order.
#include <gtest/gtest.h>

#include <random>

#include "rescue/sorted_ranges.h"

namespace {

using rescue::SectorRange;

bool PlainOverlaps(const std::vector<SectorRange>& ranges, uint64_t first, uint64_t last) {
  for (const SectorRange& range : ranges) {
    if (first <= range.last && range.first <= last) return true;
  }
  return false;
}

uint64_t PlainNextFree(const std::vector<SectorRange>& ranges, uint64_t sector) {
  for (bool moved = true; moved;) {
    moved = false;
    for (const SectorRange& range : ranges) {
      if (range.first <= sector && sector <= range.last) sector = range.last + 1, moved = true;
    }
  }
  return sector;
}

uint64_t PlainNextStartAfter(const std::vector<SectorRange>& ranges, uint64_t sector, uint64_t none) {
  uint64_t next = UINT64_MAX;
  for (const SectorRange& range : ranges) {
    if (range.first > sector) next = std::min(next, range.first);
  }
  return next == UINT64_MAX ? none : next;
}

}  // namespace

TEST(SortedRanges, AnswersAsAWalkOverEveryRangeDoes) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const uint64_t disk = 2000;
    std::vector<SectorRange> given;
    for (int i = 0; i < static_cast<int>(random() % 6); ++i) {  // they may overlap, nest, repeat
      const uint64_t first = random() % disk;
      given.push_back({first, std::min(disk - 1, first + random() % 300)});
    }
    rescue::SortedRanges ranges(given);
    std::vector<SectorRange> all = given;
    for (int i = 0; i < 200; ++i) {
      // Added where nothing is held yet, as a search adds its finds: anywhere on the disk.
      const uint64_t first = random() % disk;
      const SectorRange range{first, std::min(disk - 1, first + random() % 40)};
      ASSERT_EQ(ranges.Overlaps(range.first, range.last), PlainOverlaps(all, range.first, range.last));
      if (!PlainOverlaps(all, range.first, range.last)) {
        ranges.Add(range);
        all.push_back(range);
      }
      for (int q = 0; q < 20; ++q) {
        const uint64_t sector = random() % (disk + 10);
        const uint64_t last = sector + random() % 50;
        ASSERT_EQ(ranges.Overlaps(sector, last), PlainOverlaps(all, sector, last)) << sector << "-" << last;
        ASSERT_EQ(ranges.NextFree(sector), PlainNextFree(all, sector)) << sector;
        ASSERT_EQ(ranges.NextStartAfter(sector, disk), PlainNextStartAfter(all, sector, disk)) << sector;
      }
    }
    EXPECT_EQ(ranges.Count(), all.size());
  }
}
