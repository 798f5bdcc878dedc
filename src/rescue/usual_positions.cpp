/*
 * Turns a sector number into candidate positions by rounding it to multiples of a track, a
 * cylinder and 1 MiB. The functions keep no state; those that return lists sort them and drop
 * repeats last, because different alignments often meet on one sector.
 */
#include "rescue/usual_positions.h"

#include <algorithm>

namespace rescue {

namespace {

constexpr uint64_t kMebibyte = 1024 * 1024;

void SortWithoutRepeats(std::vector<uint64_t>* positions) {
  std::sort(positions->begin(), positions->end());
  positions->erase(std::unique(positions->begin(), positions->end()), positions->end());
}

}  // namespace

// Never 0, since callers divide by it through NextMultiple: 4096-byte sectors give 256, a size of
// 0 gives 2048.
uint64_t MebibyteSectors(uint32_t sectorBytes) {
  return sectorBytes >= kMebibyte ? 1 : kMebibyte / (sectorBytes == 0 ? 512 : sectorBytes);
}

// `step` must not be 0. A multiple stays where it is: with step 63, 63 gives 63 and 64 gives 126.
uint64_t NextMultiple(uint64_t sector, uint64_t step) { return (sector + step - 1) / step * step; }

std::vector<uint64_t> ProbesAfter(uint64_t last, uint32_t sectorBytes) {
  // The multiples come after the next sector: where that one is aligned, it is probed anyway.
  const uint64_t next = last + 1;
  // Example with 512-byte sectors: `last` 62 gives 63, 126, 2048 and 16065.
  std::vector<uint64_t> probes = {next, NextMultiple(next + 1, kTrackSectors), NextMultiple(next + 1, kCylinderSectors),
                                  NextMultiple(next + 1, MebibyteSectors(sectorBytes))};
  SortWithoutRepeats(&probes);
  return probes;
}

std::vector<uint64_t> EbrPositionsBefore(uint64_t start, uint32_t sectorBytes) {
  std::vector<uint64_t> positions;
  for (uint64_t back : {uint64_t{1}, kTrackSectors, MebibyteSectors(sectorBytes)}) {
    // The test keeps the subtraction from wrapping and from yielding sector 0.
    if (start > back) positions.push_back(start - back);
  }
  // Subtracting 1 first makes a start on a boundary take the one before it; starts up to 16065
  // give 0, erased below.
  if (start > 1) positions.push_back((start - 1) / kCylinderSectors * kCylinderSectors);
  SortWithoutRepeats(&positions);
  positions.erase(std::remove(positions.begin(), positions.end(), uint64_t{0}), positions.end());
  return positions;
}

std::vector<uint64_t> StartsInFreeRoom(uint64_t first, uint32_t sectorBytes) {
  const uint64_t mebibyte = MebibyteSectors(sectorBytes);
  std::vector<uint64_t> starts = {first, NextMultiple(first, kTrackSectors), NextPartitionStart(first),
                                  NextMultiple(first, mebibyte)};
  // `first` must be at least 1, or `first - 1` wraps.
  for (uint64_t ebr : ProbesAfter(first - 1, sectorBytes)) {
    for (uint64_t gap : {uint64_t{1}, kTrackSectors, mebibyte}) starts.push_back(ebr + gap);
  }
  SortWithoutRepeats(&starts);
  return starts;
}

uint64_t NextBoundary(uint64_t sector, uint32_t sectorBytes) {
  return std::min(NextMultiple(sector, MebibyteSectors(sectorBytes)), NextMultiple(sector, kCylinderSectors));
}

uint64_t NextPartitionStart(uint64_t sector) {
  // The offset of 63 is taken off before rounding, so 16128 (16065 + 63) gives itself, and 2049
  // gives 16128.
  const uint64_t afterCylinder = sector <= kTrackSectors
                                     ? kTrackSectors
                                     : NextMultiple(sector - kTrackSectors, kCylinderSectors) + kTrackSectors;
  return sector <= kAlignedFirstStart && kAlignedFirstStart < afterCylinder ? kAlignedFirstStart : afterCylinder;
}

}  // namespace rescue
