// The backup file: what a write is about to change on a disk, kept so that the write can be
// undone and, when it was cut off, put right at the next run. This is the one place that knows
// how the file is laid out.
//
// Every integer is little-endian, at a fixed offset:
//   0   8  magic "TABMENDB"
//   8   4  format version (kBackupVersion); a later format keeps these first 16 bytes
//   12  4  header length: where the first sector record starts
//   16  4  what the write was (BackupKind)
//   20  4  sector size in bytes
//   24  8  disk size in bytes
//   32  8  when the backup was made, seconds since 1970-01-01 UTC
//   40  8  identity: volume (device number of the file system, or volume serial number)
//   48  8  identity: file (inode number or file index)
//   56  8  identity: device (the device number of a disk; 0 for an image file)
//   64  8  identity: the disk sequence number (0 where the system has none)
//   72  4  1 when the system told the identity, else 0
//   76  4  the disk identifier, bytes 440 to 443 of sector 0 before the write
//   80  4  number of sector records
//   84  2  length of the device name, then the name (the system's name of the disk)
//   then 2 bytes the length of the backup's own absolute path, then the path: the name the
//   backup was made under, for a run that finds it by its marker's name (backup_place.h); a
//   file made without it ends its header at the device name, and reads the same
// then, from the header length on, one record per sector in the order written:
//   8 bytes the sector number, then the sector as it was (old bytes), then as written (new
//   bytes), each a whole sector
// and at the end:
//   4  the state (BackupState): the write began, ended, or none of it is on the disk
//   4  CRC-32 (the one of zlib and PNG) of every byte before it
// The state and the checksum are the last eight bytes, so that marking the end of a write is one
// small write at the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/platform.h"

constexpr uint32_t kBackupVersion = 1;

enum class BackupKind : uint32_t { Table = 1, GptErasure = 2, Restore = 3 };

enum class BackupState : uint32_t {
  Began = 1,   // saved before the first disk write; the write may have been cut off
  Ended = 2,   // every sector was written and flushed
  Undone = 3,  // the disk holds none of the new bytes: nothing was written, or all was put back
};

struct BackupSector {
  uint64_t sector = 0;
  std::vector<uint8_t> oldBytes;  // the whole sector before the write
  std::vector<uint8_t> newBytes;  // the whole sector as written
};

struct BackupContents {
  uint32_t version = kBackupVersion;
  BackupKind kind = BackupKind::Table;
  uint32_t sectorBytes = 512;
  uint64_t diskBytes = 0;
  uint64_t createdUtc = 0;
  platform::FileIdentity identity;  // volume, file, device and sequence are kept
  bool identityKnown = false;
  uint32_t diskIdentifier = 0;
  std::string deviceName;
  std::string ownPath;  // where the backup was made; empty in a file made without it
  std::vector<BackupSector> sectors;
  BackupState state = BackupState::Began;
};

// Why a file cannot be read as a backup.
enum class BackupFault {
  None,
  NotABackup,    // no magic: some other file
  NewerVersion,  // a format this program does not know
  Truncated,     // shorter than what its header lists
  Damaged,       // longer than its header lists, a wrong checksum, or fields that contradict
  TooLarge,      // larger than any backup can be: not read at all
};

// No backup is larger: a header with the longest device name and own path, then 128 records (a table write
// changes at most 125 sectors) of the largest sector size, then the end.
constexpr uint64_t kMostBackupBytes = (86 + 65535 + 2 + 65535) + 128 * (8 + 2 * 65536) + 8;

// The whole file for `contents`, its state included.
std::vector<uint8_t> EncodeBackup(const BackupContents& contents);

// The last eight bytes of a file whose other bytes are `body` (the file without its last eight),
// in `state`.
std::vector<uint8_t> EncodeBackupEnd(const std::vector<uint8_t>& body, BackupState state);
constexpr std::size_t kBackupEndBytes = 8;

// Reads a whole file. BackupFault::None and `contents` filled when it is a sound backup of a
// version this program reads; otherwise the fault, and `contents` is left undefined.
BackupFault DecodeBackup(const std::vector<uint8_t>& file, BackupContents* contents);

// The state of a file from its last eight bytes and the checksum; false when the file is no
// sound backup. For a quick look at a file that is known to be a backup by its name.
bool DecodeBackupState(const std::vector<uint8_t>& file, BackupState* state);

// What is wrong, as the end of a sentence: "it is not a backup file of tabmend", ...
std::string DescribeBackupFault(BackupFault fault, const std::vector<uint8_t>& file);

// How long the file whose first bytes are `head` is by its own header: every record it lists and
// the end. 0 when `head` (kBackupHeadBytes are enough) does not tell: no magic, a later version, a
// header that contradicts itself, or too few bytes.
constexpr std::size_t kBackupHeadBytes = 86;
uint64_t BackupBytesListed(const std::vector<uint8_t>& head);

// The format version a file says it has (0 when it has no magic).
uint32_t BackupVersionOf(const std::vector<uint8_t>& file);
