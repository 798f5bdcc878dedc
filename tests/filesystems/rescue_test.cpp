// Damaged disks that hold real filesystems, made with sfdisk, the mkfs tools and dd, repaired by
// the program as a user would run it, and read back by sfdisk, partx, blkid and fsck. fsck and
// blkid look at each partition in place, through a read-only loop device over its sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <tuple>

#include "e2e/program_run.h"
#include "filesystems/fs_tools.h"
#include "filesystems/made_by_hand.h"

using namespace tabmend_test;

namespace {

// A partition of the fixture: where it is, and the filesystem made in it (IMG stands for the
// filesystem's own file, which is then copied into place).
struct Part {
  uint64_t start;
  uint64_t sectors;
  std::string mkfs;
  std::string fsck;  // checks the filesystem without changing it (DEV stands for the device)
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// A disk image of `sectors` sectors partitioned by the sfdisk `script`, each part's filesystem
// made in a file of its size and copied to its start.
void MakeDisk(const Scratch& work, const std::string& disk, uint64_t sectors, const std::string& script,
              const std::vector<Part>& parts, uint32_t sectorSize = 512) {
  Tool("truncate -s " + std::to_string(sectors * sectorSize) + " " + disk);
  if (sectorSize == 512) {
    Tool("printf '" + script + "' | sfdisk -q " + disk);
  } else {
    // sfdisk counts 512-byte sectors in an image file: a device of the sector size it is given.
    LoopSlice device(disk, 0, sectors * sectorSize, sectorSize, /*writable=*/true);
    ASSERT_FALSE(device.Path().empty());
    Tool("printf '" + script + "' | sfdisk -q " + device.Path());
  }
  int n = 0;
  for (const Part& p : parts) {
    const std::string file = work.Path("part" + std::to_string(n++) + ".fs");
    Tool("rm -f " + file + " && truncate -s " + std::to_string(p.sectors * sectorSize) + " " + file);
    Tool(Replace(p.mkfs, "IMG", file));
    Tool("dd if=" + file + " of=" + disk + " bs=" + std::to_string(sectorSize) + " seek=" + std::to_string(p.start) +
         " conv=notrunc status=none");
  }
}

// Puts a little-endian 32-bit `value` at byte `offset` of `disk`.
void Poke32(const std::string& disk, uint64_t offset, uint32_t value) {
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "\\%03o\\%03o\\%03o\\%03o", value & 0xFF, (value >> 8) & 0xFF,
                (value >> 16) & 0xFF, value >> 24);
  Tool(std::string("printf '") + bytes + "' | dd of=" + disk + " bs=1 seek=" + std::to_string(offset) +
       " conv=notrunc status=none");
}

// One partition as sfdisk's dump shows it: number, start, size, type.
using Row = std::tuple<int, uint64_t, uint64_t, int>;

bool IsExtendedCode(int type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::set<Row> SfdiskRows(const std::string& disk) {
  std::set<Row> rows;
  const std::string text = Tool("sfdisk --dump " + disk);
  const std::regex line(R"(\S+?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    rows.insert({std::stoi((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), std::stoi((*it)[4], nullptr, 16)});
  }
  return rows;
}

// partx's view (the kernel's parser): start and end of every partition but the extended one.
std::set<std::pair<uint64_t, uint64_t>> PartxExtents(const std::string& disk) {
  std::set<std::pair<uint64_t, uint64_t>> extents;
  std::istringstream lines(Tool("partx --raw --noheadings -o START,END,TYPE " + disk));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    uint64_t start = 0, end = 0;
    std::string type;
    fields >> start >> end >> type;
    if (type != "0x5" && type != "0xf" && type != "0x85") extents.insert({start, end});
  }
  return extents;
}

// Start and end of each part, as PartxExtents shows a partition.
std::set<std::pair<uint64_t, uint64_t>> ExtentsOf(const std::vector<Part>& parts) {
  std::set<std::pair<uint64_t, uint64_t>> extents;
  for (const Part& p : parts) extents.insert({p.start, p.start + p.sectors - 1});
  return extents;
}

// Each part's filesystem, in place on `disk`: blkid names the filesystem the copy in `original`
// held there, fsck finds nothing to mend, and not a byte of the part changed.
void ExpectFilesystemsInPlace(const std::string& disk, const std::string& original, const std::vector<Part>& parts,
                              uint32_t sectorSize = 512) {
  for (const Part& p : parts) {
    SCOPED_TRACE(p.mkfs);
    const uint64_t offset = p.start * sectorSize;
    const uint64_t bytes = p.sectors * sectorSize;
    EXPECT_TRUE(SameBytes(disk, original, offset, bytes));
    LoopSlice slice(disk, offset, bytes, sectorSize);
    ASSERT_FALSE(slice.Path().empty());
    const auto before = Blkid(original, offset);
    const auto now = Blkid(slice.Path());
    EXPECT_EQ(now.at("TYPE"), before.at("TYPE"));
    EXPECT_EQ(now.count("UUID") ? now.at("UUID") : "", before.count("UUID") ? before.at("UUID") : "");
    int status = 0;
    const std::string out = Tool(Replace(p.fsck, "DEV", slice.Path()), &status);
    EXPECT_EQ(status, 0) << out;
  }
}

}  // namespace

// A vfat of 16 MiB in a logical partition whose entry was grown to 30 MiB, over the next logical's
// EBR, as a resize that never grew the filesystem leaves it: the entry is shortened to end before
// that EBR, and both logicals are written back.
TEST(FilesystemOverlap, AnEntryGrownOverTheNextLogicalIsShortenedToItsFilesystem) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {2048, 20480, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
      {24576, 32768, "mkfs.vfat -F 16 -n DATA IMG", "fsck.vfat -n DEV"},
      {59392, 32768, "mkfs.ext4 -q -F -L home IMG", "e2fsck -n -f DEV"},
  };
  MakeDisk(work, disk, 204800,
           "label: dos\\nunit: sectors\\nstart=2048, size=20480, type=83\\nstart=22528, size=182272, type=5\\n"
           "size=32768, type=6\\nsize=32768, type=83\\n",
           parts);
  // The first logical's entry, in the EBR at 22528, grown to 30 MiB.
  Poke32(disk, 22528 * 512 + 446 + 12, 61440);
  ASSERT_TRUE(SfdiskRows(disk).count({5, 24576, 61440, 0x06}));
  Tool("cp " + disk + " " + work.Path("original.img"));

  const ProgramRun run = RunTabmend({"disk.img"}, "w\nY\n", work.Dir());
  EXPECT_EQ(run.err,
            "Shortening partition #5 to end at sector 57343, before partition #6: its vfat (FAT16) filesystem ends at "
            "sector 57343\n");
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);

  const std::set<Row> expected = {
      {1, 2048, 20480, 0x83}, {2, 24575, 67585, 0x0F}, {5, 24576, 32768, 0x06}, {6, 59392, 32768, 0x83}};
  EXPECT_EQ(SfdiskRows(disk), expected);
  const std::set<std::pair<uint64_t, uint64_t>> extents = {{2048, 22527}, {24576, 57343}, {59392, 92159}};
  EXPECT_EQ(PartxExtents(disk), extents);
  ExpectFilesystemsInPlace(disk, work.Path("original.img"), parts);
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// How a disk of the fixture below is damaged.
enum class Damage {
  SectorZero,           // sector 0 zeroed
  SectorZeroAndEbrs,    // sector 0 and every EBR zeroed
  EbrRandom,            // the EBR of the second logical overwritten with random bytes
};

// Two primaries and four logicals, laid out by sfdisk at 1 MiB boundaries, with an ext4, a FAT32,
// a FAT16, an NTFS, a swap area and an XFS filling them. Sizes in MiB.
struct Layout {
  uint32_t sectorSize;
  uint64_t Sectors(uint64_t mib) const { return mib * kMiB / sectorSize; }
  std::vector<Part> Parts() const {
    const std::string fat = sectorSize == 512 ? "" : " -S " + std::to_string(sectorSize);
    const std::string ntfs = sectorSize == 512 ? "" : " -s " + std::to_string(sectorSize);
    const std::string xfs = sectorSize == 512 ? "" : " -s size=" + std::to_string(sectorSize);
    return {
        {Sectors(1), Sectors(32), "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
        {Sectors(33), Sectors(64), "mkfs.vfat -F 32" + fat + " -n DATA32 IMG", "fsck.vfat -n DEV"},
        // FAT16 needs more clusters than 16 MiB of 4096-byte sectors make: FAT12 there.
        {Sectors(98), Sectors(16), "mkfs.vfat -F " + std::string(sectorSize == 512 ? "16" : "12") + fat +
                                       " -n DATA16 IMG", "fsck.vfat -n DEV"},
        {Sectors(115), Sectors(32), "mkntfs -q -F -f" + ntfs + " -L windows IMG", "ntfsfix -n DEV"},
        {Sectors(148), Sectors(16), "mkswap -L swap IMG", "swaplabel DEV"},
        {Sectors(165), Sectors(320), "mkfs.xfs -q -f" + xfs + " -L big IMG", "xfs_repair -n DEV"},
    };
  }
  uint64_t DiskSectors() const { return Sectors(487); }
  std::string Script() const {
    auto s = [&](uint64_t mib) { return std::to_string(Sectors(mib)); };
    return "label: dos\\nunit: sectors\\nstart=" + s(1) + ", size=" + s(32) + ", type=83\\nstart=" + s(33) +
           ", size=" + s(64) + ", type=c\\nstart=" + s(97) + ", size=" + s(389) + ", type=5\\np5 : size=" + s(16) +
           ", type=6\\np6 : size=" + s(32) + ", type=7\\np7 : size=" + s(16) + ", type=82\\np8 : size=" + s(320) +
           ", type=83\\n";
  }
  // Where sfdisk put each logical's EBR: 1 MiB before it.
  std::vector<uint64_t> Ebrs() const { return {Sectors(97), Sectors(114), Sectors(147), Sectors(164)}; }
};

// partx's view of `disk` in its own sectors. For 4096-byte ones through a loop device of that
// sector size (in an image file partx takes sectors of 512 bytes); partx shows 512-byte units.
std::set<std::pair<uint64_t, uint64_t>> Extents(const std::string& disk, const Layout& layout) {
  if (layout.sectorSize == 512) return PartxExtents(disk);
  LoopSlice device(disk, 0, layout.DiskSectors() * layout.sectorSize, layout.sectorSize);
  EXPECT_FALSE(device.Path().empty());
  const uint64_t per = layout.sectorSize / 512;
  std::set<std::pair<uint64_t, uint64_t>> extents;
  for (const auto& extent : PartxExtents(device.Path())) extents.insert({extent.first / per, extent.second / per});
  return extents;
}

void ZeroSectors(const std::string& disk, uint64_t sector, uint32_t sectorSize, const char* source = "/dev/zero") {
  Tool(std::string("dd if=") + source + " of=" + disk + " bs=" + std::to_string(sectorSize) +
       " seek=" + std::to_string(sector) + " count=1 conv=notrunc status=none");
}

}  // namespace

// After sector 0 (and the EBRs) are lost, every partition is found again by its filesystem or its
// EBR, offered, and written back at its start with an entry that covers its filesystem, on 512-
// and 4096-byte sectors; blkid and fsck accept every filesystem in place, and no byte inside a
// partition changed.
TEST(FilesystemSearch, EveryPartitionOfADamagedDiskIsFoundAndWrittenBackAtItsStart) {
  const std::string why =
      WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "mkntfs", "mkswap", "mkfs.xfs", "e2fsck", "fsck.vfat",
                               "ntfsfix", "xfs_repair", "swaplabel"});
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    uint32_t sectorSize;
    Damage damage;
    const char* input;
    std::vector<std::string> expectOut;  // parts of standard output
    bool logicalsStayLogical;            // the four logicals are written back as logicals
  } cases[] = {
      {"sector 0 zeroed", 512, Damage::SectorZero, "Y\nw\nY\n",
       {"\nFound 6 partitions:\n", "         2048        67583    32.0 MiB   0x83   ext4 \"root\" UUID ",
        "       200704       233471    16.0 MiB   0x06   EBR at sector 198656, vfat (FAT16) \"DATA16\" UUID "},
       true},
      {"sector 0 and every EBR zeroed", 512, Damage::SectorZeroAndEbrs, "Y\nw\nY\n",
       {"\nFound 6 partitions:\n", "       235520       301055    32.0 MiB   0x07   ntfs UUID "}, false},
      // The quick search at loading finds the logicals behind the broken EBR, and the one it
      // described by its filesystem, where a logical starts 1 MiB behind its EBR.
      {"an EBR overwritten with random bytes", 512, Damage::EbrRandom, "Y\nw\nY\n",
       {"\nNOTICE: 3 partitions were found that no partition table describes:\n",
        "       235520       301055    32.0 MiB   0x07   ntfs UUID "},
       true},
      {"sector 0 zeroed, 4096-byte sectors", 4096, Damage::SectorZero, "Y\nw\nY\n", {"\nFound 6 partitions:\n"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    const Layout layout{c.sectorSize};
    const std::vector<Part> parts = layout.Parts();
    const std::string disk = work.Path("disk.img");
    MakeDisk(work, disk, layout.DiskSectors(), layout.Script(), parts, c.sectorSize);
    const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
    ASSERT_EQ(Extents(disk, layout), extents) << "sfdisk laid the fixture out otherwise";

    if (c.damage != Damage::EbrRandom) ZeroSectors(disk, 0, c.sectorSize);
    if (c.damage == Damage::SectorZeroAndEbrs) {
      for (uint64_t ebr : layout.Ebrs()) ZeroSectors(disk, ebr, c.sectorSize);
    }
    if (c.damage == Damage::EbrRandom) ZeroSectors(disk, layout.Ebrs()[1], c.sectorSize, "/dev/urandom");
    const std::string original = work.Path("original.img");
    Tool("cp --sparse=always " + disk + " " + original);

    ProgramRun run;
    if (c.sectorSize == 512) {
      run = RunTabmend({"disk.img"}, c.input, work.Dir());
    } else {
      LoopSlice device(disk, 0, layout.DiskSectors() * c.sectorSize, c.sectorSize, /*writable=*/true);
      ASSERT_FALSE(device.Path().empty());
      run = RunTabmend({device.Path()}, c.input, work.Dir());
    }
    for (const std::string& part : c.expectOut) EXPECT_NE(run.out.find(part), std::string::npos) << part << run.out;
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(Extents(disk, layout), extents) << run.out;
    if (c.logicalsStayLogical) {
      for (const Row& row : SfdiskRows(disk)) {
        if (std::get<1>(row) >= parts[2].start) {
          EXPECT_GE(std::get<0>(row), 5) << std::get<1>(row);
        }
      }
    }
    ExpectFilesystemsInPlace(disk, original, parts, c.sectorSize);
  }
}

// A whole stick formatted by mistake over its old table: sector 0 is now a FAT, exFAT or NTFS boot
// sector, which libblkid (and with it udev, lsblk and mounts by UUID) takes for a filesystem over
// the whole disk, ignoring any table there. The old ext4 is found by its filesystem and written
// back; the written sector 0 holds no boot sector any more, and blkid and partx see the table.
TEST(FilesystemSearch, AFilesystemMadeOverAWholeDiskGivesWayToTheTableWritten) {
  for (const char* tool : {"mkfs.ext4", "mkfs.vfat", "mkfs.exfat", "mkntfs", "e2fsck"}) {
    if (!HasTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  // Far enough in that none of the mkfs tools writes over it.
  const Part old = {100352, 20480, "mkfs.ext4 -q -F -L old IMG", "e2fsck -n -f DEV"};
  struct Case {
    const char* mkfs;  // over the whole disk
    const char* kind;
  } cases[] = {
      {"mkfs.vfat -I -F 16 -n STICK", "FAT"},
      {"mkfs.vfat -I -F 32 -n STICK", "FAT"},
      {"mkfs.exfat -L stick", "exFAT"},
      {"mkntfs -F -Q -q -L stick", "NTFS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mkfs);
    Scratch work;
    const std::string disk = work.Path("disk.img");
    MakeDisk(work, disk, 131072, "label: dos\\nstart=100352,size=20480,type=83\\n", {old});
    Tool(std::string(c.mkfs) + " " + disk + " >/dev/null");
    ASSERT_EQ(Blkid(disk)["USAGE"], "filesystem") << "blkid takes the disk for one filesystem";
    const std::string original = work.Path("original.img");
    Tool("cp " + disk + " " + original);

    const ProgramRun run = RunTabmend({"disk.img"}, "f\nY\nN\nw\nY\n", work.Dir());
    EXPECT_NE(run.out.find(std::string("Sector 0 holds a filesystem's boot sector (") + c.kind +
                           "), which makes readers take the whole disk for a filesystem: its boot code area will be "
                           "written as zeros, so that they see the table.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    const std::map<std::string, std::string> now = Blkid(disk);
    EXPECT_EQ(now.count("TYPE"), 0u) << now.at("TYPE");
    EXPECT_EQ(now.count("PTTYPE") ? now.at("PTTYPE") : "", "dos");
    EXPECT_EQ(PartxExtents(disk), (std::set<std::pair<uint64_t, uint64_t>>{{100352, 120831}}));
    EXPECT_EQ(FileBytes(disk, 0, 440), std::vector<uint8_t>(440, 0));
    ExpectFilesystemsInPlace(disk, original, {old});
  }
}

// A disk that is one filesystem from sector 0 on holds no table to mend: it is named and refused
// without the offer of a search; a blank disk searched finds nothing and is refused too. Neither
// is changed.
TEST(FilesystemSearch, AWholeDiskFilesystemIsNamedAndABlankDiskFindsNothing) {
  if (!HasTool("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is missing";
  const std::string loading = "Tabmend 1.0.6\n\nLoading MBR data from disk.img\n";
  const std::string refusal =
      "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x00 0x00, not 0x55 0xAA)\n"
      "\nUnable to read MBR data from 'disk.img'! Exiting!\n\n";
  {
    Scratch work;
    const std::string disk = work.Path("disk.img");
    Tool("truncate -s 32M " + disk + " && mkfs.ext4 -q -F -L whole " + disk);
    const std::string uuid = Blkid(disk)["UUID"];
    Tool("cp " + disk + " " + work.Path("original.img"));
    const ProgramRun run = RunTabmend({"disk.img"}, "Y\n", work.Dir());
    EXPECT_EQ(run.out, loading + "\nSector 0 holds no partition table: the whole disk holds a filesystem, ext4 \"whole\" UUID " +
                           uuid + ", from sector 0 to sector 65535.\n");
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(SameBytes(disk, work.Path("original.img"), 0, 32 * kMiB));
  }
  {
    Scratch work;
    Tool("truncate -s 8M " + work.Path("disk.img"));
    const ProgramRun run = RunTabmend({"disk.img"}, "Y\n", work.Dir());
    EXPECT_EQ(run.out, loading +
                           "\nSector 0 holds no partition table (no boot signature, no entries a disk can hold).\n"
                           "Do you want to search the disk for partitions? (Y/N): "
                           "Searching the disk for partitions (Ctrl-C stops the search and keeps what it found)...\n"
                           "No partition found.\n");
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(run.status, 1);
  }
}

// An old ext4 of 32 MiB at 2048, whose header outlived a new table that put a FAT16 partition
// over its end at 51200 and an ext4 behind it; then sector 0 zeroed. The search shows the stale
// ext4 and the FAT16 as overlapping, and the ext4 overwritten where the FAT16 lies (its backup
// superblock in group 3 is gone): the repair pass keeps the FAT16, the menu switches to the ext4
// and back, and the disk reads back with the partitions chosen and not a byte of them changed.
TEST(FilesystemSearch, AStaleHeaderOverlappingAPartitionIsShownBesideItAndTheUserPicks) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const Part stale = {2048, 65536, "mkfs.ext4 -q -F -L old IMG", "e2fsck -n -f DEV"};
  const std::vector<Part> current = {
      {51200, 49152, "mkfs.vfat -F 16 -n CURRENT IMG", "fsck.vfat -n DEV"},
      {102400, 32768, "mkfs.ext4 -q -F -L home IMG", "e2fsck -n -f DEV"},
  };
  std::vector<Part> made = {stale};  // the stale one first: the current ones are made over it
  made.insert(made.end(), current.begin(), current.end());
  MakeDisk(work, disk, 204800,
           "label: dos\\nunit: sectors\\nstart=51200, size=49152, type=6\\nstart=102400, size=32768, type=83\\n", made);
  ASSERT_EQ(Blkid(disk, 2048 * 512).at("LABEL"), "old");
  ZeroSectors(disk, 0, 512);
  const std::string original = work.Path("original.img");
  Tool("cp " + disk + " " + original);

  // The pass keeps the FAT16: the ext4's backup superblock in group 3 is gone under it. The user
  // takes the stale ext4 instead, then the FAT16 again.
  const ProgramRun run = RunTabmend({"disk.img"}, "Y\np\no\n2\nr\n1\np\no\n1\nr\n2\nw\nY\n", work.Dir());
  const std::string listed =
      "          2048        67583    32.0 MiB   0x83   ext4 \"old\" UUID " + Blkid(original, 2048 * 512).at("UUID") +
      "\n         51200       100351    24.0 MiB   0x06   vfat (FAT16) \"CURRENT\" UUID ";
  const std::string told =
      "\nThe ext4 found at sector 2048 was overwritten by the partition found at sector 51200:\n"
      "its backup superblock at sector 51202 is gone; the repair pass keeps the partition at 51200.\n"
      "The partitions found at sectors 2048 and 51200 overlap: only one of them can be kept.\n"
      "The repair pass keeps one of each overlapping pair; o omits it and r or l then takes the\n"
      "other instead.\nThey make a new table";
  for (const std::string& part :
       {std::string("\nFound 3 partitions:\n"), listed, told,
        std::string("   1                  2048        67583   primary     Y        Y      0x83\n"
                    "   2                 51200       100351   omitted              Y      0x06\n"),
        std::string("   1                  2048        67583   omitted              Y      0x83\n"
                    "   2                 51200       100351   primary     Y        Y      0x06\n"),
        std::string("Done writing data!\n")}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  }
  EXPECT_LT(run.out.find("   2                 51200       100351   primary"),
            run.out.find("   1                  2048        67583   primary"))
      << "the pass keeps the FAT16";
  EXPECT_EQ(run.err,
            "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x00 0x00, not 0x55 0xAA)\n");
  EXPECT_EQ(run.status, 0);

  const std::set<std::pair<uint64_t, uint64_t>> extents = {{51200, 100351}, {102400, 135167}};
  EXPECT_EQ(PartxExtents(disk), extents);
  // The ext4 behind stays logical, in an extended partition from its EBR on.
  const std::set<Row> rows = {{1, 102399, 32769, 0x0F}, {2, 51200, 49152, 0x06}, {5, 102400, 32768, 0x83}};
  EXPECT_EQ(SfdiskRows(disk), rows);
  ExpectFilesystemsInPlace(disk, original, current);
  // The stale header is where it was: the user may still choose it another time.
  EXPECT_TRUE(SameBytes(disk, original, 2048 * 512, (51200 - 2048) * 512));
}

namespace {

// The sectors the written table occupies: sector 0 and, from sfdisk's dump, the EBR in front of
// every logical partition.
std::vector<uint64_t> WrittenTableSectors(const std::string& disk) {
  std::vector<uint64_t> sectors = {0};
  for (const Row& row : SfdiskRows(disk)) {
    if (std::get<0>(row) >= 5) sectors.push_back(std::get<1>(row) - 1);
  }
  return sectors;
}

// No sector of the written table lies in any of `parts`.
void ExpectNoTableSectorIn(const std::string& disk, const std::vector<Part>& parts) {
  for (uint64_t sector : WrittenTableSectors(disk)) {
    for (const Part& p : parts) {
      EXPECT_FALSE(sector >= p.start && sector < p.start + p.sectors)
          << sector << " lies in the part at " << p.start << " (" << p.mkfs << ")";
    }
  }
}

// After a first run that wrote: sfdisk and partx read the same partitions, and what `f` would
// find on a second run the first run found (the usual positions show nothing more).
void ExpectReadersAgreeAndASecondSearchFindsNothing(const Scratch& work, const std::string& disk) {
  std::set<std::pair<uint64_t, uint64_t>> bySfdisk;
  for (const Row& row : SfdiskRows(disk)) {
    if (!IsExtendedCode(std::get<3>(row))) bySfdisk.insert({std::get<1>(row), std::get<1>(row) + std::get<2>(row) - 1});
  }
  EXPECT_EQ(PartxExtents(disk), bySfdisk);
  const ProgramRun again = RunTabmend({"disk.img"}, "f\nN\nq\nY\n", work.Dir());
  EXPECT_NE(again.out.find("No lost logical partition found at the usual positions.\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("NOTICE"), std::string::npos) << again.out;
}

}  // namespace

// A disk repartitioned over an older layout: the old logical's EBR and its ext4's superblock
// outlive a new ext4 made over them (in place, as mkfs leaves free blocks alone), and the old
// ext4 runs past the new one's end over a FAT32 made behind it; then sector 0 zeroed. The old ext4
// starts inside the new one, whose backup superblocks are intact: a remnant, said so, never kept,
// and hiding nothing, so the FAT32 wholly inside it comes back with the live ext4.
TEST(FilesystemSearch, AnOldLayoutsEbrAndSuperblockUnderALiveExt4HideNotTheFat32Behind) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  // The old layout: one logical at 81 MiB, its EBR at 80 MiB, an ext4 of 256 MiB in it.
  const Part old = {165888, 524288, "mkfs.ext4 -q -F -L old IMG", "e2fsck -n -f DEV"};
  MakeDisk(work, disk, 1474560,
           "label: dos\\nunit: sectors\\nstart=163840, size=1048576, type=5\\nstart=165888, size=524288, type=83\\n",
           {old});
  // Today's layout over it: a live ext4 of 100 MiB made in place (nothing discarded, nothing
  // zeroed ahead), a FAT32 of 64 MiB behind it, inside the old ext4.
  Tool("printf 'label: dos\\nunit: sectors\\nstart=2048, size=204800, type=83\\nstart=206848, size=131072, type=c\\n'"
       " | sfdisk -q --wipe never " + disk);
  const Part live = {2048, 204800, "", "e2fsck -n -f DEV"};
  {
    LoopSlice device(disk, live.start * 512, live.sectors * 512, 512, /*writable=*/true);
    ASSERT_FALSE(device.Path().empty());
    Tool("mkfs.ext4 -q -F -L live -E nodiscard,lazy_itable_init=1,lazy_journal_init=1 " + device.Path());
  }
  const Part fat = {206848, 131072, "", "fsck.vfat -n DEV"};
  {
    LoopSlice device(disk, fat.start * 512, fat.sectors * 512, 512, /*writable=*/true);
    ASSERT_FALSE(device.Path().empty());
    Tool("mkfs.vfat -F 32 -n BEHIND " + device.Path());
  }
  ASSERT_EQ(Blkid(disk, old.start * 512).at("LABEL"), "old");  // the old superblock survives
  ASSERT_EQ(FileBytes(disk, 163840 * 512 + 510, 2), (std::vector<uint8_t>{0x55, 0xAA}));  // and its EBR
  ZeroSectors(disk, 0, 512);
  const std::string original = work.Path("original.img");
  Tool("cp --sparse=always " + disk + " " + original);

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  EXPECT_NE(run.out.find("The partition found at sector 165888 is a remnant: it starts inside the ext4 at sector "
                         "2048,\nwhose structures there are intact. It hides nothing; the repair pass keeps the ext4.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;

  // The live ext4 and the FAT32 at their own starts, the old ext4 not kept; sfdisk and partx agree.
  const std::set<std::pair<uint64_t, uint64_t>> extents = {{2048, 206847}, {206848, 337919}};
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  std::set<std::pair<uint64_t, uint64_t>> bySfdisk;
  for (const Row& row : SfdiskRows(disk)) {
    if (std::get<3>(row) != 0x05 && std::get<3>(row) != 0x0F) {
      bySfdisk.insert({std::get<1>(row), std::get<1>(row) + std::get<2>(row) - 1});
    }
  }
  EXPECT_EQ(bySfdisk, extents);
  ExpectNoTableSectorIn(disk, {live, fat, old});
  ExpectFilesystemsInPlace(disk, original, {live, fat});
  ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
}

// An XFS of four allocation groups, whose secondary superblocks repeat its header at the start of
// every group, with a Btrfs behind it, on a disk whose sector 0 was zeroed: however the finds are
// taken, the written table puts the XFS and the Btrfs at their own starts, and no sector it writes
// lies inside either filesystem, whose bytes stay as they were.
TEST(FilesystemSearch, NoWriteLandsInAFilesystemOfSeveralAllocationGroupsOrInTheOneBehindIt) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.xfs", "mkfs.btrfs", "xfs_repair", "btrfs"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {2048, 819200, "mkfs.xfs -q -f -d agcount=4 -L XDATA IMG", "xfs_repair -n DEV"},
      {821248, 409600, "mkfs.btrfs -q -f -L BDATA IMG", "btrfs check --readonly DEV"},
  };
  MakeDisk(work, disk, 2457600,
           "label: dos\\nunit: sectors\\nstart=2048, size=819200, type=83\\nstart=821248, size=409600, type=83\\n",
           parts);
  ZeroSectors(disk, 0, 512);
  const std::string original = work.Path("original.img");
  Tool("cp --sparse=always " + disk + " " + original);

  // Finds left out that hid the Btrfs are searched inside, and the Btrfs is offered; when no
  // find hides it, it comes with the others and the second Y is a command the menu ignores.
  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;

  const std::set<Row> rows = SfdiskRows(disk);
  bool xfsAtItsStart = false;
  bool btrfsAtItsStart = false;
  for (const Row& row : rows) {
    xfsAtItsStart |= std::get<1>(row) == 2048 && std::get<2>(row) >= 819200;
    btrfsAtItsStart |= std::get<1>(row) == 821248 && std::get<2>(row) >= 409600;
  }
  EXPECT_TRUE(xfsAtItsStart) << run.out;
  EXPECT_TRUE(btrfsAtItsStart) << run.out;
  ExpectNoTableSectorIn(disk, parts);
  ExpectFilesystemsInPlace(disk, original, parts);
  ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
}

// A sector 0 that keeps its boot signature but no usable entry (a boot image written over it, or
// entries of random bytes, each starting past the disk's end) gets the question a blank disk
// gets; Y finds every partition again, with the boot code and identifier kept.
TEST(FilesystemSearch, ASignedSectorZeroWithoutUsableEntriesIsSearchedOnRequest) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  // The 64 bytes of the four entries (octal escapes for printf): statuses, types and starts as random bytes leave them, every
  // start far past the end of a 100 MiB disk.
  const char* const kRandomEntries =
      "\\067\\232\\001\\304\\136\\021\\213\\162\\017\\323\\350\\221\\104\\054\\266\\031"
      "\\242\\115\\176\\003\\361\\146\\053\\220\\130\\344\\307\\072\\205\\015\\237\\122"
      "\\154\\270\\025\\351\\047\\163\\320\\112\\061\\372\\216\\133\\302\\007\\144\\253"
      "\\036\\223\\327\\110\\274\\057\\201\\152\\014\\365\\071\\256\\127\\022\\335\\166";
  struct Case {
    const char* what;
    std::string damage;  // a shell command line, DISK standing for the image
  } cases[] = {
      {"a boot image over sector 0", "dd if=/dev/urandom of=DISK bs=1 count=440 conv=notrunc status=none && "
                                      "dd if=/dev/zero of=DISK bs=1 seek=446 count=64 conv=notrunc status=none"},
      {"entries of random bytes",
       std::string("printf '") + kRandomEntries + "' | dd of=DISK bs=1 seek=446 conv=notrunc status=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    const std::string disk = work.Path("disk.img");
    const std::vector<Part> parts = {
        {2048, 40960, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
        {43008, 32768, "mkfs.vfat -F 16 -n DATA IMG", "fsck.vfat -n DEV"},
        {79872, 40960, "mkfs.ext4 -q -F -L home IMG", "e2fsck -n -f DEV"},
    };
    MakeDisk(work, disk, 204800,
             "label: dos\\nunit: sectors\\nstart=2048, size=40960, type=83\\nstart=43008, size=32768, type=6\\n"
             "start=77824, size=126976, type=5\\nstart=79872, size=40960, type=83\\n",
             parts);
    Tool(Replace(c.damage, "DISK", disk));
    ASSERT_EQ(FileBytes(disk, 510, 2), (std::vector<uint8_t>{0x55, 0xAA}));
    const std::vector<uint8_t> bootCode = FileBytes(disk, 0, 446);
    const std::string original = work.Path("original.img");
    Tool("cp " + disk + " " + original);

    const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
    EXPECT_NE(run.out.find("\nSector 0 has its boot signature but no usable partition entry"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nFound 3 partitions:\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
    EXPECT_EQ(PartxExtents(disk), extents) << run.out;
    ExpectNoTableSectorIn(disk, parts);
    EXPECT_EQ(FileBytes(disk, 0, 446), bootCode);
    ExpectFilesystemsInPlace(disk, original, parts);
    ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
  }
}

// An MBR disk made GPT by parted, then wiped by wipefs (GPT headers and the protective MBR's
// signature gone): the protective entry left in sector 0 is not offered for use, which would end
// in the GPT refusal, but the search a blank disk gets, which finds the ext4 again.
TEST(FilesystemSearch, AProtectiveEntryWithoutGptHeadersGetsTheSearchOfABlankDisk) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "e2fsck", "parted", "wipefs"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {{2048, 40960, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"}};
  MakeDisk(work, disk, 204800, "label: dos\\nunit: sectors\\nstart=2048, size=40960, type=83\\n", parts);
  Tool("parted -s " + disk + " mklabel gpt && wipefs -q -a -f " + disk);
  ASSERT_EQ(FileBytes(disk, 446 + 4, 1), (std::vector<uint8_t>{0xEE}));
  ASSERT_EQ(FileBytes(disk, 510, 2), (std::vector<uint8_t>{0x00, 0x00}));
  const std::string original = work.Path("original.img");
  Tool("cp " + disk + " " + original);

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  EXPECT_EQ(run.out.find("Do you want to use them"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("only a protective 0xEE entry\nwith no GPT header left on the disk).\n"
                         "Do you want to search the disk for partitions? "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  const std::set<std::pair<uint64_t, uint64_t>> extents = {{2048, 43007}};
  EXPECT_EQ(PartxExtents(disk), extents);
  ExpectFilesystemsInPlace(disk, original, parts);
}

// An XFS of four allocation groups (each starting with a copy of the superblock, on a 1 MiB
// boundary the search visits) with a Btrfs behind it, sector 0 zeroed: the search finds the XFS
// once, at its start, and the Btrfs beside it; the new table holds both at their starts and
// neither filesystem changed.
TEST(FilesystemSearch, AnXfsIsFoundOnceNotAtEachAllocationGroupAndTheBtrfsBehindItToo) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.xfs", "mkfs.btrfs", "xfs_repair", "btrfs"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {2048, 655360, "mkfs.xfs -q -f -d agcount=4 -L four IMG", "xfs_repair -n DEV"},
      {657408, 262144, "mkfs.btrfs -q -f -L behind IMG", "btrfs check --readonly DEV"},
  };
  MakeDisk(work, disk, 921600,
           "label: dos\\nunit: sectors\\nstart=2048, size=655360, type=83\\nstart=657408, size=262144, type=83\\n", parts);
  ZeroSectors(disk, 0, 512);
  const std::string original = work.Path("original.img");
  Tool("cp --sparse=always " + disk + " " + original);

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  const std::string listed =
      "          2048       657407   320.0 MiB   0x83   xfs \"four\" UUID " + Blkid(original, 2048 * 512).at("UUID") +
      "\n        657408       919551   128.0 MiB   0x83   btrfs \"behind\" UUID " +
      Blkid(original, 657408 * 512).at("UUID") + "\n";
  EXPECT_NE(run.out.find("\nFound 2 partitions:\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(listed), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;

  const std::set<std::pair<uint64_t, uint64_t>> extents = {{2048, 657407}, {657408, 919551}};
  EXPECT_EQ(PartxExtents(disk), extents);
  ExpectFilesystemsInPlace(disk, original, parts);
  ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
}

// A table-less disk (sector 0 zeroed) of the contents a Linux disk holds besides filesystems: a
// LUKS2 volume, an LVM physical volume, an F2FS, an ISO 9660 image and a LUKS1 volume at the end.
// Every one is found at its start, LUKS (whose header records no size) running to the next find
// or the disk's end with its size said to be assumed, and the new table gives each back to blkid
// with the kind and UUID it had.
TEST(FilesystemSearch, LuksLvmF2fsAndIsoPartitionsOfATablelessDiskComeBack) {
  const std::string why = WhyNoLoopDevicesOrTools({"cryptsetup", "pvcreate", "mkfs.f2fs", "fsck.f2fs", "xorriso"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::string luks = "echo -n pw | cryptsetup luksFormat -q --pbkdf pbkdf2 --pbkdf-force-iterations 1000 ";
  const std::vector<Part> parts = {
      {2048, 65536, luks + "--type luks2 --label crypt IMG -", "cryptsetup isLuks DEV"},
      {67584, 65536,
       "dev=$(losetup -f --show IMG) && pvcreate -q -y -ff --devices $dev $dev; made=$?; losetup -d $dev; exit $made",
       "pvck --devices DEV DEV"},
      {133120, 131072, "mkfs.f2fs -q -l flash IMG", "fsck.f2fs --dry-run DEV"},
      {266240, 2048, "rm -f IMG && xorriso -as mkisofs -quiet -V IMAGE -o IMG /etc/debian_version",
       "xorriso -indev stdio:DEV -toc"},
      {270336, 32768, luks + "--type luks1 IMG -", "cryptsetup isLuks DEV"},
  };
  MakeDisk(work, disk, 303104,
           "label: dos\\nunit: sectors\\nstart=2048, size=65536, type=83\\nstart=67584, size=65536, type=8e\\n"
           "start=133120, size=131072, type=83\\nstart=266240, size=32768, type=83\\n",
           parts);
  ZeroSectors(disk, 0, 512);
  const std::string original = work.Path("original.img");
  Tool("cp --sparse=always " + disk + " " + original);
  const uint64_t isoSectors = std::stoull(Tool("stat -c %s " + work.Path("part3.fs"))) / 512;

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  for (const std::string& part :
       {std::string("\nFound 5 partitions:\n"),
        "          2048        67583    32.0 MiB   0x83   crypto_LUKS (LUKS2) \"crypt\" UUID " +
            Blkid(original, 2048 * 512).at("UUID") + ", size assumed\n",
        "         67584       133119    32.0 MiB   0x8E   LVM2_member UUID " + Blkid(original, 67584 * 512).at("UUID") + "\n",
        "        133120       264191    64.0 MiB   0x83   f2fs \"flash\" UUID " + Blkid(original, 133120 * 512).at("UUID") + "\n",
        "0x83   iso9660 \"IMAGE\" UUID " + Blkid(original, 266240 * 512).at("UUID") + "\n",
        "        270336       303103    16.0 MiB   0x83   crypto_LUKS (LUKS1) UUID " +
            Blkid(original, 270336 * 512).at("UUID") + ", size assumed\n",
        std::string("Done writing data!\n")}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out << run.err;
  }
  EXPECT_EQ(run.status, 0) << run.err;

  const std::set<std::pair<uint64_t, uint64_t>> extents = {
      {2048, 67583}, {67584, 133119}, {133120, 264191}, {266240, 266240 + isoSectors - 1}, {270336, 303103}};
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  ExpectFilesystemsInPlace(disk, original, parts);
}

// Sector 0 zeroed and the first header of the disk's one filesystem zeroed too, by dd: the search
// finds the filesystem from a backup of that header (which sits at a position the search visits),
// says its first sectors are damaged and what repairs them; the written table holds it at its
// true start and size, and the repair named works from there.
TEST(FilesystemSearch, AFilesystemWhoseFirstHeaderIsZeroedComesBackFromItsBackupAndIsRepaired) {
  const std::string why = WhyNoLoopDevices();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* tool;
    Part part;
    uint64_t zeroAt;  // bytes of the filesystem zeroed
    uint64_t zeroBytes;
    const char* repair;  // DEV stands for the partition
    const char* said;
    const char* shown = "\"damaged\" UUID ";  // before the UUID in the listing (exFAT and NTFS keep their label elsewhere)
    uint64_t tail = 2048;  // free sectors behind the filesystem, up to the disk's end
  } cases[] = {
      {"xfs_repair", {2048, 655360, "mkfs.xfs -q -f -d agcount=4 -L damaged IMG", "xfs_repair -n DEV"}, 0, 512,
       "xfs_repair DEV", "Once the table is written, xfs_repair repairs it from the backup.\n"},
      {"e2fsck", {2048, 65536, "mkfs.ext4 -q -F -b 1024 -L damaged IMG", "e2fsck -n -f DEV"}, 1024, 1024,
       "e2fsck -f -y -b 8193 -B 1024 DEV", "Once the table is written, e2fsck -b 8193 -B 1024 repairs it from the backup.\n"},
      // Group 1's backup at byte 0 of block 32768, 128 MiB in: a 1 MiB boundary.
      {"e2fsck", {2048, 327680, "mkfs.ext4 -q -F -b 4096 -L damaged IMG", "e2fsck -n -f DEV"}, 1024, 1024,
       "e2fsck -f -y -b 32768 -B 4096 DEV", "Once the table is written, e2fsck -b 32768 -B 4096 repairs it from the backup.\n"},
      // The backup boot sector 6 sectors in, read with the volume's start.
      {"fsck.fat", {2048, 131072, "mkfs.vfat -F 32 -n damaged IMG", "fsck.fat -n DEV"}, 0, 512,
       "dd if=DEV of=DEV bs=512 skip=6 count=3 conv=notrunc status=none && fsck.fat -a DEV",
       "Once the table is written, copying the backup boot sectors 6 to 8 of the partition back to sectors 0 to 2, then "
       "fsck.fat repairs it from the backup.\n"},
      // The backup boot region 12 sectors in, told from a start by where the FAT lies.
      {"fsck.exfat", {2048, 65536, "mkfs.exfat -L damaged IMG >/dev/null", "fsck.exfat -n DEV"}, 0, 512,
       "echo y | fsck.exfat -b -r DEV", "Once the table is written, fsck.exfat -b -r repairs it from the backup.\n",
       "   0x07   exfat UUID "},
      // The backup boot sector in the volume's last sector, in front of a 1 MiB boundary, and in
      // the disk's last sector.
      {"ntfsfix", {2048, 65536, "mkntfs -q -F -f -L damaged IMG >/dev/null 2>&1", "ntfsfix -n DEV"}, 0, 512, "ntfsfix DEV",
       "Once the table is written, ntfsfix repairs it from the backup.\n", "   0x07   ntfs UUID "},
      {"ntfsfix", {2048, 65536, "mkntfs -q -F -f -L damaged IMG >/dev/null 2>&1", "ntfsfix -n DEV"}, 0, 512, "ntfsfix DEV",
       "Once the table is written, ntfsfix repairs it from the backup.\n", "   0x07   ntfs UUID ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part.mkfs);
    if (!HasTool(c.tool)) {
      std::printf("[  SKIPPED ] %s: %s is not installed\n", c.part.mkfs.c_str(), c.tool);
      continue;
    }
    Scratch work;
    const std::string disk = work.Path("disk.img");
    const uint64_t diskSectors = c.part.start + c.part.sectors + c.tail;
    MakeDisk(work, disk, diskSectors,
             "label: dos\\nunit: sectors\\nstart=2048, size=" + std::to_string(c.part.sectors) + ", type=83\\n", {c.part});
    const std::string uuid = Blkid(disk, c.part.start * 512).at("UUID");
    ZeroSectors(disk, 0, 512);
    Tool("dd if=/dev/zero of=" + disk + " bs=1 seek=" + std::to_string(c.part.start * 512 + c.zeroAt) + " count=" +
         std::to_string(c.zeroBytes) + " conv=notrunc status=none");
    ASSERT_EQ(Blkid(disk, c.part.start * 512).count("TYPE"), 0u) << "the header is not gone";

    const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
    for (const std::string& part :
         {std::string("\nFound 1 partition:\n"), std::string(c.shown) + uuid + ", found from a backup at sector ",
          "The filesystem at sector " + std::to_string(c.part.start) +
              " was found from a backup of its first header: its\nfirst sectors are damaged. " + c.said,
          std::string("Done writing data!\n")}) {
      EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out << run.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    const std::set<std::pair<uint64_t, uint64_t>> extents = {{c.part.start, c.part.start + c.part.sectors - 1}};
    EXPECT_EQ(PartxExtents(disk), extents);

    LoopSlice slice(disk, c.part.start * 512, c.part.sectors * 512, 512, /*writable=*/true);
    ASSERT_FALSE(slice.Path().empty());
    int status = 0;
    const std::string out = Tool(Replace(c.repair, "DEV", slice.Path()), &status);
    EXPECT_LE(status, 1) << out;  // e2fsck says 1 when it corrected the filesystem
    const auto now = Blkid(slice.Path());
    EXPECT_EQ(now.count("UUID") ? now.at("UUID") : "", uuid);
    // Repaired: its checker, which changes nothing, finds nothing more to mend.
    const std::string checked = Tool(Replace(c.part.fsck, "DEV", slice.Path()), &status);
    EXPECT_EQ(status, 0) << checked;
  }
}

// Logical partitions holding JFS, ReiserFS, NILFS2 and a LUKS2 volume, with sector 0 and every EBR
// zeroed: each comes back at its start from its own header, the LUKS volume up to the next find,
// and blkid reads each written partition as the kind and UUID it held.
TEST(FilesystemSearch, JfsReiserNilfsAndLuksLogicalsWhoseEbrsAreZeroedComeBack) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.jfs", "mkreiserfs", "mkfs.nilfs2", "cryptsetup"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {4096, 131072, "mkfs.jfs -q -L logical1 IMG", "true"},
      {137216, 131072, "mkreiserfs -q -l logical2 IMG", "true"},
      {270336, 327680, "mkfs.nilfs2 -q -f -L logical3 IMG", "true"},
      {600064, 65536,
       "echo -n pw | cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 IMG -", "true"},
  };
  MakeDisk(work, disk, 665600,
           "label: dos\\nunit: sectors\\nstart=2048, type=5\\nstart=4096, size=131072, type=83\\n"
           "start=137216, size=131072, type=83\\nstart=270336, size=327680, type=83\\nstart=600064, size=65536, type=83\\n",
           parts);
  const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
  ASSERT_EQ(PartxExtents(disk), extents) << "sfdisk laid the fixture out otherwise";
  ZeroSectors(disk, 0, 512);
  for (const Part& p : parts) {
    Tool("dd if=/dev/zero of=" + disk + " bs=512 seek=" + std::to_string(p.start - 2048) + " count=2048 conv=notrunc status=none");
  }
  const std::string original = work.Path("original.img");
  Tool("cp --sparse=always " + disk + " " + original);

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  for (const std::string& part :
       {std::string("\nFound 4 partitions:\n"), std::string("jfs \"logical1\" UUID "),
        std::string("reiserfs \"logical2\" UUID "), std::string("nilfs2 \"logical3\" UUID "),
        std::string("crypto_LUKS (LUKS2) UUID ") + Blkid(original, 600064 * 512).at("UUID") + ", size assumed\n",
        std::string("Done writing data!\n")}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out << run.err;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  ExpectFilesystemsInPlace(disk, original, parts);
}

namespace {

// A volume of the test below: its size, how it is put into an image at a byte offset, and what
// blkid names it.
struct Volume {
  uint64_t mib;
  std::function<void(const std::string& image, uint64_t offset, uint64_t bytes)> put;
  const char* type;
};

std::function<void(const std::string&, uint64_t, uint64_t)> MdMember(MdVersion version, uint8_t seed) {
  return [=](const std::string& image, uint64_t offset, uint64_t bytes) {
    PutMdMember(image, offset, bytes, version, seed, seed);
  };
}

// A member of a RAID 1 whose superblock is at its end, holding an ext4 from its start as the
// members of a mirrored /boot do: mdadm's data offset 0.
std::function<void(const std::string&, uint64_t, uint64_t)> MirroredExt4(MdVersion version, uint8_t seed) {
  return [=](const std::string& image, uint64_t offset, uint64_t bytes) {
    const std::string file = image + ".fs";
    Tool("rm -f " + file + " && truncate -s " + std::to_string(bytes - 65536) + " " + file +
         " && mkfs.ext4 -q -F -L mirrored " + file);
    Tool("dd if=" + file + " of=" + image + " bs=1M seek=" + std::to_string(offset / kMiB) +
         " conv=notrunc status=none && rm -f " + file);
    PutMdMember(image, offset, bytes, version, seed, seed);
  };
}

std::function<void(const std::string&, uint64_t, uint64_t)> Mkfs(const std::string& command) {
  return [=](const std::string& image, uint64_t offset, uint64_t bytes) {
    const std::string file = image + ".fs";
    Tool("rm -f " + file + " && truncate -s " + std::to_string(bytes) + " " + file);
    Tool(Replace(command, "IMG", file));
    Tool("dd if=" + file + " of=" + image + " bs=1M seek=" + std::to_string(offset / kMiB) +
         " conv=notrunc status=none && rm -f " + file);
  };
}

}  // namespace

// Disks whose partitions hold RAID members (superblocks 1.2, 1.1, 1.0 and 0.90, the last two
// found from their end, not by the ext4 each holds from its start), a BitLocker volume, an HFS+ volume (those made by hand, as no tool here
// makes them) and a JFS, a ReiserFS and a NILFS2 made by their mkfs: one with no table at all,
// searched at loading, and one whose logicals lost every EBR, searched by `f`. Every volume is
// found, and after `w` blkid reads at each written partition the kind and UUID that were there,
// not a byte of which changed.
TEST(FilesystemSearch, RaidMembersEncryptedAndOtherVolumesComeBackWhole) {
  const std::string why = WhyNoLoopDevicesOrTools({"blkid", "mkfs.ext4", "mkfs.jfs", "mkfs.reiserfs", "mkfs.nilfs2"});
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<Volume> volumes = {
      {16, MdMember(MdVersion::V12, 1), "linux_raid_member"},
      {16, MdMember(MdVersion::V11, 2), "linux_raid_member"},
      {16, MirroredExt4(MdVersion::V10, 3), "linux_raid_member"},
      {16, MirroredExt4(MdVersion::V090, 4), "linux_raid_member"},
      {16, [](const std::string& image, uint64_t offset, uint64_t bytes) { PutBitLocker(image, offset, bytes); },
       "BitLocker"},
      {16, [](const std::string& image, uint64_t offset, uint64_t bytes) { PutHfsPlus(image, offset, bytes, 0x5EED); },
       "hfsplus"},
      {64, Mkfs("mkfs.jfs -q -L tm-jfs IMG"), "jfs"},
      {64, Mkfs("mkfs.reiserfs -q -f -l tm-reiser IMG"), "reiserfs"},
      {160, Mkfs("mkfs.nilfs2 -q -f -L tm-nilfs IMG"), "nilfs2"},
  };
  const struct {
    const char* what;
    bool logicals;      // laid out by sfdisk as logicals, every EBR then zeroed; else no table
    const char* input;
    const char* found;  // how the search tells its finds
  } cases[] = {
      {"a disk with no table", false, "Y\nw\nY\n", "\nFound 9 partitions:\n"},
      // The load finds them as f would: each by its filesystem in the room the one before leaves.
      {"logicals whose EBRs were zeroed", true, "Y\nw\nY\n",
       "\nNOTICE: 9 partitions were found that no partition table describes:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    const std::string disk = work.Path("disk.img");
    // Each volume 1 MiB behind the one before, where sfdisk puts a logical's EBR; an empty
    // primary of 1 MiB at 2048 in front of the extended partition.
    uint64_t mib = 3;
    std::vector<std::pair<uint64_t, uint64_t>> placed;  // first and last sector
    std::string script = "label: dos\\nunit: sectors\\nstart=2048, size=2048, type=83\\nstart=6144, type=5\\n";
    for (const Volume& v : volumes) {
      placed.push_back({(mib + 1) * 2048, (mib + 1 + v.mib) * 2048 - 1});
      script += "size=" + std::to_string(v.mib * 2048) + ", type=83\\n";
      mib += v.mib + 1;
    }
    Tool("truncate -s " + std::to_string((mib + 1) * kMiB) + " " + disk);
    if (c.logicals) {
      Tool("printf '" + Replace(script, "\\nsize=", "\\np5 : size=") + "' | sfdisk -q " + disk);
      std::set<std::pair<uint64_t, uint64_t>> extents(placed.begin(), placed.end());
      extents.insert({2048, 4095});
      ASSERT_EQ(PartxExtents(disk), extents) << "sfdisk laid the logicals out otherwise";
    }
    std::vector<std::map<std::string, std::string>> before;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      volumes[i].put(disk, placed[i].first * 512, volumes[i].mib * kMiB);
      if (c.logicals) ZeroSectors(disk, placed[i].first - 2048, 512);
      LoopSlice slice(disk, placed[i].first * 512, volumes[i].mib * kMiB);
      ASSERT_FALSE(slice.Path().empty());
      before.push_back(Blkid(slice.Path()));
      ASSERT_EQ(before.back()["TYPE"], volumes[i].type) << i;
    }
    const std::string original = work.Path("original.img");
    Tool("cp --sparse=always " + disk + " " + original);

    const ProgramRun run = RunTabmend({"disk.img"}, c.input, work.Dir());
    EXPECT_NE(run.out.find(c.found), std::string::npos) << run.out;
    for (const char* listed : {"linux_raid_member (1.2) \"tabmend:1\" UUID ", "linux_raid_member (0.90) UUID ",
                               "   0xFD   linux_raid_member (1.0)", "   0x07   BitLocker\n", "   0xAF   hfsplus UUID ",
                               "   0x83   jfs \"tm-jfs\" UUID ", "reiserfs \"tm-reiser\"", "nilfs2 \"tm-nilfs\""}) {
      EXPECT_NE(run.out.find(listed), std::string::npos) << listed << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    std::set<std::pair<uint64_t, uint64_t>> extents(placed.begin(), placed.end());
    if (c.logicals) extents.insert({2048, 4095});
    EXPECT_EQ(PartxExtents(disk), extents) << run.out;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      SCOPED_TRACE(volumes[i].type);
      const uint64_t offset = placed[i].first * 512;
      EXPECT_TRUE(SameBytes(disk, original, offset, volumes[i].mib * kMiB));
      LoopSlice slice(disk, offset, volumes[i].mib * kMiB);
      ASSERT_FALSE(slice.Path().empty());
      const auto now = Blkid(slice.Path());
      EXPECT_EQ(now.at("TYPE"), before[i].at("TYPE"));
      EXPECT_EQ(now.count("UUID") ? now.at("UUID") : "", before[i].count("UUID") ? before[i].at("UUID") : "");
    }
  }
}

// UDF volumes made by mkudffs (blocks of 512 bytes and of 2 KiB) and an image that is ISO 9660 and
// UDF at once, made by genisoimage: on a disk with no table, searched at loading, and as logicals
// whose EBRs were zeroed, searched by `f`. Each is found at its start as UDF (the image once, not
// as ISO 9660 beside it), of the size its descriptors record, and after `w` blkid reads UDF and
// its UUID at each written partition.
TEST(FilesystemSearch, UdfVolumesAndAnIsoUdfImageComeBackAsUdf) {
  const std::string why = WhyNoLoopDevicesOrTools({"blkid", "mkudffs", "genisoimage"});
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    uint64_t mib;
    const char* mkfs;
    const char* label;
  } volumes[] = {
      {16, "mkudffs --media-type=hd --label=tm-udf IMG >/dev/null", "tm-udf"},
      {16, "mkudffs --media-type=hd -b 2048 --label=tm-udf-2k IMG >/dev/null", "tm-udf-2k"},
      {4, "rm -f IMG && genisoimage -quiet -udf -V TM_HYBRID -o IMG /etc/debian_version", "TM_HYBRID"},
  };
  const struct {
    const char* what;
    bool logicals;
    const char* input;
    const char* found;
  } cases[] = {
      {"a disk with no table", false, "Y\nw\nY\n", "\nFound 3 partitions:\n"},
      {"logicals whose EBRs were zeroed", true, "f\nY\nN\nw\nY\n",
       "\nNOTICE: 3 partitions were found that no partition table describes:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    const std::string disk = work.Path("disk.img");
    uint64_t mib = 3;
    std::vector<std::pair<uint64_t, uint64_t>> placed;  // first and last sector of each volume
    std::string script = "label: dos\\nunit: sectors\\nstart=2048, size=2048, type=83\\nstart=6144, type=5\\n";
    for (const auto& v : volumes) {
      placed.push_back({(mib + 1) * 2048, (mib + 1 + v.mib) * 2048 - 1});
      script += "p5 : size=" + std::to_string(v.mib * 2048) + ", type=83\\n";
      mib += v.mib + 1;
    }
    Tool("truncate -s " + std::to_string((mib + 1) * kMiB) + " " + disk);
    if (c.logicals) Tool("printf '" + script + "' | sfdisk -q " + disk);
    std::vector<std::string> uuids;
    std::string listed;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      Mkfs(volumes[i].mkfs)(disk, placed[i].first * 512, volumes[i].mib * kMiB);
      if (c.logicals) ZeroSectors(disk, placed[i].first - 2048, 512);
      const auto blkid = Blkid(disk, placed[i].first * 512);
      ASSERT_EQ(blkid.count("TYPE") ? blkid.at("TYPE") : "", "udf") << i;
      uuids.push_back(blkid.at("UUID"));
      listed += "   0x07   udf \"" + std::string(volumes[i].label) + "\" UUID " + uuids.back() + "\n";
    }
    // The image is as long as its content needs: its ISO 9660 descriptor says how long.
    const std::vector<uint8_t> size = FileBytes(disk, placed[2].first * 512 + 32768 + 80, 4);
    const uint64_t isoBlocks = size[0] | size[1] << 8 | size[2] << 16 | uint64_t{size[3]} << 24;
    placed[2].second = placed[2].first + isoBlocks * 4 - 1;
    const std::string original = work.Path("original.img");
    Tool("cp --sparse=always " + disk + " " + original);

    const ProgramRun run = RunTabmend({"disk.img"}, c.input, work.Dir());
    EXPECT_NE(run.out.find(c.found), std::string::npos) << run.out;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_EQ(run.out.find("iso9660"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    std::set<std::pair<uint64_t, uint64_t>> extents(placed.begin(), placed.end());
    if (c.logicals) extents.insert({2048, 4095});
    EXPECT_EQ(PartxExtents(disk), extents) << run.out;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      SCOPED_TRACE(volumes[i].mkfs);
      const uint64_t bytes = (placed[i].second - placed[i].first + 1) * 512;
      EXPECT_TRUE(SameBytes(disk, original, placed[i].first * 512, bytes));
      LoopSlice slice(disk, placed[i].first * 512, bytes);
      ASSERT_FALSE(slice.Path().empty());
      const auto now = Blkid(slice.Path());
      EXPECT_EQ(now.count("TYPE") ? now.at("TYPE") : "", "udf");
      EXPECT_EQ(now.count("UUID") ? now.at("UUID") : "", uuids[i]);
    }
  }
}

// A primary entry lost from sector 0 (its 16 bytes zeroed): the load sees the free space between
// the primaries, probes its usual starts, and the first run offers the FAT16 there, as f would;
// --list shows it too. Y, w, Y write it back at its own start.
TEST(FilesystemSearch, ALostPrimaryEntryIsFoundByTheFirstRun) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {2048, 20480, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
      {22528, 32768, "mkfs.vfat -F 16 -n DATA IMG", "fsck.vfat -n DEV"},
      {55296, 20480, "mkfs.ext4 -q -F -L home IMG", "e2fsck -n -f DEV"},
  };
  MakeDisk(work, disk, 204800,
           "label: dos\\nunit: sectors\\nstart=2048, size=20480, type=83\\nstart=22528, size=32768, type=6\\n"
           "start=55296, size=20480, type=83\\n",
           parts);
  Tool("dd if=/dev/zero of=" + disk + " bs=1 seek=462 count=16 conv=notrunc status=none");
  const std::string original = work.Path("original.img");
  Tool("cp " + disk + " " + original);
  const std::string offered = "\nNOTICE: 1 partition was found that no partition table describes:\n";
  const std::string row = "         22528        55295    16.0 MiB   0x06   vfat (FAT16) \"DATA\" UUID ";

  const ProgramRun listed = RunTabmend({"--list", "disk.img"}, "", work.Dir());
  EXPECT_NE(listed.out.find(offered), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(row), std::string::npos) << listed.out;
  EXPECT_TRUE(SameBytes(disk, original, 0, 204800 * 512));

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  EXPECT_NE(run.out.find(offered), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(row), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  ExpectFilesystemsInPlace(disk, original, parts);
  ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
}

// An NTFS between two kept primaries, its entry and its boot sector zeroed: `f` finds it from the
// backup of its boot sector in the last sector of the free area in front of the next partition,
// at its true start and size; ntfsfix repairs it once the table is written.
TEST(FilesystemSearch, AnNtfsLostInFrontOfAPartitionIsFoundFromItsLastSector) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkntfs", "ntfsfix", "blkid"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {2048, 20480, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
      {22528, 32768, "mkntfs -q -F -f IMG >/dev/null 2>&1", "ntfsfix -n DEV"},
      {55296, 20480, "mkfs.ext4 -q -F -L home IMG", "e2fsck -n -f DEV"},
  };
  MakeDisk(work, disk, 204800,
           "label: dos\\nunit: sectors\\nstart=2048, size=20480, type=83\\nstart=22528, size=32768, type=7\\n"
           "start=55296, size=20480, type=83\\n",
           parts);
  const std::string uuid = Blkid(disk, 22528 * 512).at("UUID");
  Tool("dd if=/dev/zero of=" + disk + " bs=1 seek=462 count=16 conv=notrunc status=none");
  ZeroSectors(disk, 22528, 512);

  const ProgramRun run = RunTabmend({"disk.img"}, "f\nY\nN\nw\nY\n", work.Dir());
  for (const std::string& part :
       {std::string("         22528        55295    16.0 MiB   0x07   ntfs UUID ") + uuid +
            ", found from a backup at sector 55295\n",
        std::string("The filesystem at sector 22528 was found from a backup of its first header"),
        std::string("Done writing data!\n")}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out << run.err;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  LoopSlice slice(disk, 22528 * 512, 32768 * 512, 512, /*writable=*/true);
  ASSERT_FALSE(slice.Path().empty());
  int status = 0;
  const std::string repaired = Tool("ntfsfix " + slice.Path(), &status);
  EXPECT_EQ(status, 0) << repaired;
  const auto now = Blkid(slice.Path());
  EXPECT_EQ(now.count("UUID") ? now.at("UUID") : "", uuid);
}

// The extended entry deleted by sfdisk together with its first EBR: the load probes the free
// space behind the primary where a logical would start behind that EBR, finds the first logical
// by its ext4, and behind it the EBRs of the others; the first run writes all four back.
TEST(FilesystemSearch, AnExtendedEntryDeletedWithItsFirstEbrIsFoundByTheFirstRun) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  std::vector<Part> parts = {{2048, 20480, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"}};
  for (uint64_t start : {26624, 36864, 47104, 57344}) {
    parts.push_back({start, 8192, "mkfs.ext4 -q -F -L l" + std::to_string(start) + " IMG", "e2fsck -n -f DEV"});
  }
  MakeDisk(work, disk, 131072,
           "label: dos\\nunit: sectors\\nstart=2048, size=20480, type=83\\nstart=24576, type=5\\n"
           "start=26624, size=8192, type=83\\nstart=36864, size=8192, type=83\\nstart=47104, size=8192, type=83\\n"
           "start=57344, size=8192, type=83\\n",
           parts);
  Tool("sfdisk -q --delete " + disk + " 2");
  ZeroSectors(disk, 24576, 512);
  const std::string original = work.Path("original.img");
  Tool("cp " + disk + " " + original);

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  EXPECT_NE(run.out.find("\nNOTICE: 4 partitions were found that no partition table describes:\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  ExpectNoTableSectorIn(disk, parts);
  ExpectFilesystemsInPlace(disk, original, parts);
  ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
}

// A disk with a primary and four logicals whose first 100 MiB were overwritten by the first
// 100 MiB of another disk, whose table has one partition over the rest of that disk: the copy's
// entry is loaded over the last two logicals, whose EBRs and filesystems lie beyond the copy's
// end. Those two are found inside the copied entry's unconfirmed sectors and written back at
// their starts, the copied entry cut before them, and no byte of theirs changes. The entry either
// runs past this disk's end (the copy is of a larger disk) or ends here while its filesystem ends
// with the copy (found by f, which probes the filesystems of the partitions it searches inside).
TEST(FilesystemSearch, LogicalsBeyondTheEndOfACopyOverTheirDiskAreFoundInsideTheCopiedEntry) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "e2fsck", "fsck.vfat"});
  if (!why.empty()) GTEST_SKIP() << why;
  const uint64_t mib = 2048;  // sectors
  const std::vector<Part> parts = {
      {1 * mib, 40 * mib, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
      {42 * mib, 40 * mib, "mkfs.vfat -F 16 -n FIRST IMG", "fsck.vfat -n DEV"},
      {83 * mib, 60 * mib, "mkfs.ext4 -q -F -L second IMG", "e2fsck -n -f DEV"},
      {144 * mib, 50 * mib, "mkfs.vfat -F 16 -n THIRD IMG", "fsck.vfat -n DEV"},
      {195 * mib, 60 * mib, "mkfs.ext4 -q -F -L fourth IMG", "e2fsck -n -f DEV"},
  };
  const std::vector<Part> survivors = {parts[3], parts[4]};
  struct Case {
    const char* what;
    uint64_t copiedDiskMiB;   // the disk the first 100 MiB come from
    uint64_t copiedEntryMiB;  // its one partition's entry, from 1 MiB on
    uint64_t filesystemMiB;   // the ext4 made in that partition
    const char* input;
    const char* why;          // what the line on the cut says of the copied entry
  } cases[] = {
      {"a copy of a larger disk", 512, 511, 511, "Y\nw\nY\n",
       "its entry runs past the end of the disk and no filesystem header shows where it ends"},
      {"an entry grown over the disk, its filesystem ending with the copy", 100, 255, 99, "f\nY\nN\nw\nY\n",
       "its ext4 filesystem ends at sector 204799"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    const std::string disk = work.Path("disk.img");
    MakeDisk(work, disk, 256 * mib,
             "label: dos\\nunit: sectors\\nstart=2048, size=81920, type=83\\nstart=83968, size=440320, type=5\\n"
             "size=81920, type=6\\nsize=122880, type=83\\nsize=102400, type=6\\nsize=122880, type=83\\n",
             parts);
    std::set<std::pair<uint64_t, uint64_t>> before;
    for (const Part& p : parts) before.insert({p.start, p.start + p.sectors - 1});
    ASSERT_EQ(PartxExtents(disk), before) << "sfdisk laid the fixture out otherwise";

    // The other disk: one ext4 filling its partition, its entry then set to the case's extent.
    const std::string other = work.Path("other.img");
    MakeDisk(work, other, c.copiedDiskMiB * mib,
             "label: dos\\nunit: sectors\\nstart=2048, size=" + std::to_string(c.filesystemMiB * mib) + ", type=83\\n",
             {{1 * mib, c.filesystemMiB * mib, "mkfs.ext4 -q -F -L copy IMG", ""}});
    Poke32(other, 446 + 12, static_cast<uint32_t>(c.copiedEntryMiB * mib));
    Tool("dd if=" + other + " of=" + disk + " bs=1M count=100 conv=notrunc status=none");
    const std::string original = work.Path("original.img");
    Tool("cp " + disk + " " + original);

    const ProgramRun run = RunTabmend({"disk.img"}, c.input, work.Dir());
    EXPECT_NE(run.out.find("\nNOTICE: 2 logical partitions were found that no EBR chain reaches:\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Shortening partition #1 to end at sector 294910, before partition #5 found inside it: " +
                           std::string(c.why) + "\n"),
              std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    const std::set<Row> rows = {{1, 2048, 292863, 0x83},
                                {2, 294911, 227329, 0x0F},
                                {5, survivors[0].start, survivors[0].sectors, 0x06},
                                {6, survivors[1].start, survivors[1].sectors, 0x83}};
    EXPECT_EQ(SfdiskRows(disk), rows) << run.out;
    const std::set<std::pair<uint64_t, uint64_t>> extents = {
        {2048, 294910}, {survivors[0].start, survivors[0].start + survivors[0].sectors - 1},
        {survivors[1].start, survivors[1].start + survivors[1].sectors - 1}};
    EXPECT_EQ(PartxExtents(disk), extents);
    ExpectFilesystemsInPlace(disk, original, survivors);
    ExpectNoTableSectorIn(disk, survivors);
  }
}

// A primary and four logicals laid out by sfdisk (each EBR 1 MiB before its logical), filling a
// 256 MiB disk: ext4s, and a FAT32 in the second logical; then EBRs zeroed with dd, or a link of
// a chain sfdisk laid out in reverse disk order (the first EBR describes the last logical). The
// first run finds every logical again, at its EBR or by its filesystem where the EBR is gone, and
// writes them back as logicals; sfdisk and partx read the same table, no sector written lies in
// a filesystem, not a byte of one changed, and `f` afterwards finds nothing more.
TEST(FilesystemSearch, LogicalsWhoseEbrsOrLinksWereZeroedComeBackOnTheFirstRun) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"});
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string ext4 = "mkfs.ext4 -q -F IMG";
  const std::vector<Part> parts = {
      {2048, 16384, ext4, "e2fsck -n -f DEV"},
      {20480, 32768, ext4, "e2fsck -n -f DEV"},
      {55296, 81920, "mkfs.vfat -F 32 -s 1 -n DATA32 IMG", "fsck.vfat -n DEV"},
      {139264, 32768, ext4, "e2fsck -n -f DEV"},
      {174080, 350208, ext4, "e2fsck -n -f DEV"},
  };
  auto line = [](const char* name, const Part& p) {
    return std::string(name) + " : start=" + std::to_string(p.start) + ", size=" + std::to_string(p.sectors) +
           ", type=83\\n";
  };
  const std::string head = "label: dos\\nunit: sectors\\n" + line("p1", parts[0]) + "p2 : start=18432, type=5\\n";
  const std::string inOrder = head + line("p5", parts[1]) + line("p6", parts[2]) + line("p7", parts[3]) +
                              line("p8", parts[4]);
  // In reverse the lowest logical cannot have its EBR at the extended partition's start, which
  // the first EBR holds: it starts 1 MiB later, and its EBR 1 MiB before it.
  std::vector<Part> reversedParts = parts;
  reversedParts[1] = {22528, 30720, ext4, "e2fsck -n -f DEV"};
  const std::string reversed = head + line("p5", reversedParts[4]) + line("p6", reversedParts[3]) +
                               line("p7", reversedParts[2]) + line("p8", reversedParts[1]);
  struct Case {
    const char* what;
    const std::string& script;
    const std::vector<Part>& parts;
    std::vector<uint64_t> zeroedEbrs;
    uint64_t zeroedLink;  // the EBR whose link is zeroed; 0 for none
  } cases[] = {
      {"an ext4 logical's EBR zeroed", inOrder, parts, {137216}, 0},
      {"a FAT32 logical's EBR zeroed", inOrder, parts, {53248}, 0},
      {"three EBRs zeroed, one behind the other", inOrder, parts, {53248, 137216, 172032}, 0},
      {"a reverse chain's first link zeroed", reversed, reversedParts, {}, 18432},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work;
    const std::string disk = work.Path("disk.img");
    MakeDisk(work, disk, 524288, c.script, c.parts);
    const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(c.parts);
    // (partx, like libblkid, stops at a link that leads back twice: sfdisk reads the fixture.)
    const auto bySfdisk = [&] {
      std::set<std::pair<uint64_t, uint64_t>> read;
      for (const Row& row : SfdiskRows(disk)) {
        if (!IsExtendedCode(std::get<3>(row))) read.insert({std::get<1>(row), std::get<1>(row) + std::get<2>(row) - 1});
      }
      return read;
    };
    ASSERT_EQ(bySfdisk(), extents) << "sfdisk laid the fixture out otherwise";
    for (uint64_t ebr : c.zeroedEbrs) ZeroSectors(disk, ebr, 512);
    if (c.zeroedLink != 0) {
      Tool("dd if=/dev/zero of=" + disk + " bs=1 seek=" + std::to_string(c.zeroedLink * 512 + 462) +
           " count=16 conv=notrunc status=none");
    }
    ASSERT_NE(bySfdisk(), extents);
    const std::string original = work.Path("original.img");
    Tool("cp --sparse=always " + disk + " " + original);

    const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
    EXPECT_NE(run.out.find("\nNOTICE: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Free space on the disk may still hold"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(PartxExtents(disk), extents) << run.out;
    EXPECT_EQ(bySfdisk(), extents);
    for (const Row& row : SfdiskRows(disk)) {
      if (std::get<1>(row) >= 18432 && !IsExtendedCode(std::get<3>(row))) {
        EXPECT_GE(std::get<0>(row), 5) << "written back as a logical: " << std::get<1>(row);
      }
    }
    ExpectNoTableSectorIn(disk, c.parts);
    ExpectFilesystemsInPlace(disk, original, c.parts);

    // What f would have found, the first run found.
    const std::string written = work.Path("written.img");
    Tool("cp --sparse=always " + disk + " " + written);
    const ProgramRun again = RunTabmend({"disk.img"}, "f\nN\nq\nY\n", work.Dir());
    EXPECT_NE(again.out.find("No lost logical partition found at the usual positions.\n"), std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("NOTICE"), std::string::npos) << again.out;
    EXPECT_TRUE(SameBytes(disk, written, 0, 524288ull * 512));
  }
}

// An ISO image of 2.4 MiB written with dd over the first MiBs of a disk whose partitions start
// at 4 MiB: sector 0 is the image's (no signature, no entries), but the image ends far before
// the disk does. It is named, not taken for the whole disk: the search is offered, and the first
// run writes back the primary and the three logicals behind it without a byte of them changed;
// `f` afterwards finds nothing more.
TEST(FilesystemSearch, AnIsoImageOverTheDisksFirstMibsLeavesThePartitionsBehindItToTheSearch) {
  const std::string why = WhyNoLoopDevicesOrTools({"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck", "xorriso"});
  if (!why.empty()) GTEST_SKIP() << why;
  Scratch work;
  const std::string disk = work.Path("disk.img");
  const std::vector<Part> parts = {
      {8192, 32768, "mkfs.ext4 -q -F -L root IMG", "e2fsck -n -f DEV"},
      {43008, 20480, "mkfs.ext4 -q -F -L first IMG", "e2fsck -n -f DEV"},
      {65536, 20480, "mkfs.vfat -F 32 -s 1 -n SECOND IMG", "fsck.vfat -n DEV"},
      {88064, 20480, "mkfs.ext4 -q -F -L third IMG", "e2fsck -n -f DEV"},
  };
  MakeDisk(work, disk, 262144,
           "label: dos\\nunit: sectors\\nstart=8192, size=32768, type=83\\nstart=40960, size=81920, type=5\\n"
           "start=43008, size=20480, type=83\\nstart=65536, size=20480, type=c\\nstart=88064, size=20480, type=83\\n",
           parts);
  Tool("head -c 2M /dev/urandom >" + work.Path("payload") + " && xorriso -as mkisofs -quiet -V IMAGE -o " +
       work.Path("image.iso") + " " + work.Path("payload") + " && dd if=" + work.Path("image.iso") + " of=" + disk +
       " conv=notrunc status=none");
  const std::string original = work.Path("original.img");
  Tool("cp --sparse=always " + disk + " " + original);

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", work.Dir());
  EXPECT_NE(run.out.find("\nSector 0 holds a filesystem, iso9660 \"IMAGE\" UUID "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Do you want to search the disk for partitions? "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nFound 4 partitions:\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  const std::set<std::pair<uint64_t, uint64_t>> extents = ExtentsOf(parts);
  EXPECT_EQ(PartxExtents(disk), extents) << run.out;
  ExpectNoTableSectorIn(disk, parts);
  ExpectFilesystemsInPlace(disk, original, parts);
  ExpectReadersAgreeAndASecondSearchFindsNothing(work, disk);
}
