// `tabmend --restore FILE DEVICE`: undoing a write from its backup file.
#pragma once

#include <string>

#include "disk/platform.h"
#include "journal/backup_place.h"

// Checks that FILE is a sound backup made on DEVICE (sector size, size, identity) and that DEVICE
// holds the new bytes it lists; where a sector holds anything else, says which and asks before
// going on. Then puts the old bytes back (with a backup of its own as `choice` says), marks FILE
// as undone, and asks the system to re-read the table. Prints
// "Restored N sectors of DEVICE from FILE.\n" on success. Returns the exit status: kSuccess when
// every sector holds its old bytes again (or did already), kRefused for an unreadable, damaged
// or foreign backup or a "no", else that of the write (exit_status.h).
int RestoreFromBackup(const std::string& backupPath, const std::string& device, const BackupChoice& choice,
                      platform::Requests& requests);
