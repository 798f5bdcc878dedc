// The backups of the write journal, the cut-off write put right at the next run, and the restore,
// on the fake platform (its home folder is /home/user).
#include "journal/backup_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "journal/cut_off.h"
#include "journal/restore.h"
#include "journal/write_journal.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

using namespace tabmend_test;

namespace {

// Used inside regular expressions as well, so its full stops match any character; text with
// brackets or a plus sign would have to be escaped there.
const std::string kHowToChoose =
    "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n";
// Part of a regular expression in one test and compared exactly in another, so a change of wording
// must suit both.
const std::string kNothingWritten = "Nothing was written to the disk.\n";

// A disk of 64 sectors filled with the pattern, open by name, and a journal of three records.
struct Journal {
  // The image keeps what the disk held before any write, and the tests compare with it. The record
  // bytes, all 0xEE, are what each journalled sector is to hold.
  explicit Journal(const std::string& input = "") : image(64), io(input) {
    image.Pattern(0, 64);
    fake.AddDisk("disk", image, false);
    disk.OpenReadOnly("disk");
    std::fill(record, record + 512, 0xEE);
  }
  // Sector 0 is added first on purpose: the journal is expected to write it last, whatever the
  // order of adding.
  void Fill(WriteJournal& journal) {
    for (uint64_t sector : {0ull, 7ull, 30ull}) journal.Add(sector, record, sizeof record);
  }
  // Each call makes a new WriteJournal on the same open disk, so a test can write twice without
  // records left from the first time.
  WriteJournal::Result Write(const BackupChoice& choice = BackupChoice()) {
    WriteJournal journal(disk);
    journal.SetBackup(choice, BackupKind::Table);
    Fill(journal);
    return journal.Commit();
  }
  // Names without their folder, sorted so that the tests do not depend on the listing's order.
  // Whatever lies in the home folder is listed, which is how a half-made file would be noticed.
  std::vector<std::string> Backups() {
    std::vector<std::string> names;
    fake.ListFolder("/home/user", &names);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value; after
  // a fault the caller goes on with whatever was decoded.
  BackupContents Read(const std::string& path) {
    BackupContents contents;
    EXPECT_EQ(DecodeBackup(fake.Disk(path).Bytes(), &contents), BackupFault::None) << path;
    return contents;
  }
  std::vector<uint8_t> SectorOf(const DiskImage& from, uint64_t sector) {
    return std::vector<uint8_t>(from.Sector(sector), from.Sector(sector) + 512);
  }

  DiskImage image;
  FakePlatform fake;
  CapturedOutput io;
  // Declared after the fake it refers to, since members are built in this order and destroyed in
  // reverse.
  DiskAccess disk{fake};
  uint8_t record[512];
};

// Puts a backup made by CreateNew into the fake, as the program leaves one.
void PutFile(FakePlatform& fake, const std::string& path, const std::vector<uint8_t>& bytes) {
  const platform::Handle handle = fake.CreateNew(path);
  ASSERT_NE(handle, platform::kNoHandle);
  fake.Write(handle, bytes.data(), bytes.size());
  fake.Close(handle);
}

}  // namespace

// Follows one successful write from start to end: the name and message of the backup, the flushes
// that make it last, then its contents against the image from before the write.
TEST(Backup, IsMadeBeforeTheDiskIsWrittenAndMarkedEndedAfterwards) {
  Journal j;
  ASSERT_EQ(j.Write(), WriteJournal::Written);
  const std::vector<std::string> names = j.Backups();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("tabmend-disk-[0-9]{8}-[0-9]{6}\\.bak"))) << names[0];
  EXPECT_EQ(j.io.Stdout(), "Backup of the sectors about to change: /home/user/" + names[0] + "\n");
  EXPECT_EQ(j.io.Stderr(), "");
  // The end is flushed separately because it may say "ended" only after the disk has been written;
  // the folder is flushed once, for the new name.
  EXPECT_EQ(j.fake.fileFlushes, 2);  // the whole file, then its end
  EXPECT_EQ(j.fake.folderFlushes, 1);
  const BackupContents backup = j.Read("/home/user/" + names[0]);
  EXPECT_EQ(backup.state, BackupState::Ended);
  EXPECT_EQ(backup.kind, BackupKind::Table);
  EXPECT_EQ(backup.deviceName, "disk");
  EXPECT_EQ(backup.diskBytes, 64u * 512);
  // The identifier is the four bytes at 440 of sector 0, lowest first. It is taken from the image,
  // as the disk's own sector 0 is all 0xEE by now.
  EXPECT_EQ(backup.diskIdentifier, static_cast<uint32_t>(j.image.Sector(0)[440] | j.image.Sector(0)[441] << 8 |
                                                         j.image.Sector(0)[442] << 16 | j.image.Sector(0)[443] << 24));
  ASSERT_EQ(backup.sectors.size(), 3u);
  const uint64_t order[] = {7, 30, 0};  // as written: sector 0 last
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(backup.sectors[i].sector, order[i]);
    EXPECT_EQ(backup.sectors[i].oldBytes, j.SectorOf(j.image, order[i]));
    EXPECT_EQ(backup.sectors[i].newBytes, std::vector<uint8_t>(512, 0xEE));
  }
}

// Arms one fault per case and expects the same outcome each time: no disk write, unchanged bytes,
// no file left in the home folder, nothing on standard output, and an error that ends with the
// advice and the assurance.
TEST(Backup, OneThatCannotBeMadeStopsTheWriteBeforeAnySectorChanges) {
  // A pattern, not plain text, because the date and time in the name vary from run to run.
  const std::string tried = "Unable to write the backup /home/user/tabmend-disk-[0-9]{8}-[0-9]{6}\\.bak: ";
  struct Case {
    const char* what;
    void (*arm)(FakePlatform&);
    BackupChoice choice;
    std::string err;  // a regular expression
  } cases[] = {
      {"no home folder", [](FakePlatform& f) { f.home.clear(); }, {},
       "Unable to write the backup: no home folder is set \\(HOME\\) to keep it in\\.\n"},
      {"creation refused", [](FakePlatform& f) { f.refuseCreateErrno = 13; }, {},
       tried + "Error 13 \\(Permission denied\\)\\.\n"},
      {"writing fails", [](FakePlatform& f) { f.failFileWriteNumber = 1; }, {},
       tried + "Error 28 \\(No space left on device\\) when writing it\\.\n"},
      {"flushing fails", [](FakePlatform& f) { f.failFileFlushNumber = 1; }, {},
       tried + "Error 5 \\(Input/output error\\) when flushing it\\.\n"},
      {"the disk itself", [](FakePlatform&) {}, {BackupChoice::Where::NamedFile, "disk"},
       "Unable to write the backup disk: it is the disk being written\\.\n"},
  };
  for (const Case& c : cases) {
    Journal j;
    // Armed after the disk has been opened, so the fault meets the making of the backup and not
    // the set-up.
    c.arm(j.fake);
    EXPECT_EQ(j.Write(c.choice), WriteJournal::NothingWritten) << c.what;
    EXPECT_TRUE(j.fake.writes.empty()) << c.what;
    EXPECT_TRUE(j.fake.Disk("disk").Bytes() == j.image.Bytes()) << c.what;
    EXPECT_TRUE(std::regex_match(j.io.Stderr(), std::regex(c.err + kHowToChoose + kNothingWritten))) << c.what << ": "
                                                                                                   << j.io.Stderr();
    // Matters most where writing or flushing fails: the file exists by then and has to be removed
    // again.
    EXPECT_TRUE(j.Backups().empty()) << c.what << ": a half-made backup was left";
    EXPECT_EQ(j.io.Stdout(), "") << c.what;
  }
}

// A name already taken gets "-2", put before the .bak extension, or at the very end when the name
// has none. The first file must stay the same byte for byte.
TEST(Backup, NeverReplacesAnEarlierOne) {
  struct Case {
    std::string file;
    std::string second;
  } cases[] = {{"/home/user/mine.bak", "/home/user/mine-2.bak"}, {"/home/user/keep", "/home/user/keep-2"}};
  for (const Case& c : cases) {
    Journal j;
    ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, c.file}), WriteJournal::Written);
    const std::vector<uint8_t> first = j.fake.Disk(c.file).Bytes();
    // Without this the sectors would already hold 0xEE, and the second write would not start from
    // the same old bytes.
    j.fake.Disk("disk") = j.image;  // the same write once more
    ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, c.file}), WriteJournal::Written);
    EXPECT_TRUE(j.fake.Disk(c.file).Bytes() == first) << c.file;
    ASSERT_TRUE(j.fake.Has(c.second)) << c.file;
    EXPECT_NE(j.io.Stdout().find("Backup of the sectors about to change: " + c.second + "\n"), std::string::npos);
  }
  // With backups turned off the write still succeeds, and neither a file nor a message appears.
  Journal none;
  ASSERT_EQ(none.Write({BackupChoice::Where::None, ""}), WriteJournal::Written);
  EXPECT_TRUE(none.Backups().empty());
  EXPECT_EQ(none.io.Stdout(), "");
}

// After a failed write the state says whether the disk holds any of it: undone when everything was
// put back, began when the disk was left part-written (the next run puts it right).
TEST(Backup, ItsStateFollowsWhatTheDiskHolds) {
  struct Case {
    // Writes are counted from 1 and go to sectors 7, 30 and 0; a zero leaves that fault unarmed.
    // Failing only the third means 7 and 30 have to be put back. Failing every write from the
    // second on leaves 7 changed, because putting it back fails as well.
    int failWrite;
    int failWritesFrom;
    WriteJournal::Result result;
    BackupState state;
  } cases[] = {{3, 0, WriteJournal::Restored, BackupState::Undone},
               {1, 0, WriteJournal::NothingWritten, BackupState::Undone},
               {0, 2, WriteJournal::Damaged, BackupState::Began}};
  for (const Case& c : cases) {
    Journal j;
    j.fake.failWriteNumber = c.failWrite;
    j.fake.failWritesFrom = c.failWritesFrom;
    EXPECT_EQ(j.Write(), c.result) << c.failWrite;
    ASSERT_EQ(j.Backups().size(), 1u);
    EXPECT_EQ(j.Read("/home/user/" + j.Backups()[0]).state, c.state) << c.failWrite;
    // Only here does the disk need another run, so only here must the message say how to put the
    // old bytes back.
    if (c.result == WriteJournal::Damaged) {
      EXPECT_NE(j.io.Stderr().find("keeps what every sector held: run tabmend on disk again to put it back.\n"),
                std::string::npos)
          << j.io.Stderr();
    }
  }
}

namespace {

// A write of sectors 7 and 0 (new bytes 0xEE) that was cut off; the disk holds, for each, its old
// bytes, the new ones, or something else.
enum Holds { Old, New, Else };
struct CutOff : Journal {
  // Builds the backup by hand with its state left as Began, stores it in the home folder, and only
  // then changes the sectors. Identity, size and identifier are those of the open disk unless a
  // test passes another size, so the backup is taken as this disk's own.
  explicit CutOff(const std::string& input, Holds seven, Holds zero, uint64_t diskBytes = 64 * 512) : Journal(input) {
    BackupContents backup;
    backup.sectorBytes = 512;
    backup.diskBytes = diskBytes;
    backup.deviceName = "disk";
    const uint8_t* first = image.Sector(0);
    backup.diskIdentifier = first[440] | first[441] << 8 | first[442] << 16 | static_cast<uint32_t>(first[443]) << 24;
    // Needs the disk open, which the base's constructor has seen to.
    backup.identity = *disk.Identity();
    backup.identityKnown = true;
    // Listed in the order of writing, sector 0 last; the report to the user follows the same
    // order.
    for (uint64_t sector : {7ull, 0ull}) {
      backup.sectors.push_back({sector, SectorOf(image, sector), std::vector<uint8_t>(512, 0xEE)});
    }
    PutFile(fake, kPath, EncodeBackup(backup));
    Put(7, seven);
    Put(0, zero);
    // A copy of the disk as the run finds it, for the cases where it must be left alone; image
    // still holds the state before the write.
    loaded = fake.Disk("disk");
  }
  // Changes the fake's bytes directly rather than through a platform write, so that fake.writes
  // shows only what the tested code wrote. 0xEE matches the backup's new bytes, and 0x11
  // throughout matches neither set.
  void Put(uint64_t sector, Holds holds) {
    if (holds == Old) return;
    std::fill(fake.Disk("disk").Sector(sector), fake.Disk("disk").Sector(sector) + 512, holds == New ? 0xEE : 0x11);
  }
  BackupState State() { return Read(kPath).state; }

  // Has the form of the program's own names for the device "disk"; the search goes by name and
  // would pass over another form.
  static constexpr const char* kPath = "/home/user/tabmend-disk-20261231-110000.bak";
  DiskImage loaded{0};
};

}  // namespace

// All old or all new needs no question, and only the backup's state is settled. A mix is put back
// only after a yes. After a no, or with foreign bytes in a sector, the state stays Began, so the
// write still counts as unfinished.
TEST(CutOffWrite, IsFoundAndPutRightAsTheDiskSays) {
  struct Case {
    const char* what;
    Holds seven, zero;
    const char* input;
    // Zero when the old bytes were put back and the run is done; kGoOnWithRepair when the program
    // is to carry on with the disk as it is.
    int status;
    // When false the disk is compared with the copy taken before the call, so even a harmless
    // rewrite with other bytes would fail.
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
  // The 7 is the length of "(Y/N): ", so the comparison takes in the question and stops before the
  // output of putting the sectors back.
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

// The device name alone does not tie a backup to a disk. Such a backup must be passed over
// silently: no message, no write, and its state untouched.
TEST(CutOffWrite, ABackupOfAnotherDiskOfTheSameNameIsLeftAlone) {
  struct Case {
    const char* what;
    // 128 * 512 is 65536 bytes, twice the size of the fake's disk of 64 sectors.
    uint64_t diskBytes;
    bool copy;  // the same bytes in another image file
  } cases[] = {{"another size", 128 * 512, false}, {"a copy of the image", 64 * 512, true}};
  for (const Case& c : cases) {
    CutOff t("", New, Old, c.diskBytes);
    // The replaced file has the same size, bytes and disk identifier, so its identity is all that
    // tells it apart. The disk is closed first and opened again so that the new file is the one in
    // use.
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
  // Counted after the set-up has opened the disk, so a difference later comes from the check
  // itself.
  const std::size_t opens = j.fake.opened.size();
  EXPECT_EQ(PutRightCutOffWrites(j.disk, BackupChoice()), kGoOnWithRepair);
  EXPECT_EQ(j.fake.folderListings, 1);
  EXPECT_EQ(j.fake.opened.size(), opens);

  ASSERT_EQ(j.Write(), WriteJournal::Written);
  // The disk is given its old bytes although the backup says the write ended. The state settles
  // it: nothing is compared or reported.
  j.fake.Disk("disk") = j.image;
  // A fresh capture, so the backup line printed by the write just before is not part of what must
  // be empty.
  CapturedOutput quiet;
  EXPECT_EQ(PutRightCutOffWrites(j.disk, BackupChoice()), kGoOnWithRepair);
  EXPECT_EQ(quiet.Stdout() + quiet.Stderr(), "");
}

// The files are made out of order, so the sorting is tested too. Those that must be left out,
// apart from the ended one, carry the time 110500, earlier than all expected ones, and would show
// up at the front of the list.
TEST(CutOffWrite, UnfinishedBackupsAreFoundByNameAndStateOldestFirst) {
  FakePlatform fake;
  BackupContents began;
  began.deviceName = "sdb";
  BackupContents ended = began;
  ended.state = BackupState::Ended;
  const std::string home = "/home/user/";
  // The number after the time has to be compared as a number: sorted as text, -10 would come
  // before -2, and both before the name without a number.
  PutFile(fake, home + "tabmend-sdb-20261231-110512-10.bak", EncodeBackup(began));
  PutFile(fake, home + "tabmend-sdb-20261231-110512-2.bak", EncodeBackup(began));
  PutFile(fake, home + "tabmend-sdb-20261231-110513.bak", EncodeBackup(began));
  PutFile(fake, home + "tabmend-sdb-20261231-110512.bak", EncodeBackup(began));
  PutFile(fake, home + "tabmend-sdb-20261231-110511.bak", EncodeBackup(ended));
  PutFile(fake, home + "tabmend-sdb1-20261231-110500.bak", EncodeBackup(began));     // another device
  // Begins with "tabmend-sdb-" like the wanted names, so matching the start is not enough: what
  // follows the device name must be a date and a time.
  PutFile(fake, home + "tabmend-sdb-1-20261231-110500.bak", EncodeBackup(began));    // another device
  // The right name, but cut inside the magic, so no state can be read from it and it is not
  // offered.
  PutFile(fake, home + "tabmend-sdb-20261231-110500.bak", {'T', 'A', 'B', 'M', 'E'});  // cut short
  PutFile(fake, home + "tabmend-sdb-20261231-110500.txt", EncodeBackup(began));
  const std::vector<std::string> found = FindUnfinishedBackups(fake, "sdb");
  const std::vector<std::string> expected = {
      home + "tabmend-sdb-20261231-110512.bak", home + "tabmend-sdb-20261231-110512-2.bak",
      home + "tabmend-sdb-20261231-110512-10.bak", home + "tabmend-sdb-20261231-110513.bak"};
  EXPECT_EQ(found, expected);
}

// Goes there and back: the first restore returns the disk to the image, and the backup made on the
// way, restored in turn, brings the written bytes back.
TEST(Restore, PutsTheOldBytesBackAndCanItselfBeUndone) {
  Journal j;
  ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
  const DiskImage written = j.fake.Disk("disk");
  // RestoreFromBackup is given the disk's name and opens it itself, so the journal's own handle is
  // closed first.
  j.disk.CloseDevice();
  EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "disk", {BackupChoice::Where::NamedFile, "/home/user/undo.bak"}, j.fake),
            kRestored);
  EXPECT_TRUE(j.fake.Disk("disk").Bytes() == j.image.Bytes());
  EXPECT_NE(j.io.Stdout().find("Restored 3 sectors of disk from /home/user/write.bak.\n"), std::string::npos);
  // The restored backup is marked Undone, since the disk no longer holds what that write put
  // there.
  EXPECT_EQ(j.Read("/home/user/write.bak").state, BackupState::Undone);
  EXPECT_EQ(RestoreFromBackup("/home/user/undo.bak", "disk", {BackupChoice::Where::None, ""}, j.fake), kRestored);
  EXPECT_TRUE(j.fake.Disk("disk").Bytes() == written.Bytes());
}

TEST(Restore, RefusesABackupOfAnotherDiskAndAsksWhenTheDiskDiffers) {
  // The single "N" is for the second restore; the first must be refused without asking, or it
  // would use up the answer.
  Journal j("N\n");
  ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, "/home/user/write.bak"}), WriteJournal::Written);
  j.disk.CloseDevice();
  // Another disk of the same size: another identity and another identifier.
  DiskImage other(64);
  j.fake.AddDisk("other", other, false);
  EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "other", {}, j.fake), kRestoreRefused);
  // Both disks have 64 sectors, so size cannot be the reason given. The comparison covers all of
  // standard error, so it has to come before the second restore adds to it.
  EXPECT_EQ(j.io.Stderr(), "Unable to restore /home/user/write.bak on other: it was made on another disk (disk, another "
                           "disk identifier).\n" + kNothingWritten);
  EXPECT_TRUE(j.fake.Disk("other").Bytes() == other.Bytes());

  // This disk, changed since the write in one sector: said, and asked.
  j.fake.Disk("disk").Sector(7)[100] ^= 1;
  // Taken after the bit was flipped: byte 100 of sector 7 is now 0xEF instead of 0xEE, and the
  // refusal must leave it that way.
  const DiskImage changed = j.fake.Disk("disk");
  EXPECT_EQ(RestoreFromBackup("/home/user/write.bak", "disk", {}, j.fake), kRestoreRefused);
  EXPECT_NE(j.io.Stdout().find("Sector 7 of disk holds neither what the write put there nor what it held before.\n"
                               "Do you want to put back the saved sectors all the same? (Y/N): "),
            std::string::npos)
      << j.io.Stdout();
  EXPECT_TRUE(j.fake.Disk("disk").Bytes() == changed.Bytes());
}
