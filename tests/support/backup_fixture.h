// The fixtures of the backup tests on the fake platform (its home folder is /home/user): a disk
// written through the journal, and a write that was cut off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal/backup_file.h"
#include "journal/backup_place.h"
#include "journal/write_journal.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

namespace tabmend_test {

inline const std::string kHowToChoose =
    "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n";
inline const std::string kNothingWritten = "Nothing was written to the disk.\n";

// A record of 0xEE bytes made a boot record: the signature, and with `linkTo` an extended entry in
// `entry` (0 for sector 0's first entry, 1 for an EBR's link) starting at `linkTo`.
inline std::vector<uint8_t> TableRecord(int entry = 0, uint32_t linkTo = 0) {
  std::vector<uint8_t> bytes(512, 0xEE);
  if (linkTo != 0) {
    const std::size_t at = 446 + 16 * entry;
    bytes[at + 4] = 0x0F;
    for (int i = 0; i < 4; ++i) bytes[at + 8 + i] = static_cast<uint8_t>(linkTo >> (8 * i));
  }
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  return bytes;
}

// A disk of 64 sectors filled with the pattern, open by name, and a journal of three records.
struct Journal {
  explicit Journal(const std::string& input = "", bool blockDevice = false) : image(64), io(input) {
    image.Pattern(0, 64);
    fake.AddDisk("disk", image, blockDevice);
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
  // The same three sectors written as a table would be: sector 0 with an extended partition from
  // sector 7, and EBRs at 7 and 30 (linked at 30 - 7), which a restore may put back.
  WriteJournal::Result WriteTable(const BackupChoice& choice = BackupChoice()) {
    WriteJournal journal(disk);
    journal.SetBackup(choice, BackupKind::Table);
    const std::vector<uint8_t> records[] = {TableRecord(0, 7), TableRecord(1, 23), TableRecord()};
    const uint64_t sectors[] = {0, 7, 30};
    for (int i = 0; i < 3; ++i) journal.Add(sectors[i], records[i].data(), records[i].size());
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
  explicit CutOff(const std::string& input, Holds seven, Holds zero, uint64_t diskBytes = 64 * 512,
                  bool blockDevice = false)
      : Journal(input, blockDevice) {
    BackupContents backup;
    backup.sectorBytes = 512;
    backup.diskBytes = diskBytes;
    backup.deviceName = "disk";
    const uint8_t* first = image.Sector(0);
    backup.diskIdentifier = first[440] | first[441] << 8 | first[442] << 16 | static_cast<uint32_t>(first[443]) << 24;
    backup.identity = *disk.Identity();
    backup.identityKnown = true;
    for (uint64_t sector : {7ull, 0ull}) backup.sectors.push_back({sector, SectorOf(image, sector), NewBytes(sector)});
    PutFile(fake, kPath, EncodeBackup(backup));
    EXPECT_TRUE(MarkUnfinished(fake, kPath));
    Put(7, seven);
    Put(0, zero);
    loaded = fake.Disk("disk");
  }
  // What the write put there: sector 0 with an extended partition from sector 7 (and the disk
  // identifier it had), and its EBR.
  std::vector<uint8_t> NewBytes(uint64_t sector) {
    if (sector != 0) return TableRecord();
    std::vector<uint8_t> bytes = TableRecord(0, 7);
    std::copy(image.Sector(0) + 440, image.Sector(0) + 444, bytes.begin() + 440);
    return bytes;
  }
  // Moves the backup (and its marker) to `path`.
  void Move(const std::string& path) {
    if (path == kPath) return;
    PutFile(fake, path, fake.Disk(kPath).Bytes());
    fake.RemoveFile(kPath);
    MarkFinished(fake, kPath);
    EXPECT_TRUE(MarkUnfinished(fake, path));
  }
  void Put(uint64_t sector, Holds holds) {
    if (holds == Old) return;
    const std::vector<uint8_t> bytes = holds == New ? NewBytes(sector) : std::vector<uint8_t>(512, 0x11);
    std::copy(bytes.begin(), bytes.end(), fake.Disk("disk").Sector(sector));
  }
  BackupState State() { return Read(kPath).state; }

  static constexpr const char* kPath = "/home/user/tabmend-disk-20261231-110000.bak";
  DiskImage loaded{0};
};

}  // namespace tabmend_test
