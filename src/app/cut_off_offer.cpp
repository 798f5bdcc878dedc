#include "app/cut_off_offer.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "journal/kept_backup.h"
#include "journal/put_back.h"
#include "support/prompts.h"

namespace {

// The disk's lock, taken once for all the backups that fit it: a run that holds it is the only
// one writing, so a backup still marked unfinished is no write under way.
class DiskLock {
 public:
  explicit DiskLock(DiskAccess& disk) : disk_(disk) {}
  // Whether the lock is held; a refusal is said once.
  bool Take(const std::string& path) {
    if (!taken_) {
      if (!disk_.IsOpen()) disk_.OpenReadOnly();
      outcome_ = disk_.LockForWriting();
      taken_ = true;
    }
    if (outcome_ == platform::LockOutcome::Locked) return true;
    if (!said_) {
      std::cout << "\nAnother run is writing to " << disk_.DevicePath()
                << (outcome_ == platform::LockOutcome::HeldByAnother ? " (it holds the disk's lock)"
                                                                      : " (the disk cannot be locked)")
                << ": its write,\nbacked up in " << path << ", is left to it.\n";
    }
    said_ = true;
    return false;
  }
  // A write of this run closed the device, and the lock went with it.
  void Forget() { taken_ = false; }
  // Closing the device lets the lock go; what the run reads next opens it again.
  ~DiskLock() {
    if (taken_ && disk_.IsOpen()) disk_.CloseDevice();
  }

 private:
  DiskAccess& disk_;
  bool taken_ = false;
  bool said_ = false;
  platform::LockOutcome outcome_ = platform::LockOutcome::Failed;
};

void ReportMix(const BackupContents& backup, const std::vector<SectorHolds>& holds, const std::string& device,
               const std::string& path, DiskMatch match) {
  std::cout << "\nA write to " << device << " was cut off part-way (its backup is " << path << "):\n";
  for (std::size_t i = 0; i < holds.size(); ++i) {
    std::cout << "  sector " << backup.sectors[i].sector << ": "
              << (holds[i] == SectorHolds::NewBytes ? "written\n" : "not written\n");
  }
  if (match == DiskMatch::ByContent) {
    std::cout << "This disk is that write's disk by its identifier and size, not by the system's identity:\n"
              << "the same disk under another name, or a copy of it.\n";
  }
  std::cout << "The disk holds neither what it held before that write nor what the write was to put there.\n"
            << "Do you want to put back what it held before (if you answer 'Y', this will happen\n"
            << "immediately)? ";
}

// A disk that fits a backup by its content alone may be a copy: what it holds is said, and the
// backup, which may still be needed for the disk it was made on, stays as it is.
void ReportCopyAsFound(const std::string& device, const std::string& path, bool allNew) {
  std::cout << "\n" << device << " fits the backup " << path << " of a write that was cut off\n"
            << "by its identifier and size only, and holds " << (allNew ? "what that write put there" : "what the disk held before it")
            << ";\nit may be a copy of that write's disk: the backup is left as it is.\n";
}

// One unfinished backup. kGoOnWithRepair, or the status that ends the run.
int PutRight(DiskAccess& disk, DiskLock& lock, const BackupChoice& choice, const std::string& path, bool* asked) {
  platform::Requests& system = disk.System();
  KeptBackup kept = ReadKeptBackup(system, path);
  if (!kept.Usable()) return kGoOnWithRepair;
  std::string why;
  if (!ListsOnlyTableSectors(kept.contents, &why)) {
    std::cerr << "Skipping the backup " << path << ": " << why << ".\n";
    return kGoOnWithRepair;
  }
  // An image file keeps its identity across reboots; a copy of it is another disk here.
  const DiskMatch match = MatchBackup(kept.contents, disk, &why, /*sameImageFile=*/true);
  if (match == DiskMatch::None) return kGoOnWithRepair;
  if (!lock.Take(path)) return kGoOnWithRepair;
  // The write may have ended while the lock was awaited.
  kept = ReadKeptBackup(system, path);
  if (!kept.Usable() || kept.contents.state != BackupState::Began) return kGoOnWithRepair;
  const BackupContents& backup = kept.contents;
  const std::string& device = disk.DevicePath();
  const std::vector<SectorHolds> holds = CompareWithDisk(backup, disk);
  const WriteFound found = JudgeWrite(holds);
  if ((found == WriteFound::AllOld || found == WriteFound::AllNew) && match == DiskMatch::ByContent) {
    ReportCopyAsFound(device, path, found == WriteFound::AllNew);
    return kGoOnWithRepair;
  }
  switch (found) {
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
  ReportMix(backup, holds, device, path, match);
  if (AskYesNo() != 'Y') {
    std::cout << "The disk is left as it is; tabmend --restore " << path << " " << device
              << "\nputs back what it held before.\n";
    return kGoOnWithRepair;
  }
  // From the first sector put back to the mark and the report, a request to stop waits.
  disk.HoldSignals();
  const WriteJournal::Result outcome = PutBackOldBytes(disk, backup, choice);
  lock.Forget();
  if (outcome == WriteJournal::Written) {
    MarkBackupFile(system, path, kept.file, BackupState::Undone);
    std::cout << "The disk holds what it held before the write that was cut off.\n"
              << "Run tabmend " << device << " again to repair it from there (--restore of the backup above undoes this).\n";
  }
  if (outcome != WriteJournal::NothingWritten) disk.SyncPartitionTable();
  std::cout.flush();
  std::cerr.flush();
  disk.ReleaseSignals();
  return exit_status::OfWrite(outcome);
}

}  // namespace

int PutRightCutOffWrites(DiskAccess& disk, const BackupChoice& choice) {
  const std::vector<std::string> unfinished = FindUnfinishedBackups(disk.System());
  DiskLock lock(disk);
  int result = kGoOnWithRepair;
  for (const std::string& path : unfinished) {
    bool asked = false;
    const int status = PutRight(disk, lock, choice, path, &asked);
    // After a "no" the repair goes on with the disk as it is; a failed put-back ends the run.
    if (asked && status == kGoOnWithRepair) return kGoOnWithRepair;
    if (status != kGoOnWithRepair && status != exit_status::kSuccess) return status;
    // After a put-back, a later backup (that of an earlier put-back cut off in its turn) is
    // settled too.
    if (status == exit_status::kSuccess) result = exit_status::kSuccess;
  }
  return result;
}
