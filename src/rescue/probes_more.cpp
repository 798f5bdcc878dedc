// Every field is read at its explicit offset, in the byte order its format stores it in, and only
// where the bytes given reach it.
#include "rescue/probes_more.h"

#include <string>

#include "rescue/md_superblock.h"

namespace rescue {
namespace probe {
namespace {

// The disk sectors of `units` units of `unitBytes` bytes into `found`; false when that overflows
// or is nothing.
bool SizeOf(uint64_t units, uint64_t unitBytes, uint32_t sectorSize, FoundFilesystem* found) {
  uint64_t bytes;
  return Times(units, unitBytes, &bytes) && SectorsCovering(bytes, sectorSize, &found->sectors);
}

// The UUID an HFS+ volume is known by: a name-based (version 3) UUID made from its 64-bit
// identifier in the Finder information, in the namespace Apple set for it. "" for identifier 0.
std::string HfsVolumeUuid(const uint8_t* identifier) {
  uint8_t name[24] = {0xB3, 0xE2, 0x0F, 0x39, 0xF2, 0x92, 0x11, 0xD6, 0x97, 0xA4, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
  bool zero = true;
  for (int i = 0; i < 8; ++i) {
    name[16 + i] = identifier[i];
    zero = zero && identifier[i] == 0;
  }
  if (zero) return "";
  uint8_t digest[16];
  Md5(name, sizeof name, digest);
  digest[6] = static_cast<uint8_t>(0x30 | (digest[6] & 0x0F));
  digest[8] = static_cast<uint8_t>(0x80 | (digest[8] & 0x3F));
  return Uuid(digest);
}

}  // namespace

// --- Linux MD RAID, superblock 1.1 at byte 0, 1.2 at 4 KiB ---
FilesystemKind MdRaidAtStart(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  for (uint64_t at : {uint64_t{0}, uint64_t{4096}}) {
    const Bytes sb = area.From(at);
    MdSuperblock superblock;
    if (!ReadMdSuperblock(sb.At(0), sb.Count(), &superblock)) continue;
    // A superblock that is not at its own recorded place is 1.0's or 0.90's, found from the
    // member's end, or a copy inside something else.
    if (superblock.major != 1 || superblock.superOffset != at) return FilesystemKind::None;
    if (!SectorsCovering(superblock.memberBytes, sectorSize, &found->sectors)) return FilesystemKind::None;
    found->uuid = superblock.uuid;
    found->label = superblock.label;
    return at == 0 ? FilesystemKind::MdRaid11 : FilesystemKind::MdRaid12;
  }
  return FilesystemKind::None;
}

// --- BitLocker: the boot sector of an encrypted volume, its FAT and NTFS fields emptied ---
FilesystemKind BitLocker(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  if (!area.Has(0, 512) || !area.Matches(3, "-FVE-FS-", 8) || area.U8(510) != 0x55 || area.U8(511) != 0xAA) {
    return FilesystemKind::None;
  }
  const bool vista = area.Matches(0, "\xEB\x52\x90", 3);
  const bool seven = area.Matches(0, "\xEB\x58\x90", 3);
  if (!vista && !seven) return FilesystemKind::None;
  const uint64_t bytesPerSector = area.Le(11, 2);
  const uint64_t sectorsPerCluster = area.U8(13);
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) return FilesystemKind::None;
  if (!IsPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128) return FilesystemKind::None;
  // No FAT reader may take it for a volume: no reserved sectors, FATs, root entries or sector
  // counts of its own; the media byte of a fixed disk.
  if (area.Le(14, 2) != 0 || area.U8(16) != 0 || area.Le(17, 2) != 0 || area.Le(19, 2) != 0 ||
      area.Le(32, 4) != 0 || area.U8(21) != 0xF8) {
    return FilesystemKind::None;
  }
  uint64_t total = 0;
  if (vista) {
    // Vista keeps NTFS's fields: the sector count (the backup boot sector behind it) and the
    // metadata's offset where the MFT mirror's cluster was.
    total = area.Le(40, 8);
    if (total == 0 || area.Le(56, 8) == 0) return FilesystemKind::None;
    if (!SizeOf(total + 1, bytesPerSector, sectorSize, found)) return FilesystemKind::None;
  } else {
    // Windows 7 on: BitLocker's identifier ({4967D63B-2E29-4AD8-8399-F6A339E3D001} as stored) and
    // the offsets of the three metadata blocks, each inside the volume, none the same, each a block
    // that begins with the same name where the bytes reach it.
    static const uint8_t kIdentifier[16] = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                                            0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};
    if (!area.Matches(160, reinterpret_cast<const char*>(kIdentifier), 16)) return FilesystemKind::None;
    const uint64_t a = area.Le(176, 8), b = area.Le(184, 8), c = area.Le(192, 8);
    if (a == 0 || b == 0 || c == 0 || a == b || b == c || a == c) return FilesystemKind::None;
    if (a % bytesPerSector != 0 || b % bytesPerSector != 0 || c % bytesPerSector != 0) return FilesystemKind::None;
    uint64_t last = 0;
    for (uint64_t offset : {a, b, c}) {
      if (offset % 512 != 0 || offset > ~uint64_t{0} - 512) return FilesystemKind::None;
      if (area.Has(offset, 12)) {
        const uint64_t version = area.Le(offset + 10, 2);
        if (!area.Matches(offset, "-FVE-FS-", 8) || version < 1 || version > 2) return FilesystemKind::None;
      }
      if (offset + 512 > last) last = offset + 512;
    }
    // The boot sector holds no size: the volume holds its metadata blocks at least, and reaches,
    // as far as it shows, to the disk's end.
    if (!SectorsCovering(last, sectorSize, &found->sectors)) return FilesystemKind::None;
    found->sizeAssumed = true;
    found->confirmed = true;
  }
  return FilesystemKind::BitLocker;
}

// --- JFS: the aggregate superblock at 32 KiB ---
FilesystemKind Jfs(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr uint64_t kSuper = 32768;
  if (!area.Has(kSuper, 184) || !area.Matches(kSuper, "JFS1", 4)) return FilesystemKind::None;
  const Bytes sb = area.From(kSuper);
  const uint64_t version = sb.Le(4, 4);
  const uint64_t size = sb.Le(8, 8);  // in physical blocks, the fsck space and inline log left out
  const uint64_t blockSize = sb.Le(16, 4);
  const uint64_t physicalBlock = sb.Le(24, 4);
  const uint64_t groupBlocks = sb.Le(32, 4);
  const uint64_t flags = sb.Le(36, 4);
  if (version < 1 || version > 2 || size == 0) return FilesystemKind::None;
  if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > 4096 || sb.Le(20, 2) != uint64_t(Log2(blockSize))) {
    return FilesystemKind::None;
  }
  if (!IsPowerOfTwo(physicalBlock) || physicalBlock < 512 || physicalBlock > blockSize ||
      sb.Le(28, 2) != uint64_t(Log2(physicalBlock)) || sb.Le(22, 2) != uint64_t(Log2(blockSize / physicalBlock))) {
    return FilesystemKind::None;
  }
  if (!IsPowerOfTwo(groupBlocks)) return FilesystemKind::None;
  // The secondary superblock at 60 KiB repeats it, where the bytes reach it: the secondary taken
  // for a primary has none 28 KiB behind it.
  constexpr uint64_t kSecondary = 61440;
  if (area.Has(kSecondary, 4) && !area.Matches(kSecondary, "JFS1", 4)) return FilesystemKind::None;
  // An extent: 24 bits of length, then 40 bits of block address.
  auto extentStart = [&](uint64_t at) { return (sb.Le(at, 4) >> 24) << 32 | sb.Le(at + 4, 4); };
  auto extentLength = [&](uint64_t at) { return sb.Le(at, 4) & 0xFFFFFF; };
  uint64_t end;
  if (!Times(size, physicalBlock, &end) || end % blockSize != 0) return FilesystemKind::None;
  end /= blockSize;
  // The fsck working space follows the aggregate's blocks, and the inline log follows that.
  if (extentLength(80) != 0) {
    if (extentStart(80) != end) return FilesystemKind::None;
    end += extentLength(80);
  }
  if ((flags & 0x00000800) != 0 && extentLength(72) != 0) {
    if (extentStart(72) != end) return FilesystemKind::None;
    end += extentLength(72);
  }
  if (!SizeOf(end, blockSize, sectorSize, found)) return FilesystemKind::None;
  found->uuid = Uuid(sb.At(136));
  found->label = Label(sb.At(152), 16);
  if (found->label.empty()) found->label = Label(sb.At(101), 11);
  return FilesystemKind::Jfs;
}

// --- ReiserFS: the superblock at 64 KiB ---
FilesystemKind ReiserFs(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr uint64_t kSuper = 65536;
  if (!area.Has(kSuper, 116)) return FilesystemKind::None;
  const Bytes sb = area.From(kSuper);
  const bool old = sb.Matches(52, "ReIsErFs\0", 9);
  if (!old && !sb.Matches(52, "ReIsEr2Fs\0", 10) && !sb.Matches(52, "ReIsEr3Fs\0", 10)) return FilesystemKind::None;
  const uint64_t blocks = sb.Le(0, 4);
  const uint64_t freeBlocks = sb.Le(4, 4);
  const uint64_t root = sb.Le(8, 4);
  const uint64_t journalStart = sb.Le(12, 4);
  const uint64_t journalDevice = sb.Le(16, 4);
  const uint64_t journalBlocks = sb.Le(20, 4);
  const uint64_t blockSize = sb.Le(44, 2);
  const uint64_t treeHeight = sb.Le(68, 2);
  const uint64_t bitmaps = sb.Le(70, 2);
  if (!IsPowerOfTwo(blockSize) || blockSize < 512) return FilesystemKind::None;
  const uint64_t superBlock = kSuper / blockSize;
  if (blocks <= superBlock || freeBlocks > blocks || root <= superBlock || root >= blocks) return FilesystemKind::None;
  if (treeHeight < 1 || treeHeight > 5) return FilesystemKind::None;
  // One bitmap block per block's worth of bits; 0 where that count outgrows its field.
  const uint64_t bitmapsNeeded = (blocks + blockSize * 8 - 1) / (blockSize * 8);
  if (bitmaps != bitmapsNeeded && !(bitmaps == 0 && bitmapsNeeded > 0xFFFF)) return FilesystemKind::None;
  // A journal of its own device lies elsewhere; one inside lies behind the superblock.
  if (journalDevice == 0 && (journalStart <= superBlock || journalBlocks == 0 || journalStart + journalBlocks > blocks)) {
    return FilesystemKind::None;
  }
  if (!SizeOf(blocks, blockSize, sectorSize, found)) return FilesystemKind::None;
  if (!old) {
    found->uuid = Uuid(sb.At(84));
    found->label = Label(sb.At(100), 16);
  }
  return FilesystemKind::ReiserFs;
}

// --- NILFS2: the superblock at 1 KiB, its CRC over the bytes it counts ---
FilesystemKind Nilfs2(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr uint64_t kSuper = 1024;
  if (!area.Has(kSuper, 248) || area.Le(kSuper + 6, 2) != 0x3434) return FilesystemKind::None;
  const Bytes sb = area.From(kSuper);
  const uint64_t bytes = sb.Le(8, 2);
  if (sb.Le(0, 4) != 2 || bytes < 248 || bytes > 1024 || !sb.Has(0, bytes)) return FilesystemKind::None;
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  uint32_t crc = Crc32Le(static_cast<uint32_t>(sb.Le(12, 4)), sb.At(0), 16);
  crc = Crc32Le(crc, kZero, 4);
  crc = Crc32Le(crc, sb.At(20), static_cast<std::size_t>(bytes - 20));
  if (crc != sb.Le(16, 4)) return FilesystemKind::None;
  const uint64_t logBlockSize = sb.Le(20, 4);
  const uint64_t segments = sb.Le(24, 8);
  const uint64_t deviceBytes = sb.Le(32, 8);
  const uint64_t firstDataBlock = sb.Le(40, 8);
  const uint64_t segmentBlocks = sb.Le(48, 4);
  if (logBlockSize > 6 || segments == 0 || segmentBlocks < 16 || firstDataBlock >= segmentBlocks) return FilesystemKind::None;
  const uint64_t blockSize = uint64_t{1024} << logBlockSize;
  uint64_t segmentBytes, used;
  if (!Times(segmentBlocks, blockSize, &segmentBytes) || !Times(segments, segmentBytes, &used) || used > deviceBytes) {
    return FilesystemKind::None;
  }
  // The first segment begins with a log's summary, where the bytes reach it: the copy of the
  // superblock near the device's end has none behind it.
  const uint64_t summary = firstDataBlock * blockSize;
  if (firstDataBlock != 0 && area.Has(summary, 12) && area.Le(summary + 8, 4) != 0x1EAFFA11) return FilesystemKind::None;
  if (!SectorsCovering(deviceBytes, sectorSize, &found->sectors)) return FilesystemKind::None;
  found->uuid = Uuid(sb.At(152));
  found->label = Label(sb.At(168), 80);
  return FilesystemKind::Nilfs2;
}

// --- HFS+ and HFSX: the volume header at 1 KiB, big-endian ---
FilesystemKind HfsPlus(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  constexpr uint64_t kHeader = 1024;
  if (!area.Has(kHeader, 512)) return FilesystemKind::None;
  const Bytes vh = area.From(kHeader);
  const bool plus = vh.Matches(0, "H+", 2) && vh.Be(2, 2) == 4;
  const bool x = vh.Matches(0, "HX", 2) && vh.Be(2, 2) == 5;
  if (!plus && !x) return FilesystemKind::None;
  const uint64_t blockSize = vh.Be(40, 4);
  const uint64_t totalBlocks = vh.Be(44, 4);
  const uint64_t freeBlocks = vh.Be(48, 4);
  if (!IsPowerOfTwo(blockSize) || blockSize < 512 || totalBlocks == 0 || freeBlocks > totalBlocks) return FilesystemKind::None;
  // The special files' forks: their extents lie inside the volume; the allocation bitmap has a
  // bit for every block, and the catalog is never empty.
  for (uint64_t fork : {uint64_t{112}, uint64_t{192}, uint64_t{272}, uint64_t{352}, uint64_t{432}}) {
    for (int extent = 0; extent < 8; ++extent) {
      const uint64_t start = vh.Be(fork + 16 + extent * 8, 4);
      const uint64_t count = vh.Be(fork + 20 + extent * 8, 4);
      if (count != 0 && (start >= totalBlocks || count > totalBlocks - start)) return FilesystemKind::None;
    }
  }
  if (vh.Be(112, 8) < (totalBlocks + 7) / 8 || vh.Be(112 + 12, 4) == 0) return FilesystemKind::None;
  if (vh.Be(272, 8) == 0 || vh.Be(272 + 12, 4) == 0) return FilesystemKind::None;
  // The allocation bitmap, where the bytes reach it, marks block 0 (which holds this header) in
  // use: the backup header 1 KiB before the volume's end has no bitmap behind it.
  const uint64_t bitmap = vh.Be(112 + 16, 4) * blockSize;
  if (area.Has(bitmap, 1) && (area.U8(bitmap) & 0x80) == 0) return FilesystemKind::None;
  if (!SizeOf(totalBlocks, blockSize, sectorSize, found)) return FilesystemKind::None;
  found->uuid = HfsVolumeUuid(vh.At(80 + 24));
  return FilesystemKind::HfsPlus;
}

}  // namespace probe
}  // namespace rescue
