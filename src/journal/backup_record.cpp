#include "journal/backup_record.h"

#include <cerrno>
#include <iostream>
#include <utility>

#include "journal/backup_trust.h"
#include "journal/system_error.h"

namespace {

constexpr int kMostNameAttempts = 100;
// A longer path is not recorded in the backup (its field has two bytes of length), and its marker
// is then a file of its own.
constexpr std::size_t kMostOwnPathBytes = 65535;

void PrintHowToChoose() {
  std::cerr << "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n";
}

// Whether `path` is a folder (-O FOLDER).
bool IsFolder(platform::Requests& system, const std::string& path) {
  platform::Ownership what;
  return system.OwnershipOf(system.AbsolutePath(path), &what) && what.folder;
}

// The file and its folder as `choice` says; false after saying why there is none.
bool ChoosePath(platform::Requests& system, const BackupChoice& choice, const BackupContents& contents,
                std::string* path, std::string* folder) {
  if (choice.where == BackupChoice::Where::NamedFile) {
    const bool inFolder = IsFolder(system, choice.file);
    *folder = inFolder ? choice.file : FolderOf(choice.file);
    *path = inFolder ? DefaultBackupPath(choice.file, contents.deviceName, contents.createdUtc) : choice.file;
    return true;
  }
  std::string passedOver;
  *folder = BackupHome(system, &passedOver);
  if (folder->empty()) {
    if (system.HomeFolder().empty()) {
      std::cerr << "Unable to write the backup: no home folder is set (HOME) to keep it in.\n";
    } else {
      std::cerr << "Unable to write the backup: others than you may write to the home folder " << system.HomeFolder()
                << ", and no home folder of your own can be used instead.\n";
    }
    PrintHowToChoose();
    return false;
  }
  std::cout << passedOver;
  *path = DefaultBackupPath(*folder, contents.deviceName, contents.createdUtc);
  return true;
}

// Whether an existing file at `path` is the disk itself or lies on it, which must not be taken
// for an earlier backup to keep (the backup would then go beside it, under another name).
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

std::string RefusalOfPlace(DiskAccess& disk, const std::string& path, const std::string& folder) {
  platform::Requests& system = disk.System();
  if (NamesTheDisk(system, disk, path)) return "it is the disk being written";
  // The folder is asked before anything is made in it.
  if (NamesTheDisk(system, disk, folder)) return "it lies on the disk being written";
  const std::string why = DistrustOfFolder(system, folder);
  if (!why.empty()) return why + ", and a backup is written only where no one else could change it";
  return std::string();
}

std::string RefusalOfNamedPlace(DiskAccess& disk, const BackupChoice& choice) {
  if (choice.where != BackupChoice::Where::NamedFile) return std::string();
  platform::Requests& system = disk.System();
  const bool inFolder = IsFolder(system, choice.file);
  return RefusalOfPlace(disk, choice.file, inFolder ? choice.file : FolderOf(choice.file));
}

void ReportRefusedPlace(const std::string& path, const std::string& why) {
  std::cerr << "Unable to write the backup " << path << ": " << why << ".\n";
  PrintHowToChoose();
}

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
  if (const std::string why = RefusalOfPlace(disk, path, folder); !why.empty()) {
    ReportRefusedPlace(path, why);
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
  BackupContents recorded = contents;
  const std::string absolute = system_->AbsolutePath(path);
  if (absolute.size() <= kMostOwnPathBytes) recorded.ownPath = absolute;
  std::vector<uint8_t> file = EncodeBackup(recorded);
  errno = 0;
  const bool written = system_->Write(handle_, file.data(), file.size()) == file.size();
  int code = errno;
  // The marker as a second name of the file, made before its flush: the file's flush and the
  // marker folder's then put the backup and its marker on the device together.
  std::string markerFolder;
  const bool linked = written && !recorded.ownPath.empty() && LinkMarker(*system_, path, &markerFolder);
  const bool flushed = written && system_->Flush(handle_);
  if (written && !flushed) code = errno;
  const bool named = flushed && system_->FlushFolder(linked ? markerFolder : folder);
  if (flushed && !named) code = errno;
  if (!named) {
    Close();  // first: Windows removes no name of a file that is open
    if (linked) MarkFinished(*system_, path);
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
  // Said before the first disk write and flushed, whatever standard output is: a run killed
  // during the write still leaves the path in the log.
  std::cout << "Backup of the sectors about to change: " << path_ << "\n";
  std::cout.flush();
  if (!linked && !MarkUnfinished(*system_, path_)) {
    const int code = errno;
    std::cerr << "Warning! The write could not be marked as under way (";
    PrintSystemError(std::cerr, *system_, code);
    std::cerr << "): should it be cut off, the next run will not notice; tabmend --restore " << path_
              << " undoes it.\n";
  }
  return true;
}

bool BackupRecord::Mark(BackupState state) {
  if (!Made()) return true;
  const std::vector<uint8_t> end = EncodeBackupEnd(body_, state);
  errno = 0;
  const bool flush = state != BackupState::Ended;
  const bool done = system_->WriteAt(handle_, body_.size(), end.data(), end.size()) == end.size() &&
                    (!flush || system_->Flush(handle_));
  if (!done) {
    const int code = errno;
    std::cerr << "Warning! The backup " << path_ << " could not be marked as "
              << (state == BackupState::Ended ? "complete" : "not applied") << ": ";
    PrintSystemError(std::cerr, *system_, code);
    std::cerr << ". The next run compares it with the disk again.\n";
  }
  Close();
  if (done) MarkFinished(*system_, path_);
  return done;
}
