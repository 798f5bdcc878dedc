// Undoing a write: the old bytes a backup file keeps go back on its disk, through the write
// journal (the lock, the check that nothing changed since the disk was read, signals held, the
// flushes checked, and a backup of its own, so that a restore can be undone too).
#pragma once

#include <string>

#include "disk/disk_access.h"
#include "journal/backup_file.h"
#include "journal/backup_store.h"
#include "journal/write_journal.h"

// Exit statuses of a restore, beside the repair's 2 (nothing written, or all put back) and 3
// (left part-written).
constexpr int kRestored = 0;         // every sector holds its old bytes again (or did already)
constexpr int kRestoreRefused = 1;   // an unreadable, damaged or foreign backup, or the user said no

// `tabmend --restore FILE DEVICE`: checks that FILE is a sound backup made on DEVICE (sector
// size, size, identity) and that DEVICE holds the new bytes it lists; where a sector holds
// anything else, says which and asks before going on. Then puts the old bytes back, marks FILE
// as undone, and asks the system to re-read the table. Prints
// "Restored N sectors of DEVICE from FILE.\n" on success. Returns the exit status.
int RestoreFromBackup(const std::string& backupPath, const std::string& device, const BackupChoice& choice,
                      platform::Requests& requests);

// Puts the old bytes of every sector `backup` lists on `disk`, expecting the disk to hold what
// it holds now, with the signals held, then closes the disk. The journal's outcome; it prints
// every failure.
WriteJournal::Result PutBackOldBytes(DiskAccess& disk, const BackupContents& backup, const BackupChoice& choice);
