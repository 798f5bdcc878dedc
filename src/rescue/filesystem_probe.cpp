// Filesystem recognition from the bytes of an area's start. Every field is read at its explicit
// offset and in the byte order the filesystem stores it in; a field beyond the bytes given makes
// its kind unrecognisable, never a read past the buffer.
#include "rescue/filesystem_probe.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "rescue/probe_bytes.h"
#include "rescue/probes_more.h"
#include "rescue/udf_probe.h"

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// The bytes a probe reads its header from, only inside their bounds.
using Area = rescue::probe::Bytes;

using rescue::probe::IsPowerOfTwo;
using rescue::probe::Log2;

// Disk sectors covering `units` units of `unitBytes` bytes (none for no units); false when that
// overflows or a unit has no bytes.
bool SectorsOf(uint64_t units, uint64_t unitBytes, uint32_t sectorSize, uint64_t* sectors) {
  uint64_t bytes = 0;
  if (unitBytes == 0 || !rescue::probe::Times(units, unitBytes, &bytes)) return false;
  if (bytes == 0) {
    *sectors = 0;
    return true;
  }
  return rescue::probe::SectorsCovering(bytes, sectorSize, sectors);
}

// A label field: up to the first zero byte, trailing blanks dropped.
std::string LabelText(const uint8_t* field, std::size_t length) {
  std::size_t end = 0;
  while (end < length && field[end] != 0) ++end;
  while (end > 0 && field[end - 1] == ' ') --end;
  return std::string(reinterpret_cast<const char*>(field), end);
}

std::string Hex(const uint8_t* bytes, const int* order, int count, bool upper) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string text;
  for (int i = 0; i < count; ++i) {
    const uint8_t byte = bytes[order[i]];
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// A 16-byte UUID as 8-4-4-4-12 lowercase digits; "" when it is all zero.
std::string UuidText(const uint8_t* uuid) {
  bool zero = true;
  for (int i = 0; i < 16; ++i) zero = zero && uuid[i] == 0;
  if (zero) return "";
  static const int kOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::string hex = Hex(uuid, kOrder, 16, false);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// A 32-bit little-endian volume serial number as FAT and exFAT show it: "ABCD-1234".
std::string SerialText(const uint8_t* serial) {
  static const int kOrder[] = {3, 2, 1, 0};
  const std::string hex = Hex(serial, kOrder, 4, true);
  return hex.substr(0, 4) + "-" + hex.substr(4);
}

// --- ext2/3/4: the superblock at byte 1024 (`superAt`), or a backup of it at the start of its block (0) ---
FilesystemKind ProbeExtAt(const Area& area, std::size_t superAt, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(superAt, 1024) || area.Le(superAt + 0x38, 2) != 0xEF53) return FilesystemKind::None;
  const uint64_t inodes = area.Le(superAt + 0, 4);
  const uint64_t firstDataBlock = area.Le(superAt + 20, 4);
  const uint64_t logBlockSize = area.Le(superAt + 24, 4);
  const uint64_t blocksPerGroup = area.Le(superAt + 32, 4);
  const uint64_t inodesPerGroup = area.Le(superAt + 40, 4);
  const uint64_t revision = area.Le(superAt + 76, 4);
  const uint64_t groupNumber = area.Le(superAt + 90, 2);
  const uint64_t compat = area.Le(superAt + 0x5C, 4);
  const uint64_t incompat = area.Le(superAt + 0x60, 4);
  const uint64_t roCompat = area.Le(superAt + 0x64, 4);
  // A backup superblock names the block group it sits in; the filesystem starts at group 0's.
  found->confirmed = groupNumber == 0;
  // A journal kept on a device of its own holds no files.
  if (incompat & 0x0008) return FilesystemKind::None;
  if (logBlockSize > 6 || revision > 1) return FilesystemKind::None;
  const uint64_t blockSize = 1024ull << logBlockSize;
  if (firstDataBlock != 0 && !(blockSize == 1024 && firstDataBlock == 1)) return FilesystemKind::None;
  uint64_t blocks = area.Le(superAt + 4, 4);
  if (incompat & 0x0080) blocks |= area.Le(superAt + 0x150, 4) << 32;
  if (inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0 || blocks <= firstDataBlock) return FilesystemKind::None;
  // Every block group holds the same number of inodes.
  const uint64_t groups = (blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup;
  if (groups > kMax64 / inodesPerGroup || groups * inodesPerGroup != inodes) return FilesystemKind::None;
  if (!SectorsOf(blocks, blockSize, sectorSize, &found->sectors)) return FilesystemKind::None;
  if (groupNumber != 0) {
    // A backup sits at the start of its group's first block: the bytes probed begin superAt
    // bytes before it.
    const uint64_t block = firstDataBlock + groupNumber * blocksPerGroup;
    if (groupNumber >= groups || block > kMax64 / blockSize) return FilesystemKind::None;
    const uint64_t before = block * blockSize - superAt;
    if (before % sectorSize != 0) return FilesystemKind::None;
    found->copyOffset = before / sectorSize;
    found->repair = "e2fsck -b " + std::to_string(block) + " -B " + std::to_string(blockSize);
  }

  found->uuid = UuidText(area.At(superAt + 0x68));
  found->label = LabelText(area.At(superAt + 0x78), 16);
  // Named as blkid names them: ext4 by any feature ext3 lacks, ext3 by its journal.
  const bool beyondExt3 = (incompat & ~uint64_t{0x0002 | 0x0004 | 0x0010}) != 0 ||
                          (roCompat & ~uint64_t{0x0001 | 0x0002 | 0x0004}) != 0;
  return beyondExt3 ? FilesystemKind::Ext4 : (compat & 0x0004) ? FilesystemKind::Ext3 : FilesystemKind::Ext2;
}

FilesystemKind ProbeExt(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  return ProbeExtAt(area, 1024, sectorSize, found);
}

// --- FAT12/16/32: the BIOS parameter block of the boot sector ---
FilesystemKind ProbeFat(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(0, 512) || !area.BootSignature()) return FilesystemKind::None;
  if (!(area.U8(0) == 0xEB || area.U8(0) == 0xE9)) return FilesystemKind::None;
  const uint64_t bytesPerSector = area.Le(11, 2);
  const uint64_t sectorsPerCluster = area.U8(13);
  const uint64_t reserved = area.Le(14, 2);
  const uint64_t fats = area.U8(16);
  const uint64_t rootEntries = area.Le(17, 2);
  const uint64_t total16 = area.Le(19, 2);
  const uint8_t media = area.U8(21);
  const uint64_t fatSize16 = area.Le(22, 2);
  const uint64_t total32 = area.Le(32, 4);
  const uint64_t fatSize32 = area.Le(36, 4);
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) return FilesystemKind::None;
  if (!IsPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128) return FilesystemKind::None;
  if (reserved == 0 || fats == 0 || fats > 2) return FilesystemKind::None;
  if (media != 0xF0 && media < 0xF8) return FilesystemKind::None;
  const uint64_t total = total16 != 0 ? total16 : total32;
  const uint64_t fatSize = fatSize16 != 0 ? fatSize16 : fatSize32;
  if (total == 0 || fatSize == 0) return FilesystemKind::None;
  const uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t metadata = reserved + fats * fatSize + rootSectors;
  if (metadata >= total) return FilesystemKind::None;
  const uint64_t clusters = (total - metadata) / sectorsPerCluster;
  if (clusters == 0) return FilesystemKind::None;

  // The FAT variant as blkid tells it: a 16-bit FAT size field means FAT12 or FAT16 by the
  // number of clusters, none means FAT32.
  std::size_t extended = 36;
  FilesystemKind kind = clusters <= 4084 ? FilesystemKind::Fat12 : FilesystemKind::Fat16;
  if (fatSize16 == 0) {
    const uint64_t rootCluster = area.Le(44, 4);
    if (rootEntries != 0 || rootCluster < 2 || rootCluster >= clusters + 2) return FilesystemKind::None;
    // The FSInfo sector, where there is one, bears its own two signatures.
    const uint64_t fsInfo = area.Le(48, 2);
    if (fsInfo != 0 && fsInfo != 0xFFFF) {
      const std::size_t at = static_cast<std::size_t>(fsInfo * bytesPerSector);
      if (!area.Has(at, 488) || area.Le(at, 4) != 0x41615252 || area.Le(at + 484, 4) != 0x61417272) return FilesystemKind::None;
    }
    kind = FilesystemKind::Fat32;
    extended = 64;
  }
  // The first FAT, where the bytes reach it, starts with the media byte and an end-of-chain mark
  // right after the reserved sectors. Where it starts that many sectors earlier, these bytes are
  // FAT32's backup boot sector and the volume begins that many sectors before them.
  const auto fatStartsAt = [&](uint64_t sectors) {
    const uint64_t at = sectors * bytesPerSector;
    return area.Has(at, 3) && area.U8(at) == media && area.U8(at + 1) == 0xFF && area.U8(at + 2) == 0xFF;
  };
  const uint64_t backup = area.Le(50, 2);
  if (fatStartsAt(reserved)) {
    found->confirmed = true;
  } else if (kind == FilesystemKind::Fat32 && backup > 0 && backup < reserved && fatStartsAt(reserved - backup) &&
             backup * bytesPerSector % sectorSize == 0) {
    found->copyOffset = backup * bytesPerSector / sectorSize;
    found->repair = "copying the backup boot sectors " + std::to_string(backup) + " to " + std::to_string(backup + 2) +
                    " of the partition back to sectors 0 to 2, then fsck.fat";
  } else if (area.Has(reserved * bytesPerSector, 3)) {
    return FilesystemKind::None;
  }
  if (!SectorsOf(total, bytesPerSector, sectorSize, &found->sectors)) return FilesystemKind::None;

  if (area.U8(extended + 2) == 0x29 || area.U8(extended + 2) == 0x28) {
    found->uuid = SerialText(area.At(extended + 3));
    if (area.U8(extended + 2) == 0x29) {
      found->label = LabelText(area.At(extended + 7), 11);
      if (found->label == "NO NAME") found->label.clear();
    }
  }
  return kind;
}

// The exFAT boot checksum over sectors 0 to 10, the volume flags and the percent in use left out.
uint64_t ExFatBootChecksum(const Area& area, std::size_t bytesPerSector) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < 11 * bytesPerSector; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + area.U8(i);
  }
  return sum;
}

// --- exFAT: the main boot sector ---
FilesystemKind ProbeExFat(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(0, 512) || !area.Matches(3, "EXFAT   ") || !area.BootSignature()) return FilesystemKind::None;
  for (std::size_t i = 11; i < 64; ++i) {
    if (area.U8(i) != 0) return FilesystemKind::None;
  }
  const uint64_t volumeLength = area.Le(72, 8);
  const uint64_t fatOffset = area.Le(80, 4);
  const uint64_t fatLength = area.Le(84, 4);
  const uint64_t heapOffset = area.Le(88, 4);
  const uint64_t clusterCount = area.Le(92, 4);
  const uint64_t rootCluster = area.Le(96, 4);
  const int bytesShift = area.U8(108);
  const int clusterShift = area.U8(109);
  const uint64_t fats = area.U8(110);
  if (area.U8(105) != 1) return FilesystemKind::None;  // major revision
  if (bytesShift < 9 || bytesShift > 12 || clusterShift > 25 - bytesShift) return FilesystemKind::None;
  if (fats < 1 || fats > 2 || fatOffset < 24 || fatLength == 0 || clusterCount == 0) return FilesystemKind::None;
  if (heapOffset < fatOffset + fats * fatLength) return FilesystemKind::None;
  if (heapOffset + (clusterCount << clusterShift) > volumeLength) return FilesystemKind::None;
  if (rootCluster < 2 || rootCluster >= clusterCount + 2) return FilesystemKind::None;
  if (!SectorsOf(volumeLength, uint64_t{1} << bytesShift, sectorSize, &found->sectors)) return FilesystemKind::None;
  // Sector 11 of the boot region repeats the checksum of sectors 0 to 10; sector 12 begins the
  // backup boot region, a copy of these sectors: where it is there, these are the main ones.
  const std::size_t bytesPerSector = std::size_t{1} << bytesShift;
  if (area.Has(0, 12 * bytesPerSector) && area.Le(11 * bytesPerSector, 4) != ExFatBootChecksum(area, bytesPerSector)) {
    return FilesystemKind::None;
  }
  found->confirmed = area.Has(12 * bytesPerSector, 512) && std::memcmp(area.At(0), area.At(12 * bytesPerSector), 106) == 0;
  // The FAT, FatOffset sectors after the volume's start, begins with the media byte's entry and an
  // end of chain. Where it lies that much after these bytes, they are the volume's start; where
  // it lies 12 sectors less after them, they are the backup boot region, 12 sectors in.
  const uint64_t fatAt = fatOffset * bytesPerSector;
  const uint64_t backupAt = 12 * bytesPerSector;
  const auto fatStartsAt = [&](uint64_t at) { return area.Has(at, 8) && area.Le(at, 8) == 0xFFFFFFFFFFFFFFF8ull; };
  if (fatStartsAt(fatAt)) {
    found->confirmed = true;
  } else if (fatStartsAt(fatAt - backupAt) && backupAt % sectorSize == 0) {
    found->confirmed = false;
    found->copyOffset = backupAt / sectorSize;
    found->repair = "fsck.exfat -b -r";
  } else if (area.Has(fatAt, 8)) {
    return FilesystemKind::None;
  }
  found->uuid = SerialText(area.At(100));
  return FilesystemKind::ExFat;
}

// --- NTFS: the boot sector; the volume's last sector holds the boot sector's backup ---
FilesystemKind ProbeNtfs(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(0, 512) || !area.Matches(3, "NTFS    ") || !area.BootSignature()) return FilesystemKind::None;
  const uint64_t bytesPerSector = area.Le(11, 2);
  const uint8_t clusterField = area.U8(13);
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 256 || bytesPerSector > 4096) return FilesystemKind::None;
  uint64_t clusterBytes;
  if (clusterField <= 0x80) {
    if (!IsPowerOfTwo(clusterField)) return FilesystemKind::None;
    clusterBytes = clusterField * bytesPerSector;
  } else if (clusterField >= 0xF4) {
    clusterBytes = uint64_t{1} << (256 - clusterField);
  } else {
    return FilesystemKind::None;
  }
  // The FAT fields an NTFS boot sector leaves zero.
  if (area.Le(14, 2) != 0 || area.U8(16) != 0 || area.Le(17, 2) != 0 || area.Le(19, 2) != 0 ||
      area.Le(22, 2) != 0 || area.Le(32, 4) != 0) {
    return FilesystemKind::None;
  }
  const uint64_t total = area.Le(40, 8);
  const uint64_t mft = area.Le(48, 8);
  const uint64_t mftMirror = area.Le(56, 8);
  const int8_t recordField = static_cast<int8_t>(area.U8(64));
  if (total == 0 || total > kMax64 / bytesPerSector - 1) return FilesystemKind::None;
  const uint64_t clusters = total * bytesPerSector / clusterBytes;
  if (mft >= clusters || mftMirror >= clusters) return FilesystemKind::None;
  const uint64_t recordBytes = recordField > 0 ? recordField * clusterBytes
                               : recordField > -32 ? uint64_t{1} << -recordField : 0;
  if (!IsPowerOfTwo(recordBytes) || recordBytes < 256 || recordBytes > 65536) return FilesystemKind::None;
  if (!SectorsOf(total + 1, bytesPerSector, sectorSize, &found->sectors)) return FilesystemKind::None;
  // The MFT (or its mirror), where the bytes reach it, begins with a file record. The backup boot
  // sector in the volume's last sector names the same clusters, which lie before it, not after.
  for (uint64_t cluster : {mft, mftMirror}) {
    const uint64_t at = cluster * clusterBytes;
    if (!area.Has(at, 4)) continue;
    if (area.Matches(at, "FILE") || area.Matches(at, "BAAD")) {
      found->confirmed = true;
    } else if (total * bytesPerSector % sectorSize == 0) {
      // No MFT where this sector says: the backup in the volume's last sector, the volume's own
      // sectors before it.
      found->copyOffset = total * bytesPerSector / sectorSize;
      found->repair = "ntfsfix";
    } else {
      return FilesystemKind::None;
    }
    break;
  }
  static const int kOrder[] = {7, 6, 5, 4, 3, 2, 1, 0};
  found->uuid = Hex(area.At(72), kOrder, 8, true);
  return FilesystemKind::Ntfs;
}

// --- Linux swap, version 1: the signature ends the first page, the header follows the boot bits ---
FilesystemKind ProbeSwap(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  for (uint64_t page = 4096; page <= 65536; page *= 2) {
    if (!area.Matches(static_cast<std::size_t>(page - 10), "SWAPSPACE2")) continue;
    // The header is in the byte order of the machine that made it.
    const bool little = area.Le(1024, 4) == 1;
    if (!little && area.Be(1024, 4) != 1) return FilesystemKind::None;
    const uint64_t lastPage = little ? area.Le(1028, 4) : area.Be(1028, 4);
    const uint64_t badPages = little ? area.Le(1032, 4) : area.Be(1032, 4);
    // mkswap makes at least ten pages; the bad-page list fits the first page.
    if (lastPage < 9 || badPages > (page - 1536) / 4) return FilesystemKind::None;
    if (!SectorsOf(lastPage + 1, page, sectorSize, &found->sectors)) return FilesystemKind::None;
    found->confirmed = true;  // swap keeps no copy of its header
    found->uuid = UuidText(area.At(1036));
    found->label = LabelText(area.At(1052), 16);
    return FilesystemKind::Swap;
  }
  return FilesystemKind::None;
}

// --- XFS: the primary superblock, big-endian, at byte 0 ---
FilesystemKind ProbeXfs(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(0, 512) || !area.Matches(0, "XFSB")) return FilesystemKind::None;
  const uint64_t blockSize = area.Be(4, 4);
  const uint64_t dataBlocks = area.Be(8, 8);
  const uint64_t agBlocks = area.Be(84, 4);
  const uint64_t agCount = area.Be(88, 4);
  const uint64_t version = area.Be(100, 2) & 0x000F;
  const uint64_t xfsSectorSize = area.Be(102, 2);
  const uint64_t inodeSize = area.Be(104, 2);
  const int agBlockLog = area.U8(124);
  if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > 65536 || area.U8(120) != Log2(blockSize)) return FilesystemKind::None;
  if (!IsPowerOfTwo(xfsSectorSize) || xfsSectorSize < 512 || xfsSectorSize > 32768 ||
      area.U8(121) != Log2(xfsSectorSize)) {
    return FilesystemKind::None;
  }
  if (!IsPowerOfTwo(inodeSize) || inodeSize < 256 || inodeSize > 2048 || area.U8(122) != Log2(inodeSize)) return FilesystemKind::None;
  if (version < 1 || version > 5 || agCount == 0 || agBlocks == 0 || agBlockLog > 31) return FilesystemKind::None;
  // agblklog is log2 of the allocation group's size in blocks, rounded up.
  if ((uint64_t{1} << agBlockLog) < agBlocks || (agBlockLog > 0 && (uint64_t{1} << (agBlockLog - 1)) >= agBlocks)) {
    return FilesystemKind::None;
  }
  // Every allocation group but the last is full.
  if (dataBlocks <= (agCount - 1) * agBlocks || dataBlocks > agCount * agBlocks) return FilesystemKind::None;
  if (!SectorsOf(dataBlocks, blockSize, sectorSize, &found->sectors)) return FilesystemKind::None;
  // The allocation-group headers behind the superblock (AGF, then AGI) name their group: every
  // group starts with a copy of the superblock, and only group 0's is the filesystem's start.
  uint64_t group = 0;
  bool named = false;
  for (const char* magic : {"XAGF", "XAGI"}) {
    const std::size_t at = static_cast<std::size_t>(xfsSectorSize * (magic[2] == 'G' ? 1 : 2));
    if (!area.Has(at, 16) || !area.Matches(at, magic)) continue;
    const uint64_t seqno = area.Be(at + 8, 4);
    if (seqno >= agCount || (named && seqno != group)) return FilesystemKind::None;
    group = seqno;
    named = true;
  }
  found->confirmed = named && group == 0;
  if (group != 0) {
    uint64_t before;
    if (!SectorsOf(group * agBlocks, blockSize, sectorSize, &before) || before * sectorSize != group * agBlocks * blockSize) {
      return FilesystemKind::None;
    }
    found->copyOffset = before;
    found->repair = "xfs_repair";
  }
  found->uuid = UuidText(area.At(32));
  found->label = LabelText(area.At(108), 12);
  return FilesystemKind::Xfs;
}

// --- Btrfs: the primary superblock at 64 KiB ---
FilesystemKind ProbeBtrfs(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr std::size_t kSuper = 65536;
  if (!area.Has(kSuper, 0x12B + 256) || !area.Matches(kSuper + 0x40, "_BHRfS_M")) return FilesystemKind::None;
  // The mirrors at 64 MiB and 256 GiB carry their own offsets.
  const uint64_t offset = area.Le(kSuper + 0x30, 8);
  if (offset != kSuper && offset != (uint64_t{64} << 20) && offset != (uint64_t{256} << 30)) return FilesystemKind::None;
  found->confirmed = offset == kSuper;
  if (offset != kSuper) {
    if ((offset - kSuper) % sectorSize != 0) return FilesystemKind::None;
    found->copyOffset = (offset - kSuper) / sectorSize;
    found->repair = "btrfs rescue super-recover";
  }
  const uint64_t devices = area.Le(kSuper + 0x88, 8);
  const uint64_t fsSectorSize = area.Le(kSuper + 0x90, 4);
  const uint64_t nodeSize = area.Le(kSuper + 0x94, 4);
  const uint64_t deviceId = area.Le(kSuper + 0xC9, 8);
  const uint64_t deviceBytes = area.Le(kSuper + 0xD1, 8);
  if (!IsPowerOfTwo(fsSectorSize) || fsSectorSize < 4096 || fsSectorSize > 65536) return FilesystemKind::None;
  if (!IsPowerOfTwo(nodeSize) || nodeSize < fsSectorSize || nodeSize > 65536) return FilesystemKind::None;
  if (devices == 0 || deviceId == 0 || deviceBytes <= kSuper) return FilesystemKind::None;
  // This device's own size: a filesystem of several devices spans more than this one.
  if (!SectorsOf(deviceBytes, 1, sectorSize, &found->sectors)) return FilesystemKind::None;
  found->uuid = UuidText(area.At(kSuper + 0x20));
  found->label = LabelText(area.At(kSuper + 0x12B), 256);
  return FilesystemKind::Btrfs;
}

// Text of a fixed-size field up to its first zero byte, as it stands.
std::string FieldText(const uint8_t* field, std::size_t length) {
  std::size_t end = 0;
  while (end < length && field[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(field), end);
}

bool Printable(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// --- LUKS1 and LUKS2: the binary header at byte 0, big-endian. It records no volume size. ---
FilesystemKind ProbeLuks(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(0, 592) || !area.Matches(0, "LUKS\xba\xbe")) return FilesystemKind::None;
  const uint64_t version = area.Be(6, 2);
  const std::string uuid = FieldText(area.At(168), 40);
  if (uuid.size() != 36 || !Printable(uuid) || uuid[8] != '-' || uuid[13] != '-') return FilesystemKind::None;
  if (version == 1) {
    const std::string cipher = FieldText(area.At(8), 32);
    const uint64_t payload = area.Be(104, 4);  // 512-byte sectors
    const uint64_t keyBytes = area.Be(108, 4);
    if (cipher.empty() || !Printable(cipher) || payload < 2) return FilesystemKind::None;
    if (!SectorsOf(payload, 512, sectorSize, &found->sectors)) return FilesystemKind::None;
    if (keyBytes != 16 && keyBytes != 32 && keyBytes != 48 && keyBytes != 64) return FilesystemKind::None;
    // Eight key slots, each enabled or disabled, with its key material before the payload.
    for (std::size_t slot = 208; slot < 208 + 8 * 48; slot += 48) {
      const uint64_t state = area.Be(slot, 4);
      if (state != 0x00AC71F3 && state != 0x0000DEAD) return FilesystemKind::None;
      if (state == 0x00AC71F3 && (area.Be(slot + 44, 4) == 0 || area.Be(slot + 40, 4) >= payload)) {
        return FilesystemKind::None;
      }
    }
  } else if (version == 2) {
    // The header's size (its JSON area included), a power of two from 16 KiB to 4 MiB; the
    // secondary copy behind it bears another magic and its own offset.
    const uint64_t headerBytes = area.Be(8, 8);
    if (!IsPowerOfTwo(headerBytes) || headerBytes < 16384 || headerBytes > 4 * 1024 * 1024) return FilesystemKind::None;
    if (area.Be(256, 8) != 0) return FilesystemKind::None;
    const std::string checksum = FieldText(area.At(72), 32);
    if (checksum.empty() || !Printable(checksum)) return FilesystemKind::None;
    if (area.Has(4096, 1) && area.U8(4096) != '{') return FilesystemKind::None;
    found->label = FieldText(area.At(24), 48);
    if (!SectorsOf(2 * headerBytes, 1, sectorSize, &found->sectors)) return FilesystemKind::None;
  } else {
    return FilesystemKind::None;
  }
  found->uuid = uuid;
  found->sizeAssumed = true;
  found->confirmed = true;
  return version == 1 ? FilesystemKind::Luks1 : FilesystemKind::Luks2;
}

// The CRC-32 LVM2 puts in its label: the reflected polynomial, its own start, no final inversion.
uint32_t LvmCrc(const uint8_t* bytes, std::size_t count) {
  uint32_t crc = 0xF597A6CF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
  }
  return crc;
}

// --- LVM2 physical volume: the label in one of the first four 512-byte sectors ---
FilesystemKind ProbeLvm2(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  for (std::size_t sector = 0; sector < 4; ++sector) {
    const std::size_t label = sector * 512;
    if (!area.Has(label, 512) || !area.Matches(label, "LABELONE")) continue;
    // The label names its own sector, and its checksum covers the rest of it.
    if (area.Le(label + 8, 8) != sector || !area.Matches(label + 24, "LVM2 001")) return FilesystemKind::None;
    if (area.Le(label + 16, 4) != LvmCrc(area.At(label + 20), 512 - 20)) return FilesystemKind::None;
    const uint64_t header = area.Le(label + 20, 4);
    if (header < 32 || header > 512 - 40) return FilesystemKind::None;
    const std::size_t pv = label + static_cast<std::size_t>(header);
    const std::string id = FieldText(area.At(pv), 32);
    if (id.size() != 32 || !Printable(id)) return FilesystemKind::None;
    const uint64_t deviceBytes = area.Le(pv + 32, 8);
    if (deviceBytes < 1024 * 1024 || !SectorsOf(deviceBytes, 1, sectorSize, &found->sectors)) return FilesystemKind::None;
    // Shown as LVM shows it: 6-4-4-4-4-4-6.
    std::string uuid;
    std::size_t at = 0;
    for (std::size_t part : {6, 4, 4, 4, 4, 4, 6}) {
      if (!uuid.empty()) uuid += '-';
      uuid += id.substr(at, part);
      at += part;
    }
    found->uuid = uuid;
    found->confirmed = true;
    return FilesystemKind::Lvm2;
  }
  return FilesystemKind::None;
}

// UTF-16LE text, up to its first zero unit, as UTF-8.
std::string Utf16Text(const uint8_t* field, std::size_t units) {
  std::string text;
  for (std::size_t i = 0; i < units; ++i) {
    uint32_t unit = field[2 * i] | uint32_t{field[2 * i + 1]} << 8;
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // no surrogate pairs in a label
    if (unit < 0x80) {
      text += static_cast<char>(unit);
    } else if (unit < 0x800) {
      text += static_cast<char>(0xC0 | unit >> 6);
      text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | unit >> 12);
      text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return text;
}

// --- F2FS: the superblock at byte 1024, its backup at 1024 in the next 4 KiB block ---
FilesystemKind ProbeF2fs(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr std::size_t kSuper = 1024;
  if (!area.Has(kSuper, 124 + 1024) || area.Le(kSuper, 4) != 0xF2F52010) return FilesystemKind::None;
  const uint64_t logSectorSize = area.Le(kSuper + 8, 4);
  const uint64_t logSectorsPerBlock = area.Le(kSuper + 12, 4);
  const uint64_t logBlockSize = area.Le(kSuper + 16, 4);
  const uint64_t logBlocksPerSegment = area.Le(kSuper + 20, 4);
  const uint64_t blocks = area.Le(kSuper + 36, 8);
  const uint64_t segments = area.Le(kSuper + 48, 4);
  if (logBlockSize != 12 || logSectorSize < 9 || logSectorSize > 12 || logSectorSize + logSectorsPerBlock != 12 ||
      logBlocksPerSegment != 9) {
    return FilesystemKind::None;
  }
  // The areas follow each other from segment 0 on: checkpoint, SIT, NAT, SSA, main.
  const uint64_t segment0 = area.Le(kSuper + 72, 4);
  uint64_t next = segment0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (area.Le(kSuper + 76 + 4 * i, 4) != next) return FilesystemKind::None;
    next += area.Le(kSuper + 52 + 4 * i, 4) << logBlocksPerSegment;
  }
  if (segments == 0 || next > blocks || segment0 + (segments << logBlocksPerSegment) > blocks) return FilesystemKind::None;
  if (!SectorsOf(blocks, 4096, sectorSize, &found->sectors)) return FilesystemKind::None;
  found->confirmed = area.Has(4096 + kSuper, 124) && std::memcmp(area.At(kSuper), area.At(4096 + kSuper), 124) == 0;
  found->uuid = UuidText(area.At(kSuper + 108));
  found->label = Utf16Text(area.At(kSuper + 124), 512);
  return FilesystemKind::F2fs;
}

// --- ISO 9660: the primary volume descriptor at 32 KiB ---
FilesystemKind ProbeIso9660(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr std::size_t kPvd = 32768;
  if (!area.Has(kPvd, 2048) || area.U8(kPvd) != 1 || !area.Matches(kPvd + 1, "CD001") || area.U8(kPvd + 6) != 1) {
    return FilesystemKind::None;
  }
  // An image that is UDF too is UDF, which bytes short of its anchor cannot tell.
  if (!area.Has(0, kLongProbeBytes) && rescue::probe::UdfSequencePresent(rescue::probe::Bytes(area.At(0), area.Count()))) {
    return FilesystemKind::None;
  }
  // The sizes are stored twice, little- then big-endian.
  const uint64_t blocks = area.Le(kPvd + 80, 4);
  const uint64_t blockSize = area.Le(kPvd + 128, 2);
  if (blocks != area.Be(kPvd + 84, 4) || blockSize != area.Be(kPvd + 130, 2)) return FilesystemKind::None;
  if (blockSize != 512 && blockSize != 1024 && blockSize != 2048) return FilesystemKind::None;
  if (blocks * blockSize <= kPvd + 2048 || !SectorsOf(blocks, blockSize, sectorSize, &found->sectors)) {
    return FilesystemKind::None;
  }
  found->label = LabelText(area.At(kPvd + 40), 32);
  // blkid's UUID: the creation time, 2026-12-31-15-51-20-00.
  const uint8_t* created = area.At(kPvd + 813);
  bool digits = true;
  for (int i = 0; i < 16; ++i) digits = digits && created[i] >= '0' && created[i] <= '9';
  if (digits && created[0] != '0') {
    const std::string time(reinterpret_cast<const char*>(created), 16);
    found->uuid = time.substr(0, 4) + "-" + time.substr(4, 2) + "-" + time.substr(6, 2) + "-" + time.substr(8, 2) + "-" +
                  time.substr(10, 2) + "-" + time.substr(12, 2) + "-" + time.substr(14, 2);
  }
  found->confirmed = true;
  return FilesystemKind::Iso9660;
}

// The bytes that mark a kind, at their offset from the area's start.
struct Signature {
  std::size_t offset = 0;
  const char* bytes = nullptr;
  std::size_t length = 0;  // 0: no signature (the end of a row's list)
};

template <std::size_t N>
constexpr Signature At(std::size_t offset, const char (&bytes)[N]) {
  return {offset, bytes, N - 1};
}

// Reads the header of a family of kinds and says which kind of it the bytes show (None for
// none), with `found`'s size, label and UUID filled.
using Probe = FilesystemKind (*)(const Area&, uint32_t sectorSize, FoundFilesystem*);

// One kind the probe knows. Its probe runs only where one of its signatures is present and at
// least `bytesNeeded` bytes are given; kinds of one family share a probe.
struct KindRow {
  FilesystemKind kind;
  const char* name;     // as blkid calls it
  const char* variant;  // shown after the name ("FAT16"), or nullptr
  uint8_t typeCode;     // the MBR type code a partition holding it usually has
  Signature signatures[5];
  std::size_t bytesNeeded;
  Probe probe;
};

constexpr std::size_t kSwapPage = 4096;

// A probe of rescue/probes_more.h in the table's form.
template <FilesystemKind (*probe)(const rescue::probe::Bytes&, uint32_t, FoundFilesystem*)>
FilesystemKind More(const Area& area, uint32_t sectorSize, FoundFilesystem* found) {
  return probe(rescue::probe::Bytes(area.At(0), area.Count()), sectorSize, found);
}

constexpr char kMdMagic[] = "\xFC\x4E\x2B\xA9";

// In the order they are tried: swap keeps the boot bits of what was there before, so it goes
// before the boot-sector kinds.
constexpr KindRow kKinds[] = {
    {FilesystemKind::Swap, "swap", nullptr, 0x82,
     {At(4096 - 10, "SWAPSPACE2"), At(8192 - 10, "SWAPSPACE2"), At(16384 - 10, "SWAPSPACE2"),
      At(32768 - 10, "SWAPSPACE2"), At(65536 - 10, "SWAPSPACE2")},
     kSwapPage, ProbeSwap},
    {FilesystemKind::Ext2, "ext2", nullptr, 0x83, {At(0x438, "\x53\xEF")}, 2048, ProbeExt},
    {FilesystemKind::Ext3, "ext3", nullptr, 0x83, {At(0x438, "\x53\xEF")}, 2048, ProbeExt},
    {FilesystemKind::Ext4, "ext4", nullptr, 0x83, {At(0x438, "\x53\xEF")}, 2048, ProbeExt},
    {FilesystemKind::Xfs, "xfs", nullptr, 0x83, {At(0, "XFSB")}, 512, ProbeXfs},
    {FilesystemKind::Btrfs, "btrfs", nullptr, 0x83, {At(0x10040, "_BHRfS_M")}, 0x10000 + 0x12B + 256, ProbeBtrfs},
    {FilesystemKind::Ntfs, "ntfs", nullptr, 0x07, {At(3, "NTFS    ")}, 512, ProbeNtfs},
    {FilesystemKind::ExFat, "exfat", nullptr, 0x07, {At(3, "EXFAT   ")}, 512, ProbeExFat},
    {FilesystemKind::BitLocker, "BitLocker", nullptr, 0x07, {At(3, "-FVE-FS-")}, 512, More<rescue::probe::BitLocker>},
    {FilesystemKind::Fat12, "vfat", "FAT12", 0x01, {At(510, "\x55\xAA")}, 512, ProbeFat},
    {FilesystemKind::Fat16, "vfat", "FAT16", 0x06, {At(510, "\x55\xAA")}, 512, ProbeFat},
    {FilesystemKind::Fat32, "vfat", "FAT32", 0x0C, {At(510, "\x55\xAA")}, 512, ProbeFat},
    {FilesystemKind::Luks1, "crypto_LUKS", "LUKS1", 0x83, {At(0, "LUKS\xba\xbe\x00\x01")}, 592, ProbeLuks},
    {FilesystemKind::Luks2, "crypto_LUKS", "LUKS2", 0x83, {At(0, "LUKS\xba\xbe\x00\x02")}, 592, ProbeLuks},
    {FilesystemKind::Lvm2, "LVM2_member", nullptr, 0x8E,
     {At(0, "LABELONE"), At(512, "LABELONE"), At(1024, "LABELONE"), At(1536, "LABELONE")}, 512, ProbeLvm2},
    {FilesystemKind::F2fs, "f2fs", nullptr, 0x83, {At(1024, "\x10\x20\xF5\xF2")}, 1024 + 124 + 1024, ProbeF2fs},
    // Before ISO 9660: an image of both is UDF, as blkid names it.
    {FilesystemKind::Udf, "udf", nullptr, 0x07, {At(32769, "BEA01"), At(32769, "CD001")}, 32768 + 2048,
     More<rescue::probe::Udf>},
    {FilesystemKind::Iso9660, "iso9660", nullptr, 0x83, {At(32769, "CD001")}, 32768 + 2048, ProbeIso9660},
    {FilesystemKind::MdRaid11, "linux_raid_member", "1.1", 0xFD, {At(0, kMdMagic)}, 256, More<rescue::probe::MdRaidAtStart>},
    {FilesystemKind::MdRaid12, "linux_raid_member", "1.2", 0xFD, {At(4096, kMdMagic)}, 4096 + 256,
     More<rescue::probe::MdRaidAtStart>},
    {FilesystemKind::Jfs, "jfs", nullptr, 0x83, {At(32768, "JFS1")}, 32768 + 184, More<rescue::probe::Jfs>},
    {FilesystemKind::ReiserFs, "reiserfs", nullptr, 0x83,
     {At(65536 + 52, "ReIsErFs"), At(65536 + 52, "ReIsEr2Fs"), At(65536 + 52, "ReIsEr3Fs")}, 65536 + 116,
     More<rescue::probe::ReiserFs>},
    {FilesystemKind::Nilfs2, "nilfs2", nullptr, 0x83, {At(1024 + 6, "\x34\x34")}, 1024 + 248, More<rescue::probe::Nilfs2>},
    {FilesystemKind::HfsPlus, "hfsplus", nullptr, 0xAF, {At(1024, "H+"), At(1024, "HX")}, 1024 + 512,
     More<rescue::probe::HfsPlus>},
    // Found from the member's end (rescue/end_anchored.h): no signature at its start.
    {FilesystemKind::MdRaid10, "linux_raid_member", "1.0", 0xFD, {}, 0, nullptr},
    {FilesystemKind::MdRaid090, "linux_raid_member", "0.90", 0xFD, {}, 0, nullptr},
};

constexpr bool EveryRowFitsTheProbeBytes() {
  for (const KindRow& row : kKinds) {
    if (row.bytesNeeded > kProbeBytes) return false;
    for (const Signature& signature : row.signatures) {
      if (signature.offset + signature.length > kProbeBytes) return false;
    }
  }
  return true;
}
static_assert(EveryRowFitsTheProbeBytes(), "kProbeBytes must hold every kind's signature");

const KindRow* RowOf(FilesystemKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

bool SignaturePresent(const Area& area, const KindRow& row) {
  if (row.probe == nullptr || !area.Has(0, row.bytesNeeded)) return false;
  for (const Signature& signature : row.signatures) {
    if (signature.length == 0) break;
    if (area.Has(signature.offset, signature.length) && area.U8(signature.offset) == uint8_t(signature.bytes[0]) &&
        std::memcmp(area.At(signature.offset), signature.bytes, signature.length) == 0) {
      return true;
    }
  }
  return false;
}

constexpr std::size_t kRowCount = sizeof kKinds / sizeof kKinds[0];
static_assert(kRowCount <= 32, "one bit per row");

bool SameSignatures(const KindRow& a, const KindRow& b) {
  if (a.bytesNeeded != b.bytesNeeded) return false;
  for (std::size_t i = 0; i < sizeof a.signatures / sizeof a.signatures[0]; ++i) {
    const Signature& x = a.signatures[i];
    const Signature& y = b.signatures[i];
    if (x.offset != y.offset || x.length != y.length) return false;
    if (x.length != 0 && std::memcmp(x.bytes, y.bytes, x.length) != 0) return false;
  }
  return true;
}

// The rows whose signature the bytes hold, one bit per row. Rows of one family share their
// signature, which is looked at once: the deep search asks this of every sector.
uint32_t RowsWithSignature(const Area& area) {
  // For each row that is the first with its signature, the rows that share it; 0 for the others.
  static const std::vector<uint32_t> kSharing = [] {
    std::vector<uint32_t> sharing(kRowCount, 0);
    uint32_t placed = 0;
    for (std::size_t i = 0; i < kRowCount; ++i) {
      if (placed & (1u << i)) continue;
      for (std::size_t j = i; j < kRowCount; ++j) {
        if (SameSignatures(kKinds[i], kKinds[j])) sharing[i] |= 1u << j;
      }
      placed |= sharing[i];
    }
    return sharing;
  }();
  uint32_t rows = 0;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (kSharing[i] != 0 && SignaturePresent(area, kKinds[i])) rows |= kSharing[i];
  }
  return rows;
}

}  // namespace

const char* FilesystemName(FilesystemKind kind) {
  const KindRow* row = RowOf(kind);
  return row == nullptr ? "" : row->name;
}

uint8_t UsualTypeCode(FilesystemKind kind) {
  const KindRow* row = RowOf(kind);
  return row == nullptr ? 0 : row->typeCode;
}

std::string FilesystemDescription(FilesystemKind kind) {
  const KindRow* row = RowOf(kind);
  if (row == nullptr) return "";
  return row->variant == nullptr ? std::string(row->name) : std::string(row->name) + " (" + row->variant + ")";
}

namespace {

enum class Header { First, Copy, Either };

// The first row whose kind the bytes hold as the header `wanted` asks for; with Either, the first
// that holds a first header, else the first that holds a copy. One pass over the rows.
bool ProbeRows(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd, Header wanted,
               FoundFilesystem* found) {
  *found = FoundFilesystem();
  if (bytes == nullptr || sectorSize < 512 || !IsPowerOfTwo(sectorSize)) return false;
  const Area area(bytes, count);
  const uint32_t withSignature = RowsWithSignature(area);
  if (withSignature == 0) return false;
  bool haveCopy = false;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if ((withSignature & (1u << i)) == 0) continue;
    const KindRow& row = kKinds[i];
    FoundFilesystem candidate;
    if (row.probe(area, sectorSize, &candidate) != row.kind) continue;
    const bool copy = candidate.copyOffset != 0;
    if ((copy && wanted == Header::First) || (!copy && wanted == Header::Copy) || (copy && haveCopy)) continue;
    // A kind whose header records no size holds, as far as it shows, its header's sectors.
    if (candidate.sectors <= candidate.copyOffset || candidate.sectors - candidate.copyOffset > sectorsToDiskEnd) continue;
    if (candidate.sizeAssumed) {
      candidate.headerSectors = candidate.sectors;
      candidate.sectors = sectorsToDiskEnd;
    }
    candidate.kind = row.kind;
    candidate.typeCode = row.typeCode;
    *found = candidate;
    if (!copy) return true;
    haveCopy = true;
  }
  return haveCopy;
}

}  // namespace

bool ProbeFilesystemCopy(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                         FoundFilesystem* found) {
  return ProbeRows(bytes, count, sectorSize, sectorsToDiskEnd, Header::Copy, found);
}

bool ProbeFilesystemHeader(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                           FoundFilesystem* found) {
  return ProbeRows(bytes, count, sectorSize, sectorsToDiskEnd, Header::Either, found);
}

bool ProbeFilesystem(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                     FoundFilesystem* found) {
  return ProbeRows(bytes, count, sectorSize, sectorsToDiskEnd, Header::First, found);
}

namespace {

// A copy of a boot sector `sectorsIn` of the volume's own sectors (512 bytes or 4 KiB) in, where
// the volume's first sector is not a start: what `probe` recognises there as `kind`, placed
// where it lies. Sectors from the bytes' start to the copy into `copyAt`.
bool BootCopySectorsIn(const Area& area, uint32_t sectorSize, std::size_t sectorsIn, Probe probe,
                       FilesystemKind kind, FoundFilesystem* found, uint64_t* copyAt) {
  for (std::size_t volumeSector : {512, 4096}) {
    const std::size_t at = sectorsIn * volumeSector;
    if (at % sectorSize != 0 || !area.Has(at, 512)) continue;
    FoundFilesystem copy;
    if (probe(Area(area.At(at), area.Count() - at), sectorSize, &copy) != kind || copy.copyOffset != at / sectorSize) {
      continue;
    }
    *found = copy;
    found->kind = kind;
    *copyAt = at / sectorSize;
    return true;
  }
  return false;
}

// FAT32's backup boot sector, 6 sectors in.
bool FatBackupSixSectorsIn(const Area& area, uint32_t sectorSize, FoundFilesystem* found, uint64_t* copyAt) {
  return BootCopySectorsIn(area, sectorSize, 6, ProbeFat, FilesystemKind::Fat32, found, copyAt);
}

// An ext2/3/4 backup superblock at the start of its group's first block.
bool ExtBackupAtBlockStart(const Area& area, uint32_t sectorSize, FoundFilesystem* found, uint64_t* copyAt) {
  FoundFilesystem copy;
  const FilesystemKind kind = ProbeExtAt(area, 0, sectorSize, &copy);
  if (kind == FilesystemKind::None || copy.copyOffset == 0) return false;
  *found = copy;
  found->kind = kind;
  *copyAt = 0;
  return true;
}

// exFAT's backup boot region, 12 sectors in.
bool ExFatBackupTwelveSectorsIn(const Area& area, uint32_t sectorSize, FoundFilesystem* found, uint64_t* copyAt) {
  return BootCopySectorsIn(area, sectorSize, 12, ProbeExFat, FilesystemKind::ExFat, found, copyAt);
}

using CopyProbe = bool (*)(const Area&, uint32_t, FoundFilesystem*, uint64_t*);

// The copies a usual position's bytes hold where ProbeFilesystemCopy does not look for them, and
// their signatures.
const struct {
  Signature signature;
  CopyProbe probe;
  uint32_t sectorBytes;  // the disks whose usual positions look for it: of sectors of this size, 0 for all
} kCopiesInside[] = {
    {At(6 * 512 + 510, "\x55\xAA"), FatBackupSixSectorsIn, 0},
    {At(6 * 4096 + 510, "\x55\xAA"), FatBackupSixSectorsIn, 4096},
    {At(0x38, "\x53\xEF"), ExtBackupAtBlockStart, 0},
    {At(12 * 512 + 3, "EXFAT   "), ExFatBackupTwelveSectorsIn, 0},
    {At(12 * 4096 + 3, "EXFAT   "), ExFatBackupTwelveSectorsIn, 4096},
};

}  // namespace

bool ProbeCopyAtUsualPosition(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                              FoundFilesystem* found, uint64_t* copyAt) {
  if (bytes == nullptr) return false;
  const Area area(bytes, count);
  // The deep search asks this at every sector: a row's probe runs only where its signature is.
  bool any = false;
  for (const auto& copy : kCopiesInside) {
    any = any || (area.Has(copy.signature.offset, 1) && area.U8(copy.signature.offset) == uint8_t(copy.signature.bytes[0]));
  }
  if (!any || sectorSize < 512 || !IsPowerOfTwo(sectorSize)) return false;
  for (const auto& copy : kCopiesInside) {
    const Signature& signature = copy.signature;
    if (!area.Has(signature.offset, signature.length) || area.U8(signature.offset) != uint8_t(signature.bytes[0]) ||
        std::memcmp(area.At(signature.offset), signature.bytes, signature.length) != 0) {
      continue;
    }
    FoundFilesystem candidate;
    uint64_t at = 0;
    if (!copy.probe(area, sectorSize, &candidate, &at)) continue;
    if (candidate.sectors <= candidate.copyOffset || at > sectorsToDiskEnd ||
        candidate.sectors - candidate.copyOffset > sectorsToDiskEnd - at) {
      continue;
    }
    candidate.typeCode = UsualTypeCode(candidate.kind);
    *found = candidate;
    *copyAt = at;
    return true;
  }
  return false;
}

bool ProbeFilesystemEnd(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sector,
                        FoundFilesystem* found, uint64_t* start) {
  *found = FoundFilesystem();
  *start = 0;
  if (bytes == nullptr || count < 512 || sectorSize < 512 || !IsPowerOfTwo(sectorSize)) return false;
  // The boot sector alone, the MFT out of sight: the backup names the clusters before it.
  const Area boot(bytes, 512);
  FoundFilesystem copy;
  if (ProbeNtfs(boot, sectorSize, &copy) != FilesystemKind::Ntfs || boot.Le(11, 2) != sectorSize) return false;
  const uint64_t before = boot.Le(40, 8);
  if (before > sector || copy.sectors != before + 1) return false;
  copy.kind = FilesystemKind::Ntfs;
  copy.typeCode = UsualTypeCode(copy.kind);
  copy.copyOffset = before;
  copy.repair = "ntfsfix";
  *found = copy;
  *start = sector - before;
  return true;
}

std::vector<rescue::Signature> CopySignatures() {
  std::vector<rescue::Signature> signatures;
  for (const auto& copy : kCopiesInside) {
    signatures.push_back(
        {copy.signature.offset, std::string(copy.signature.bytes, copy.signature.length), copy.sectorBytes});
  }
  return signatures;
}

std::size_t ProbeBytesWanted(const uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr) return kProbeBytes;
  // The deep search asks this at every sector: first one byte of each signature below.
  const auto byteIs = [&](std::size_t at, uint8_t value) { return at < count && bytes[at] == value; };
  if (!byteIs(32769, 'B') && !byteIs(32769, 'C') && !byteIs(510, 0x55) && !byteIs(6 * 512 + 510, 0x55) &&
      !byteIs(6 * 4096 + 510, 0x55) && !byteIs(3, 'E') && !byteIs(12 * 512 + 3, 'E') && !byteIs(12 * 4096 + 3, 'E')) {
    return kProbeBytes;
  }
  const Area area(bytes, count);
  // UDF's row's signatures by hand.
  const bool sequence = area.Has(32769, 5) && (area.U8(32769) == 'B' || area.U8(32769) == 'C') &&
                        (area.Matches(32769, "BEA01") || area.Matches(32769, "CD001"));
  std::size_t wanted = sequence ? kLongProbeBytes : kProbeBytes;
  // A FAT32 boot sector, or its backup 6 sectors in: the bytes up to its first FAT, which tells
  // one from the other (after 32 reserved sectors of 4 KiB, beyond kProbeBytes).
  for (uint64_t at : {uint64_t{0}, uint64_t{6 * 512}, uint64_t{6 * 4096}}) {
    if (!area.Has(at, 512) || area.U8(at + 510) != 0x55 || area.U8(at + 511) != 0xAA || !area.Matches(at + 82, "FAT32   ")) {
      continue;
    }
    const uint64_t fatEnd = area.Le(at + 14, 2) * area.Le(at + 11, 2) + 3;
    if (fatEnd <= kMostProbeBytes) wanted = std::max<std::size_t>(wanted, static_cast<std::size_t>(fatEnd));
  }
  // An exFAT boot sector, or its backup 12 sectors in: the bytes up to its FAT's first entries,
  // which tell one from the other.
  for (uint64_t at : {uint64_t{0}, uint64_t{12 * 512}, uint64_t{12 * 4096}}) {
    if (!area.Has(at, 112) || area.U8(at + 3) != 'E' || !area.Matches(at + 3, "EXFAT   ")) continue;
    const int bytesShift = area.U8(at + 108);
    if (bytesShift < 9 || bytesShift > 12) continue;
    const uint64_t fatEnd = (area.Le(at + 80, 4) << bytesShift) + 8 + (at == 0 ? 0 : 12u << bytesShift);
    if (fatEnd <= kMostProbeBytes) wanted = std::max<std::size_t>(wanted, static_cast<std::size_t>(fatEnd));
  }
  return wanted;
}

std::vector<rescue::Signature> ProbeSignatures() {
  std::vector<rescue::Signature> signatures;
  for (const KindRow& row : kKinds) {
    for (const Signature& signature : row.signatures) {
      if (signature.length == 0) break;
      rescue::Signature marker{signature.offset, std::string(signature.bytes, signature.length)};
      const bool known = std::any_of(signatures.begin(), signatures.end(), [&](const rescue::Signature& other) {
        return other.offset == marker.offset && other.bytes == marker.bytes;
      });
      if (!known) signatures.push_back(marker);
    }
  }
  return signatures;
}

const rescue::SignatureScan& ProbeSignatureScan(uint32_t sectorBytes) {
  static std::vector<std::pair<uint32_t, std::unique_ptr<rescue::SignatureScan>>> made;
  for (const auto& scan : made) {
    if (scan.first == sectorBytes) return *scan.second;
  }
  made.emplace_back(sectorBytes, std::make_unique<rescue::SignatureScan>(ProbeSignatures(), sectorBytes, false));
  return *made.back().second;
}
