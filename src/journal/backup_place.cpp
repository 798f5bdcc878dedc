#include "journal/backup_place.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <tuple>
#include <utility>

#include "journal/backup_file.h"
#include "journal/backup_trust.h"
#include "journal/kept_backup.h"

namespace {

constexpr char kPrefix[] = "tabmend-";
constexpr char kSuffix[] = ".bak";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
constexpr std::size_t kStampLength = 15;  // "20261231-110512"
constexpr char kMarkerFolder[] = ".tabmend-unfinished";
constexpr char kMarkerSuffix[] = ".mark";
constexpr char kMarkerFirstLine[] = "tabmend unfinished write\n";
constexpr uint64_t kMostMarkerBytes = 4096;

// The name after the last '/' or '\'.
std::string LastPart(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `name` in `folder`, joined by the separator the folder itself uses.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  const bool backslashes = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (backslashes ? "\\" : "/") + name;
}

// "20261231-110512", the time in UTC.
std::string UtcStamp(std::time_t when) {
  char text[32] = {};
  const std::tm* utc = std::gmtime(&when);
  if (utc == nullptr || std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", utc) == 0) return "00000000-000000";
  return text;
}

// For the oldest-first order of backups made in the same second: the name without the number a
// taken name got (-2 ... -100 before ".bak"), then that number (1 without one), so that
// "...-110512.bak" comes before "...-110512-2.bak" and that before "...-110512-10.bak".
std::pair<std::string, long> NameOrder(const std::string& path) {
  std::string stem = path;
  if (stem.size() > kSuffixLength && stem.compare(stem.size() - kSuffixLength, kSuffixLength, kSuffix) == 0) {
    stem.resize(stem.size() - kSuffixLength);
  }
  const std::string::size_type dash = stem.find_last_of('-');
  const std::string digits = dash == std::string::npos ? "" : stem.substr(dash + 1);
  const bool numbered = !digits.empty() && digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string::npos;
  if (!numbered) return {stem, 1};
  return {stem.substr(0, dash), std::strtol(digits.c_str(), nullptr, 10)};
}

// The marker of a backup: a name that only its path gives (FNV-1a, 64 bits, in hexadecimal).
std::string MarkerName(const std::string& absolutePath) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : absolutePath) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name + kMarkerSuffix;
}

std::string MarkerFolderIn(const std::string& home) { return InFolder(home, kMarkerFolder); }

// The backup path a marker holds; empty when it is no marker.
std::string BackupNamedBy(platform::Requests& system, const std::string& markerPath) {
  const platform::Handle handle = system.OpenForReading(markerPath);
  if (handle == platform::kNoHandle) return std::string();
  uint64_t size = 0;
  std::string text;
  if (system.FileBytes(handle, &size) && size <= kMostMarkerBytes) {
    text.assign(static_cast<std::size_t>(size), '\0');
    if (size != 0 && system.ReadAt(handle, 0, &text[0], size) != size) text.clear();
  }
  system.Close(handle);
  const std::string first = kMarkerFirstLine;
  if (text.compare(0, first.size(), first) != 0 || text.back() != '\n') return std::string();
  return text.substr(first.size(), text.size() - first.size() - 1);
}

// Whether the two names lead to one file.
bool SameFile(platform::Requests& system, const std::string& one, const std::string& other) {
  platform::FileIdentity identities[2];
  const std::string* names[2] = {&one, &other};
  for (int i = 0; i < 2; ++i) {
    const platform::Handle handle = system.OpenForReading(*names[i]);
    if (handle == platform::kNoHandle) return false;
    const bool told = system.Identify(handle, &identities[i]);
    system.Close(handle);
    if (!told) return false;
  }
  return identities[0].volume == identities[1].volume && identities[0].file == identities[1].file;
}

// The backup path of a marker that is a second name of the backup itself: the path the backup
// was made under, while that name still leads to the file; the marker's own path for a backup
// that cannot be used, for the caller to say why. Empty, with the marker taken away, when the
// file is no whole backup (cut off before its flush, so before the disk was touched) or its
// name no longer leads to it (removed, as a backup whose text marker names a missing file).
std::string BackupLinkedAs(platform::Requests& system, const std::string& marker) {
  const KeptBackup kept = ReadKeptBackup(system, marker);
  if (!kept.read) return std::string();
  if (!kept.Usable() && kept.fault != BackupFault::Truncated && kept.fault != BackupFault::NotABackup) return marker;
  const std::string& path = kept.contents.ownPath;
  if (kept.Usable() && !path.empty() && SameFile(system, marker, path)) return path;
  system.RemoveFile(marker);
  return std::string();
}

}  // namespace

std::string BackupDeviceName(const DiskAccess& disk) {
  const std::string name = LastPart(disk.SystemPath().empty() ? disk.DevicePath() : disk.SystemPath());
  return name.empty() ? "disk" : name;
}

std::string DefaultBackupPath(const std::string& folder, const std::string& deviceName, uint64_t createdUtc) {
  return InFolder(folder, kPrefix + deviceName + "-" + UtcStamp(static_cast<std::time_t>(createdUtc)) + kSuffix);
}

std::string NumberedBackupName(const std::string& path, int attempt) {
  if (attempt == 1) return path;
  const std::string number = "-" + std::to_string(attempt);
  if (path.size() > kSuffixLength && path.compare(path.size() - kSuffixLength, kSuffixLength, kSuffix) == 0) {
    return path.substr(0, path.size() - kSuffixLength) + number + kSuffix;
  }
  return path + number;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BackupHome(platform::Requests& system, std::string* passedOver) {
  const std::string home = system.HomeFolder();
  if (home.empty()) return home;
  const std::string why = DistrustOfFolder(system, home);
  // A home that is missing is the creation's failure to report, with the system's words. (Looked
  // for only when the home is not trusted: a trusted one is there.)
  platform::Ownership there;
  if (why.empty() || !system.OwnershipOf(system.AbsolutePath(home), &there)) return home;
  const std::string own = system.UserHomeFolder();
  if (own.empty() || own == home || !DistrustOfFolder(system, own).empty()) return std::string();
  if (passedOver != nullptr) {
    *passedOver = "The home folder " + home + " is not used for backups (" + why + "): they go to " + own +
                  ", the home folder of the user running tabmend.\n";
  }
  return own;
}

bool MarkUnfinished(platform::Requests& system, const std::string& backupPath) {
  const std::string home = BackupHome(system);
  if (home.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string folder = MarkerFolderIn(home);
  if (!system.MakeFolder(folder)) return false;
  const std::string absolute = system.AbsolutePath(backupPath);
  const std::string path = InFolder(folder, MarkerName(absolute));
  system.RemoveFile(path);  // left by a run that was cut off in its turn
  const platform::Handle handle = system.CreateNew(path);
  if (handle == platform::kNoHandle) return false;
  const std::string text = kMarkerFirstLine + absolute + "\n";
  errno = 0;
  bool done = system.Write(handle, text.data(), text.size()) == text.size() && system.Flush(handle);
  const int code = errno;
  system.Close(handle);
  done = done && system.FlushFolder(folder);
  if (!done) {
    system.RemoveFile(path);
    errno = code;
  }
  return done;
}

bool LinkMarker(platform::Requests& system, const std::string& backupPath, std::string* markerFolder) {
  const std::string home = BackupHome(system);
  if (home.empty()) {
    errno = ENOENT;
    return false;
  }
  *markerFolder = MarkerFolderIn(home);
  if (!system.MakeFolder(*markerFolder)) return false;
  const std::string path = InFolder(*markerFolder, MarkerName(system.AbsolutePath(backupPath)));
  system.RemoveFile(path);  // left by a run that was cut off in its turn
  return system.LinkFile(backupPath, path);
}

void MarkFinished(platform::Requests& system, const std::string& backupPath) {
  const std::string home = BackupHome(system);
  if (home.empty()) return;
  const std::string folder = MarkerFolderIn(home);
  // Not flushed: a marker that comes back after a crash names a finished backup, which the next
  // run takes away (FindUnfinishedBackups).
  system.RemoveFile(InFolder(folder, MarkerName(system.AbsolutePath(backupPath))));
}

std::vector<std::string> FindUnfinishedBackups(platform::Requests& system) {
  std::vector<std::string> found;
  const std::string home = BackupHome(system);
  const std::string folder = MarkerFolderIn(home);
  std::vector<std::string> names;
  if (home.empty() || !system.ListFolder(folder, &names)) return found;
  std::vector<std::tuple<uint64_t, std::pair<std::string, long>, std::string>> unfinished;
  for (const std::string& name : names) {
    if (name.size() <= sizeof kMarkerSuffix - 1 ||
        name.compare(name.size() - (sizeof kMarkerSuffix - 1), std::string::npos, kMarkerSuffix) != 0) {
      continue;
    }
    const std::string marker = InFolder(folder, name);
    if (const std::string why = DistrustOfFile(system, marker); !why.empty()) {
      std::cerr << "Skipping " << marker << ": " << why << ".\n";
      continue;
    }
    std::string path = BackupNamedBy(system, marker);
    if (path.empty()) path = BackupLinkedAs(system, marker);
    if (path.empty()) continue;
    if (const std::string why = DistrustOfFile(system, path); !why.empty()) {
      std::cerr << "Skipping the backup " << path << ": " << why << ".\n";
      continue;
    }
    const KeptBackup kept = ReadKeptBackup(system, path);
    if (kept.read && !kept.Usable()) {
      std::cerr << "Skipping the backup " << path << ": " << DescribeBackupFault(kept.fault, kept.file) << ".\n";
      continue;
    }
    if (!kept.Usable() || kept.contents.state != BackupState::Began) {
      // Its write was settled, or the backup is gone: nothing is left to notice.
      system.RemoveFile(marker);
      continue;
    }
    unfinished.emplace_back(kept.contents.createdUtc, NameOrder(path), path);
  }
  std::sort(unfinished.begin(), unfinished.end());
  for (const auto& u : unfinished) found.push_back(std::get<2>(u));
  return found;
}
