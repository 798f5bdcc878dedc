// Where backup files go and how the unfinished ones of a disk are found again. Making the record
// of one write is backup_record.h's; reading, marking and matching a kept file kept_backup.h's.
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

struct BackupChoice {
  enum class Where { DefaultPlace, NamedFile, None };
  Where where = Where::DefaultPlace;
  std::string file;  // with NamedFile
};

// The name of the disk in backup names and messages: the last part of the system's path
// ("sdb", "disk.img").
std::string BackupDeviceName(const DiskAccess& disk);

// The default backup of `deviceName` made at `createdUtc` (seconds since 1970) in `folder`.
std::string DefaultBackupPath(const std::string& folder, const std::string& deviceName, uint64_t createdUtc);

// The `attempt`-th name for `path` (from 1): the path itself, then -2, -3 ... before ".bak".
std::string NumberedBackupName(const std::string& path, int attempt);

// The folder of `path`, "." when it names none.
std::string FolderOf(const std::string& path);

// The backups in the default place whose name is the disk's and whose state is Began, oldest
// first. One listing of the home folder, plus one read of each file named for this disk.
std::vector<std::string> FindUnfinishedBackups(platform::Requests& system, const std::string& deviceName);
