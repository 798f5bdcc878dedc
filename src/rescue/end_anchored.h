// Contents found from their end: a Linux MD RAID member with a superblock of version 0.90 (in
// the last 64 KiB-aligned 64 KiB block of the member) or 1.0 (8 KiB before its end, 4 KiB-
// aligned). Nothing marks such a member's first sector; its superblock says how far before it the
// member starts (1.0 records its own offset, 0.90 the member's size) and the find is computed
// from there. A hook of the deep search (rescue/deep_search.h) beside the recognisers of what
// starts at a position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rescue/deep_search.h"
#include "rescue/filesystem_probe.h"

namespace rescue {

// Whether the `count` bytes at `bytes`, read at sector `sector` of a disk of `diskSectors`
// sectors of `sectorSize` bytes, begin with the superblock of a member that keeps it at its end,
// and that member lies inside the disk. True with `found` (kind MdRaid090 or MdRaid10, its
// sectors, type code, label and UUID) and `start`, the member's first sector, filled; false with
// `found` reset otherwise. Pure over its arguments.
bool ProbeFromEnd(const uint8_t* bytes, std::size_t count, uint64_t sector, uint32_t sectorSize, uint64_t diskSectors,
                  FoundFilesystem* found, uint64_t* start);

// The deep search's recogniser of such members. Beside the superblock at the position it looks
// at the one 56 KiB further on, and in usual-positions mode it asks for the positions 64 KiB
// before every 1 MiB boundary: a member that ends at a boundary has its 0.90 superblock there and
// its 1.0 superblock 56 KiB after it, both in the bytes read there.
class EndAnchoredRecogniser : public Recogniser {
 public:
  std::size_t BytesWanted() const override;
  // A member whose superblock the bytes hold, lying inside the disk and overlapping nothing in
  // context.occupied: a partition from its first sector, of its length and type code 0xFD.
  bool Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                 FoundPartition* found) override;
  uint64_t NextOwnPosition(uint64_t sector, uint32_t sectorBytes) const override;
  // The MD magic, in either byte order, at the two places Recognise reads a superblock from.
  std::vector<Signature> Signatures() const override;
  // The position it looks at for a member that ends at the first 1 MiB boundary behind sector
  // `last` (a member holding a filesystem that ends at `last`): 64 KiB before that boundary.
  uint64_t PositionForMemberEndingAfter(uint64_t last, uint32_t sectorBytes) const;
};

}  // namespace rescue
