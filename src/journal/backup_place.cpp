#include "journal/backup_place.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "journal/backup_file.h"
#include "journal/kept_backup.h"

namespace {

constexpr char kPrefix[] = "tabmend-";
constexpr char kSuffix[] = ".bak";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
constexpr std::size_t kStampLength = 15;  // "20261231-110512"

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

// For the oldest-first order of default names: the time stamp, then the number after it (1
// without one), so that "...-110512.bak" comes before "...-110512-2.bak".
std::pair<std::string, long> AgeOf(const std::string& name, std::size_t prefixLength) {
  const std::string stamp = name.substr(prefixLength, kStampLength);
  long number = 1;
  const std::size_t rest = prefixLength + kStampLength;
  if (rest < name.size() && name[rest] == '-') number = std::strtol(name.c_str() + rest + 1, nullptr, 10);
  return {stamp, number};
}

// Whether `name` is a default backup name of the device whose names start with `prefix`.
bool IsDefaultNameOf(const std::string& name, const std::string& prefix) {
  // The time stamp has no '-' after its own: "sdb-1" is not "sdb" with a longer stamp.
  if (name.size() < prefix.size() + kStampLength + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  if (name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) != 0) return false;
  const std::string stamp = name.substr(prefix.size(), kStampLength);
  return stamp.find_first_not_of("0123456789-") == std::string::npos && stamp[8] == '-';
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

std::vector<std::string> FindUnfinishedBackups(platform::Requests& system, const std::string& deviceName) {
  std::vector<std::string> found;
  const std::string home = system.HomeFolder();
  std::vector<std::string> names;
  if (home.empty() || !system.ListFolder(home, &names)) return found;
  const std::string prefix = kPrefix + deviceName + "-";
  std::vector<std::string> ours;
  for (const std::string& name : names) {
    if (IsDefaultNameOf(name, prefix)) ours.push_back(name);
  }
  std::sort(ours.begin(), ours.end(), [&](const std::string& a, const std::string& b) {
    return AgeOf(a, prefix.size()) < AgeOf(b, prefix.size());
  });
  for (const std::string& name : ours) {
    const std::string path = InFolder(home, name);
    std::vector<uint8_t> file;
    int error = 0;
    BackupState state;
    if (ReadWholeFile(system, path, &file, &error) && DecodeBackupState(file, &state) && state == BackupState::Began) {
      found.push_back(path);
    }
  }
  return found;
}
