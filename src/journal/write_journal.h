// WriteJournal: puts a set of records on a disk so that a failure part-way leaves the disk as it
// was loaded, says exactly what happened when it cannot, and keeps a backup file from which the
// write can be undone, or put right at the next run when it was cut off (backup_record.h, kept_backup.h).
//
// Before anything is written it takes the disk's exclusive lock and reads again every sector that
// the load read: if another program changed one, nothing is written. It then saves what every
// sector about to be written holds, writes the backup file (old and new bytes, state "began"),
// gives it its marker of a write under way (a second name in the marker folder, backup_place.h)
// and flushes the file and the marker folder: a backup that cannot be made stops the write here.
// It writes the other sectors first, flushes, writes sector 0 last (until then the old sector 0
// still describes the old partitions), and flushes again; the backup is then marked "ended" and
// its marker removed, neither flushed. Four flushes with the backup, two without. A failed seek,
// write or flush puts the saved sectors back and flushes again, and the backup is marked
// "undone" once they are. Every outcome but success is printed on standard error. The caller
// holds the signals.
//
// What the next run finds after a crash at each point (it looks for markers, compares the disk
// with the backup each names, kept_backup.h, and says or offers what app/cut_off_offer.h says):
//   before the backup's flush ends: the disk untouched; a marker, if any survives, names a file
//     that is no whole backup (it is removed without a word) or a whole one whose sectors all
//     hold their old bytes ("cut off before any of its sectors reached the disk", marked undone);
//   after the marker folder's flush, up to the EBRs' flush: the same, or some EBRs new and sector
//     0 old: "cut off part-way", and the old sectors are offered back;
//   between the EBRs' flush and sector 0's: the EBRs new, sector 0 old: the same offer;
//   after sector 0's flush, before the marks: every sector new: "cut off after all of its sectors
//     reached the disk", marked ended, no offer;
//   after the marks: none, or (the unflushed marks lost) the same as just before. A stale marker
//     thus never offers an undo: it is judged by what the disk holds, and a disk holding every
//     new sector is a finished write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "journal/backup_file.h"
#include "journal/backup_place.h"
#include "journal/backup_record.h"

// The bytes of one sector, or of its first part.
struct SectorContent {
  uint64_t sector;
  std::vector<uint8_t> bytes;
};

class WriteJournal {
 public:
  enum Result {
    Written = 1,          // every record written and flushed
    NothingWritten = 0,   // refused before the first write: the disk is as it was
    Restored = 2,         // a write or flush failed; every sector was put back and flushed
    Damaged = -1,         // putting back failed too; the report lists what each sector holds
  };

  explicit WriteJournal(DiskAccess& disk) : disk_(disk) {}

  // Where the backup goes (the default place unless set) and what the write is, for the file.
  void SetBackup(const BackupChoice& choice, BackupKind kind) {
    backupChoice_ = choice;
    backupKind_ = kind;
  }

  // Sectors that must still hold these bytes (their first bytes.size() bytes) when the writing
  // starts: what the load read.
  void Expect(const std::vector<SectorContent>& loaded) { expected_ = loaded; }
  // A record for `sector`, written padded with zeros to the whole sector. Records go on the disk
  // in the order given, except that sector 0 goes last.
  void Add(uint64_t sector, const uint8_t* bytes, std::size_t count);

  Result Commit();

  // Prints why the disk could not be opened for writing; for callers that open it themselves.
  static void ReportOpenFailure(DiskAccess& disk);

 private:
  // What a written-to sector holds as far as the program knows.
  enum Holds { OldContent, NewRecord, Unknown };
  struct Step {
    SectorContent record;
    std::vector<uint8_t> saved;  // the whole sector before the write
    Holds holds = OldContent;
    bool attempted = false;
  };

  bool OpenAndLock();
  bool UnchangedSinceLoading();
  bool SaveSectors();
  bool SaveBackup();
  bool WriteRecords();
  bool WriteStep(Step& step);
  bool FlushStep(const char* what);
  Result PutBack();
  void ReportRefusal(const char* what, uint64_t sector, int error, bool withError);
  void ReportStop(const char* step, int code, const std::string& where);
  void ReportHoldings();

  DiskAccess& disk_;
  std::vector<SectorContent> expected_;
  std::vector<Step> steps_;
  BackupChoice backupChoice_;
  BackupKind backupKind_ = BackupKind::Table;
  BackupRecord backup_;
};
