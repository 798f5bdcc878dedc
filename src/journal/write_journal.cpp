#include "journal/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "journal/kept_backup.h"
#include "journal/system_error.h"

namespace {

constexpr char kNothingWritten[] = "Nothing was written to the disk.\n";

// "Error <code> (<the system's words>)", the way every message here names a failure; a transfer
// that came up short without a failure has no code, and its words start with a capital here.
void PrintError(DiskAccess& disk, int code) {
  PrintSystemError(std::cerr, disk.System(), code, ShortTransferWords::Capitalised);
}

// Whether the system refused a request with `code` because it uses the disk itself (a mounted
// partition, swap, RAID): then that is the one thing worth saying. With no handle open (a refused
// open) the code alone tells; Windows reports no such code for a disk.
bool RefusedAsInUse(DiskAccess& disk, int code) {
  return code == EBUSY && (!disk.IsOpen() || !disk.InUseBy().empty());
}

void ReportInUse(DiskAccess& disk, int code, const std::string& where) {
  const std::string holder = disk.InUseBy();
  std::cerr << "The partition table was not written: the system refuses to change " << disk.SystemPath()
            << " while it is in use (" << (holder.empty() ? "" : holder + "; ");
  PrintError(disk, code);
  std::cerr << where << ").\n";
}

}  // namespace

void WriteJournal::Add(uint64_t sector, const uint8_t* bytes, std::size_t count) {
  Step step;
  step.record.sector = sector;
  step.record.bytes.assign(bytes, bytes + count);
  steps_.push_back(std::move(step));
}

void WriteJournal::ReportOpenFailure(DiskAccess& disk) {
  const int code = errno;
  if (disk.LastOpenFault() == DiskAccess::NotTheLoadedDisk) {
    std::cerr << "Unable to write: " << disk.DevicePath() << " is no longer the disk that was loaded!\n";
  } else if (RefusedAsInUse(disk, code)) {
    ReportInUse(disk, code, " when opening it for writing");
  } else {
    PrintError(disk, code);
    std::cerr << " when opening " << disk.DevicePath() << " for writing!\n";
  }
  std::cerr << kNothingWritten;
}

WriteJournal::Result WriteJournal::Commit() {
  // Sector 0 last: a failure before it leaves the old table pointing at the old partitions.
  std::stable_partition(steps_.begin(), steps_.end(), [](const Step& s) { return s.record.sector != 0; });
  if (!OpenAndLock() || !UnchangedSinceLoading() || !SaveSectors()) return NothingWritten;
  if (!SaveBackup()) {
    std::cerr << kNothingWritten;
    return NothingWritten;
  }
  if (WriteRecords()) {
    backup_.Mark(BackupState::Ended);
    return Written;
  }
  const Result outcome = PutBack();
  if (outcome == Damaged) {
    if (backup_.Made()) {
      std::cerr << "The backup " << backup_.Path() << " keeps what every sector held: run tabmend on "
                << disk_.DevicePath() << " again to put it back.\n";
    }
  } else {
    backup_.Mark(BackupState::Undone);
  }
  return outcome;
}

// Old and new bytes of every sector, with what tells the disk from others, in the write's order.
bool WriteJournal::SaveBackup() {
  BackupContents contents;
  contents.kind = backupKind_;
  contents.sectorBytes = static_cast<uint32_t>(disk_.SectorSize());
  int error = 0;
  contents.diskBytes = disk_.SizeInSectors(&error) * contents.sectorBytes;
  contents.createdUtc = static_cast<uint64_t>(std::time(nullptr));
  if (disk_.Identity() != nullptr) {
    contents.identity = *disk_.Identity();
    contents.identityKnown = true;
  }
  contents.deviceName = BackupDeviceName(disk_);
  std::vector<uint8_t> sectorZero;
  for (const Step& step : steps_) {
    BackupSector s;
    s.sector = step.record.sector;
    s.oldBytes = step.saved;
    // As WriteBytes puts it on the disk: the record, then zeros to the end of the sector.
    s.newBytes = step.record.bytes;
    s.newBytes.resize(contents.sectorBytes, 0);
    if (s.sector == 0) sectorZero = step.saved;
    contents.sectors.push_back(std::move(s));
  }
  // Sector 0 holds the identifier that tells this disk again after a reboot.
  if (sectorZero.empty()) {
    sectorZero.assign(contents.sectorBytes, 0);
    const int length = static_cast<int>(contents.sectorBytes);
    if (!disk_.SeekToSector(0) || disk_.ReadBytes(sectorZero.data(), length) != length) sectorZero.clear();
  }
  contents.diskIdentifier = DiskIdentifierIn(sectorZero);
  return backup_.Create(disk_, backupChoice_, contents);
}

bool WriteJournal::OpenAndLock() {
  if (!disk_.OpenReadWrite()) {
    ReportOpenFailure(disk_);
    return false;
  }
  const platform::LockOutcome lock = disk_.LockForWriting();
  if (lock == platform::LockOutcome::Locked) return true;
  if (lock == platform::LockOutcome::HeldByAnother) {
    std::cerr << "Another program is using " << disk_.DevicePath()
              << " (it holds the disk's lock)! Try again when it is done.\n";
  } else {
    PrintError(disk_, errno);
    std::cerr << " when locking " << disk_.DevicePath() << " for writing!\n";
  }
  std::cerr << kNothingWritten;
  return false;
}

void WriteJournal::ReportRefusal(const char* what, uint64_t sector, int error, bool withError) {
  if (withError) {
    PrintError(disk_, error);
    std::cerr << " when " << what << " sector " << sector << "!\n";
  }
  std::cerr << kNothingWritten;
}

bool WriteJournal::UnchangedSinceLoading() {
  for (const SectorContent& loaded : expected_) {
    std::vector<uint8_t> now(loaded.bytes.size(), 0);
    const int length = static_cast<int>(now.size());
    errno = 0;
    if (!disk_.SeekToSector(loaded.sector) || disk_.ReadBytes(now.data(), length) != length) {
      ReportRefusal("reading again before writing", loaded.sector, errno, true);
      return false;
    }
    if (now != loaded.bytes) {
      std::cerr << "Sector " << loaded.sector << " of " << disk_.DevicePath()
                << " has changed since it was loaded: another program is writing to the disk!\n";
      ReportRefusal("", loaded.sector, 0, false);
      return false;
    }
  }
  return true;
}

bool WriteJournal::SaveSectors() {
  const int sectorBytes = disk_.SectorSize();
  for (Step& step : steps_) {
    step.saved.assign(static_cast<std::size_t>(sectorBytes), 0);
    errno = 0;
    if (sectorBytes <= 0 || !disk_.SeekToSector(step.record.sector) ||
        disk_.ReadBytes(step.saved.data(), sectorBytes) != sectorBytes) {
      ReportRefusal("saving before writing", step.record.sector, errno, true);
      return false;
    }
  }
  return true;
}

// The failed step's own message, then what it means for the table.
void WriteJournal::ReportStop(const char* step, int code, const std::string& where) {
  if (RefusedAsInUse(disk_, code)) {
    ReportInUse(disk_, code, where);
    return;
  }
  std::cerr << "Error " << code << " when " << step << "!\n";
  std::cerr << "The partition table was not written: ";
  PrintError(disk_, code);
  std::cerr << where << ".\n";
}

bool WriteJournal::WriteStep(Step& step) {
  step.attempted = true;
  const std::string where = " at sector " + std::to_string(step.record.sector);
  errno = 0;
  if (!disk_.SeekToSector(step.record.sector)) {
    ReportStop("seeking to MBR to write it", errno, where);
    return false;  // a failed positioning wrote nothing: the sector holds what it held
  }
  const int length = static_cast<int>(step.record.bytes.size());
  errno = 0;
  const int written = disk_.WriteBytes(step.record.bytes.data(), length);
  if (written != length) {
    // When the system transferred nothing, the sector holds what it held.
    if (written != 0) step.holds = Unknown;
    ReportStop("saving MBR", errno, where);
    return false;
  }
  step.holds = NewRecord;
  return true;
}

bool WriteJournal::FlushStep(const char* what) {
  errno = 0;
  if (disk_.Flush()) return true;
  ReportStop(what, errno, " when the system was to put it on the disk");
  // The system has not confirmed any of it.
  for (Step& step : steps_) {
    if (step.attempted) step.holds = Unknown;
  }
  return false;
}

// Sector 0 is last; the others are flushed before it, so that the new sector 0 never reaches the
// disk ahead of the records it points to.
bool WriteJournal::WriteRecords() {
  for (Step& step : steps_) {
    const bool lastOfMany = step.record.sector == 0 && &step != &steps_.front();
    if (lastOfMany && !FlushStep("flushing the disk")) return false;
    if (!WriteStep(step)) return false;
  }
  return FlushStep("flushing the disk");
}

// Back in the reverse order of writing: sector 0 first, so the old table is back in force before
// the old EBRs return.
WriteJournal::Result WriteJournal::PutBack() {
  const bool anyChanged =
      std::any_of(steps_.begin(), steps_.end(), [](const Step& s) { return s.attempted && s.holds != OldContent; });
  if (!anyChanged) {
    std::cerr << kNothingWritten;
    return NothingWritten;
  }
  bool allBack = true;
  int firstError = 0;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (!step->attempted || step->holds == OldContent) continue;
    const int length = static_cast<int>(step->saved.size());
    if (disk_.SeekToSector(step->record.sector) && disk_.WriteBytes(step->saved.data(), length) == length) {
      step->holds = OldContent;
    } else {
      if (allBack) firstError = errno;
      allBack = false;
    }
  }
  const bool flushed = disk_.Flush() != 0;
  if (!flushed && allBack) firstError = errno;
  if (allBack && flushed) {
    std::cerr << "Every sector written was put back: the disk holds the table it was loaded with.\n";
    return Restored;
  }
  std::cerr << "Putting the old sectors back failed too: ";
  PrintError(disk_, firstError);
  std::cerr << ". The disk now holds:\n";
  ReportHoldings();
  if (!flushed) std::cerr << "The system did not confirm that the sectors put back reached the disk.\n";
  return Damaged;
}

void WriteJournal::ReportHoldings() {
  for (const Step& step : steps_) {
    if (!step.attempted) continue;
    std::cerr << "  sector " << step.record.sector << ": ";
    switch (step.holds) {
      case OldContent: std::cerr << "its old content\n"; break;
      case NewRecord: std::cerr << "the new record\n"; break;
      case Unknown: std::cerr << "unknown (a write to it failed or was not confirmed)\n"; break;
    }
  }
}
