#include "app/cut_off_offer.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "journal/kept_backup.h"
#include "journal/put_back.h"
#include "support/prompts.h"

namespace {

void ReportMix(const BackupContents& backup, const std::vector<SectorHolds>& holds, const std::string& device,
               const std::string& path) {
  std::cout << "\nA write to " << device << " was cut off part-way (its backup is " << path << "):\n";
  for (std::size_t i = 0; i < holds.size(); ++i) {
    std::cout << "  sector " << backup.sectors[i].sector << ": "
              << (holds[i] == SectorHolds::NewBytes ? "written\n" : "not written\n");
  }
  std::cout << "The disk holds neither what it held before that write nor what the write was to put there.\n"
            << "Do you want to put back what it held before (if you answer 'Y', this will happen\n"
            << "immediately)? ";
}

// One unfinished backup. kGoOnWithRepair, or the status that ends the run.
int PutRight(DiskAccess& disk, const BackupChoice& choice, const std::string& path, bool* asked) {
  platform::Requests& system = disk.System();
  const KeptBackup kept = ReadKeptBackup(system, path);
  if (!kept.Usable()) return kGoOnWithRepair;
  const BackupContents& backup = kept.contents;
  std::string why;
  // An image file keeps its identity across reboots; a copy of it is another disk here.
  if (backup.deviceName != BackupDeviceName(disk) || !BackupBelongsTo(backup, disk, &why, /*sameImageFile=*/true)) {
    return kGoOnWithRepair;
  }
  const std::string& device = disk.DevicePath();
  const std::vector<SectorHolds> holds = CompareWithDisk(backup, disk);
  switch (JudgeWrite(holds)) {
    case WriteFound::AllOld:
      std::cout << "\nA write to " << device << " was cut off before any of its sectors reached the disk;\n"
                << "the disk holds what it held before (backup " << path << ").\n";
      MarkBackupFile(system, path, kept.file, BackupState::Undone);
      return kGoOnWithRepair;
    case WriteFound::AllNew:
      std::cout << "\nA write to " << device << " was cut off after all of its sectors reached the disk;\n"
                << "it is complete (backup " << path << ").\n";
      MarkBackupFile(system, path, kept.file, BackupState::Ended);
      return kGoOnWithRepair;
    case WriteFound::Neither:
      std::cerr << "Warning! " << path << " keeps a write to " << device << " that was cut off, but the disk\n"
                << "holds neither its old nor its new bytes in every sector it lists; it is left as it is.\n"
                << "tabmend --restore " << path << " " << device << " can still put the old bytes back;\n"
                << "remove the file once it is no longer wanted.\n";
      return kGoOnWithRepair;
    case WriteFound::Mix:
      break;
  }
  *asked = true;
  ReportMix(backup, holds, device, path);
  if (AskYesNo() != 'Y') {
    std::cout << "The disk is left as it is; tabmend --restore " << path << " " << device
              << "\nputs back what it held before.\n";
    return kGoOnWithRepair;
  }
  const WriteJournal::Result outcome = PutBackOldBytes(disk, backup, choice);
  if (outcome == WriteJournal::Written) {
    MarkBackupFile(system, path, kept.file, BackupState::Undone);
    std::cout << "The disk holds what it held before the write that was cut off.\n";
  }
  if (outcome != WriteJournal::NothingWritten) disk.SyncPartitionTable();
  return exit_status::OfWrite(outcome);
}

}  // namespace

int PutRightCutOffWrites(DiskAccess& disk, const BackupChoice& choice) {
  const std::vector<std::string> unfinished = FindUnfinishedBackups(disk.System(), BackupDeviceName(disk));
  int result = kGoOnWithRepair;
  for (const std::string& path : unfinished) {
    bool asked = false;
    const int status = PutRight(disk, choice, path, &asked);
    // After a "no" the repair goes on with the disk as it is; a failed put-back ends the run.
    if (asked && status == kGoOnWithRepair) return kGoOnWithRepair;
    if (status != kGoOnWithRepair && status != exit_status::kSuccess) return status;
    // After a put-back, a later backup (that of an earlier put-back cut off in its turn) is
    // settled too.
    if (status == exit_status::kSuccess) result = exit_status::kSuccess;
  }
  return result;
}
