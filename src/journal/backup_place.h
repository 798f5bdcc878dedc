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
// While a write is under way its backup is marked unfinished by a name in the home folder's
// .tabmend-unfinished folder, made from the backup's path: a second name (a hard link) of the
// backup file itself, which records the path it was made under; or, where no second name can be
// made (another file system, one without such names), a small file holding that path. The marker
// is removed when the backup is marked ended or undone. A load looks only there: finished
// backups cost it nothing.
//
// A second name costs the write no flush of its own: it is made before the backup file's one
// flush, and the marker folder's flush puts it on the device with the file it names, before the
// first disk sector changes. The backup's own folder is not flushed: its name is made before the
// marker's, and a file system that keeps its records of names in a journal (ext4, XFS, btrfs,
// NTFS) puts them on the device in the order they were made, so a marker that outlives a crash
// comes with the backup's name, and so does the removal of the marker after a finished write.
// A marker whose backup is no longer found under its name is taken away, as one whose text
// names a missing file (on a file system without such a journal, a crash that kept the marker
// and lost the unflushed name would lose the undo with it).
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

// Makes the marker of the backup at `backupPath` a second name of its file, in `*markerFolder`,
// which is set whenever the folder is known. Nothing is flushed: the caller flushes the file and
// then that folder. False, with the system's code in errno, when the name could not be made.
bool LinkMarker(platform::Requests& system, const std::string& backupPath, std::string* markerFolder);

// Takes the marker of `backupPath` away (none there is no failure).
void MarkFinished(platform::Requests& system, const std::string& backupPath);

// The backups marked unfinished whose state is still Began, oldest first, whatever disk they are
// of. One listing of the marker folder, and a read of each marker and of the backup it names. A
// marker or backup that someone else could have written is skipped with a line on standard
// error saying why; a marker whose backup is gone or finished is taken away, and so is one that
// is a second name of a file that is no whole backup (cut off before its flush, so before the
// disk was touched). A marker that is a second name gives the path its backup was made under,
// or its own path when its backup cannot be read as one.
std::vector<std::string> FindUnfinishedBackups(platform::Requests& system);
