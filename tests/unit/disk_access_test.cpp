/*
 * Checks how DiskAccess opens, positions, reads, writes, sizes and synchronizes a disk or image.
 * One group of tests runs on FakePlatform, which records the opens and writes and can be told to
 * refuse or shorten a request; another uses real files in a temporary folder. A session begins
 * with OpenReadOnly and a name. The object then holds on to what that open reached, so a later
 * open without a name gets the same disk or is refused. The final test compares the system's
 * single description of a handle with its separate requests. Messages are compared word for word,
 * so rewording one in the program breaks a test here.
 */
#include "disk/disk_access.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

using tabmend_test::CapturedOutput;
using tabmend_test::DiskImage;
using tabmend_test::FakePlatform;
using tabmend_test::TempDir;

namespace {

// Each backslash is doubled in the source, so the text itself is \\.\physicaldrive, to which the
// drive number is appended.
const std::string kPrefix = "\\\\.\\physicaldrive";

}  // namespace

// A colon among the first four characters makes the name a drive number: what stands before it
// goes behind the prefix and the rest is dropped. "123:x" has its colon at index 3 and becomes
// drive 123; "1234:" has it at index 4 and stays a plain name. A lone ":" leaves the bare prefix.
TEST(DiskAccess, ResolvesDriveNumbersAndKeepsOtherNames) {
  struct Case {
    const char* given;
    std::string path;
  } cases[] = {
      {"0:", kPrefix + "0"},          {"12:", kPrefix + "12"}, {"123:x", kPrefix + "123"},
      {"1234:", "1234:"},             {"c:", kPrefix + "c"},   {"D:\\images\\disk.img", kPrefix + "D"},
      {"disk.img", "disk.img"},       {":", kPrefix},
  };
  FakePlatform fake;
  for (const Case& c : cases) {
    CapturedOutput io;
    DiskAccess disk(fake);
    disk.OpenReadOnly(c.given);
    // No disk was added to the fake, so these opens find nothing; the attempt is recorded all the
    // same, and its path is what counts here.
    EXPECT_EQ(fake.opened.back(), "r:" + c.path) << c.given;
  }
}

// After a failed first open the object is as good as new: both names are empty, so OpenReadWrite
// has nothing to open, the size is 0 with error -1 and the sector size is 0.
TEST(DiskAccess, AFailedReadOpenForgetsTheNamesSoLaterOpensFailToo) {
  FakePlatform fake;
  CapturedOutput io;
  DiskAccess disk(fake);
  EXPECT_EQ(disk.OpenReadOnly("D:\\images\\disk.img"), 0);
  EXPECT_EQ(io.Stderr(), "Problem opening " + kPrefix + "D for reading!\ntabmend: cannot open " + kPrefix +
                             "D: No such file or directory\ntabmend: 'D:\\images\\disk.img' was read as drive number 'D' "
                             "(a colon among the first four characters names a drive); to open an image file by that "
                             "name, give its path as '/home/user/D:\\images\\disk.img'\n");
  EXPECT_EQ(disk.DevicePath(), "");
  EXPECT_EQ(disk.GivenName(), "");
  EXPECT_EQ(disk.OpenReadWrite(), 0);
  int error = 0;
  EXPECT_EQ(disk.SizeInSectors(&error), 0u);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(disk.SectorSize(), 0);
}

TEST(DiskAccess, AFailedOpenNamesTheDeviceADriveNumberWasResolvedTo) {
  // Both lines name the device the drive number was found to be, where it is one.
  struct Case {
    const char* given;
    const char* located;  // what the system's numbering gives for the drive
    int error;
    std::string named;    // in "Problem opening ... for reading!"
    std::string reason;
  } cases[] = {
      {"0:", "/dev/sda", EACCES, "/dev/sda", "tabmend: cannot open /dev/sda (drive 0:): Permission denied\n"},
      {"7:", "", ENOENT, kPrefix + "7", "tabmend: cannot open " + kPrefix + "7: the machine has no disk with drive number 7\n"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    // The fake's numbering is keyed by the resolved name, prefix plus digit. An empty location
    // stands for a drive number that no disk has.
    fake.locations[kPrefix + c.given[0]] = c.located;
    fake.refuseReadOpen = true;
    fake.refuseReadOpenErrno = c.error;
    CapturedOutput io;
    DiskAccess disk(fake);
    // Cleared so that a code left over from an earlier call cannot pass for the reason of this
    // refusal.
    errno = 0;
    EXPECT_EQ(disk.OpenReadOnly(c.given), 0);
    // For drive 7 the location is empty, so the recorded attempt is "r:" with nothing behind it,
    // while the message falls back to the prefixed name.
    EXPECT_EQ(fake.opened.back(), std::string("r:") + c.located) << c.given;
    EXPECT_EQ(io.Stderr(), "Problem opening " + c.named + " for reading!\n" + c.reason) << c.given;
  }
}

TEST(DiskAccess, ReopensOnlyWhenTheModeOrTheNameChanges) {
  FakePlatform fake;
  fake.AddDisk("a.img", DiskImage(8), false);
  fake.AddDisk("b.img", DiskImage(8), false);
  DiskAccess disk(fake);
  // The first name and mode set the handle that the following calls either keep or replace.
  ASSERT_EQ(disk.OpenReadOnly("a.img"), 1);
  ASSERT_TRUE(disk.SeekToSector(3));
  EXPECT_EQ(disk.OpenReadOnly("a.img"), 1);
  EXPECT_EQ(fake.opened.size(), 1u);  // same handle, position kept
  uint8_t sector[512];
  // Marks sector 3 after the positioning. The read below gets 0x33 just when the repeated
  // OpenReadOnly left the position at sector 3; a reopened handle would read from sector 0.
  fake.Disk("a.img").Sector(3)[0] = 0x33;
  EXPECT_EQ(disk.ReadBytes(sector, 512), 512);
  EXPECT_EQ(sector[0], 0x33);

  ASSERT_EQ(disk.OpenReadWrite(), 1);
  EXPECT_TRUE(disk.IsOpenForWrite());
  EXPECT_EQ(disk.OpenReadOnly("a.img"), 1);  // read-write handle is reopened read-only
  EXPECT_FALSE(disk.IsOpenForWrite());
  EXPECT_EQ(disk.OpenReadOnly("b.img"), 1);
  const std::vector<std::string> expected = {"r:a.img", "rw:a.img", "r:a.img", "r:b.img"};
  EXPECT_EQ(fake.opened, expected);
  // Four opens were made and one handle is left, so a reopen must close the handle it replaces.
  EXPECT_EQ(fake.openHandles, 1);
  disk.CloseDevice();
  EXPECT_EQ(fake.openHandles, 0);
  EXPECT_EQ(disk.GivenName(), "b.img");  // names stay for a later open
}

TEST(DiskAccess, ARefusedReadWriteOpenLeavesTheReasonInErrnoAndCreatesNothing) {
  FakePlatform fake;
  fake.AddDisk("disk.img", DiskImage(4), false);
  CapturedOutput io;
  DiskAccess disk(fake);
  ASSERT_EQ(disk.OpenReadOnly("disk.img"), 1);
  // The image is still there and readable; the refusal concerns the write mode alone. The code
  // must survive in errno until the caller looks, and 13 is EACCES on Linux.
  fake.refuseWriteOpen = true;
  errno = 0;
  EXPECT_EQ(disk.OpenReadWrite(), 0);
  EXPECT_EQ(errno, 13);
  EXPECT_EQ(disk.LastOpenFault(), DiskAccess::SystemRefused);
  fake.refuseWriteOpen = false;
  // Closing keeps the name, so the next OpenReadWrite tries the removed image again. It must fail
  // without creating an empty file in its place.
  disk.CloseDevice();
  fake.RemoveDisk("disk.img");
  EXPECT_EQ(disk.OpenReadWrite(), 0);
  EXPECT_EQ(disk.LastOpenFault(), DiskAccess::SystemRefused);
  const std::vector<std::string> expected = {"r:disk.img", "rw:disk.img", "rw:disk.img"};
  EXPECT_EQ(fake.opened, expected);  // never "rw+": nothing is created
  EXPECT_EQ(io.Stdout(), "");
  // Unlike a failed first open for reading, a refused read-write open prints nothing; the caller
  // learns of it from the result, errno and LastOpenFault.
  EXPECT_EQ(io.Stderr(), "");
}

// Every open after the first must reach the file or device that the first one reached.
TEST(DiskAccess, LaterOpensReachOnlyTheDiskFirstOpened) {
  struct Case {
    const char* what;
    bool replace;  // another disk under the same name
    bool relocate; // the drive number now names another disk
    bool medium;   // the same device, another medium behind it
    bool grown;    // the same device, another length
  } cases[] = {{"the same disk", false, false, false, false},
               {"a swapped disk", true, false, false, false},
               {"renumbered drives", false, true, false, false},
               {"a loop device attached anew", false, false, true, false},
               {"a device of another length", false, false, false, true}};
  for (const Case& c : cases) {
    FakePlatform fake;
    fake.AddDisk("/dev/sda", DiskImage(4), true);
    fake.AddDisk("/dev/sdb", DiskImage(4), true);
    fake.locations[kPrefix + "1"] = "/dev/sda";
    CapturedOutput io;
    DiskAccess disk(fake);
    ASSERT_EQ(disk.OpenReadOnly("1:"), 1) << c.what;
    // The handle has to go first: an open one would go on reaching the old disk, and the later
    // open would have nothing to compare.
    disk.CloseDevice();
    if (c.replace) fake.ReplaceDisk("/dev/sda", DiskImage(4));
    if (c.relocate) fake.locations[kPrefix + "1"] = "/dev/sdb";
    if (c.medium) fake.ChangeMedium("/dev/sda");
    // From 4 sectors to 8, with the device's name and identity left as they were, so the length by
    // itself must give the change away.
    if (c.grown) fake.Disk("/dev/sda").Bytes().resize(8 * 512);
    // Renumbering is missing here on purpose of the rule: the path /dev/sda was settled at the
    // first open, and the disk behind it is unchanged.
    const bool refused = c.replace || c.medium || c.grown;
    const int expected = refused ? 0 : 1;
    EXPECT_EQ(disk.OpenReadWrite(), expected) << c.what;
    EXPECT_EQ(disk.LastOpenFault(), refused ? DiskAccess::NotTheLoadedDisk : DiskAccess::NoFault) << c.what;
    disk.CloseDevice();
    EXPECT_EQ(disk.OpenReadOnly(), expected) << c.what;
    // The name was resolved once: renumbering does not move the program to another disk.
    for (const std::string& open : fake.opened) EXPECT_EQ(open.substr(open.find(':') + 1), "/dev/sda") << c.what;
    // A refused open must not leave its handle behind, so the count is 0 after a refusal and 1
    // after the last successful open.
    EXPECT_EQ(fake.openHandles, expected) << c.what;
  }
}

// Unlike a missing file, the FIFO does open; it is refused for its kind. Its handle must then be
// closed and its name forgotten, as after other failed first opens.
TEST(DiskAccess, ANameThatIsNoDiskIsRefusedAtTheFirstOpen) {
  FakePlatform fake;
  fake.AddOther("fifo");
  CapturedOutput io;
  DiskAccess disk(fake);
  EXPECT_EQ(disk.OpenReadOnly("fifo"), 0);
  EXPECT_EQ(io.Stderr(), "Problem opening fifo for reading!\ntabmend: cannot open fifo: not a disk or disk image file\n");
  EXPECT_EQ(fake.openHandles, 0);
  EXPECT_EQ(disk.GivenName(), "");
}

TEST(DiskAccess, TransfersWholeSectorsAndReportsTheRequestedLength) {
  for (uint32_t sectorSize : {512u, 4096u}) {
    FakePlatform fake;
    DiskImage image(8, sectorSize);
    image.Pattern(0, 8);
    fake.AddDisk("dev", image, /*blockDevice=*/true);
    DiskAccess disk(fake);
    ASSERT_EQ(disk.OpenReadOnly("dev"), 1);
    EXPECT_EQ(disk.SectorSize(), static_cast<int>(sectorSize));
    // Starts as 1 so that the 0 expected below has to be written by the call.
    int error = 1;
    EXPECT_EQ(disk.SizeInSectors(&error), 8u);
    EXPECT_EQ(error, 0);

    uint8_t head[8];
    // Sector 1 begins at byte 512 or 4096 depending on the device. The 8 bytes asked for are fewer
    // than a sector, and the result is the 8 requested, not the length of a sector.
    ASSERT_TRUE(disk.SeekToSector(1));
    EXPECT_EQ(disk.ReadBytes(head, 8), 8);
    EXPECT_TRUE(std::equal(head, head + 8, image.Sector(1)));

    uint8_t record[512];
    std::fill(record, record + 512, 0xAB);
    ASSERT_EQ(disk.OpenReadWrite(), 1);  // a change of mode reopens at byte 0, so it comes first
    ASSERT_TRUE(disk.SeekToSector(2));
    EXPECT_EQ(disk.WriteBytes(record, 512), 512);
    ASSERT_EQ(fake.writes.size(), 1u);
    // With 4096-byte sectors this is byte 8192: the record starts where the sector does, and
    // sector numbers count in the device's own sectors.
    EXPECT_EQ(fake.writes[0].offset, 2ull * sectorSize);
    EXPECT_EQ(fake.writes[0].bytes, sectorSize);  // padded to the whole sector
    const uint8_t* written = fake.Disk("dev").Sector(2);
    EXPECT_EQ(written[511], 0xAB);
    // On the 4096-byte device the 3584 bytes behind the record must be zero. With 512-byte sectors
    // the range is empty and both sides are 0.
    EXPECT_EQ(std::count(written + 512, written + sectorSize, 0), static_cast<long>(sectorSize - 512));
  }
}

TEST(DiskAccess, AShortReadOfAWholeSectorReturnsWhatTheSystemDelivered) {
  FakePlatform fake;
  fake.AddDisk("img", DiskImage(4), false);
  // Caps a read at 100 bytes, so a request for 512 comes back short; the caller must be told 100
  // rather than 512.
  fake.shortReadLimit = 100;
  DiskAccess disk(fake);
  uint8_t record[512];
  ASSERT_TRUE(disk.OpenReadOnly("img"));
  EXPECT_EQ(disk.ReadBytes(record, 512), 100);
  ASSERT_TRUE(disk.SeekToSector(4));  // past the end: nothing to read
  EXPECT_EQ(disk.ReadBytes(record, 512), 0);
}

TEST(DiskAccess, AFailedSeekPrintsTheOffsetAndTheSystemsCode) {
  FakePlatform fake;
  fake.AddDisk("img", DiskImage(4), false);
  // Makes the first seek request fail. Sector 1 of an image is byte 512, the offset the message
  // has to name.
  fake.failSeekNumber = 1;
  CapturedOutput io;
  DiskAccess disk(fake);
  ASSERT_TRUE(disk.OpenReadOnly("img"));
  EXPECT_EQ(disk.SeekToSector(1), 0);
  EXPECT_EQ(io.Stderr(), "Error when seeking to 512! Error is " + std::to_string(EINVAL) + "\n");
  // UINT64_MAX / 256 is 2^56 - 1; times 512 that is 2^65 - 512, which 64 bits would cut to 2^64 -
  // 512. The positioning must fail instead of going to the wrong place.
  EXPECT_EQ(disk.SeekToSector(UINT64_MAX / 256), 0);  // the offset would wrap around 64 bits
}

// The result is 1 when there is nothing to do or the kernel accepted, and 0 when it refused or no
// disk is open. An image has no partition table held by the kernel, so it succeeds without a
// request.
TEST(DiskAccess, UpdateRequestReportsItsOutcomeAndAnImageNeedsNone) {
  FakePlatform fake;
  fake.AddDisk("img", DiskImage(4), false);
  fake.AddDisk("dev", DiskImage(4), true);
  CapturedOutput io;
  DiskAccess image(fake);
  image.OpenReadOnly("img");
  EXPECT_EQ(image.SyncPartitionTable(), 1);
  EXPECT_EQ(fake.updateRequests, 0);
  fake.acceptUpdate = false;
  DiskAccess refused(fake);
  refused.OpenReadOnly("dev");
  EXPECT_EQ(refused.SyncPartitionTable(), 0);
  fake.acceptUpdate = true;
  DiskAccess device(fake);
  device.OpenReadOnly("dev");
  EXPECT_EQ(device.SyncPartitionTable(), 1);
  EXPECT_TRUE(device.IsOpen());
  DiskAccess none(fake);
  EXPECT_EQ(none.SyncPartitionTable(), 0);
  // The output holds three messages in call order: refused, accepted, not open. The image
  // contributed none.
  EXPECT_EQ(io.Stdout(),
            "Disk synchronization failed! The computer may use the old partition table\n"
            "until you reboot or remove and re-insert the disk!\n"
            "Disk synchronization succeeded! The computer should now use the new\n"
            "partition table.\n"
            "Unable to open the disk for synchronization operation! The computer will\n"
            "continue to use the old partition table until you reboot or remove and\n"
            "re-insert the disk!\n");
}

// The real system requests on image files.
TEST(DiskAccessOnFiles, SizesCountWholeSectorsAndImagesReport512ByteSectors) {
  const std::string dir = TempDir();
  struct Case {
    // A trailing partial sector is not counted: 1000 bytes give 1 sector and 100 bytes give 0. The
    // 5000000000-byte case needs more than 32 bits for its length and divides exactly into 9765625
    // sectors.
    uint64_t bytes;
    uint64_t sectors;
  } cases[] = {{1000, 1}, {1048576, 2048}, {5000000000ull, 9765625}, {100, 0}};
  for (const Case& c : cases) {
    const std::string path = dir + "/size.img";
    { std::ofstream create(path, std::ios::trunc); }
    // Extends the empty file to its length without writing data, so the 5 GB case takes hardly any
    // room where the file system keeps holes.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.bytes)), 0);
    DiskAccess disk;
    ASSERT_EQ(disk.OpenReadOnly(path), 1);
    int error = 1;
    EXPECT_EQ(disk.SizeInSectors(&error), c.sectors) << c.bytes;
    EXPECT_EQ(disk.SectorSize(), 512);
  }
}

TEST(DiskAccessOnFiles, AnImageThatWentMissingOrWasReplacedIsNeverWritten) {
  const std::string dir = TempDir();
  const std::string path = dir + "/vanishing.img";
  DiskImage(4).Save(path);
  DiskAccess disk;
  ASSERT_EQ(disk.OpenReadOnly(path), 1);
  disk.CloseDevice();
  // Renamed rather than deleted: the old file lives on, so the new file saved under the path below
  // cannot be given its inode number and pass for it.
  ASSERT_EQ(rename(path.c_str(), (dir + "/moved.img").c_str()), 0);
  EXPECT_EQ(disk.OpenReadWrite(), 0);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);  // not created anew
  DiskImage(4).Save(path);                    // another file under the old name
  EXPECT_EQ(disk.OpenReadWrite(), 0);
  EXPECT_EQ(disk.LastOpenFault(), DiskAccess::NotTheLoadedDisk);
}

// Opening never waits for a FIFO's writer, and FIFOs, folders and terminals are no disks.
TEST(DiskAccessOnFiles, FifosFoldersAndCharacterDevicesAreRefusedWithoutWaiting) {
  const std::string dir = TempDir();
  // No process writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const std::string notADisk = ": not a disk or disk image file\n";
  for (const auto& [name, reason] : {std::pair<std::string, std::string>{dir + "/fifo", notADisk},
                                     {dir, ": Is a directory\n"}, {"/dev/null", notADisk}}) {
    CapturedOutput io;
    DiskAccess disk;
    EXPECT_EQ(disk.OpenReadOnly(name), 0) << name;
    EXPECT_EQ(io.Stderr(), "Problem opening " + name + " for reading!\ntabmend: cannot open " + name + reason);
  }
}

namespace {

// The single requests' answers for `handle`, put together as a description.
platform::HandleDescription AskedOneByOne(platform::Requests& system, platform::Handle handle) {
  platform::HandleDescription asked;
  // The result of Identify is kept as well, since a description must also say whether the identity
  // could be had.
  asked.identified = system.Identify(handle, &asked.identity);
  asked.kind = system.KindOf(handle);
  uint32_t sectorBytes = 0;
  // When the request fails, the field keeps its default, as does the length below.
  if (system.SectorBytes(handle, &sectorBytes)) asked.sectorBytes = sectorBytes;
  uint64_t bytes = 0;
  // The device request comes first; where it fails, the file's length is asked for, so one
  // expression serves disks and image files.
  asked.lengthKnown = system.DeviceBytes(handle, &bytes) || system.FileBytes(handle, &bytes);
  if (asked.lengthKnown) asked.lengthBytes = bytes;
  return asked;
}

// A block device of the machine that opens for reading, loop devices left out (other tests attach
// and detach them); empty when there is none.
std::string SomeBlockDevice(platform::Requests& system) {
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    // Skips "." and ".." along with the loop devices. A disk that the user may not read fails to
    // open just below, and the search moves on.
    if (name[0] == '.' || name.rfind("loop", 0) == 0) continue;
    const platform::Handle handle = system.OpenForReading("/dev/" + name);
    if (handle == platform::kNoHandle) continue;
    system.Close(handle);
    found = "/dev/" + name;
    break;
  }
  closedir(dir);
  return found;
}

}  // namespace

// The system's one description of a handle against its requests one by one: an image file, a
// folder, a FIFO, a character device and a disk (where one opens).
TEST(SystemRequests, ADescriptionAnswersAsTheRequestsOneByOne) {
  platform::Requests& system = platform::System();
  const std::string dir = TempDir();
  DiskImage(9).Save(dir + "/disk.img");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::vector<std::string> names = {dir + "/disk.img", dir, dir + "/fifo", "/dev/null"};
  const std::string disk = SomeBlockDevice(system);
  if (!disk.empty()) names.push_back(disk);
  for (const std::string& name : names) {
    const platform::Handle handle = system.OpenForReading(name);
    // The FIFO among the names has no writer, so this relies on an open that does not wait.
    ASSERT_NE(handle, platform::kNoHandle) << name;
    const platform::HandleDescription described = system.Describe(handle);
    platform::HandleDescription asked = AskedOneByOne(system, handle);
    system.Close(handle);
    // Describe leaves size and sector length at nothing for folders, FIFOs and character devices,
    // while a single request may well answer, such as the length of a folder. Those answers are
    // cleared before comparing.
    if (asked.kind != platform::FileKind::ImageFile && asked.kind != platform::FileKind::Disk) {
      asked.sectorBytes = 0;  // not asked of what holds no partition table
      asked.lengthKnown = false;
      asked.lengthBytes = 0;
    }
    EXPECT_EQ(described.kind, asked.kind) << name;
    EXPECT_EQ(described.identified, asked.identified) << name;
    EXPECT_TRUE(described.identity == asked.identity) << name;
    EXPECT_EQ(described.sectorBytes, asked.sectorBytes) << name;
    EXPECT_EQ(described.lengthKnown, asked.lengthKnown) << name;
    EXPECT_EQ(described.lengthBytes, asked.lengthBytes) << name;
  }
  EXPECT_EQ(system.Describe(platform::kNoHandle).identified, false);
  // Placed last, so the files have been compared even on a machine where no disk opens.
  if (disk.empty()) GTEST_SKIP() << "no block device opens here: only files, a FIFO and /dev/null were described";
}
