// A backup file kept from an earlier write: reading it, marking its state, and matching it with a
// disk, sector by sector. Nothing here asks or prints; the program says what the answers mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "journal/backup_file.h"

// A kept backup as read from its file.
struct KeptBackup {
  std::vector<uint8_t> file;  // the file's bytes
  BackupContents contents;    // decoded, when `fault` is None and `readError` is not set
  bool read = false;          // false: the file could not be read, `readError` says why
  int readError = 0;          // the system's code; 0 for a short read
  BackupFault fault = BackupFault::None;
  bool Usable() const { return read && fault == BackupFault::None; }
};

// Reads and decodes the backup at `path`: its header first, then no more than the header lists.
// A file larger than any backup can be (kMostBackupBytes) is not read (TooLarge), nor one whose
// length is not what its header lists (Truncated, or Damaged when longer).
KeptBackup ReadKeptBackup(platform::Requests& system, const std::string& path);

// Rewrites the state of the sound backup `file` kept at `path`, and takes away its marker of an
// unfinished write. False when it cannot.
bool MarkBackupFile(platform::Requests& system, const std::string& path, const std::vector<uint8_t>& file,
                    BackupState state);

// The disk identifier an image of sector 0 holds (bytes 440 to 443, little-endian); 0 when the
// image is shorter.
uint32_t DiskIdentifierIn(const std::vector<uint8_t>& sectorZero);

// How a backup fits a disk, in two tiers: by the system's identity (the same device or image
// file, the same medium behind it, the same size and sector size: the very attachment the write
// was made on) or by the content only (the same disk identifier in sector 0, size and sector
// size: the same disk under another name after a reboot or re-attach, or a clone of it).
enum class DiskMatch { None, BySystem, ByContent };

// With `sameImageFile`, a backup of an image file fits only that file, never a copy of it. On
// None `why` says, as the end of a sentence, what differs.
DiskMatch MatchBackup(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile = false);

// Whether the backup was made on this disk, by either tier.
bool BackupBelongsTo(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile = false);

// Whether every sector the backup lists is one a write of this program changes: sector 0, an EBR
// of the chain that sector 0 of the backup (as it was, or as written) leads to through the other
// listed sectors, or, for a GPT erasure and its undoing, sector 1 or the last sector holding a
// GPT header, and for the undoing of a write, an EBR as this program writes one (a write cut off
// before sector 0 left EBRs that no sector 0 leads to); each inside the disk and listed once.
// Else false, with `why` naming the sector.
bool ListsOnlyTableSectors(const BackupContents& backup, std::string* why);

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
