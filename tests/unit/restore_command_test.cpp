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
  ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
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
  ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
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
