// The copies a filesystem keeps of its first header further on (XFS's secondary superblocks,
// FAT32's backup boot sector, NTFS's backup boot sector in the volume's last sector, exFAT's backup
// boot region), made by the filesystems' own mkfs tools: never a filesystem's start, and never a
// second find of the filesystem beside its start.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "filesystems/fs_tools.h"
#include "rescue/deep_search.h"
#include "rescue/filesystem_probe.h"
#include "rescue/filesystem_recogniser.h"
#include "rescue/header_copies.h"

using namespace tabmend_test;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The disk goes on far beyond the areas probed: only their own bytes rule a copy out.
constexpr uint64_t kLargeDisk = uint64_t{1} << 40;

uint64_t Field(const std::vector<uint8_t>& bytes, std::size_t offset, int width, bool bigEndian) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 8) | bytes[offset + (bigEndian ? i : width - 1 - i)];
  }
  return value;
}

FoundFilesystem Probe(const std::string& path, uint64_t offset, uint32_t sectorSize, uint64_t sectorsLeft) {
  const std::vector<uint8_t> bytes = FileBytes(path, offset, kProbeBytes);
  FoundFilesystem found;
  ProbeFilesystem(bytes.data(), bytes.size(), sectorSize, sectorsLeft, &found);
  return found;
}

struct Kept {
  const char* tool;
  const char* command;  // IMG stands for the filesystem's file
  uint64_t mib;
  uint32_t sectorSize;
  // The byte offsets of the copies, read from the filesystem's own header.
  std::function<std::vector<uint64_t>(const std::vector<uint8_t>& header)> copies;
  bool copyLooksLikeAStart;  // the copy's bytes alone cannot tell it from a start
};

std::vector<uint64_t> XfsSecondarySuperblocks(const std::vector<uint8_t>& header) {
  const uint64_t blockSize = Field(header, 4, 4, true);
  const uint64_t agBlocks = Field(header, 84, 4, true);
  const uint64_t agCount = Field(header, 88, 4, true);
  std::vector<uint64_t> copies;
  for (uint64_t group = 1; group < agCount; ++group) copies.push_back(group * agBlocks * blockSize);
  return copies;
}

const Kept kKept[] = {
    {"mkfs.xfs", "mkfs.xfs -q -f -d agcount=4 IMG", 320, 512, XfsSecondarySuperblocks, false},
    {"mkfs.xfs", "mkfs.xfs -q -f -d agcount=4 -s size=4096 IMG", 320, 4096, XfsSecondarySuperblocks, false},
    {"mkfs.vfat", "mkfs.vfat -F 32 IMG", 64, 512, [](const std::vector<uint8_t>&) { return std::vector<uint64_t>{6 * 512}; },
     false},
    {"mkntfs", "mkntfs -q -F -f IMG", 32, 512,
     [](const std::vector<uint8_t>& h) { return std::vector<uint64_t>{Field(h, 40, 8, false) * Field(h, 11, 2, false)}; },
     false},
    {"mkfs.exfat", "mkfs.exfat IMG", 16, 512, [](const std::vector<uint8_t>&) { return std::vector<uint64_t>{12 * 512}; },
     true},
};

std::string MakeFilesystem(const Scratch& work, const char* command, uint64_t mib, const std::string& name) {
  const std::string file = work.Path(name);
  Tool("rm -f " + file + " && truncate -s " + std::to_string(mib) + "M " + file);
  std::string line = command;
  line.replace(line.find("IMG"), 3, file);
  Tool(line + " >/dev/null 2>&1");
  // Free space behind it, as on a disk.
  Tool("truncate -s +1M " + file);
  return file;
}

}  // namespace

// At its start the filesystem is recognised and confirmed by the structures beside its header;
// at each copy it is not recognised, or (exFAT, whose backup boot region is the main one's twin)
// not confirmed.
TEST(FilesystemCopies, ACopyKeptFurtherOnIsNoStart) {
  Scratch work;
  int index = 0;
  for (const Kept& kept : kKept) {
    SCOPED_TRACE(kept.command);
    if (!HasTool(kept.tool)) {
      std::printf("[  SKIPPED ] %s: %s is not installed\n", kept.command, kept.tool);
      continue;
    }
    const std::string file = MakeFilesystem(work, kept.command, kept.mib, "fs" + std::to_string(index++));
    const FoundFilesystem start = Probe(file, 0, kept.sectorSize, (kept.mib + 1) * kMiB / kept.sectorSize);
    EXPECT_NE(start.kind, FilesystemKind::None);
    EXPECT_TRUE(start.confirmed);
    const std::vector<uint64_t> copies = kept.copies(FileBytes(file, 0, 4096));
    ASSERT_FALSE(copies.empty());
    for (uint64_t copy : copies) {
      SCOPED_TRACE(copy);
      ASSERT_EQ(FileBytes(file, copy, 4)[0], FileBytes(file, 0, 4)[0]) << "no copy of the header there";
      const FoundFilesystem found = Probe(file, copy, kept.sectorSize, kLargeDisk);
      if (kept.copyLooksLikeAStart) {
        EXPECT_FALSE(found.confirmed);
      } else {
        EXPECT_EQ(found.kind, FilesystemKind::None) << FilesystemName(found.kind);
      }
    }
  }
}

// A disk of these filesystems one behind the other, sector 0 zeroed: the deep search, reading
// every sector (so every copy), finds each filesystem once, at its start and of its size.
TEST(FilesystemCopies, TheDeepSearchFindsEachFilesystemOnceAtItsStart) {
  Scratch work;
  for (const char* tool : {"mkfs.xfs", "mkfs.vfat", "mkntfs", "mkfs.exfat", "mkfs.btrfs"}) {
    if (!HasTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  struct Placed {
    const char* command;
    uint64_t mib;
    uint64_t start;  // sector
  };
  const std::vector<Placed> placed = {
      {"mkfs.xfs -q -f -d agcount=4 IMG", 320, 2048},
      {"mkfs.btrfs -q -f IMG", 128, 2048 + 320 * 2048},
      {"mkfs.vfat -F 32 IMG", 64, 2048 + 448 * 2048},
      {"mkntfs -q -F -f IMG", 32, 2048 + 512 * 2048 + 63},
      {"mkfs.exfat IMG", 16, 2048 + 545 * 2048},
  };
  const std::string disk = work.Path("disk.img");
  Tool("truncate -s 570M " + disk);
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  int index = 0;
  for (const Placed& p : placed) {
    const std::string file = MakeFilesystem(work, p.command, p.mib, "part" + std::to_string(index++));
    Tool("dd if=" + file + " of=" + disk + " bs=512 seek=" + std::to_string(p.start) +
         " conv=notrunc,sparse status=none");
    expected.push_back({p.start, p.mib * kMiB / 512});
  }

  DiskAccess access;
  ASSERT_EQ(access.OpenReadOnly(disk), 1);
  rescue::KnownLayout layout;
  layout.diskSectors = 570 * kMiB / 512;
  rescue::FilesystemRecogniser filesystems;
  rescue::ReadBudget budget;
  const rescue::DeepSearchResult result =
      rescue::DeepSearch(access, layout, rescue::DeepScan::EverySector, {&filesystems}, budget, 128);
  std::vector<std::pair<uint64_t, uint64_t>> found;
  for (const rescue::FoundPartition& part : result.found) found.push_back({part.start, part.length});
  EXPECT_EQ(found, expected);
  for (const rescue::FoundPartition& part : result.found) EXPECT_TRUE(part.confirmed) << part.evidence;
}

// A filesystem whose first header was zeroed by dd, alone on a disk behind 1 MiB: the deep search,
// reading every sector, finds it from a backup of that header at its true start and of its true
// size, says so, and names what repairs it.
TEST(FilesystemCopies, AFilesystemWhoseFirstHeaderIsZeroedIsFoundFromABackupAtItsStart) {
  struct Case {
    const char* tool;
    const char* command;  // IMG stands for the filesystem's file
    uint64_t mib;
    uint64_t zeroAt;  // bytes of the filesystem zeroed: its first header
    uint64_t zeroBytes;
    const char* repair;
  } cases[] = {
      {"mkfs.ext4", "mkfs.ext4 -q -F -b 4096 -g 8192 IMG", 128, 1024, 1024, "e2fsck -b 8192 -B 4096"},
      {"mkfs.ext4", "mkfs.ext4 -q -F -b 1024 IMG", 32, 1024, 1024, "e2fsck -b 8193 -B 1024"},
      {"mkfs.vfat", "mkfs.vfat -F 32 IMG", 64, 0, 512, "copying the backup boot sectors 6 to 8"},
      {"mkntfs", "mkntfs -q -F -f IMG", 32, 0, 512, "ntfsfix"},
      {"mkfs.xfs", "mkfs.xfs -q -f -d agcount=4 IMG", 320, 0, 512, "xfs_repair"},
      {"mkfs.btrfs", "mkfs.btrfs -q -f IMG", 256, 65536, 4096, "btrfs rescue super-recover"},
      {"mkfs.exfat", "mkfs.exfat IMG", 16, 0, 512, "fsck.exfat -b -r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (!HasTool(c.tool)) {
      std::printf("[  SKIPPED ] %s: %s is not installed\n", c.command, c.tool);
      continue;
    }
    Scratch work;
    const std::string file = MakeFilesystem(work, c.command, c.mib, "fs");
    const std::string disk = work.Path("disk.img");
    Tool("truncate -s " + std::to_string(c.mib + 2) + "M " + disk);
    Tool("dd if=" + file + " of=" + disk + " bs=1M seek=1 conv=notrunc,sparse status=none");
    Tool("dd if=/dev/zero of=" + disk + " bs=1 seek=" + std::to_string(kMiB + c.zeroAt) + " count=" +
         std::to_string(c.zeroBytes) + " conv=notrunc status=none");

    DiskAccess access;
    ASSERT_EQ(access.OpenReadOnly(disk), 1);
    rescue::KnownLayout layout;
    layout.diskSectors = (c.mib + 2) * kMiB / 512;
    rescue::FilesystemRecogniser filesystems;
    rescue::ReadBudget budget;
    const rescue::DeepSearchResult result =
        rescue::DeepSearch(access, layout, rescue::DeepScan::EverySector, {&filesystems}, budget, 128);
    ASSERT_EQ(result.found.size(), 1u);
    const rescue::FoundPartition& part = result.found[0];
    EXPECT_EQ(part.start, 2048u);
    EXPECT_EQ(part.length, c.mib * kMiB / 512);
    EXPECT_TRUE(part.fromBackup);
    EXPECT_NE(part.evidence.find(", found from a backup at sector "), std::string::npos) << part.evidence;
    EXPECT_EQ(part.repair.rfind(c.repair, 0), 0u) << part.repair;
  }
}

// A FAT32 of 4096-byte sectors on a disk of them, its boot sector zeroed: the search of the usual
// positions finds it from the backup boot sector 6 sectors in, read with its start, at its true
// start and of its size.
TEST(FilesystemCopies, TheUsualPositionsFindAFat32Of4096ByteSectorsFromItsBackupBootSector) {
  const std::string why = WhyNoLoopDevices();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!HasTool("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat is missing";
  Scratch work;
  const std::string file = MakeFilesystem(work, "mkfs.vfat -F 32 -S 4096 IMG", 300, "fs");
  const std::string disk = work.Path("disk.img");
  Tool("truncate -s 302M " + disk);
  Tool("dd if=" + file + " of=" + disk + " bs=1M seek=1 count=300 conv=notrunc,sparse status=none");
  Tool("dd if=/dev/zero of=" + disk + " bs=4096 seek=256 count=1 conv=notrunc status=none");
  LoopSlice device(disk, 0, 302 * kMiB, 4096);
  ASSERT_FALSE(device.Path().empty());

  DiskAccess access;
  ASSERT_EQ(access.OpenReadOnly(device.Path()), 1);
  rescue::KnownLayout layout;
  layout.diskSectors = 302 * kMiB / 4096;
  layout.sectorBytes = 4096;
  rescue::FilesystemRecogniser filesystems;
  rescue::ReadBudget budget;
  const rescue::DeepSearchResult result =
      rescue::DeepSearch(access, layout, rescue::DeepScan::UsualPositions, {&filesystems}, budget, 128);
  ASSERT_EQ(result.found.size(), 1u);
  const rescue::FoundPartition& part = result.found[0];
  EXPECT_EQ(part.start, 256u);
  EXPECT_EQ(part.length, 300 * kMiB / 4096);
  EXPECT_TRUE(part.fromBackup);
  EXPECT_NE(part.evidence.find(", found from a backup at sector 262"), std::string::npos) << part.evidence;
}

// Where a filesystem's first header says its copies lie (rescue/header_copies.h), the filesystems'
// own mkfs tools put them: each place holds a copy that the probe takes for that filesystem's own,
// as far back as the place says.
TEST(FilesystemCopies, EveryCopyPlacedByTheFirstHeaderIsTheFilesystemsOwn) {
  struct Case {
    const char* tool;
    const char* command;
    uint64_t mib;
    std::size_t copies;
  } cases[] = {
      {"mkfs.ext4", "mkfs.ext4 -q -F -b 1024 IMG", 40, 2},               // groups 1 and 3 of 5
      {"mkfs.ext4", "mkfs.ext4 -q -F -b 4096 -g 2048 IMG", 64, 4},           // groups 1, 3, 5 and 7 of 8
      {"mkfs.ext2", "mkfs.ext2 -q -F -b 1024 -O ^sparse_super,^resize_inode IMG", 40, 4},  // every group
      {"mkfs.ext4", "mkfs.ext4 -q -F -b 1024 -O sparse_super2 IMG", 40, 2},  // groups 1 and the last
      {"mkfs.xfs", "mkfs.xfs -q -f -d agcount=4 IMG", 320, 3},
      {"mkfs.btrfs", "mkfs.btrfs -q -f IMG", 128, 1},  // the mirror at 64 MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (!HasTool(c.tool)) {
      std::printf("[  SKIPPED ] %s: %s is not installed\n", c.command, c.tool);
      continue;
    }
    Scratch work;
    const std::string file = MakeFilesystem(work, c.command, c.mib, "fs");
    const std::vector<uint8_t> header = FileBytes(file, 0, kProbeBytes);
    FoundFilesystem own;
    ASSERT_TRUE(ProbeFilesystem(header.data(), header.size(), 512, kLargeDisk, &own));
    const std::vector<rescue::HeaderCopyPlace> places =
        rescue::HeaderCopiesBetween(header.data(), header.size(), 512, 0, UINT64_MAX, 64);
    EXPECT_EQ(places.size(), c.copies);
    for (const rescue::HeaderCopyPlace& place : places) {
      const std::vector<uint8_t> bytes = FileBytes(file, place.probeAt * 512, kProbeBytes);
      FoundFilesystem copy;
      ASSERT_TRUE(ProbeFilesystemCopy(bytes.data(), bytes.size(), 512, kLargeDisk, &copy)) << place.probeAt;
      EXPECT_EQ(copy.copyOffset, place.probeAt);
      EXPECT_EQ(copy.uuid, own.uuid);
      EXPECT_GE(place.copyAt, place.probeAt);
    }
    // Only the places asked for, and no more than asked for.
    if (places.size() >= 2) {
      const auto some = rescue::HeaderCopiesBetween(header.data(), header.size(), 512, places[1].copyAt, UINT64_MAX, 1);
      ASSERT_EQ(some.size(), 1u);
      EXPECT_EQ(some[0].copyAt, places[1].copyAt);
    }
  }
}
