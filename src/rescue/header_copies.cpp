// The places of a filesystem's header copies, worked out from the fields of its first header. The
// fields are read at the offsets the probes of filesystem_probe.cpp read them at; that probe has
// already judged them sane when a place is given.
#include "rescue/header_copies.h"

#include <algorithm>
#include <limits>

#include "rescue/filesystem_probe.h"
#include "rescue/probe_bytes.h"

namespace rescue {
namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Adds the copy whose bytes to probe begin `probeBytes` and which itself sits `copyBytes` into the
// filesystem, when both fall on sector boundaries as needed and the copy lies in [first, last].
void AddPlace(uint64_t probeBytes, uint64_t copyBytes, uint32_t sectorSize, uint64_t first, uint64_t last,
              std::vector<HeaderCopyPlace>* places) {
  if (probeBytes % sectorSize != 0) return;
  const uint64_t copyAt = copyBytes / sectorSize;
  if (copyAt < first || copyAt > last) return;
  places->push_back({probeBytes / sectorSize, copyAt});
}

// ext2/3/4: a backup superblock at the first block of group 1 and of every group that is a power
// of 3, 5 or 7 (sparse_super); in the two groups the superblock names (sparse_super2); else in
// every group. Its bytes are probed from 1024 bytes before it, as at the filesystem's start.
void ExtCopies(const probe::Bytes& bytes, uint32_t sectorSize, uint64_t first, uint64_t last, std::size_t most,
               std::vector<HeaderCopyPlace>* places) {
  constexpr uint64_t kSuper = 1024;
  const uint64_t firstDataBlock = bytes.Le(kSuper + 20, 4);
  const uint64_t blockSize = uint64_t{1024} << bytes.Le(kSuper + 24, 4);
  const uint64_t blocksPerGroup = bytes.Le(kSuper + 32, 4);
  const uint64_t compat = bytes.Le(kSuper + 0x5C, 4);
  const uint64_t incompat = bytes.Le(kSuper + 0x60, 4);
  const uint64_t roCompat = bytes.Le(kSuper + 0x64, 4);
  uint64_t blocks = bytes.Le(kSuper + 4, 4);
  if (incompat & 0x0080) blocks |= bytes.Le(kSuper + 0x150, 4) << 32;
  const uint64_t groups = (blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
  // Every place below is inside the filesystem, whose size in bytes fits 64 bits (the probe saw to it).
  auto add = [&](uint64_t group) {
    const uint64_t copyBytes = (firstDataBlock + group * blocksPerGroup) * blockSize;
    AddPlace(copyBytes - kSuper, copyBytes, sectorSize, first, last, places);
  };
  std::vector<uint64_t> sparse;
  if (compat & 0x0200) {
    for (uint64_t at : {kSuper + 0x24C, kSuper + 0x250}) {
      if (bytes.Has(at, 4) && bytes.Le(at, 4) != 0) sparse.push_back(bytes.Le(at, 4));
    }
  } else if (roCompat & 0x0001) {
    sparse.push_back(1);
    for (uint64_t base : {3, 5, 7}) {
      for (uint64_t power = base; power < groups; power *= base) sparse.push_back(power);
    }
  } else {
    // Every group: from the one holding `first` on, as far as `last` and `most` allow.
    const uint64_t groupBytes = blocksPerGroup * blockSize;
    uint64_t group = first <= kMax64 / sectorSize ? first * sectorSize / groupBytes : groups;
    for (group = std::max<uint64_t>(group, 1); group < groups && places->size() < most; ++group) {
      if ((firstDataBlock + group * blocksPerGroup) * blockSize / sectorSize > last) break;
      add(group);
    }
    return;
  }
  std::sort(sparse.begin(), sparse.end());
  sparse.erase(std::unique(sparse.begin(), sparse.end()), sparse.end());
  for (uint64_t group : sparse) {
    if (group >= groups || places->size() >= most) break;
    add(group);
  }
}

// XFS: a secondary superblock at the start of every allocation group after the first.
void XfsCopies(const probe::Bytes& bytes, uint32_t sectorSize, uint64_t first, uint64_t last, std::size_t most,
               std::vector<HeaderCopyPlace>* places) {
  const uint64_t blockSize = bytes.Be(4, 4);
  const uint64_t agBlocks = bytes.Be(84, 4);
  const uint64_t agCount = bytes.Be(88, 4);
  const uint64_t groupBytes = agBlocks * blockSize;
  uint64_t group = first <= kMax64 / sectorSize ? first * sectorSize / groupBytes : agCount;
  for (group = std::max<uint64_t>(group, 1); group < agCount && places->size() < most; ++group) {
    const uint64_t copyBytes = group * groupBytes;
    if (copyBytes / sectorSize > last) break;
    AddPlace(copyBytes, copyBytes, sectorSize, first, last, places);
  }
}

// Btrfs: the superblock mirrors at 64 MiB and 256 GiB, where the device reaches that far. The
// probe reads a Btrfs superblock 64 KiB into its bytes.
void BtrfsCopies(const probe::Bytes& bytes, uint32_t sectorSize, uint64_t first, uint64_t last, std::size_t most,
                 std::vector<HeaderCopyPlace>* places) {
  constexpr uint64_t kSuper = 65536;
  constexpr uint64_t kSuperBytes = 4096;
  const uint64_t deviceBytes = bytes.Le(kSuper + 0xD1, 8);
  for (uint64_t mirror : {uint64_t{64} << 20, uint64_t{256} << 30}) {
    if (mirror + kSuperBytes > deviceBytes || places->size() >= most) break;
    AddPlace(mirror - kSuper, mirror, sectorSize, first, last, places);
  }
}

using Copies = void (*)(const probe::Bytes&, uint32_t, uint64_t, uint64_t, std::size_t, std::vector<HeaderCopyPlace>*);

// One row per kind that keeps copies of its header.
struct CopyRow {
  FilesystemKind kind;
  const char* name;
  Copies copies;
};

constexpr CopyRow kCopyRows[] = {
    {FilesystemKind::Ext2, "backup superblock", ExtCopies},
    {FilesystemKind::Ext3, "backup superblock", ExtCopies},
    {FilesystemKind::Ext4, "backup superblock", ExtCopies},
    {FilesystemKind::Xfs, "secondary superblock", XfsCopies},
    {FilesystemKind::Btrfs, "superblock mirror", BtrfsCopies},
};

// The row of the filesystem whose first header `bytes` hold; nullptr for none.
const CopyRow* RowFor(const uint8_t* bytes, std::size_t count, uint32_t sectorSize) {
  FoundFilesystem found;
  if (!ProbeFilesystem(bytes, count, sectorSize, kMax64, &found)) return nullptr;
  for (const CopyRow& row : kCopyRows) {
    if (row.kind == found.kind) return &row;
  }
  return nullptr;
}

}  // namespace

std::vector<HeaderCopyPlace> HeaderCopiesBetween(const uint8_t* bytes, std::size_t count, uint32_t sectorSize,
                                                 uint64_t first, uint64_t last, std::size_t most) {
  std::vector<HeaderCopyPlace> places;
  const CopyRow* row = RowFor(bytes, count, sectorSize);
  if (row == nullptr || first > last || most == 0) return places;
  row->copies(probe::Bytes(bytes, count), sectorSize, first, last, most, &places);
  return places;
}

const char* HeaderCopyName(const uint8_t* bytes, std::size_t count, uint32_t sectorSize) {
  const CopyRow* row = RowFor(bytes, count, sectorSize);
  return row == nullptr ? "" : row->name;
}

}  // namespace rescue
