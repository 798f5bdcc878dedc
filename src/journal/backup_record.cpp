#include "journal/backup_record.h"

#include <cerrno>
#include <iostream>
#include <utility>

#include "journal/system_error.h"

namespace {

constexpr int kMostNameAttempts = 100;

void PrintHowToChoose() {
  std::cerr << "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n";
}

// The file and its folder as `choice` says; false after saying why there is none.
bool ChoosePath(platform::Requests& system, const BackupChoice& choice, const BackupContents& contents,
                std::string* path, std::string* folder) {
  if (choice.where == BackupChoice::Where::NamedFile) {
    *path = choice.file;
    *folder = FolderOf(choice.file);
    return true;
  }
  *folder = system.HomeFolder();
  if (folder->empty()) {
    std::cerr << "Unable to write the backup: no home folder is set (HOME) to keep it in.\n";
    PrintHowToChoose();
    return false;
  }
  *path = DefaultBackupPath(*folder, contents.deviceName, contents.createdUtc);
  return true;
}

// Whether an existing file at `path` is the disk itself, which must not be taken for an earlier
// backup to keep (the backup would then go beside it, under another name).
bool NamesTheDisk(platform::Requests& system, DiskAccess& disk, const std::string& path) {
  const platform::Handle existing = system.OpenForReading(path);
  if (existing == platform::kNoHandle) return false;
  platform::FileIdentity found;
  const bool isDisk = system.Identify(existing, &found) && disk.Identity() != nullptr &&
                      system.StoredOn(found, *disk.Identity());
  system.Close(existing);
  return isDisk;
}

}  // namespace

BackupRecord::~BackupRecord() { Close(); }

void BackupRecord::Close() {
  if (handle_ != platform::kNoHandle) system_->Close(handle_);
  handle_ = platform::kNoHandle;
}

bool BackupRecord::Create(DiskAccess& disk, const BackupChoice& choice, const BackupContents& contents) {
  if (choice.where == BackupChoice::Where::None) return true;
  system_ = &disk.System();
  std::string path;
  std::string folder;
  if (!ChoosePath(*system_, choice, contents, &path, &folder)) return false;
  if (NamesTheDisk(*system_, disk, path)) {
    std::cerr << "Unable to write the backup " << path << ": it is the disk being written.\n";
    PrintHowToChoose();
    return false;
  }
  // A name that is taken gets the next number; any other failure has been reported.
  for (int attempt = 1; attempt <= kMostNameAttempts; ++attempt) {
    errno = 0;
    if (TryCreate(disk, NumberedBackupName(path, attempt), folder, contents)) return true;
    if (errno != EEXIST) return false;
  }
  std::cerr << "Unable to write the backup " << path << ": " << kMostNameAttempts
            << " files of that name exist already.\n";
  PrintHowToChoose();
  return false;
}

bool BackupRecord::TryCreate(DiskAccess& disk, const std::string& path, const std::string& folder,
                             const BackupContents& contents) {
  handle_ = system_->CreateNew(path);
  if (handle_ == platform::kNoHandle) {
    const int code = errno;
    if (code == EEXIST) return false;  // the next name is tried
    std::cerr << "Unable to write the backup " << path << ": ";
    PrintSystemError(std::cerr, *system_, code);
    std::cerr << ".\n";
    PrintHowToChoose();
    errno = code;
    return false;
  }
  // A backup on the disk it is for would be overwritten by the write it is to undo.
  platform::FileIdentity made;
  if (system_->Identify(handle_, &made) && disk.Identity() != nullptr && system_->StoredOn(made, *disk.Identity())) {
    Close();
    system_->RemoveFile(path);
    std::cerr << "Unable to write the backup " << path << ": it lies on the disk being written.\n";
    PrintHowToChoose();
    errno = 0;
    return false;
  }
  std::vector<uint8_t> file = EncodeBackup(contents);
  errno = 0;
  const bool written = system_->Write(handle_, file.data(), file.size()) == file.size();
  int code = errno;
  const bool flushed = written && system_->Flush(handle_);
  if (written && !flushed) code = errno;
  const bool named = flushed && system_->FlushFolder(folder);
  if (flushed && !named) code = errno;
  if (!named) {
    Close();
    system_->RemoveFile(path);
    std::cerr << "Unable to write the backup " << path << ": ";
    PrintSystemError(std::cerr, *system_, code);
    std::cerr << (written ? " when flushing it" : " when writing it") << ".\n";
    PrintHowToChoose();
    errno = 0;
    return false;
  }
  path_ = path;
  file.resize(file.size() - kBackupEndBytes);
  body_ = std::move(file);
  std::cout << "Backup of the sectors about to change: " << path_ << "\n";
  return true;
}

bool BackupRecord::Mark(BackupState state) {
  if (!Made()) return true;
  const std::vector<uint8_t> end = EncodeBackupEnd(body_, state);
  errno = 0;
  const bool done = system_->WriteAt(handle_, body_.size(), end.data(), end.size()) == end.size() && system_->Flush(handle_);
  if (!done) {
    const int code = errno;
    std::cerr << "Warning! The backup " << path_ << " could not be marked as "
              << (state == BackupState::Ended ? "complete" : "not applied") << ": ";
    PrintSystemError(std::cerr, *system_, code);
    std::cerr << ". The next run compares it with the disk again.\n";
  }
  Close();
  return done;
}
