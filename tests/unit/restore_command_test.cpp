// --restore: the old bytes of a backup put back on its own disk, never on another, on the fake
// platform.
#include "app/restore_command.h"

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "support/backup_fixture.h"

using namespace tabmend_test;

namespace {

constexpr int kRestored = exit_status::kSuccess;
constexpr int kRestoreRefused = exit_status::kRefused;

}  // namespace

TEST(Restore, PutsTheOldBytesBackAndCanItselfBeUndone) {
  Journal j;
  ASSERT_EQ(j.WriteTable({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
  const DiskImage written = j.fake.Disk("disk");
  j.disk.CloseDevice();
  EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "disk", {BackupChoice::Where::NamedFile, "/home/user/undo.bak"}, j.fake),
            kRestored);
  EXPECT_TRUE(j.fake.Disk("disk").Bytes() == j.image.Bytes());
  EXPECT_NE(j.io.Stdout().find("Restored 3 sectors of disk from /home/user/write.bak.\n"), std::string::npos);
  EXPECT_EQ(j.Read("/home/user/write.bak").state, BackupState::Undone);
  EXPECT_EQ(RestoreFromBackup("/home/user/undo.bak", "disk", {BackupChoice::Where::None, ""}, j.fake), kRestored);
  EXPECT_TRUE(j.fake.Disk("disk").Bytes() == written.Bytes());
}

TEST(Restore, RefusesABackupOfAnotherDiskAndAsksWhenTheDiskDiffers) {
  Journal j("N\n");
  ASSERT_EQ(j.WriteTable({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
  j.disk.CloseDevice();
  // Another disk of the same size: another identity and another identifier.
  DiskImage other(64);
  j.fake.AddDisk("other", other, false);
  EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "other", {}, j.fake), kRestoreRefused);
  EXPECT_EQ(j.io.Stderr(), "Unable to restore /home/user/write.bak on other: it was made on another disk (disk, another "
                           "disk identifier).\n" + kNothingWritten);
  EXPECT_TRUE(j.fake.Disk("other").Bytes() == other.Bytes());

  // This disk, changed since the write in one sector: said, and asked.
  j.fake.Disk("disk").Sector(7)[100] ^= 1;
  const DiskImage changed = j.fake.Disk("disk");
  EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "disk", {}, j.fake), kRestoreRefused);
  EXPECT_NE(j.io.Stdout().find("Sector 7 of disk holds neither what the write put there nor what it held before.\n"
                               "Do you want to put back the saved sectors all the same? (Y/N): "),
            std::string::npos)
      << j.io.Stdout();
  EXPECT_TRUE(j.fake.Disk("disk").Bytes() == changed.Bytes());
}

// What a restore refuses before it reads the disk: a file larger than any backup (not read at
// all), one that lists a sector no write of tabmend changes, one someone else could have written.
TEST(Restore, RefusesWhatNoWriteOfTabmendCouldHaveLeft) {
  struct Case {
    const char* what;
    void (*arm)(Journal&);
    std::string reason;
  } cases[] = {
      {"larger than any backup",
       [](Journal& j) {
         j.fake.RemoveFile("/home/user/write.bak");
         PutFile(j.fake, "/home/user/write.bak", std::vector<uint8_t>(kMostBackupBytes + 1, 0));
       },
       "it is larger than any backup of tabmend can be"},
      {"a sector inside a partition",
       [](Journal& j) {
         BackupContents backup;
         DecodeBackup(j.fake.Disk("/home/user/write.bak").Bytes(), &backup);
         backup.sectors[1].sector = 12;  // the chain leads to 7 and 30
         j.fake.RemoveFile("/home/user/write.bak");
         PutFile(j.fake, "/home/user/write.bak", EncodeBackup(backup));
       },
       "it lists sector 12, which no write of tabmend changes"},
      {"another user's file",
       [](Journal& j) { j.fake.ownership["/home/user/write.bak"] = {true, false, false, false, false, false}; },
       "it belongs to another user; a backup is used only when no one else could have written it"},
  };
  for (const Case& c : cases) {
    Journal j;
    ASSERT_EQ(j.WriteTable({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
    j.disk.CloseDevice();
    const DiskImage written = j.fake.Disk("disk");
    c.arm(j);
    CapturedOutput io;
    EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "disk", {}, j.fake), kRestoreRefused) << c.what;
    EXPECT_EQ(io.Stderr(), "Unable to use the backup /home/user/write.bak: " + c.reason + ".\n" + kNothingWritten)
        << c.what;
    EXPECT_TRUE(j.fake.Disk("disk").Bytes() == written.Bytes()) << c.what;
  }
}

// The name a backup gives its disk comes from the file: shown with its control bytes escaped.
TEST(Restore, ShowsTheBackupsDeviceNameEscaped) {
  Journal j;
  BackupContents backup;
  backup.sectorBytes = 512;
  backup.diskBytes = 64 * 512;
  backup.deviceName = "sdb\x1b]0;owned\x07";
  backup.sectors.push_back({0, std::vector<uint8_t>(512, 1), TableRecord()});
  PutFile(j.fake, "/home/user/crafted.bak", EncodeBackup(backup));
  j.disk.CloseDevice();
  EXPECT_EQ(RestoreFromBackup("/home/user/crafted.bak", "disk", {}, j.fake), kRestoreRefused);
  EXPECT_EQ(j.io.Stderr(), "Unable to restore /home/user/crafted.bak on disk: it was made on another disk "
                           "(sdb\\x1b]0;owned\\x07, another disk identifier).\n" + kNothingWritten);
}
