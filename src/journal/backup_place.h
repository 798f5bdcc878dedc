// Where backup files go and how the unfinished ones are found again. Making the record of one
// write is backup_record.h's; reading, marking and matching a kept file kept_backup.h's.
//
// By default a backup goes to the home folder as tabmend-<device name>-<UTC date>-<time>.bak
// (tabmend-sdb-20261231-110512.bak); a name that is taken gets -2, -3 ... before ".bak", so that
// no earlier backup is ever replaced. -O FILE names the file (with the same rule), -O FOLDER the
// folder; --no-backup makes none. The home folder is HOME when no one but the user (or root) can
// write it, else the user's own home from the password database (root running with a user's
// HOME, as sudo -E leaves it).
//
// While a write is under way its backup is marked unfinished by a small file in the home
// folder's .tabmend-unfinished folder, named for the backup's path and holding it; the marker is
// removed when the backup is marked ended or undone. A load looks only there: finished backups
// cost it nothing.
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

// The home folder for backups and markers; empty when there is none that could be trusted. When
// HOME is passed over, `passedOver` (when given) says so, as a line of its own.
std::string BackupHome(platform::Requests& system, std::string* passedOver = nullptr);

// Marks the backup at `backupPath` unfinished. False, with the system's code in errno, when the
// marker could not be made.
bool MarkUnfinished(platform::Requests& system, const std::string& backupPath);

// Takes the marker of `backupPath` away (none there is no failure).
void MarkFinished(platform::Requests& system, const std::string& backupPath);

// The backups marked unfinished whose state is still Began, oldest first, whatever disk they are
// of. One listing of the marker folder, and a read of each marker and of the backup it names. A
// marker or backup that someone else could have written is skipped with a line on standard
// error saying why; a marker whose backup is gone or finished is taken away.
std::vector<std::string> FindUnfinishedBackups(platform::Requests& system);
