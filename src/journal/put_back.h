// Putting back the old bytes a backup keeps: the mechanism under --restore and under the repair of
// a write that was cut off. It goes through the write journal (the lock, the check that nothing
// changed since the disk was read, the flushes checked, and a backup of its own, so that putting
// back can be undone too).
#pragma once

#include "disk/disk_access.h"
#include "journal/backup_file.h"
#include "journal/backup_place.h"
#include "journal/write_journal.h"

// Puts the old bytes of every sector `backup` lists on `disk`, expecting the disk to hold what
// it holds now, then closes the disk. The journal's outcome; it prints every failure. The caller
// holds the signals (DiskAccess::HoldSignals) from before this call until the outcome is printed
// and the backup marked, so that a request to stop cannot come between the sectors going back
// and the record saying so.
WriteJournal::Result PutBackOldBytes(DiskAccess& disk, const BackupContents& backup, const BackupChoice& choice);
