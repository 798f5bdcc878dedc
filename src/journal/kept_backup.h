// A backup file kept from an earlier write: reading it, marking its state, and matching it with a
// disk, sector by sector. Nothing here asks or prints; the program says what the answers mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "journal/backup_file.h"

// Reads the whole file at `path`. False, with the system's code in `*error` (0 for a short
// read), when it cannot.
bool ReadWholeFile(platform::Requests& system, const std::string& path, std::vector<uint8_t>* bytes, int* error);

// A kept backup as read from its file.
struct KeptBackup {
  std::vector<uint8_t> file;  // the file's bytes
  BackupContents contents;    // decoded, when `fault` is None and `readError` is not set
  bool read = false;          // false: the file could not be read, `readError` says why
  int readError = 0;          // the system's code; 0 for a short read
  BackupFault fault = BackupFault::None;
  bool Usable() const { return read && fault == BackupFault::None; }
};

// Reads and decodes the backup at `path`.
KeptBackup ReadKeptBackup(platform::Requests& system, const std::string& path);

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

// What the disk holds of a write as a whole, from what each of its sectors holds.
enum class WriteFound {
  AllOld,   // none of the write reached the disk (also for a write of no sector)
  AllNew,   // every sector holds what the write put there
  Mix,      // some sectors old, some new: the write was cut off part-way
  Neither,  // some sector holds neither: something else changed the disk since
};
WriteFound JudgeWrite(const std::vector<SectorHolds>& holds);
