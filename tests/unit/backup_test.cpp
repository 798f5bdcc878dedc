// The backups of the write journal: made before the disk is written, never replacing another,
// marked as the disk holds, and found again by name and state, on the fake platform.
#include <gtest/gtest.h>

#include <regex>

#include "journal/backup_place.h"
#include "support/backup_fixture.h"

using namespace tabmend_test;

TEST(Backup, IsMadeBeforeTheDiskIsWrittenAndMarkedEndedAfterwards) {
  Journal j;
  ASSERT_EQ(j.Write(), WriteJournal::Written);
  const std::vector<std::string> names = j.Backups();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("tabmend-disk-[0-9]{8}-[0-9]{6}\\.bak"))) << names[0];
  EXPECT_EQ(j.io.Stdout(), "Backup of the sectors about to change: /home/user/" + names[0] + "\n");
  EXPECT_EQ(j.io.Stderr(), "");
  EXPECT_EQ(j.fake.fileFlushes, 1);  // the whole file; the end mark is left to the system
  // The marker is a second name of the file: its folder's flush is the only one of a folder.
  EXPECT_EQ(j.fake.links, 1);
  EXPECT_EQ(j.fake.markerFlushes, 0);
  EXPECT_EQ(j.fake.markerFolderFlushes, 1);
  EXPECT_EQ(j.fake.folderFlushes, 0);
  const BackupContents backup = j.Read("/home/user/" + names[0]);
  EXPECT_EQ(backup.state, BackupState::Ended);
  EXPECT_EQ(backup.kind, BackupKind::Table);
  EXPECT_EQ(backup.deviceName, "disk");
  EXPECT_EQ(backup.diskBytes, 64u * 512);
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

TEST(Backup, OneThatCannotBeMadeStopsTheWriteBeforeAnySectorChanges) {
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
    c.arm(j.fake);
    EXPECT_EQ(j.Write(c.choice), WriteJournal::NothingWritten) << c.what;
    EXPECT_TRUE(j.fake.writes.empty()) << c.what;
    EXPECT_TRUE(j.fake.Disk("disk").Bytes() == j.image.Bytes()) << c.what;
    EXPECT_TRUE(std::regex_match(j.io.Stderr(), std::regex(c.err + kHowToChoose + kNothingWritten))) << c.what << ": "
                                                                                                   << j.io.Stderr();
    EXPECT_TRUE(j.Backups().empty()) << c.what << ": a half-made backup was left";
    EXPECT_EQ(j.io.Stdout(), "") << c.what;
  }
}

TEST(Backup, NeverReplacesAnEarlierOne) {
  struct Case {
    std::string file;
    std::string second;
  } cases[] = {{"/home/user/mine.bak", "/home/user/mine-2.bak"}, {"/home/user/keep", "/home/user/keep-2"}};
  for (const Case& c : cases) {
    Journal j;
    ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, c.file}), WriteJournal::Written);
    const std::vector<uint8_t> first = j.fake.Disk(c.file).Bytes();
    j.fake.Disk("disk") = j.image;  // the same write once more
    ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, c.file}), WriteJournal::Written);
    EXPECT_TRUE(j.fake.Disk(c.file).Bytes() == first) << c.file;
    ASSERT_TRUE(j.fake.Has(c.second)) << c.file;
    EXPECT_NE(j.io.Stdout().find("Backup of the sectors about to change: " + c.second + "\n"), std::string::npos);
  }
  Journal none;
  ASSERT_EQ(none.Write({BackupChoice::Where::None, ""}), WriteJournal::Written);
  EXPECT_TRUE(none.Backups().empty());
  EXPECT_EQ(none.io.Stdout(), "");
}

// After a failed write the state says whether the disk holds any of it: undone when everything was
// put back, began when the disk was left part-written (the next run puts it right).
TEST(Backup, ItsStateFollowsWhatTheDiskHolds) {
  struct Case {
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
    if (c.result == WriteJournal::Damaged) {
      EXPECT_NE(j.io.Stderr().find("keeps what every sector held: run tabmend on disk again to put it back.\n"),
                std::string::npos)
          << j.io.Stderr();
    }
  }
}

// A load opens only the backups its marker folder names: the ones whose writes began and never
// ended, whatever disk they are of, oldest first (in the same second, by the number of the name).
TEST(Backup, UnfinishedOnesAreFoundByTheirMarkersAndStateOldestFirst) {
  FakePlatform fake;
  BackupContents began;
  began.deviceName = "sdb";
  BackupContents ended = began;
  ended.state = BackupState::Ended;
  const std::string home = "/home/user/";
  const auto marked = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    PutFile(fake, home + name, bytes);
    ASSERT_TRUE(MarkUnfinished(fake, home + name)) << name;
  };
  marked("tabmend-sdb-20261231-110512-10.bak", EncodeBackup(began));
  marked("tabmend-sdb-20261231-110512-2.bak", EncodeBackup(began));
  marked("tabmend-sdb-20261231-110513.bak", EncodeBackup(began));
  marked("tabmend-sdb-20261231-110512.bak", EncodeBackup(began));
  marked("tabmend-sdb1-20261231-110512.bak", EncodeBackup(began));         // another disk: found too
  marked("tabmend-sdb-20261231-110511.bak", EncodeBackup(ended));          // finished: not found
  marked("tabmend-sdb-20261231-110500.bak", {'T', 'A', 'B', 'M', 'E'});    // cut short: not found
  PutFile(fake, home + "tabmend-sdb-20261231-110400.bak", EncodeBackup(began));  // no marker: never opened
  const std::size_t opensBefore = fake.opened.size();
  const std::vector<std::string> found = FindUnfinishedBackups(fake);
  const std::vector<std::string> expected = {
      home + "tabmend-sdb-20261231-110512.bak", home + "tabmend-sdb-20261231-110512-2.bak",
      home + "tabmend-sdb-20261231-110512-10.bak", home + "tabmend-sdb-20261231-110513.bak",
      home + "tabmend-sdb1-20261231-110512.bak"};
  EXPECT_EQ(found, expected);
  for (std::size_t i = opensBefore; i < fake.opened.size(); ++i) {
    EXPECT_EQ(fake.opened[i].find("110400"), std::string::npos) << fake.opened[i];
  }
  // The finished backup's marker is taken away; the next look finds the same.
  std::vector<std::string> markers;
  fake.ListFolder(home + ".tabmend-unfinished", &markers);
  EXPECT_EQ(markers.size(), 6u);
  EXPECT_EQ(FindUnfinishedBackups(fake), expected);
}

// -O FOLDER: the backup goes inside, under its default name; a marker says the write is under way
// until the backup is marked, and a write whose sectors could not all be put back keeps it.
TEST(Backup, GoesInsideAFolderNamedAndIsMarkedUnfinishedWhileTheWriteRuns) {
  Journal j;
  ASSERT_EQ(j.Write({BackupChoice::Where::NamedFile, "/home/user"}), WriteJournal::Written);
  EXPECT_TRUE(std::regex_match(j.io.Stdout(), std::regex("Backup of the sectors about to change: "
                                                         "/home/user/tabmend-disk-[0-9]{8}-[0-9]{6}\\.bak\n")))
      << j.io.Stdout();
  EXPECT_EQ(j.fake.markerFolderFlushes, 1);
  EXPECT_TRUE(FindUnfinishedBackups(j.fake).empty());

  Journal damaged;
  damaged.fake.failWritesFrom = 2;
  ASSERT_EQ(damaged.Write(), WriteJournal::Damaged);
  ASSERT_EQ(damaged.Backups().size(), 1u);
  EXPECT_EQ(FindUnfinishedBackups(damaged.fake), std::vector<std::string>{"/home/user/" + damaged.Backups()[0]});
}

// Where no second name can be made (the backup on another file system than the home folder, or on
// one without such names), the marker is a file of its own: the backup's folder and the marker
// are flushed apart, as many flushes as before the marker was a name of the backup.
TEST(Backup, IsMarkedByAFileOfItsOwnWhereNoSecondNameCanBeMade) {
  for (const int refusal : {EXDEV, EPERM}) {
    Journal j;
    j.fake.refuseLinkErrno = refusal;
    ASSERT_EQ(j.Write(), WriteJournal::Written);
    EXPECT_EQ(j.io.Stderr(), "");
    EXPECT_EQ(j.fake.fileFlushes, 1);
    EXPECT_EQ(j.fake.folderFlushes, 1);
    EXPECT_EQ(j.fake.markerFlushes, 1);
    EXPECT_EQ(j.fake.markerFolderFlushes, 1);
    std::vector<std::string> markers;
    j.fake.ListFolder("/home/user/.tabmend-unfinished", &markers);
    EXPECT_TRUE(markers.empty());
  }
}

// A write cut off after its backup was flushed, with the marker a second name of the backup: the
// next run finds the backup under the name it was made with. A backup removed by that name is
// gone, marker and all, as it is with a marker of its own; so is one whose name another file
// took meanwhile, which is left as it is.
TEST(Backup, ACutOffWriteIsFoundByItsMarkerUnderTheBackupsName) {
  enum Then { Kept, Removed, Replaced };
  for (const Then then : {Kept, Removed, Replaced}) {
    Journal j;
    j.fake.failWritesFrom = 2;  // sector 7 written, then nothing: not even the putting back
    ASSERT_EQ(j.Write(), WriteJournal::Damaged);
    const std::string path = "/home/user/" + j.Backups()[0];
    EXPECT_EQ(j.Read(path).ownPath, path);
    const std::vector<uint8_t> other(100, 0x42);
    if (then != Kept) j.fake.RemoveFile(path);
    if (then == Replaced) PutFile(j.fake, path, other);
    const std::vector<std::string> expected = then == Kept ? std::vector<std::string>{path} : std::vector<std::string>();
    EXPECT_EQ(FindUnfinishedBackups(j.fake), expected) << then;
    EXPECT_EQ(j.io.Stderr().find("Skipping"), std::string::npos) << j.io.Stderr();
    std::vector<std::string> markers;
    j.fake.ListFolder("/home/user/.tabmend-unfinished", &markers);
    EXPECT_EQ(markers.size(), then == Kept ? 1u : 0u) << then;
    if (then == Replaced) {
      EXPECT_EQ(j.fake.Disk(path).Bytes(), other);
    }
    if (then != Kept) continue;
    // Marked, the backup loses its marker, and is no longer found.
    MarkFinished(j.fake, path);
    EXPECT_TRUE(FindUnfinishedBackups(j.fake).empty());
    EXPECT_TRUE(j.fake.Has(path));
  }
}

// A marker that is a second name of a file that is no whole backup was made before the backup's
// flush, which comes before the first disk write: it is taken away without a word. One of a
// finished backup is taken away too, and its backup stays.
TEST(Backup, AMarkerOfABackupCutOffBeforeItsFlushOrOfAFinishedOneIsTakenAway) {
  const std::string folder = "/home/user/.tabmend-unfinished";
  struct Case {
    const char* what;
    bool cut;
    std::size_t keep;  // the bytes of the backup kept when cut
    BackupState state;
  };
  const Case cases[] = {{"empty", true, 0, BackupState::Began}, {"cut short", true, 200, BackupState::Began},
                        {"ended", false, 0, BackupState::Ended}, {"undone", false, 0, BackupState::Undone}};
  for (const Case& c : cases) {
    Journal j;
    BackupContents backup;
    backup.diskBytes = 64 * 512;
    backup.deviceName = "disk";
    backup.ownPath = "/home/user/tabmend-disk-20261231-110000.bak";
    backup.state = c.state;
    backup.sectors.push_back({0, std::vector<uint8_t>(512, 1), std::vector<uint8_t>(512, 2)});
    std::vector<uint8_t> file = EncodeBackup(backup);
    if (c.cut) file.resize(c.keep);
    PutFile(j.fake, backup.ownPath, file);
    std::string markers;
    ASSERT_TRUE(LinkMarker(j.fake, backup.ownPath, &markers)) << c.what;
    EXPECT_EQ(markers, folder);
    EXPECT_TRUE(FindUnfinishedBackups(j.fake).empty()) << c.what;
    EXPECT_EQ(j.io.Stderr(), "") << c.what;
    std::vector<std::string> names;
    j.fake.ListFolder(folder, &names);
    EXPECT_TRUE(names.empty()) << c.what;
    EXPECT_TRUE(j.fake.Has(backup.ownPath)) << c.what;
  }
}
