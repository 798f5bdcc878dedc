// Overlaps resolved by the filesystems: an entry that was grown past the partition behind it
// (a resize that never grew its filesystem) is shortened back to end before that partition, as
// long as its own filesystem still ends there. Without this the first repair pass omits one of
// the two, and the table written then loses it.
#include <iostream>
#include <vector>

#include "mbr/basic_mbr.h"
#include "rescue/filesystem_probe.h"

namespace {

// The last sector an entry starting before `later` may keep: the sector before it, or before its
// EBR when it is logical. 0 when none is left (a logical at sector 1 leaves none).
uint64_t LastSectorBefore(const MBRPart& later) {
  const uint64_t reserved = later.Planned() == Logical ? 2 : 1;
  return later.startLBA >= reserved ? later.startLBA - reserved : 0;
}

}  // namespace

bool BasicMBRData::ProbeFilesystemAt(uint64_t start, FoundFilesystem* found) {
  *found = FoundFilesystem();
  if (!disk || sectorSize == 0 || start >= diskSectors) return false;
  const uint64_t sectorsLeft = diskSectors - start;
  const uint64_t wanted = (kProbeBytes + sectorSize - 1) / sectorSize;
  const uint64_t sectors = sectorsLeft < wanted ? sectorsLeft : wanted;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(sectors * sectorSize));
  const bool wasOpen = disk->IsOpen();
  const bool read = disk->SeekToSector(start) &&
                    disk->ReadBytes(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  if (!wasOpen) disk->CloseDevice();
  return read && ProbeFilesystem(bytes.data(), bytes.size(), sectorSize, sectorsLeft, found);
}

uint64_t BasicMBRData::BeforeLoadedRecords(uint64_t first, uint64_t filesystemLast, uint64_t last) const {
  for (const SectorContent& record : loadedRecords) {
    if (record.sector < first || record.sector > last) continue;
    // An EBR inside the filesystem: one of the two is not what it seems.
    if (record.sector <= filesystemLast) return 0;
    last = record.sector - 1;
  }
  return last;
}

int BasicMBRData::ShortenOverlapsByFilesystems() {
  // A table without overlaps reads nothing.
  if (!View().AnyOverlap()) return 0;
  int shortened = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    MBRPart& earlier = partitions[i];
    if (earlier.Planned() == Omitted) continue;
    // The first partition behind this one's start that it overlaps.
    int nearest = -1;
    for (int j = 0; j < kSlotCount; ++j) {
      const MBRPart& later = partitions[j];
      if (j == i || later.Planned() == Omitted || later.startLBA <= earlier.startLBA) continue;
      if (!earlier.OverlapsWith(later)) continue;
      if (nearest < 0 || later.startLBA < partitions[nearest].startLBA) nearest = j;
    }
    if (nearest < 0) continue;
    const uint64_t newLast = LastSectorBefore(partitions[nearest]);
    FoundFilesystem found;
    if (newLast < earlier.startLBA || !ProbeFilesystemAt(earlier.startLBA, &found)) continue;
    const uint64_t filesystemLast = earlier.startLBA + found.sectors - 1;
    if (filesystemLast > newLast) continue;
    const uint64_t last = BeforeLoadedRecords(earlier.startLBA, filesystemLast, newLast);
    if (last == 0) continue;
    earlier.SetLength(last - earlier.startLBA + 1);
    std::cerr << "Shortening partition #" << i + 1 << " to end at sector " << last << ", before partition #"
              << nearest + 1 << ": its " << FilesystemDescription(found.kind) << " filesystem ends at sector "
              << filesystemLast << "\n";
    ++shortened;
  }
  return shortened;
}
