#include "app/restore_command.h"

#include <iostream>
#include <vector>

#include "app/exit_status.h"
#include "disk/disk_access.h"
#include "journal/kept_backup.h"
#include "journal/put_back.h"
#include "journal/system_error.h"
#include "support/prompts.h"

namespace {

constexpr char kNothingWritten[] = "Nothing was written to the disk.\n";

// Reads and checks the file; false after saying why it cannot be used.
bool LoadBackup(platform::Requests& requests, const std::string& path, KeptBackup* kept) {
  *kept = ReadKeptBackup(requests, path);
  if (!kept->read) {
    std::cerr << "Unable to read the backup " << path << ": ";
    PrintSystemError(std::cerr, requests, kept->readError);
    std::cerr << ".\n" << kNothingWritten;
    return false;
  }
  if (kept->fault != BackupFault::None) {
    std::cerr << "Unable to use the backup " << path << ": " << DescribeBackupFault(kept->fault, kept->file) << ".\n"
              << kNothingWritten;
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
    std::cerr << "Unable to restore " << backupPath << " on " << device << ": " << why << ".\n" << kNothingWritten;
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
  const WriteJournal::Result outcome = PutBackOldBytes(disk, backup, choice);
  if (outcome == WriteJournal::Written) {
    // The disk holds none of what the backup's write put there any more.
    MarkBackupFile(requests, backupPath, kept.file, BackupState::Undone);
    std::cout << "Restored " << backup.sectors.size() << (backup.sectors.size() == 1 ? " sector of " : " sectors of ")
              << device << " from " << backupPath << ".\n";
  }
  if (outcome != WriteJournal::NothingWritten) disk.SyncPartitionTable();
  return exit_status::OfWrite(outcome);
}
