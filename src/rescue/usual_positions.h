// Where partitioning programs put things: the alignments they start partitions and EBRs at, and
// the positions a search looks at because of them. Every rule of the searches about "the usual
// places" is here and nowhere else. Pure arithmetic on sector numbers; sectors of `sectorBytes`
// bytes (512 when 0 is given).
#pragma once

#include <cstdint>
#include <vector>

namespace rescue {

// The alignments: a track of the old BIOS geometry, a cylinder of 255 heads of one track, and the
// sector where today's programs start the first partition (1 MiB of 512-byte sectors).
constexpr uint64_t kTrackSectors = 63;
constexpr uint64_t kCylinderSectors = 255 * kTrackSectors;
constexpr uint64_t kAlignedFirstStart = 2048;

// Sectors in 1 MiB (at least 1).
uint64_t MebibyteSectors(uint32_t sectorBytes);

// The first multiple of `step` at or after `sector`.
uint64_t NextMultiple(uint64_t sector, uint64_t step);

// The sectors a partitioning program would start an EBR at after a partition that ends at `last`:
// the next sector, and the first multiple of 63, of 255 x 63 and of 1 MiB after that one; in
// ascending order, without repeats.
std::vector<uint64_t> ProbesAfter(uint64_t last, uint32_t sectorBytes);

// Where a partitioning program puts the EBR of a logical partition starting at `start`: the
// sector before it, a track or 1 MiB before it, or the cylinder boundary before it; in ascending
// order, without repeats and never sector 0.
std::vector<uint64_t> EbrPositionsBefore(uint64_t start, uint32_t sectorBytes);

// Where a partition in free room that begins at `first` (after sector 0) would start: `first`, its
// first multiple of a track, cylinder boundary + 63 (NextPartitionStart) and 1 MiB boundary, and
// 1 sector, a track and 1 MiB after each position where an EBR would stand there
// (ProbesAfter(first - 1)): a logical behind an EBR that is gone. At most sixteen, in ascending
// order, without repeats.
std::vector<uint64_t> StartsInFreeRoom(uint64_t first, uint32_t sectorBytes);

// The first position at or after `sector` that every search by usual positions visits: a 1 MiB
// boundary or a cylinder boundary.
uint64_t NextBoundary(uint64_t sector, uint32_t sectorBytes);

// The first position at or after `sector` where partitioning programs start a partition, besides
// the boundaries: a cylinder boundary + 63 (sector 63 the first of them), or sector 2048.
uint64_t NextPartitionStart(uint64_t sector);

}  // namespace rescue
