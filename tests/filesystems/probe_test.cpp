// Filesystem recognition on real filesystems made by their own mkfs tools, placed at an offset in
// a disk image, with blkid (`blkid -p -O OFFSET`) as the independent reader; and the bytes that
// must not be taken for a filesystem. A missing mkfs tool skips its cases visibly.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "filesystems/fs_tools.h"
#include "filesystems/made_by_hand.h"
#include "rescue/end_anchored.h"
#include "rescue/filesystem_probe.h"

using namespace tabmend_test;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Where each filesystem is put in its disk image: neither at byte 0 nor on a 1 MiB boundary.
constexpr uint64_t kOffset = 3 * kMiB + 64 * 1024;

FoundFilesystem Probe(const std::string& path, uint64_t offset, uint32_t sectorSize, uint64_t sectorsLeft) {
  const std::vector<uint8_t> bytes = FileBytes(path, offset, kProbeBytes);
  FoundFilesystem found;
  ProbeFilesystem(bytes.data(), bytes.size(), sectorSize, sectorsLeft, &found);
  return found;
}

struct Made {
  const char* tool;
  const char* command;  // IMG stands for the filesystem's file
  uint64_t mib;
  FilesystemKind kind;
  uint32_t sectorSize;  // of the disk the probe is told about
  const char* label;    // as the header holds it; "" where it lives elsewhere (NTFS, exFAT)
  uint8_t typeCode;
  bool sizeRecorded = true;  // false: the header records no size (LUKS)
  bool needsLoop = false;    // the tool works on a device only (pvcreate)
};

const Made kMade[] = {
    {"mkfs.ext2", "mkfs.ext2 -q -F -L tm-ext2 IMG", 16, FilesystemKind::Ext2, 512, "tm-ext2", 0x83},
    {"mkfs.ext3", "mkfs.ext3 -q -F -L tm-ext3 IMG", 16, FilesystemKind::Ext3, 512, "tm-ext3", 0x83},
    {"mkfs.ext4", "mkfs.ext4 -q -F -L tm-ext4 IMG", 32, FilesystemKind::Ext4, 512, "tm-ext4", 0x83},
    {"mkfs.ext4", "mkfs.ext4 -q -F -O 64bit -b 4096 -L tm-ext4-4k IMG", 64, FilesystemKind::Ext4, 4096, "tm-ext4-4k", 0x83},
    {"mkfs.vfat", "mkfs.vfat -F 12 -n TMFAT12 IMG", 4, FilesystemKind::Fat12, 512, "TMFAT12", 0x01},
    {"mkfs.vfat", "mkfs.vfat -F 16 -n TMFAT16 IMG", 32, FilesystemKind::Fat16, 512, "TMFAT16", 0x06},
    {"mkfs.vfat", "mkfs.vfat -F 32 -n TMFAT32 IMG", 64, FilesystemKind::Fat32, 512, "TMFAT32", 0x0C},
    {"mkfs.vfat", "mkfs.vfat -F 32 -S 4096 -n TMFAT32K IMG", 300, FilesystemKind::Fat32, 4096, "TMFAT32K", 0x0C},
    {"mkfs.exfat", "mkfs.exfat -L tm-exfat IMG", 16, FilesystemKind::ExFat, 512, "", 0x07},
    {"mkntfs", "mkntfs -q -F -f -L tm-ntfs IMG", 32, FilesystemKind::Ntfs, 512, "", 0x07},
    {"mkntfs", "mkntfs -q -F -f -s 4096 -L tm-ntfs-4k IMG", 32, FilesystemKind::Ntfs, 4096, "", 0x07},
    {"mkswap", "mkswap -L tm-swap IMG", 16, FilesystemKind::Swap, 512, "tm-swap", 0x82},
    {"mkfs.xfs", "mkfs.xfs -q -f -L tm-xfs IMG", 320, FilesystemKind::Xfs, 512, "tm-xfs", 0x83},
    {"mkfs.xfs", "mkfs.xfs -q -f -s size=4096 -L tm-xfs-4k IMG", 320, FilesystemKind::Xfs, 4096, "tm-xfs-4k", 0x83},
    {"mkfs.btrfs", "mkfs.btrfs -q -f -L tm-btrfs IMG", 256, FilesystemKind::Btrfs, 512, "tm-btrfs", 0x83},
    {"cryptsetup", "echo -n pw | cryptsetup luksFormat -q --type luks1 --pbkdf-force-iterations 1000 IMG -", 16,
     FilesystemKind::Luks1, 512, "", 0x83, false},
    {"cryptsetup",
     "echo -n pw | cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 "
     "--label tm-luks2 IMG -",
     32, FilesystemKind::Luks2, 512, "tm-luks2", 0x83, false},
    {"pvcreate",
     "dev=$(losetup -f --show IMG) && pvcreate -q -y -ff --devices $dev $dev; made=$?; losetup -d $dev; exit $made", 32,
     FilesystemKind::Lvm2, 512, "", 0x8E, true, true},
    {"mkfs.f2fs", "mkfs.f2fs -q -l tm-f2fs IMG", 64, FilesystemKind::F2fs, 512, "tm-f2fs", 0x83},
    {"mkfs.f2fs", "mkfs.f2fs -q -l tm-f2fs-4k IMG", 64, FilesystemKind::F2fs, 4096, "tm-f2fs-4k", 0x83},
    // xorriso writes an image of the size its content needs.
    {"xorriso", "rm -f IMG && xorriso -as mkisofs -quiet -V TM_ISO -o IMG /etc/debian_version", 4, FilesystemKind::Iso9660,
     512, "TM_ISO", 0x83},
    // UDF of blocks of 512 bytes (mkudffs's choice for a disk of them), 1 KiB and 2 KiB, and an image
    // that is ISO 9660 and UDF at once, which blkid names UDF.
    {"mkudffs", "mkudffs --media-type=hd --label=tm-udf IMG >/dev/null", 64, FilesystemKind::Udf, 512, "tm-udf", 0x07},
    {"mkudffs", "mkudffs --media-type=hd -b 1024 --label=tm-udf-1k IMG >/dev/null", 32, FilesystemKind::Udf, 512,
     "tm-udf-1k", 0x07},
    {"mkudffs", "mkudffs --media-type=hd -b 2048 --label=tm-udf-2k IMG >/dev/null", 32, FilesystemKind::Udf, 512,
     "tm-udf-2k", 0x07},
    {"genisoimage", "rm -f IMG && genisoimage -quiet -udf -V TM_HYBRID -o IMG /etc/debian_version", 4,
     FilesystemKind::Udf, 512, "TM_HYBRID", 0x07},
    {"mkreiserfs", "mkreiserfs -q -l tm-reiser IMG", 64, FilesystemKind::ReiserFs, 512, "tm-reiser", 0x83},
    {"mkfs.jfs", "mkfs.jfs -q -L tm-jfs IMG", 64, FilesystemKind::Jfs, 512, "tm-jfs", 0x83},
    {"mkfs.jfs", "mkfs.jfs -q -L tm-jfs-4k IMG", 64, FilesystemKind::Jfs, 4096, "tm-jfs-4k", 0x83},
    {"mkfs.reiserfs", "mkfs.reiserfs -q -f -l tm-reiser IMG", 64, FilesystemKind::ReiserFs, 512, "tm-reiser", 0x83},
    {"mkfs.reiserfs", "mkfs.reiserfs -q -f --format 3.5 IMG", 64, FilesystemKind::ReiserFs, 512, "", 0x83},
    {"mkfs.nilfs2", "mkfs.nilfs2 -q -f -L tm-nilfs IMG", 160, FilesystemKind::Nilfs2, 512, "tm-nilfs", 0x83},
    {"mkfs.nilfs2", "mkfs.nilfs2 -q -f -b 1024 -L tm-nilfs-1k IMG", 160, FilesystemKind::Nilfs2, 512, "tm-nilfs-1k", 0x83},
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The filesystem `made` describes, made in its own file and copied (sparsely) into a disk image at
// kOffset with 1 MiB of zeros behind it. The image's path.
std::string MakeDiskWith(const Scratch& work, const Made& made, const std::string& name) {
  const std::string filesystem = work.Path(name + ".fs");
  const std::string disk = work.Path(name + ".img");
  Tool("truncate -s " + std::to_string(made.mib) + "M " + filesystem);
  Tool(Replace(made.command, "IMG", filesystem));
  Tool("truncate -s " + std::to_string(kOffset + made.mib * kMiB + kMiB) + " " + disk);
  Tool("dd if=" + filesystem + " of=" + disk + " bs=64k seek=" + std::to_string(kOffset / 65536) +
        " conv=notrunc,sparse status=none");
  return disk;
}

}  // namespace

TEST(FilesystemProbe, RecognisesWhatEachMkfsMadeAsBlkidDoes) {
  Scratch work;
  int index = 0;
  for (const Made& made : kMade) {
    SCOPED_TRACE(made.command);
    if (!HasTool(made.tool)) {
      std::printf("[  SKIPPED ] %s: %s is not installed\n", made.command, made.tool);
      continue;
    }
    if (made.needsLoop && !WhyNoLoopDevices().empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", made.command, WhyNoLoopDevices().c_str());
      continue;
    }
    const std::string disk = MakeDiskWith(work, made, "fs" + std::to_string(index++));
    const uint64_t sectorsLeft = (made.mib * kMiB + kMiB) / made.sectorSize;
    const std::vector<uint8_t> bytes = FileBytes(disk, kOffset, ProbeBytesWanted(FileBytes(disk, kOffset, kProbeBytes).data(), kProbeBytes));
    FoundFilesystem found;
    ASSERT_TRUE(ProbeFilesystem(bytes.data(), bytes.size(), made.sectorSize, sectorsLeft, &found));
    std::map<std::string, std::string> blkid = Blkid(disk, kOffset);

    EXPECT_EQ(found.kind, made.kind);
    EXPECT_EQ(FilesystemName(found.kind), blkid["TYPE"]);
    EXPECT_EQ(found.uuid, blkid["UUID"]);
    EXPECT_EQ(found.label, made.label);
    if (found.label != "") {
      EXPECT_EQ(found.label, blkid["LABEL"]);
    }
    if (blkid["TYPE"] == "vfat") {
      EXPECT_EQ(FilesystemDescription(found.kind), "vfat (" + blkid["VERSION"] + ")");
    }
    EXPECT_EQ(found.typeCode, made.typeCode);
    EXPECT_EQ(found.sizeAssumed, !made.sizeRecorded);
    if (made.sizeRecorded) {
      // Each tool gave its filesystem the whole file.
      const uint64_t fileBytes = std::stoull(Tool("stat -c %s " + work.Path("fs" + std::to_string(index - 1) + ".fs")));
      EXPECT_EQ(found.sectors, fileBytes / made.sectorSize);

      // The same bytes on a disk that ends one sector before the filesystem does: no filesystem.
      FoundFilesystem cut;
      EXPECT_FALSE(ProbeFilesystem(bytes.data(), bytes.size(), made.sectorSize, found.sectors - 1, &cut));
      EXPECT_EQ(cut.kind, FilesystemKind::None);
    } else {
      // It reaches the disk's end, as far as its header tells.
      EXPECT_EQ(found.sectors, sectorsLeft);
    }
    // Fewer bytes: the same filesystem or none, never a read past them (the sanitizer build).
    for (std::size_t count : {0, 100, 511, 512, 1500, 2047, 2048, 4095, 4096, 8191, 65535, 66090, 66091}) {
      const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + count);
      FoundFilesystem part;
      if (ProbeFilesystem(prefix.data(), prefix.size(), made.sectorSize, sectorsLeft, &part)) {
        EXPECT_EQ(part.kind, found.kind) << count;
        EXPECT_EQ(part.sectors, found.sectors) << count;
      }
    }
  }
}

// A copy of a filesystem's first sector that a file holds, a backup superblock, and random bytes
// bearing each kind's magic are no filesystem; blkid says what it takes some of them for.
TEST(FilesystemProbe, TakesNoCopyBackupOrRandomBytesForAFilesystem) {
  // The disk goes on far beyond these areas: only their own bytes rule them out.
  constexpr uint64_t kLargeDisk = uint64_t{1} << 40;
  Scratch work;
  if (!HasTool("mkfs.ext4") || !HasTool("debugfs") || !HasTool("dumpe2fs") || !HasTool("mkfs.vfat")) {
    GTEST_SKIP() << "needs mkfs.ext4, debugfs, dumpe2fs and mkfs.vfat";
  }
  const std::string ext = work.Path("ext.img");
  Tool("truncate -s 32M " + ext + " && mkfs.ext4 -q -F -b 1024 " + ext);

  // The boot sector of a FAT16 and of a FAT32, each saved in a file of the ext4 filesystem with
  // other data behind it.
  for (const char* bits : {"16", "32"}) {
    SCOPED_TRACE(bits);
    const std::string fat = work.Path(std::string("fat") + bits + ".img");
    const std::string copy = work.Path(std::string("boot") + bits + ".bin");
    Tool("truncate -s 64M " + fat + " && mkfs.vfat -F " + bits + " " + fat);
    Tool("(dd if=" + fat + " bs=512 count=1 status=none; head -c 131072 /dev/urandom) > " + copy);
    const std::string file = std::string("/boot") + bits;
    Tool("debugfs -w -R 'write " + copy + " " + file + "' " + ext);
    const std::string block = Tool("debugfs -R 'bmap " + file + " 0' " + ext + " | tail -n 1");
    const uint64_t offset = std::stoull(block) * 1024;
    ASSERT_GT(offset, 0u);
    ASSERT_EQ(FileBytes(ext, offset, 512), FileBytes(fat, 0, 512));
    EXPECT_EQ(Probe(ext, offset, 512, kLargeDisk).kind, FilesystemKind::None);
    // blkid, which looks at the boot sector alone, takes the FAT16 copy for a filesystem.
    if (std::string(bits) == "16") {
      EXPECT_EQ(Blkid(ext, offset)["TYPE"], "vfat");
    }
  }

  // Every backup superblock dumpe2fs lists.
  std::istringstream dump(Tool("dumpe2fs " + ext + " 2>/dev/null | grep -o 'Backup superblock at [0-9]*'"));
  int backups = 0;
  for (std::string line; std::getline(dump, line); ++backups) {
    const uint64_t block = std::stoull(line.substr(line.rfind(' ') + 1));
    const uint64_t offset = block * 1024 - 1024;  // where an area whose superblock this is would start
    SCOPED_TRACE(line);
    EXPECT_EQ(Probe(ext, offset, 512, kLargeDisk).kind, FilesystemKind::None);
  }
  EXPECT_GE(backups, 2);
  EXPECT_EQ(Probe(ext, 0, 512, 32 * kMiB / 512).kind, FilesystemKind::Ext4);

  // Random bytes, as they are and with each kind's magic and signature put in.
  struct Magic {
    std::size_t offset;
    std::string bytes;
  };
  const Magic magics[] = {{0, ""},
                          {1024 + 0x38, std::string("\x53\xEF", 2)},
                          {3, "NTFS    "},
                          {3, "EXFAT   "},
                          {0, "XFSB"},
                          {4086, "SWAPSPACE2"},
                          {65536 + 0x40, "_BHRfS_M"},
                          {0, std::string("\xEB\x3C\x90", 3)},
                          {0, std::string("LUKS\xba\xbe\x00\x01", 8)},
                          {0, std::string("LUKS\xba\xbe\x00\x02", 8)},
                          {512, "LABELONE"},
                          {1024, std::string("\x10\x20\xF5\xF2", 4)},
                          {32768, std::string("\x01" "CD001" "\x01", 7)},
                          {32768, "JFS1"},
                          {65536 + 52, "ReIsEr2Fs"},
                          {1024 + 6, std::string("\x34\x34", 2)},
                          {3, "-FVE-FS-"}};
  std::mt19937 random(18);
  for (const Magic& magic : magics) {
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes(kProbeBytes);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      std::copy(magic.bytes.begin(), magic.bytes.end(), bytes.begin() + magic.offset);
      bytes[510] = 0x55;
      bytes[511] = 0xAA;
      FoundFilesystem found;
      EXPECT_FALSE(ProbeFilesystem(bytes.data(), bytes.size(), 512, kLargeDisk, &found))
          << magic.bytes << " " << FilesystemName(found.kind);
    }
  }
}

// No tool here makes a BitLocker volume: one is built from the format's public description (the
// boot sector with its OEM name, BPB and GUID, and the three metadata blocks it points to), used
// only once blkid identifies it. It is recognised, with the size its header does not record
// assumed to the disk's end; with its GUID or a metadata block's name changed, it is not.
TEST(FilesystemProbe, ABitLockerVolumeBuiltFromItsFormatIsRecognisedAsBlkidSays) {
  std::vector<uint8_t> volume(kProbeBytes);
  const uint8_t boot[] = {0xEB, 0x58, 0x90, '-', 'F', 'V', 'E', '-', 'F', 'S', '-', 0x00, 0x02, 0x08};
  std::copy(std::begin(boot), std::end(boot), volume.begin());
  volume[21] = 0xF8;
  const uint8_t guid[16] = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A, 0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};
  std::copy(std::begin(guid), std::end(guid), volume.begin() + 0xA0);
  const uint64_t metadata[] = {0x8000, 0xA000, 0xC000};
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 8; ++b) volume[0xB0 + 8 * i + b] = static_cast<uint8_t>(metadata[i] >> (8 * b));
    const char name[] = "-FVE-FS-";
    std::copy(name, name + 8, volume.begin() + metadata[i]);
    volume[metadata[i] + 10] = 2;  // version
  }
  volume[510] = 0x55;
  volume[511] = 0xAA;

  Scratch work;
  const std::string file = work.Path("bitlocker.img");
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(volume.data(), 1, volume.size(), out);
    std::fclose(out);
  }
  Tool("truncate -s 16M " + file);
  const auto blkid = Blkid(file);
  if (blkid.count("TYPE") == 0 || blkid.at("TYPE") != "BitLocker") GTEST_SKIP() << "blkid does not identify the fixture";

  FoundFilesystem found;
  ASSERT_TRUE(ProbeFilesystem(volume.data(), volume.size(), 512, 32768, &found));
  EXPECT_EQ(found.kind, FilesystemKind::BitLocker);
  EXPECT_EQ(FilesystemName(found.kind), blkid.at("TYPE"));
  EXPECT_EQ(found.typeCode, 0x07);
  EXPECT_TRUE(found.sizeAssumed);
  EXPECT_EQ(found.sectors, 32768u);
  EXPECT_EQ(found.headerSectors, 0xC000u / 512 + 1);

  for (std::size_t at : {std::size_t{0xA5}, std::size_t{0xA000 + 2}}) {
    std::vector<uint8_t> changed = volume;
    changed[at] ^= 0x20;
    EXPECT_FALSE(ProbeFilesystem(changed.data(), changed.size(), 512, 32768, &found)) << at;
  }
}

// The kinds no tool here makes, built by hand (filesystems/made_by_hand.h) and taken for what they
// are only once blkid names them so: each is recognised with its size, UUID and label as blkid
// gives them, a RAID member whose superblock is at its end from that superblock, and each is
// refused once a byte its checksum covers, or a field its size rests on, is changed.
TEST(FilesystemProbe, RecognisesTheKindsMadeByHandAsBlkidDoes) {
  if (!HasTool("blkid")) GTEST_SKIP() << "blkid is missing";
  struct Case {
    const char* what;
    std::function<void(const std::string&, uint64_t)> put;  // into an image, at a byte offset
    FilesystemKind kind;
    const char* type;     // blkid's TYPE
    const char* version;  // blkid's VERSION, "" where it gives none
    uint64_t superblock;  // for a kind found from its end: its superblock's offset in the volume
    uint64_t damaged;     // a byte of the volume the change of which makes it no volume
    uint8_t typeCode;
  };
  constexpr uint64_t kBytes = 16 * kMiB;
  const Case cases[] = {
      {"MD 1.2", [](const std::string& f, uint64_t o) { PutMdMember(f, o, kBytes, MdVersion::V12, 2, 1); },
       FilesystemKind::MdRaid12, "linux_raid_member", "1.2", 0, 4096 + 40, 0xFD},
      {"MD 1.1", [](const std::string& f, uint64_t o) { PutMdMember(f, o, kBytes, MdVersion::V11, 1, 2); },
       FilesystemKind::MdRaid11, "linux_raid_member", "1.1", 0, 136, 0xFD},
      {"MD 1.0", [](const std::string& f, uint64_t o) { PutMdMember(f, o, kBytes, MdVersion::V10, 0, 3); },
       FilesystemKind::MdRaid10, "linux_raid_member", "1.0", kBytes - 8192, kBytes - 8192 + 144, 0xFD},
      {"MD 0.90", [](const std::string& f, uint64_t o) { PutMdMember(f, o, kBytes, MdVersion::V090, 0, 4); },
       FilesystemKind::MdRaid090, "linux_raid_member", "0.90.0", kBytes - 65536, kBytes - 65536 + 32, 0xFD},
      {"BitLocker", [](const std::string& f, uint64_t o) { PutBitLocker(f, o, kBytes); }, FilesystemKind::BitLocker,
       "BitLocker", "", 0, 16, 0x07},
      {"HFS+", [](const std::string& f, uint64_t o) { PutHfsPlus(f, o, kBytes, 0x0123456789ABCDEFull); },
       FilesystemKind::HfsPlus, "hfsplus", "", 0, 1024 + 48, 0xAF},
  };
  constexpr uint64_t kLargeDisk = uint64_t{1} << 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    // The volume alone, for blkid, which finds a superblock at the end from the device's size.
    const std::string volume = work.Path("volume.img");
    Tool("truncate -s " + std::to_string(kBytes) + " " + volume);
    c.put(volume, 0);
    std::map<std::string, std::string> blkid = Blkid(volume);
    ASSERT_EQ(blkid["TYPE"], c.type) << "blkid does not take the volume made by hand for one";
    EXPECT_EQ(blkid["VERSION"], c.version);

    const std::string disk = work.Path("disk.img");
    Tool("truncate -s " + std::to_string(kOffset + kBytes + kMiB) + " " + disk);
    c.put(disk, kOffset);
    const uint64_t diskSectors = (kOffset + kBytes + kMiB) / 512;
    auto probe = [&](FoundFilesystem* found) {
      if (c.superblock == 0) {
        const std::vector<uint8_t> bytes = FileBytes(disk, kOffset, kProbeBytes);
        return ProbeFilesystem(bytes.data(), bytes.size(), 512, diskSectors - kOffset / 512, found);
      }
      const std::vector<uint8_t> bytes = FileBytes(disk, kOffset + c.superblock, 4096);
      uint64_t start = 0;
      const bool recognised =
          rescue::ProbeFromEnd(bytes.data(), bytes.size(), (kOffset + c.superblock) / 512, 512, diskSectors, found, &start);
      if (recognised) {
        EXPECT_EQ(start, kOffset / 512);
      }
      return recognised;
    };
    FoundFilesystem found;
    ASSERT_TRUE(probe(&found));
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(FilesystemName(found.kind), blkid["TYPE"]);
    EXPECT_EQ(found.sectors, kBytes / 512);
    EXPECT_EQ(found.typeCode, c.typeCode);
    EXPECT_EQ(found.label, blkid["LABEL"]);
    EXPECT_EQ(found.uuid, blkid["UUID"]);
    // On a disk that ends before the volume does, nothing.
    if (c.superblock == 0) {
      const std::vector<uint8_t> bytes = FileBytes(disk, kOffset, kProbeBytes);
      FoundFilesystem cut;
      EXPECT_FALSE(ProbeFilesystem(bytes.data(), bytes.size(), 512, kBytes / 512 - 1, &cut));
      EXPECT_FALSE(ProbeFilesystem(bytes.data(), bytes.size(), 512, kLargeDisk, &cut) && cut.sectors != found.sectors);
    }
    Tool("printf '\\252' | dd of=" + disk + " bs=1 seek=" + std::to_string(kOffset + c.damaged) +
         " conv=notrunc status=none");
    FoundFilesystem damaged;
    EXPECT_FALSE(probe(&damaged)) << FilesystemName(damaged.kind);
  }
}

// The copies a JFS and an HFS+ keep of their header, each where an area whose header it would be
// starts, are no volume, on a disk long enough for either.
TEST(FilesystemProbe, TakesNoCopyOfAJfsOrHfsPlusHeaderForAVolume) {
  constexpr uint64_t kLargeDisk = uint64_t{1} << 40;
  Scratch work;
  if (HasTool("mkfs.jfs")) {
    const std::string jfs = work.Path("jfs.img");
    Tool("truncate -s 64M " + jfs + " && mkfs.jfs -q " + jfs);
    ASSERT_EQ(Probe(jfs, 0, 512, kLargeDisk).kind, FilesystemKind::Jfs);
    ASSERT_EQ(FileBytes(jfs, 61440, 512), FileBytes(jfs, 32768, 512)) << "the secondary superblock moved";
    EXPECT_EQ(Probe(jfs, 61440 - 32768, 512, kLargeDisk).kind, FilesystemKind::None);
  } else {
    std::printf("[  SKIPPED ] the JFS case: mkfs.jfs is not installed\n");
  }
  const std::string hfs = work.Path("hfs.img");
  Tool("truncate -s " + std::to_string(16 * kMiB + kMiB) + " " + hfs);
  PutHfsPlus(hfs, 0, 16 * kMiB, 42);
  ASSERT_EQ(Probe(hfs, 0, 512, kLargeDisk).kind, FilesystemKind::HfsPlus);
  EXPECT_EQ(Probe(hfs, 16 * kMiB - 2048, 512, kLargeDisk).kind, FilesystemKind::None);
}

// The UDF UUID blkid makes of the volume set identifier (hex digits kept, other characters shown
// as their bytes' hex, none for a short one), and a label mkudffs stores in 16-bit characters, on
// volumes mkudffs made; UDF's anchor lies beyond kProbeBytes, which alone recognise nothing.
TEST(FilesystemProbe, AUdfVolumeIsNamedAsBlkidNamesIt) {
  if (!HasTool("mkudffs") || !HasTool("blkid")) GTEST_SKIP() << "needs mkudffs and blkid";
  Scratch work;
  const std::string udf = work.Path("udf.img");
  const auto probe = [&](std::size_t bytes) {
    const std::vector<uint8_t> area = FileBytes(udf, 0, bytes);
    FoundFilesystem found;
    ProbeFilesystem(area.data(), area.size(), 512, 16 * kMiB / 512, &found);
    return found;
  };
  for (const char* identifier : {"0123456789ABCDEF", "6b3698cee804cfaeLinuxUDF", "abcdefghijklmnop", "12345678abcdefgh",
                                 "12345678", "123456789abc", "1234567", "\xC4\x80\xC4\x80" "12345678abcdef"}) {
    SCOPED_TRACE(identifier);
    Tool("rm -f " + udf + " && truncate -s 16M " + udf + " && mkudffs --utf8 --media-type=hd --fullvsid='" +
         identifier + "' --lvid='tm-\xC3\xBC" "df-\xCE\xA9' " + udf + " >/dev/null");
    const auto blkid = Blkid(udf);
    ASSERT_EQ(blkid.count("TYPE") ? blkid.at("TYPE") : "", "udf");
    const FoundFilesystem found = probe(kLongProbeBytes);
    EXPECT_EQ(found.kind, FilesystemKind::Udf);
    EXPECT_EQ(found.uuid, blkid.count("UUID") ? blkid.at("UUID") : "");
    EXPECT_EQ(found.label, "tm-\xC3\xBC" "df-\xCE\xA9");
    EXPECT_EQ(found.sectors, 16 * kMiB / 512);
    EXPECT_EQ(probe(kProbeBytes).kind, FilesystemKind::None);
  }
}
