// Where backup files go, how one is made before a write and marked after it, how the unfinished
// ones of a disk are found at the next run, and how a backup is matched with a disk. The file's
// layout is backup_file.h's alone.
//
// By default a backup goes to the home folder as tabmend-<device name>-<UTC date>-<time>.bak
// (tabmend-sdb-20261231-110512.bak); a name that is taken gets -2, -3 ... before ".bak", so that
// no earlier backup is ever replaced. -O FILE names the file (with the same rule); --no-backup
// makes none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "journal/backup_file.h"

struct BackupChoice {
  enum class Where { DefaultPlace, NamedFile, None };
  Where where = Where::DefaultPlace;
  std::string file;  // with NamedFile
};

// The name of the disk in backup names and messages: the last part of the system's path
// ("sdb", "disk.img").
std::string BackupDeviceName(const DiskAccess& disk);

// A backup being made for one write, from its creation to its last mark.
class BackupRecord {
 public:
  BackupRecord() = default;
  ~BackupRecord();
  BackupRecord(const BackupRecord&) = delete;
  BackupRecord& operator=(const BackupRecord&) = delete;

  // Creates the file `choice` says for `contents` (state Began), writes it whole and flushes it
  // and its folder, then prints "Backup of the sectors about to change: PATH\n" on standard
  // output. With Where::None makes nothing and is true. False when no backup could be made: the
  // message on standard error says where it tried, why, and how to choose another place or go
  // without; the disk has not been touched, and no half-made file is left.
  bool Create(DiskAccess& disk, const BackupChoice& choice, const BackupContents& contents);

  // Rewrites the state at the end of the file and flushes it. A failure is printed on standard
  // error as a warning (the next run finds the disk as the state would have said) and is false.
  bool Mark(BackupState state);

  bool Made() const { return handle_ != platform::kNoHandle; }
  const std::string& Path() const { return path_; }

 private:
  bool TryCreate(DiskAccess& disk, const std::string& path, const std::string& folder, const BackupContents& contents);
  void Close();

  platform::Requests* system_ = nullptr;
  platform::Handle handle_ = platform::kNoHandle;
  std::string path_;
  std::vector<uint8_t> body_;  // the file without its last eight bytes
};

// Reads the whole file at `path`. False, with the system's code in `*error` (0 for a short
// read), when it cannot.
bool ReadWholeFile(platform::Requests& system, const std::string& path, std::vector<uint8_t>* bytes, int* error);

// Rewrites the state of the sound backup `file` kept at `path`. False when it cannot.
bool MarkBackupFile(platform::Requests& system, const std::string& path, const std::vector<uint8_t>& file,
                    BackupState state);

// The disk identifier an image of sector 0 holds (bytes 440 to 443, little-endian); 0 when the
// image is shorter.
uint32_t DiskIdentifierIn(const std::vector<uint8_t>& sectorZero);

// Whether the backup was made on this disk: the same sector size and size, and either the same
// identity as the system tells it or the same disk identifier in sector 0 (a disk attached
// anew, after a reboot, has another device and sequence number but the same identifier). With
// `sameImageFile`, a backup of an image file fits only that file, never a copy of it. On a
// mismatch `why` says, as the end of a sentence, what differs.
bool BackupBelongsTo(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile = false);

// What a sector of the disk holds against its record in a backup.
enum class SectorHolds { OldBytes, NewBytes, Neither };

// Reads every sector the backup lists from the disk (open for reading) and compares. A sector
// that cannot be read holds Neither.
std::vector<SectorHolds> CompareWithDisk(const BackupContents& backup, DiskAccess& disk);

// The backups in the default place whose name is the disk's and whose state is Began, oldest
// first. One listing of the home folder, plus one read of each file named for this disk.
std::vector<std::string> FindUnfinishedBackups(platform::Requests& system, const std::string& deviceName);
