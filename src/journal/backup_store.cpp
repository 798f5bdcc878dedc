/*
 * Saves the sectors a write is about to change in a file, and later finds such files again and
 * compares them with the disk. Create chooses a path, tries numbered names until one is free, and
 * keeps the handle open and the encoded body in memory. Mark needs both to replace just the end of
 * the file, and then closes it, so a record takes one mark. A file whose state still reads Began
 * is what FindUnfinishedBackups looks for; BackupBelongsTo then ties it to a disk and
 * CompareWithDisk shows what each listed sector holds. TryCreate reports to Create through errno,
 * where EEXIST means that another name may be tried.
 */
#include "journal/backup_store.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <utility>

namespace {

// Create builds default names from these pieces and FindUnfinishedBackups recognises them by the
// same pieces, so a change here hides the backups already in the home folder.
constexpr char kPrefix[] = "tabmend-";
constexpr char kSuffix[] = ".bak";
// The first attempt uses the plain name, so the last number tried is -100.
constexpr int kMostNameAttempts = 100;
constexpr std::size_t kIdentifierOffset = 440;

// The name after the last '/' or '\'.
std::string LastPart(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder of `path`, "." when it names none.
std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // The root keeps its separator: "/x.bak" gives "/", where cutting at the slash would leave an
  // empty folder.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// `name` in `folder`, joined by the separator the folder itself uses.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  // A backslash is used only when the folder has backslashes and no slash: "C:\Users\me" gets one,
  // while "C:\Users/me" and "backups" get "/".
  const bool backslashes = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (backslashes ? "\\" : "/") + name;
}

// "20261231-110512", the time in UTC.
std::string UtcStamp(std::time_t when) {
  char text[32] = {};
  const std::tm* utc = std::gmtime(&when);
  // The fallback has the 15 characters and the '-' of a real stamp, so FindUnfinishedBackups still
  // accepts the name and sorts it as the oldest.
  if (utc == nullptr || std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", utc) == 0) return "00000000-000000";
  return text;
}

// The `attempt`-th name for `path` (from 1): the path itself, then -2, -3 ... before ".bak".
std::string NumberedName(const std::string& path, int attempt) {
  if (attempt == 1) return path;
  const std::string number = "-" + std::to_string(attempt);
  const std::size_t suffix = sizeof kSuffix - 1;
  // With attempt 2, "a.bak" becomes "a-2.bak" and "a.img" becomes "a.img-2". A path that is
  // nothing but ".bak" fails the strict comparison and gets the number at its end.
  if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kSuffix) == 0) {
    return path.substr(0, path.size() - suffix) + number + kSuffix;
  }
  return path + number;
}

// Code 0 means that fewer bytes were moved than asked for without the system naming an error. This
// holds because callers clear errno before the transfer.
void PrintError(platform::Requests& system, int code) {
  if (code == 0) {
    std::cerr << "a short transfer";
  } else {
    std::cerr << "Error " << code << " (" << system.ErrorText(code) << ")";
  }
}

void PrintHowToChoose() {
  std::cerr << "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n";
}

// For the oldest-first order of default names: the time stamp, then the number after it (1
// without one), so that "...-110512.bak" comes before "...-110512-2.bak".
std::pair<std::string, long> AgeOf(const std::string& name, std::size_t prefixLength) {
  // The length of UtcStamp's text. The name must reach at least this far past the prefix, which
  // FindUnfinishedBackups checks before it sorts.
  const std::size_t stampLength = 15;
  const std::string stamp = name.substr(prefixLength, stampLength);
  long number = 1;
  const std::size_t rest = prefixLength + stampLength;
  // For "tabmend-sdb-20261231-110512-2.bak" the prefix is 12 long, so the '-' is at 27 and strtol
  // reads 2, stopping at the dot. As a number, 10 sorts after 9; as text it would come before.
  if (rest < name.size() && name[rest] == '-') number = std::strtol(name.c_str() + rest + 1, nullptr, 10);
  return {stamp, number};
}

}  // namespace

std::string BackupDeviceName(const DiskAccess& disk) {
  const std::string name = LastPart(disk.SystemPath().empty() ? disk.DevicePath() : disk.SystemPath());
  // A path that ends in a separator has an empty last part, and "disk" then keeps the backup name
  // well formed.
  return name.empty() ? "disk" : name;
}

// Closing leaves the file where it is: a record destroyed before Mark stays on disk in the state
// it was created with, for the next run to find.
BackupRecord::~BackupRecord() { Close(); }

void BackupRecord::Close() {
  if (handle_ != platform::kNoHandle) system_->Close(handle_);
  // Resetting the handle makes a second Close harmless and turns Made() false.
  handle_ = platform::kNoHandle;
}

namespace {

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
  // The stamp comes from the contents and not from the clock, so the name and the recorded
  // creation time agree.
  const std::string stamp = UtcStamp(static_cast<std::time_t>(contents.createdUtc));
  *path = InFolder(*folder, kPrefix + contents.deviceName + "-" + stamp + kSuffix);
  return true;
}

// Whether an existing file at `path` is the disk itself, which must not be taken for an earlier
// backup to keep (the backup would then go beside it, under another name).
bool NamesTheDisk(platform::Requests& system, DiskAccess& disk, const std::string& path) {
  const platform::Handle existing = system.OpenForReading(path);
  // A path that cannot be opened is not judged here; CreateNew decides what becomes of it.
  if (existing == platform::kNoHandle) return false;
  platform::FileIdentity found;
  const bool isDisk = system.Identify(existing, &found) && disk.Identity() != nullptr &&
                      system.StoredOn(found, *disk.Identity());
  system.Close(existing);
  return isDisk;
}

}  // namespace

bool BackupRecord::Create(DiskAccess& disk, const BackupChoice& choice, const BackupContents& contents) {
  // No handle is opened, so Made() stays false and a later Mark succeeds without doing anything.
  if (choice.where == BackupChoice::Where::None) return true;
  system_ = &disk.System();
  std::string path;
  std::string folder;
  if (!ChoosePath(*system_, choice, contents, &path, &folder)) return false;
  // This has to come before the loop: the disk's own path exists, so CreateNew would report it as
  // taken and the loop would move on to "-2".
  if (NamesTheDisk(*system_, disk, path)) {
    std::cerr << "Unable to write the backup " << path << ": it is the disk being written.\n";
    PrintHowToChoose();
    return false;
  }
  // A name that is taken gets the next number; any other failure has been reported.
  for (int attempt = 1; attempt <= kMostNameAttempts; ++attempt) {
    errno = 0;
    if (TryCreate(disk, NumberedName(path, attempt), folder, contents)) return true;
    // TryCreate has printed its message for every error but EEXIST, so nothing is added here.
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
    // Saved at once, because the output below may change errno, which Create reads after the
    // return.
    const int code = errno;
    if (code == EEXIST) return false;  // the next name is tried
    std::cerr << "Unable to write the backup " << path << ": ";
    PrintError(*system_, code);
    std::cerr << ".\n";
    PrintHowToChoose();
    errno = code;
    return false;
  }
  // A backup on the disk it is for would be overwritten by the write it is to undo.
  platform::FileIdentity made;
  // The file must exist before the system can tell where it is stored, so the test follows its
  // creation but precedes the writing of its contents.
  if (system_->Identify(handle_, &made) && disk.Identity() != nullptr && system_->StoredOn(made, *disk.Identity())) {
    Close();
    system_->RemoveFile(path);
    std::cerr << "Unable to write the backup " << path << ": it lies on the disk being written.\n";
    PrintHowToChoose();
    // Removing the file or printing may have left EEXIST in errno, which would send Create on to
    // another name after a reported failure.
    errno = 0;
    return false;
  }
  std::vector<uint8_t> file = EncodeBackup(contents);
  errno = 0;
  // The order is contents, then file flush, then folder flush, each only if the one before
  // succeeded. The folder flush makes the new name itself durable; without it a power loss could
  // leave flushed data with no name leading to it. `code` is taken from the step that failed.
  const bool written = system_->Write(handle_, file.data(), file.size()) == file.size();
  int code = errno;
  const bool flushed = written && system_->Flush(handle_);
  if (written && !flushed) code = errno;
  const bool named = flushed && system_->FlushFolder(folder);
  if (flushed && !named) code = errno;
  if (!named) {
    // Closed before it is removed, since some systems refuse to delete an open file.
    Close();
    system_->RemoveFile(path);
    std::cerr << "Unable to write the backup " << path << ": ";
    PrintError(*system_, code);
    std::cerr << (written ? " when flushing it" : " when writing it") << ".\n";
    PrintHowToChoose();
    errno = 0;
    return false;
  }
  path_ = path;
  // What is left is both the input for a new end and, by its length, the place to write it: a file
  // of 2000 bytes with an eight-byte end leaves 1992, and Mark writes at offset 1992.
  file.resize(file.size() - kBackupEndBytes);
  body_ = std::move(file);
  std::cout << "Backup of the sectors about to change: " << path_ << "\n";
  return true;
}

bool BackupRecord::Mark(BackupState state) {
  if (!Made()) return true;
  const std::vector<uint8_t> end = EncodeBackupEnd(body_, state);
  errno = 0;
  // Only the end is written, so the saved sectors are not at risk if this is cut off. The mark
  // counts once it is flushed.
  const bool done = system_->WriteAt(handle_, body_.size(), end.data(), end.size()) == end.size() && system_->Flush(handle_);
  if (!done) {
    const int code = errno;
    std::cerr << "Warning! The backup " << path_ << " could not be marked as "
              << (state == BackupState::Ended ? "complete" : "not applied") << ": ";
    PrintError(*system_, code);
    std::cerr << ". The next run compares it with the disk again.\n";
  }
  // Closed after a failure too, so a second Mark finds no record and returns true without a retry.
  Close();
  return done;
}

bool ReadWholeFile(platform::Requests& system, const std::string& path, std::vector<uint8_t>* bytes, int* error) {
  *error = 0;
  errno = 0;
  const platform::Handle handle = system.OpenForReading(path);
  if (handle == platform::kNoHandle) {
    *error = errno;
    return false;
  }
  uint64_t size = 0;
  bool done = system.FileBytes(handle, &size);
  if (done) {
    bytes->assign(static_cast<std::size_t>(size), 0);
    errno = 0;
    // An empty file is a success with no read. On a short read `bytes` keeps its full size, so its
    // content counts only when the result is true.
    done = size == 0 || system.ReadAt(handle, 0, bytes->data(), size) == size;
  }
  // Taken before Close, which may change errno.
  if (!done) *error = errno;
  system.Close(handle);
  return done;
}

// `file` must be what `path` holds now, because the new end is computed from it and placed by its
// length.
bool MarkBackupFile(platform::Requests& system, const std::string& path, const std::vector<uint8_t>& file,
                    BackupState state) {
  if (file.size() < kBackupEndBytes) return false;
  const std::vector<uint8_t> body(file.begin(), file.end() - kBackupEndBytes);
  const std::vector<uint8_t> end = EncodeBackupEnd(body, state);
  const platform::Handle handle = system.OpenForReadWrite(path, /*createMissing=*/false);
  if (handle == platform::kNoHandle) return false;
  const bool done = system.WriteAt(handle, body.size(), end.data(), end.size()) == end.size() && system.Flush(handle);
  system.Close(handle);
  return done;
}

uint32_t DiskIdentifierIn(const std::vector<uint8_t>& sectorZero) {
  if (sectorZero.size() < kIdentifierOffset + 4) return 0;
  uint32_t identifier = 0;
  // Starts from the highest byte: 78 56 34 12 on the disk gives 0x12345678.
  for (int i = 3; i >= 0; --i) identifier = identifier << 8 | sectorZero[kIdentifierOffset + i];
  return identifier;
}

bool BackupBelongsTo(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile) {
  const uint32_t sectorBytes = static_cast<uint32_t>(disk.SectorSize());
  int error = 0;
  const uint64_t diskBytes = disk.SizeInSectors(&error) * sectorBytes;
  // Compared apart from the total size, which can agree by itself: 1000 sectors of 512 bytes and
  // 125 of 4096 both make 512000.
  if (backup.sectorBytes != sectorBytes) {
    *why = "it was made on a disk with " + std::to_string(backup.sectorBytes) + "-byte sectors, and this one has " +
           std::to_string(sectorBytes) + "-byte sectors";
    return false;
  }
  if (backup.diskBytes != diskBytes) {
    *why = "it was made on a disk of " + std::to_string(backup.diskBytes) + " bytes, and this one has " +
           std::to_string(diskBytes) + " bytes";
    return false;
  }
  const platform::FileIdentity* now = disk.Identity();
  // All four parts must agree. A difference is not yet a refusal, as sector 0 may still settle it
  // below.
  const bool sameIdentity = backup.identityKnown && now != nullptr && backup.identity.volume == now->volume &&
                            backup.identity.file == now->file && backup.identity.device == now->device &&
                            backup.identity.sequence == now->sequence;
  if (sameIdentity) return true;
  const bool ofImageFile = backup.identityKnown && backup.identity.device == 0;
  // This must come before sector 0 is read: a copy of an image carries the same disk identifier
  // and would pass that test.
  if (sameImageFile && ofImageFile) {
    *why = "it was made on another image file of the same name";
    return false;
  }
  std::vector<uint8_t> sectorZero(sectorBytes, 0);
  const int length = static_cast<int>(sectorBytes);
  const bool read = disk.SeekToSector(0) && disk.ReadBytes(sectorZero.data(), length) == length;
  if (read && DiskIdentifierIn(sectorZero) == backup.diskIdentifier) return true;
  *why = "it was made on another disk (" + backup.deviceName + ", another disk identifier)";
  return false;
}

std::vector<SectorHolds> CompareWithDisk(const BackupContents& backup, DiskAccess& disk) {
  std::vector<SectorHolds> holds;
  const int length = static_cast<int>(backup.sectorBytes);
  for (const BackupSector& s : backup.sectors) {
    // Vectors of different length are never equal, so a record that is not exactly one sector long
    // ends as Neither.
    std::vector<uint8_t> now(backup.sectorBytes, 0);
    const bool read = disk.SeekToSector(s.sector) && disk.ReadBytes(now.data(), length) == length;
    // A sector whose old and new bytes agree counts as written: it needs nothing put back.
    if (read && now == s.newBytes) holds.push_back(SectorHolds::NewBytes);
    else if (read && now == s.oldBytes) holds.push_back(SectorHolds::OldBytes);
    else holds.push_back(SectorHolds::Neither);
  }
  return holds;
}

std::vector<std::string> FindUnfinishedBackups(platform::Requests& system, const std::string& deviceName) {
  std::vector<std::string> found;
  const std::string home = system.HomeFolder();
  std::vector<std::string> names;
  // A missing home folder or a failed listing gives the same empty result as having no backups.
  if (home.empty() || !system.ListFolder(home, &names)) return found;
  const std::string prefix = kPrefix + deviceName + "-";
  const std::size_t suffix = sizeof kSuffix - 1;
  std::vector<std::string> ours;
  for (const std::string& name : names) {
    // The time stamp has no '-' after its own: "sdb-1" is not "sdb" with a longer stamp.
    if (name.size() < prefix.size() + 15 + suffix || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix, suffix, kSuffix) != 0) continue;
    const std::string stamp = name.substr(prefix.size(), 15);
    // For "sdb", the name "tabmend-sdb-1-20261231-110512.bak" yields "1-20261231-1105", whose
    // character 8 is '3', so it is left to the disk "sdb-1".
    if (stamp.find_first_not_of("0123456789-") != std::string::npos || stamp[8] != '-') continue;
    ours.push_back(name);
  }
  std::sort(ours.begin(), ours.end(), [&](const std::string& a, const std::string& b) {
    return AgeOf(a, prefix.size()) < AgeOf(b, prefix.size());
  });
  for (const std::string& name : ours) {
    const std::string path = InFolder(home, name);
    std::vector<uint8_t> file;
    int error = 0;
    BackupState state;
    // The order matters: `state` has no value until DecodeBackupState succeeds. A file that cannot
    // be read or decoded is passed over without a message.
    if (ReadWholeFile(system, path, &file, &error) && DecodeBackupState(file, &state) && state == BackupState::Began) {
      found.push_back(path);
    }
  }
  return found;
}
