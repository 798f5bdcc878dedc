// Whole runs of the native program on loop devices with 512- and 4096-byte sectors: what only a
// real block device shows. The sector size and the disk size come from the device, GPT leftovers
// are erased in whole device sectors, and the re-read request succeeds. (The kernels of these
// machines read no MBR partition table; the kernel stage, tests/kernel, boots one that does.)
// Needs root and loop devices; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "support/image_builder.h"

using namespace tabmend_test;

namespace {

const std::string kSyncSucceeded =
    "Disk synchronization succeeded! The computer should now use the new\npartition table.\n";

// An image file attached to a free loop device with partition scanning; detached when it goes.
class LoopDevice {
 public:
  LoopDevice(const std::string& image, uint32_t sectorSize) {
    int status = 0;
    std::string out =
        RunShell("losetup --find --show --partscan --sector-size " + std::to_string(sectorSize) + " " + ShellQuoted(image),
                 &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (status == 0 && out.rfind("/dev/loop", 0) == 0) path_ = out;
    else problem_ = out;
  }
  ~LoopDevice() {
    int status = 0;
    if (!path_.empty()) RunShell("losetup --detach " + path_, &status);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  bool Attached() const { return !path_.empty(); }
  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string problem_;
};

// Why loop devices cannot be used here, or "" when they can.
std::string LoopUnavailable() {
  if (geteuid() != 0) return "needs root to attach loop devices";
  struct stat info;
  if (stat("/dev/loop-control", &info) != 0) return "no /dev/loop-control: the kernel offers no loop devices";
  int status = 0;
  RunShell("losetup --version", &status);
  if (status != 0) return "losetup (util-linux) is missing";
  if (!TestingNativeProgram()) return "loop devices are for the native program";
  return "";
}

bool AllZero(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

struct Span {
  uint64_t start;
  uint64_t count;
};

// One disk for both sector sizes, in device sectors: three primaries, each with a free sector in
// front, and GPT headers left at sector 1 and the last sector. The run erases the GPT leftovers,
// makes partitions 2 and 3 logical and writes.
const Span kFirst{64, 256}, kSecond{400, 200}, kThird{700, 300};
const char kScript[] = "Y\nl\n2\nl\n3\np\nw\nY\n";

struct Case {
  uint32_t sectorSize;
  uint64_t sectors;
};
const Case kCases[] = {{512, 16384}, {4096, 2048}};

// What one run on a loop device left: the program's outcome, and the image's bytes before and
// after it.
struct LoopRun {
  std::string skipped;  // why there was no run
  ProgramRun program;
  DiskImage before{0};
  DiskImage after{0};
};

LoopRun RunOnLoopDevice(const Case& c) {
  LoopRun result;
  result.skipped = LoopUnavailable();
  if (!result.skipped.empty()) return result;
  result.before = DiskImage(c.sectors, c.sectorSize);
  result.before.Pattern(0, c.sectors);
  result.before.Mbr({PartitionEntry(0x83, kFirst.start, kFirst.count), PartitionEntry(0x07, kSecond.start, kSecond.count),
                     PartitionEntry(0x0C, kThird.start, kThird.count)});
  result.before.GptHeader(1).GptHeader(c.sectors - 1);
  const std::string dir = TempDir();
  const std::string path = dir + "/disk.img";
  result.before.Save(path);
  {
    LoopDevice loop(path, c.sectorSize);  // detached at the end of this block, whatever happens
    if (!loop.Attached()) {
      result.skipped = "cannot attach a loop device: " + loop.Problem();
      return result;
    }
    result.program = RunTabmend({loop.Path()}, kScript, dir);
  }
  result.after = DiskImage::Load(path, c.sectorSize);
  return result;
}

}  // namespace

TEST(LoopDevice, TakesTheGeometryFromTheDeviceErasesWholeSectorsAndSyncs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("sector size " + std::to_string(c.sectorSize));
    const LoopRun run = RunOnLoopDevice(c);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;

    EXPECT_EQ(run.program.status, 0);
    EXPECT_EQ(run.program.err, "");
    const std::string& out = run.program.out;
    EXPECT_NE(out.find("\nDisk size is " + std::to_string(c.sectors) + " sectors ("), std::string::npos) << out;
    EXPECT_NE(out.find("Erasing GPT data!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Done writing data!\n" + kSyncSucceeded), std::string::npos) << out;

    ASSERT_EQ(run.after.Bytes().size(), run.before.Bytes().size());
    EXPECT_TRUE(AllZero(run.after.Sector(1), c.sectorSize)) << "sector 1 not erased in full";
    EXPECT_TRUE(AllZero(run.after.Sector(c.sectors - 1), c.sectorSize)) << "last sector not erased in full";
    for (const Span& part : {kFirst, kSecond, kThird}) {
      EXPECT_EQ(std::memcmp(run.after.Sector(part.start), run.before.Sector(part.start), part.count * c.sectorSize), 0)
          << "bytes changed inside the partition at " << part.start;
    }
  }
}

// Linux refuses to position a block device past its end, which an image file allows. A chain
// whose second link points past the end must meet that refusal, not a read that merely comes
// back empty, even though every sector before it was read without a seek of its own.
TEST(LoopDevice, PositioningPastTheEndOfTheDeviceIsRefusedWithTheSeekMessages) {
  for (uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE("sector size " + std::to_string(sectorSize));
    const std::string unavailable = LoopUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    constexpr uint64_t kSectors = 2048, kExtended = 100, kBeyond = 5000;
    DiskImage image(kSectors, sectorSize);
    image.Mbr({PartitionEntry(0x05, kExtended, kSectors - kExtended)});
    image.Ebr(kExtended, PartitionEntry(0x83, 1, 50), PartitionEntry(0x05, kBeyond, 50));
    const std::string dir = TempDir();
    const std::string path = dir + "/disk.img";
    image.Save(path);
    ProgramRun run;
    {
      LoopDevice loop(path, sectorSize);
      if (!loop.Attached()) GTEST_SKIP() << "cannot attach a loop device: " << loop.Problem();
      run = RunTabmend({loop.Path()}, "q\nY\n", dir);
    }
    const uint64_t ebr = kExtended + kBeyond;
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Error when seeking to " + std::to_string(ebr * sectorSize) + "! Error is 22\n" +
                           "Unable to seek to " + std::to_string(ebr) + "! Aborting!\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Error reading logical partitions! List may be truncated!\n"), std::string::npos) << run.err;
  }
}

// On 4096-byte sectors 1 MiB is 256 sectors: sfdisk's chain on the device, its first link zeroed,
// is found again at the sectors that alignment gives, and reads back from the device whole.
TEST(LoopDevice, LostLogicalsAreFoundAgainOnA4096ByteSectorDisk) {
  const std::string unavailable = LoopUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  constexpr uint32_t kSectorBytes = 4096;
  constexpr uint64_t kSectors = 16384;
  DiskImage image(kSectors, kSectorBytes);
  image.Pattern(1, kSectors - 1);
  const std::string dir = TempDir();
  const std::string path = dir + "/disk.img";
  image.Save(path);
  const Span logicals[] = {{3328, 1024}, {4608, 1024}, {5888, 1024}};
  ProgramRun run;
  std::string dump, partx;
  {
    LoopDevice loop(path, kSectorBytes);
    if (!loop.Attached()) GTEST_SKIP() << "cannot attach a loop device: " << loop.Problem();
    const std::string device = ShellQuoted(loop.Path());
    int status = 0;
    const std::string made = RunShell(
        "printf 'label: dos\\nstart=256,size=2560,type=83\\nstart=3072,type=5\\nstart=3328,size=1024,type=83\\n"
        "start=4608,size=1024,type=7\\nstart=5888,size=1024,type=c\\n' | sfdisk -q " + device +
            " && dd if=/dev/zero of=" + device + " bs=1 seek=$((3072 * 4096 + 462)) count=16 conv=notrunc status=none",
        &status);
    ASSERT_EQ(status, 0) << made;
    image = DiskImage::Load(path, kSectorBytes);  // what sfdisk left, the damage aside
    run = RunTabmend({loop.Path()}, "Y\nw\nY\n", dir);
    dump = RunShell("sfdisk --dump " + device, &status);
    partx = RunShell("partx --show -g -o START,SECTORS,TYPE " + device, &status);
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("NOTICE: 2 logical partitions were found that no EBR chain reaches:\n"
                         "  Start Sector   End Sector        Size   Code   Found by\n"
                         "          4608         5631     4.0 MiB   0x07   EBR at sector 4352\n"
                         "          5888         6911     4.0 MiB   0x0C   EBR at sector 5632\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Done writing data!\n" + kSyncSucceeded), std::string::npos) << run.out;
  for (const Span& part : logicals) {
    EXPECT_NE(dump.find("start=        " + std::to_string(part.start) + ", size=        " + std::to_string(part.count)),
              std::string::npos)
        << dump;
    // partx counts in 512-byte units whatever the device's sectors.
    const std::regex row("(^|\\n) *" + std::to_string(part.start * 8) + " +" + std::to_string(part.count * 8) + " ");
    EXPECT_TRUE(std::regex_search(partx, row)) << partx;
  }
  const DiskImage after = DiskImage::Load(path, kSectorBytes);
  for (const Span& part : logicals) {
    EXPECT_EQ(std::memcmp(after.Sector(part.start), image.Sector(part.start), part.count * kSectorBytes), 0) << part.start;
  }
}

// A disk the system uses: one partition of the loop device mounted. Loading and the step before
// the final question say so, and so does the refused re-read after the write (the kernel keeps
// the old table of a disk with a mounted partition).
TEST(LoopDevice, AMountedPartitionIsNamedAtLoadingBeforeTheQuestionAndAtTheRefusedReread) {
  const std::string unavailable = LoopUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  int status = 0;
  RunShell("mkfs.ext4 -V", &status);
  if (status != 0) GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is missing";
  DiskImage image(16384);
  image.Mbr({PartitionEntry(0x83, 2048, 8192), PartitionEntry(0x07, 10240, 4096)});
  const std::string dir = TempDir() + "/mounted";
  const std::string mountPoint = dir + "/mnt";
  RunShell("mkdir -p " + mountPoint, &status);
  image.Save(dir + "/disk.img");
  LoopDevice loop(dir + "/disk.img", 512);
  if (!loop.Attached()) GTEST_SKIP() << "cannot attach a loop device: " << loop.Problem();
  const std::string disk = loop.Path();
  const std::string part = disk + "p1";
  const std::string name = disk.substr(disk.rfind('/') + 1);
  // Without udev the partition may lack its node: it is made from what sysfs says.
  const std::string setup = "partx -a " + disk + " 2>/dev/null; [ -b " + part + " ] || mknod " + part +
                            " b $(tr : ' ' < /sys/block/" + name + "/" + name + "p1/dev) && mkfs.ext4 -q -F " + part +
                            " && mount " + part + " " + mountPoint;
  const std::string setupOut = RunShell(setup, &status);
  if (status != 0) GTEST_SKIP() << "cannot mount a partition of the loop device: " << setupOut;
  const std::string warning = "Warning! " + disk + " is in use: " + part + " is mounted on " + mountPoint +
                              ".\nThe system may refuse the new table, or go on using the old one until the disk is "
                              "no longer in use.\n";

  const ProgramRun listed = RunTabmend({"--list", disk}, "", dir);
  const ProgramRun written = RunTabmend({disk}, "w\nY\n", dir);
  RunShell("umount " + mountPoint, &status);
  EXPECT_EQ(status, 0);

  EXPECT_EQ(listed.err, warning);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(written.err, warning + warning + "tabmend: the system keeps the old table of " + disk +
                             " while it is in use: " + part + " is mounted on " + mountPoint + "\n");
  const std::string& out = written.out;
  const size_t preview = out.find("The disk will hold this table");
  EXPECT_NE(preview, std::string::npos) << out;
  EXPECT_LT(preview, out.find("Do you want to proceed?")) << out;
  EXPECT_NE(out.find("Done writing data!\nDisk synchronization failed!"), std::string::npos) << out;
  EXPECT_EQ(written.status, 0);
}
