// The backup of one write, from its creation before the first disk write to its last mark. Where
// it goes is backup_place.h's; the file's layout backup_file.h's alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "journal/backup_file.h"
#include "journal/backup_place.h"

// Why a backup of `disk` may not be written at `path` in `folder`, as the end of a sentence ("it
// is the disk being written", "it lies on the disk being written", or a folder someone else could
// change); empty when it may. Asked again by Create; for callers that refuse a named place early.
std::string RefusalOfPlace(DiskAccess& disk, const std::string& path, const std::string& folder);

// For -O: why the named file or folder may not take a backup of `disk` (RefusalOfPlace's
// words); empty when it may, and for every other choice.
std::string RefusalOfNamedPlace(DiskAccess& disk, const BackupChoice& choice);

// Prints on standard error "Unable to write the backup PATH: WHY.\n" and how to choose another
// place or go without.
void ReportRefusedPlace(const std::string& path, const std::string& why);

class BackupRecord {
 public:
  BackupRecord() = default;
  ~BackupRecord();
  BackupRecord(const BackupRecord&) = delete;
  BackupRecord& operator=(const BackupRecord&) = delete;

  // Creates the file `choice` says for `contents` (state Began, and its own path), writes it
  // whole, gives it its marker of a write under way as a second name (backup_place.h), and
  // flushes the file and the marker folder; then prints "Backup of the sectors about to change:
  // PATH\n" on standard output, flushed. Where no second name can be made, it flushes the file
  // and its own folder, prints, and marks the write under way by a file of its own (one that
  // cannot be made is a warning). With Where::None makes nothing and is true. False when no backup could be made: the
  // message on standard error says where it tried, why, and how to choose another place or go
  // without; the disk has not been touched, and no half-made file is left.
  bool Create(DiskAccess& disk, const BackupChoice& choice, const BackupContents& contents);

  // Rewrites the state at the end of the file, and takes the marker away. Only Undone is
  // flushed: a lost Ended mark leaves Began, and the next run finds every sector holding its new
  // bytes and marks it Ended itself (kept_backup.h), so a successful write costs no flush of its
  // own for it. A failure is printed on standard error as a warning (the next run finds the disk
  // as the state would have said) and is false.
  bool Mark(BackupState state);

  bool Made() const { return handle_ != platform::kNoHandle; }
  const std::string& Path() const { return path_; }

 private:
  bool TryCreate(DiskAccess& disk, const std::string& path, const std::string& folder, const BackupContents& contents);
  void Close();

  platform::Requests* system_ = nullptr;
  platform::Handle handle_ = platform::kNoHandle;
  std::string path_;
  std::vector<uint8_t> body_;  // the file without its last eight bytes
};
