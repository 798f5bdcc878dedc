// The write that was cut off, put right at the next run as the disk says, on the fake platform.
#include "app/cut_off_offer.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/backup_fixture.h"

using namespace tabmend_test;

TEST(CutOffWrite, IsFoundAndPutRightAsTheDiskSays) {
  struct Case {
    const char* what;
    Holds seven, zero;
    const char* input;
    int status;
    bool backToOld;     // the disk holds the old bytes afterwards, else it is left as it was
    BackupState state;  // of the cut-off write's backup
    const char* said;   // in standard output or error
  } cases[] = {
      {"nothing written", Old, Old, "", kGoOnWithRepair, false, BackupState::Undone,
       "was cut off before any of its sectors reached the disk"},
      {"all written", New, New, "", kGoOnWithRepair, false, BackupState::Ended,
       "was cut off after all of its sectors reached the disk"},
      {"a mix, yes", New, Old, "Y\n", 0, true, BackupState::Undone,
       "The disk holds what it held before the write that was cut off.\n"},
      {"a mix, no", New, Old, "N\n", kGoOnWithRepair, false, BackupState::Began,
       "The disk is left as it is; tabmend --restore /home/user/tabmend-disk-20261231-110000.bak disk\n"},
      {"something else", Else, Old, "", kGoOnWithRepair, false, BackupState::Began,
       "holds neither its old nor its new bytes in every sector it lists; it is left as it is.\n"},
  };
  for (const Case& c : cases) {
    CutOff t(c.input, c.seven, c.zero);
    EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), c.status) << c.what;
    EXPECT_TRUE(t.fake.Disk("disk").Bytes() == (c.backToOld ? t.image.Bytes() : t.loaded.Bytes())) << c.what;
    EXPECT_EQ(t.State(), c.state) << c.what;
    EXPECT_NE((t.io.Stdout() + t.io.Stderr()).find(c.said), std::string::npos) << c.what << ": " << t.io.Stdout()
                                                                               << t.io.Stderr();
  }
}

TEST(CutOffWrite, AMixIsReportedSectorBySectorBeforeTheQuestion) {
  CutOff t("Y\n", New, Old);
  ASSERT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), 0);
  const std::string out = t.io.Stdout();
  EXPECT_EQ(out.substr(0, out.find("(Y/N): ") + 7),
            "\nA write to disk was cut off part-way (its backup is /home/user/tabmend-disk-20261231-110000.bak):\n"
            "  sector 7: written\n"
            "  sector 0: not written\n"
            "The disk holds neither what it held before that write nor what the write was to put there.\n"
            "Do you want to put back what it held before (if you answer 'Y', this will happen\n"
            "immediately)? (Y/N): ");
  // Putting back is a write of its own, with its own backup.
  EXPECT_EQ(t.Backups().size(), 2u);
}

TEST(CutOffWrite, ABackupOfAnotherDiskOfTheSameNameIsLeftAlone) {
  struct Case {
    const char* what;
    uint64_t diskBytes;
    bool copy;  // the same bytes in another image file
  } cases[] = {{"another size", 128 * 512, false}, {"a copy of the image", 64 * 512, true}};
  for (const Case& c : cases) {
    CutOff t("", New, Old, c.diskBytes);
    if (c.copy) {
      t.disk.CloseDevice();
      t.fake.ReplaceDisk("disk", t.fake.Disk("disk"));
      ASSERT_EQ(t.disk.OpenReadOnly("disk"), 1);
    }
    EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), kGoOnWithRepair) << c.what;
    EXPECT_EQ(t.State(), BackupState::Began) << c.what;
    EXPECT_EQ(t.io.Stdout() + t.io.Stderr(), "") << c.what;
    EXPECT_TRUE(t.fake.writes.empty()) << c.what;
  }
}

// What a load of a healthy disk costs: one listing of the home folder, and a read of each backup
// named for the disk (here one that ended).
TEST(CutOffWrite, AHealthyDiskCostsOneListing) {
  Journal j;
  const std::size_t opens = j.fake.opened.size();
  EXPECT_EQ(PutRightCutOffWrites(j.disk, BackupChoice()), kGoOnWithRepair);
  EXPECT_EQ(j.fake.folderListings, 1);
  EXPECT_EQ(j.fake.opened.size(), opens);

  ASSERT_EQ(j.Write(), WriteJournal::Written);
  j.fake.Disk("disk") = j.image;
  CapturedOutput quiet;
  EXPECT_EQ(PutRightCutOffWrites(j.disk, BackupChoice()), kGoOnWithRepair);
  EXPECT_EQ(quiet.Stdout() + quiet.Stderr(), "");
}


// A backup that someone else could have written is never read further, whatever it says: the
// disk is not written and the file is left as it is, with one line saying why.
TEST(CutOffWrite, ABackupOthersCouldHaveWrittenIsSkipped) {
  const std::string elsewhere = "/srv/kept/tabmend-disk-20261231-110000.bak";  // as -O leaves one
  const std::string marker = "/home/user/.tabmend-unfinished";
  struct Case {
    const char* what;
    std::string backup;  // where it lies
    std::string path;    // whose ownership is set
    platform::Ownership ownership;
    std::string said;
  } cases[] = {
      {"owned by another user", CutOff::kPath, CutOff::kPath, {true, false, false, false, false, false},
       "Skipping the backup " + std::string(CutOff::kPath) + ": it belongs to another user.\n"},
      {"writable by its group", CutOff::kPath, CutOff::kPath, {true, false, true, false, true, false},
       "Skipping the backup " + std::string(CutOff::kPath) + ": others than its owner may write to it.\n"},
      {"a link", CutOff::kPath, CutOff::kPath, {false, false, true, false, false, false},
       "Skipping the backup " + std::string(CutOff::kPath) + ": it is not a plain file.\n"},
      {"in a folder others may write", elsewhere, "/srv/kept", {false, true, true, false, true, false},
       "Skipping the backup " + elsewhere + ": others may write to its folder /srv/kept.\n"},
      {"in a folder of another user", elsewhere, "/srv", {false, true, false, false, false, false},
       "Skipping the backup " + elsewhere + ": its folder /srv belongs to another user.\n"},
      {"the marker folder of another user", CutOff::kPath, marker, {false, true, false, false, false, false},
       ": its folder " + marker + " belongs to another user.\n"},
  };
  for (const Case& c : cases) {
    CutOff t("Y\n", New, Old);
    t.Move(c.backup);
    t.fake.ownership[c.path] = c.ownership;
    EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), kGoOnWithRepair) << c.what;
    EXPECT_TRUE(t.fake.writes.empty()) << c.what;
    EXPECT_EQ(t.io.Stdout(), "") << c.what;
    EXPECT_NE(t.io.Stderr().find(c.said), std::string::npos) << c.what << ": " << t.io.Stderr();
    t.fake.ownership.clear();
    EXPECT_EQ(t.Read(c.backup).state, BackupState::Began) << c.what;
  }
  // A sticky folder that others may write counts for the user's own files only.
  for (const bool ownFile : {true, false}) {
    CutOff t("Y\n", New, Old);
    t.Move(elsewhere);
    t.fake.ownership["/srv/kept"] = {false, true, true, false, true, true};
    if (!ownFile) t.fake.ownership[elsewhere] = {true, false, false, true, false, false};  // root's
    EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), ownFile ? 0 : kGoOnWithRepair) << ownFile;
    EXPECT_EQ(t.fake.Disk("disk").Bytes() == t.image.Bytes(), ownFile) << ownFile;
  }
}

// With HOME in the hands of another user (root running with a user's HOME, as sudo -E leaves
// it), backups and markers go to the running user's own home from the password database, and the
// program says so.
TEST(Backup, GoesToTheUsersOwnHomeWhenHomeIsAnotherUsers) {
  Journal j;
  j.fake.home = "/home/alice";
  j.fake.passwordHome = "/root";
  j.fake.ownership["/home/alice"] = {false, true, false, false, false, false};
  ASSERT_EQ(j.Write(), WriteJournal::Written);
  EXPECT_TRUE(std::regex_search(j.io.Stdout(), std::regex(
      "^The home folder /home/alice is not used for backups \\(its folder /home/alice belongs to another user\\): "
      "they go to /root, the home folder of the user running tabmend\\.\n"
      "Backup of the sectors about to change: /root/tabmend-disk-[0-9]{8}-[0-9]{6}\\.bak\n$")))
      << j.io.Stdout();
}

// A backup that lists a sector no write of this program changes (one inside a partition) is
// never put back, however it fits the disk.
TEST(CutOffWrite, ABackupOfSectorsOutsideTheTableIsSkipped) {
  CutOff t("Y\n", New, Old);
  BackupContents backup = t.Read(CutOff::kPath);
  backup.sectors[0].sector = 9;  // no extended entry leads there
  t.fake.RemoveFile(CutOff::kPath);
  PutFile(t.fake, CutOff::kPath, EncodeBackup(backup));
  EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), kGoOnWithRepair);
  EXPECT_TRUE(t.fake.writes.empty());
  EXPECT_EQ(t.io.Stderr(), "Skipping the backup " + std::string(CutOff::kPath) +
                               ": it lists sector 9, which no write of tabmend changes.\n");
}

// While another run holds the disk's lock, its write may be under way: nothing is asked, nothing
// marked, and that is said.
TEST(CutOffWrite, IsLeftToTheRunThatHoldsTheLock) {
  for (const Holds seven : {Old, New}) {
    CutOff t("Y\n", seven, Old);
    t.fake.lockHeldByAnother = true;
    EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), kGoOnWithRepair);
    EXPECT_EQ(t.io.Stdout(), "\nAnother run is writing to disk (it holds the disk's lock): its write,\n"
                             "backed up in " + std::string(CutOff::kPath) + ", is left to it.\n");
    EXPECT_TRUE(t.fake.writes.empty());
    EXPECT_EQ(t.State(), BackupState::Began);
  }
}

// The same disk by its content alone (another device, or a clone under the write's name): a mix
// is offered, saying so; a disk that holds the old or the new bytes is told so and the backup,
// which may be the real disk's, stays unfinished.
TEST(CutOffWrite, ADiskThatFitsByContentOnlyIsOfferedButNeverSettles) {
  struct Case {
    Holds seven, zero;
    const char* input;
    int status;
    BackupState state;
    const char* said;
  } cases[] = {
      {Old, Old, "", kGoOnWithRepair, BackupState::Began, "and holds what the disk held before it;\n"
                                                          "it may be a copy of that write's disk: the backup is left as it is.\n"},
      {New, New, "", kGoOnWithRepair, BackupState::Began, "and holds what that write put there;\n"},
      {New, Old, "Y\n", 0, BackupState::Undone, "This disk is that write's disk by its identifier and size, not by the "
                                                "system's identity:\nthe same disk under another name, or a copy of it.\n"
                                                "The disk holds neither"},
  };
  for (const Case& c : cases) {
    CutOff t(c.input, c.seven, c.zero, 64 * 512, /*blockDevice=*/true);
    t.disk.CloseDevice();
    t.fake.ReplaceDisk("disk", t.fake.Disk("disk"));  // a clone attached under the same name
    ASSERT_EQ(t.disk.OpenReadOnly("disk"), 1);
    EXPECT_EQ(PutRightCutOffWrites(t.disk, BackupChoice()), c.status) << c.said;
    EXPECT_EQ(t.State(), c.state) << c.said;
    EXPECT_NE(t.io.Stdout().find(c.said), std::string::npos) << t.io.Stdout();
  }
}
