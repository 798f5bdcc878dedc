/*
 * Takes a restore from the backup's path to an exit status. RestoreFromBackup decodes the file,
 * opens the disk read-only, checks that the two belong together and compares the listed sectors;
 * each refusal returns before PutBackOldBytes hands the old bytes to a WriteJournal. The file's
 * raw bytes are kept beside the decoded contents because marking the backup afterwards needs them.
 */
#include "journal/restore.h"

#include <iostream>

#include "support/prompts.h"

namespace {

constexpr char kNothingWritten[] = "Nothing was written to the disk.\n";
constexpr int kNothingWrittenStatus = 2;
constexpr int kLeftPartWrittenStatus = 3;

// WriteJournal::Restored means that the journal's own write failed and was taken back, so it gives
// 2 like NothingWritten; Written is the outcome that gives kRestored.
int StatusOf(WriteJournal::Result outcome) {
  if (outcome == WriteJournal::Written) return kRestored;
  return outcome == WriteJournal::Damaged ? kLeftPartWrittenStatus : kNothingWrittenStatus;
}

// Reads and checks the file; false after saying why it cannot be used.
bool LoadBackup(platform::Requests& requests, const std::string& path, std::vector<uint8_t>* file,
                BackupContents* backup) {
  int error = 0;
  if (!ReadWholeFile(requests, path, file, &error)) {
    std::cerr << "Unable to read the backup " << path << ": ";
    // Code 0 stands for a read that came up short without a system failure, so there is no error
    // text to ask for.
    if (error == 0) std::cerr << "a short transfer";
    else std::cerr << "Error " << error << " (" << requests.ErrorText(error) << ")";
    std::cerr << ".\n" << kNothingWritten;
    return false;
  }
  const BackupFault fault = DecodeBackup(*file, backup);
  if (fault != BackupFault::None) {
    std::cerr << "Unable to use the backup " << path << ": " << DescribeBackupFault(fault, *file) << ".\n"
              << kNothingWritten;
    return false;
  }
  return true;
}

// Says which sectors do not hold what the write put there; true when all of them do.
bool ReportSectorsThatDiffer(const BackupContents& backup, const std::vector<SectorHolds>& holds,
                             const std::string& device) {
  bool allNew = true;
  // Relies on holds[i] being the answer for backup.sectors[i]. For NewBytes, OldBytes, Neither it
  // prints two lines and returns false.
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

WriteJournal::Result PutBackOldBytes(DiskAccess& disk, const BackupContents& backup, const BackupChoice& choice) {
  // Commit leaves holding the signals to its caller.
  disk.HoldSignals();
  WriteJournal journal(disk);
  journal.SetBackup(choice, BackupKind::Restore);
  std::vector<SectorContent> now;
  const int length = static_cast<int>(backup.sectorBytes);
  for (const BackupSector& s : backup.sectors) {
    std::vector<uint8_t> bytes(backup.sectorBytes, 0);
    if (disk.SeekToSector(s.sector)) disk.ReadBytes(bytes.data(), length);
    now.push_back({s.sector, bytes});
    // The backup's order need not put sector 0 last: Commit moves it there and keeps the order of
    // the others.
    journal.Add(s.sector, s.oldBytes.data(), s.oldBytes.size());
  }
  // The journal reads them again under the lock: a change in between stops the restore.
  journal.Expect(now);
  const WriteJournal::Result outcome = journal.Commit();
  std::cout.flush();
  std::cerr.flush();
  disk.CloseDevice();
  disk.ReleaseSignals();
  return outcome;
}

int RestoreFromBackup(const std::string& backupPath, const std::string& device, const BackupChoice& choice,
                      platform::Requests& requests) {
  std::vector<uint8_t> file;
  BackupContents backup;
  // Comes before the disk is opened, so an unusable file ends the restore without touching the
  // device.
  if (!LoadBackup(requests, backupPath, &file, &backup)) return kRestoreRefused;
  DiskAccess disk(requests);
  if (!disk.OpenReadOnly(device)) {
    std::cerr << kNothingWritten;
    return kRestoreRefused;
  }
  std::string why;
  if (!BackupBelongsTo(backup, disk, &why)) {
    std::cerr << "Unable to restore " << backupPath << " on " << device << ": " << why << ".\n" << kNothingWritten;
    return kRestoreRefused;
  }
  const std::vector<SectorHolds> holds = CompareWithDisk(backup, disk);
  bool allOld = true;
  // One sector with other bytes is enough to go on; an empty list leaves allOld true and ends as
  // nothing to restore.
  for (const SectorHolds h : holds) allOld = allOld && h == SectorHolds::OldBytes;
  if (allOld) {
    std::cout << "Nothing to restore: every sector " << backupPath << " lists holds what it held before the write.\n";
    return kRestored;
  }
  // A mix of old and new sectors also leads to the question, and any answer but 'Y' refuses.
  if (!ReportSectorsThatDiffer(backup, holds, device)) {
    std::cout << "Do you want to put back the saved sectors all the same? ";
    if (AskYesNo() != 'Y') {
      std::cerr << kNothingWritten;
      return kRestoreRefused;
    }
  }
  const WriteJournal::Result outcome = PutBackOldBytes(disk, backup, choice);
  if (outcome == WriteJournal::Written) {
    // The disk holds none of what the backup's write put there any more.
    MarkBackupFile(requests, backupPath, file, BackupState::Undone);
    std::cout << "Restored " << backup.sectors.size() << (backup.sectors.size() == 1 ? " sector of " : " sectors of ")
              << device << " from " << backupPath << ".\n";
  }
  // Restored and Damaged also follow writes that may have reached the disk, so the system is asked
  // to re-read the table after them too.
  if (outcome != WriteJournal::NothingWritten) disk.SyncPartitionTable();
  return StatusOf(outcome);
}
