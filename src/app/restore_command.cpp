#include "app/restore_command.h"

#include <iostream>
#include <vector>

#include "app/exit_status.h"
#include "disk/disk_access.h"
#include "journal/backup_trust.h"
#include "journal/kept_backup.h"
#include "journal/put_back.h"
#include "journal/system_error.h"
#include "support/printable_text.h"
#include "support/prompts.h"

namespace {

constexpr char kNothingWritten[] = "Nothing was written to the disk.\n";

void RefuseBackup(const std::string& path, const std::string& why) {
  std::cerr << "Unable to use the backup " << path << ": " << why << ".\n" << kNothingWritten;
}

// Reads and checks the file; false after saying why it cannot be used.
bool LoadBackup(platform::Requests& requests, const std::string& path, KeptBackup* kept) {
  *kept = ReadKeptBackup(requests, path);
  if (!kept->read) {
    std::cerr << "Unable to read the backup " << path << ": ";
    PrintSystemError(std::cerr, requests, kept->readError);
    std::cerr << ".\n" << kNothingWritten;
    return false;
  }
  // A file someone else could have written would put their bytes on the disk.
  if (const std::string why = DistrustOfFile(requests, path); !why.empty()) {
    RefuseBackup(path, why + "; a backup is used only when no one else could have written it");
    return false;
  }
  if (kept->fault != BackupFault::None) {
    RefuseBackup(path, DescribeBackupFault(kept->fault, kept->file));
    return false;
  }
  std::string why;
  if (!ListsOnlyTableSectors(kept->contents, &why)) {
    RefuseBackup(path, why);
    return false;
  }
  return true;
}

// Says which sectors do not hold what the write put there; true when all of them do.
bool ReportSectorsThatDiffer(const BackupContents& backup, const std::vector<SectorHolds>& holds,
                             const std::string& device) {
  bool allNew = true;
  for (std::size_t i = 0; i < holds.size(); ++i) {
    if (holds[i] == SectorHolds::NewBytes) continue;
    allNew = false;
    std::cout << "Sector " << backup.sectors[i].sector << " of " << device
              << (holds[i] == SectorHolds::OldBytes ? " holds what it held before the write already.\n"
                                                    : " holds neither what the write put there nor what it held before.\n");
  }
  return allNew;
}

}  // namespace

int RestoreFromBackup(const std::string& backupPath, const std::string& device, const BackupChoice& choice,
                      platform::Requests& requests) {
  KeptBackup kept;
  if (!LoadBackup(requests, backupPath, &kept)) return exit_status::kRefused;
  const BackupContents& backup = kept.contents;
  DiskAccess disk(requests);
  if (!disk.OpenReadOnly(device)) {
    std::cerr << kNothingWritten;
    return exit_status::kRefused;
  }
  std::string why;
  if (!BackupBelongsTo(backup, disk, &why)) {
    std::cerr << "Unable to restore " << backupPath << " on " << device << ": " << Printable(why) << ".\n"
              << kNothingWritten;
    return exit_status::kRefused;
  }
  const std::vector<SectorHolds> holds = CompareWithDisk(backup, disk);
  if (JudgeWrite(holds) == WriteFound::AllOld) {
    std::cout << "Nothing to restore: every sector " << backupPath << " lists holds what it held before the write.\n";
    return exit_status::kSuccess;
  }
  if (!ReportSectorsThatDiffer(backup, holds, device)) {
    std::cout << "Do you want to put back the saved sectors all the same? ";
    if (AskYesNo() != 'Y') {
      std::cerr << kNothingWritten;
      return exit_status::kRefused;
    }
  }
  // From the first sector put back to the mark and the report, a request to stop waits.
  disk.HoldSignals();
  const WriteJournal::Result outcome = PutBackOldBytes(disk, backup, choice);
  if (outcome == WriteJournal::Written) {
    // The disk holds none of what the backup's write put there any more.
    MarkBackupFile(requests, backupPath, kept.file, BackupState::Undone);
    std::cout << "Restored " << backup.sectors.size() << (backup.sectors.size() == 1 ? " sector of " : " sectors of ")
              << device << " from " << backupPath << ".\n";
  }
  if (outcome != WriteJournal::NothingWritten) disk.SyncPartitionTable();
  std::cout.flush();
  std::cerr.flush();
  disk.ReleaseSignals();
  return exit_status::OfWrite(outcome);
}
