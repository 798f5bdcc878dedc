// The write that was cut off, put right at the next run as the disk says, on the fake platform.
#include "app/cut_off_offer.h"

#include <gtest/gtest.h>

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

