// The fixtures of the backup tests on the fake platform (its home folder is /home/user): a disk
// written through the journal, and a write that was cut off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal/backup_file.h"
#include "journal/write_journal.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace tabmend_test {

inline const std::string kHowToChoose =
    "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n";
inline const std::string kNothingWritten = "Nothing was written to the disk.\n";

// A disk of 64 sectors filled with the pattern, open by name, and a journal of three records.
struct Journal {
  explicit Journal(const std::string& input = "") : image(64), io(input) {
    image.Pattern(0, 64);
    fake.AddDisk("disk", image, false);
    disk.OpenReadOnly("disk");
    std::fill(record, record + 512, 0xEE);
  }
  void Fill(WriteJournal& journal) {
    for (uint64_t sector : {0ull, 7ull, 30ull}) journal.Add(sector, record, sizeof record);
  }
  WriteJournal::Result Write(const BackupChoice& choice = BackupChoice()) {
    WriteJournal journal(disk);
    journal.SetBackup(choice, BackupKind::Table);
    Fill(journal);
    return journal.Commit();
  }
  std::vector<std::string> Backups() {
    std::vector<std::string> names;
    fake.ListFolder("/home/user", &names);
    std::sort(names.begin(), names.end());
    return names;
  }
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
  DiskAccess disk{fake};
  uint8_t record[512];
};

// Puts a backup made by CreateNew into the fake, as the program leaves one.
inline void PutFile(FakePlatform& fake, const std::string& path, const std::vector<uint8_t>& bytes) {
  const platform::Handle handle = fake.CreateNew(path);
  ASSERT_NE(handle, platform::kNoHandle);
  fake.Write(handle, bytes.data(), bytes.size());
  fake.Close(handle);
}

// A write of sectors 7 and 0 (new bytes 0xEE) that was cut off; the disk holds, for each, its old
// bytes, the new ones, or something else.
enum Holds { Old, New, Else };
struct CutOff : Journal {
  explicit CutOff(const std::string& input, Holds seven, Holds zero, uint64_t diskBytes = 64 * 512) : Journal(input) {
    BackupContents backup;
    backup.sectorBytes = 512;
    backup.diskBytes = diskBytes;
    backup.deviceName = "disk";
    const uint8_t* first = image.Sector(0);
    backup.diskIdentifier = first[440] | first[441] << 8 | first[442] << 16 | static_cast<uint32_t>(first[443]) << 24;
    backup.identity = *disk.Identity();
    backup.identityKnown = true;
    for (uint64_t sector : {7ull, 0ull}) {
      backup.sectors.push_back({sector, SectorOf(image, sector), std::vector<uint8_t>(512, 0xEE)});
    }
    PutFile(fake, kPath, EncodeBackup(backup));
    Put(7, seven);
    Put(0, zero);
    loaded = fake.Disk("disk");
  }
  void Put(uint64_t sector, Holds holds) {
    if (holds == Old) return;
    std::fill(fake.Disk("disk").Sector(sector), fake.Disk("disk").Sector(sector) + 512, holds == New ? 0xEE : 0x11);
  }
  BackupState State() { return Read(kPath).state; }

  static constexpr const char* kPath = "/home/user/tabmend-disk-20261231-110000.bak";
  DiskImage loaded{0};
};

}  // namespace tabmend_test
