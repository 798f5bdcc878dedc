// A write that was cut off (killed, or the power lost) is noticed at the next run and put right.
//
// Right after a disk is loaded for repair, the home folder is listed once for backups named for
// the disk; only those are read, and only one whose state says its write began and never ended
// is looked at further (a healthy disk with no such file costs that one listing). When it was
// made on this disk (for an image, this very file), every sector it lists is compared with the
// disk: all old bytes (the write never reached the disk: said, and the backup marked undone), all
// new bytes (the write did finish: said, and marked ended), or a mix, which is said plainly with
// a question whether to put back what the disk held before, asked before anything else.
#pragma once

#include "disk/disk_access.h"
#include "journal/backup_place.h"

// PutRightCutOffWrites's answer when the repair goes on; no exit status.
constexpr int kGoOnWithRepair = -1;

// Looks for and handles the cut-off writes of `disk` (loaded, open for reading), oldest first.
// After a "Y" the old bytes go back through the write journal, with a backup kept as `choice`
// says, the later backups are looked at in their turn, and the run ends with the status of that
// write (exit_status.h). After "N" or when nothing needs an answer, kGoOnWithRepair.
int PutRightCutOffWrites(DiskAccess& disk, const BackupChoice& choice);
