// Damaged disks that hold real filesystems, made with sfdisk, the mkfs tools and dd, repaired by
// the program as a user would run it, and read back by sfdisk, partx, blkid and fsck. fsck and
// blkid look at each partition in place, through a read-only loop device over its sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <set>
#include <tuple>

#include "e2e/program_run.h"
#include "filesystems/fs_tools.h"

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
  const std::string header = sectorSize != 512 ? "sector-size: " + std::to_string(sectorSize) + "\\n" : "";
  Tool("printf '" + header + script + "' | sfdisk -q " + disk);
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
  const std::string why = WhyNoLoopDevices();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"mkfs.ext4", "mkfs.vfat", "fsck.vfat", "e2fsck"}) {
    if (!HasTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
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
