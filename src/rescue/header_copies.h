// Where a filesystem keeps copies of its first header further on: the ext2/3/4 backup
// superblocks, XFS's secondary superblocks at the start of every allocation group, Btrfs's
// superblock mirrors. A filesystem whose copy is missing where its own header says one lies was
// overwritten there; one whose copies are intact still holds that place.
//
// A pure function of the bytes it is given (the first header, as ProbeFilesystem of
// rescue/filesystem_probe.h reads it): it reads nothing from a disk and prints nothing. The bytes
// at a place it gives are what ProbeFilesystemCopy recognises as that copy, with a copyOffset of
// `probeAt`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rescue {

struct HeaderCopyPlace {
  uint64_t probeAt = 0;  // sectors from the filesystem's first sector to the bytes to probe
  uint64_t copyAt = 0;   // sectors from the filesystem's first sector to the copy itself
};

// The copies of the first header in `bytes` (read at the filesystem's first sector) whose own
// sector (copyAt) lies from `first` to `last` (counted from the filesystem's first sector), in
// disk order, at most `most` of them. None for a kind that keeps no such copy, for bytes that hold
// no first header, and where a copy's place does not fall on a sector boundary.
std::vector<HeaderCopyPlace> HeaderCopiesBetween(const uint8_t* bytes, std::size_t count, uint32_t sectorSize,
                                                 uint64_t first, uint64_t last, std::size_t most);

// What the copies of a kind's header are called ("backup superblock"); "" for a kind without any.
// `bytes` as for HeaderCopiesBetween.
const char* HeaderCopyName(const uint8_t* bytes, std::size_t count, uint32_t sectorSize);

}  // namespace rescue
