// WriteJournal: puts a set of boot records on a disk so that a failure part-way leaves the disk
// as it was loaded, and says exactly what happened when it cannot.
//
// Before anything is written it takes the disk's exclusive lock and reads again every sector that
// the load read: if another program changed one, nothing is written. It then saves what every
// sector about to be written holds, writes the EBRs first and sector 0 last (until the last write
// the old sector 0 still describes the old partitions), and flushes. A failed seek, write or flush
// puts the saved sectors back and flushes again. Every outcome but success is printed on standard
// error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"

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
  bool WriteRecords();
  Result PutBack();
  void ReportRefusal(const char* what, uint64_t sector, int error, bool withError);
  void ReportStop(const char* step, int code, const std::string& where);
  void ReportHoldings();

  DiskAccess& disk_;
  std::vector<SectorContent> expected_;
  std::vector<Step> steps_;
};
