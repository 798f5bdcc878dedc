/*
 * Puts a failed open into words: Reason picks the cause, Where the name to show, and a second line
 * follows when a name with an early colon was read as a drive.
 */
#include "disk/open_failure.h"

#include <iostream>

#include "disk/drive_numbering.h"

namespace {

// Must equal the constant of the same name in disk_access.cpp, or the second line would disagree
// with how the name was resolved.
constexpr std::string::size_type kLastDriveColon = 3;

std::string Reason(const OpenFailure& failure, platform::Requests& system) {
  switch (failure.fault) {
    case DiskAccess::NotADisk:
      return failure.errorCode != 0 ? system.ErrorText(failure.errorCode) : "not a disk or disk image file";
    case DiskAccess::NotTheLoadedDisk:
      return "it is no longer the disk that was loaded";
    default:
      break;
  }
  // An empty path means Locate found no such disk, so a drive number is reported as missing before
  // the error code is tried.
  if (failure.systemPath.empty()) {
    const long drive = DriveNumberOfPath(failure.devicePath);
    if (drive >= 0) return "the machine has no disk with drive number " + std::to_string(drive);
  }
  return failure.errorCode != 0 ? system.ErrorText(failure.errorCode) : "the system refused it";
}

// The path as the system knows it; a drive number's own form beside it when the two differ.
std::string Where(const OpenFailure& failure) {
  if (failure.systemPath.empty() || failure.systemPath == failure.devicePath) return failure.devicePath;
  if (DriveNumberOfPath(failure.devicePath) >= 0) return failure.systemPath + " (drive " + failure.givenName + ")";
  return failure.systemPath;
}

}  // namespace

bool LooksLikeDriveLetterPath(const std::string& givenName) {
  const std::string::size_type colon = givenName.find(':');
  // Only a colon at index 1 to 3 leaves characters to judge: "Z:\a" and "1a:" give true, "12:"
  // false.
  if (colon == std::string::npos || colon > kLastDriveColon || colon == 0) return false;
  for (std::string::size_type i = 0; i < colon; ++i) {
    if (givenName[i] < '0' || givenName[i] > '9') return true;
  }
  return false;
}

void ExplainOpenFailure(const OpenFailure& failure, platform::Requests& system) {
  std::cerr << "tabmend: cannot open " << Where(failure) << ": " << Reason(failure, system) << "\n";
  if (!LooksLikeDriveLetterPath(failure.givenName)) return;
  // The check above guarantees this colon exists.
  const std::string::size_type colon = failure.givenName.find(':');
  std::cerr << "tabmend: '" << failure.givenName << "' was read as drive number '" << failure.givenName.substr(0, colon)
            << "' (a colon among the first four characters names a drive)";
  const std::string unambiguous = system.UnambiguousPath(failure.givenName);
  if (!unambiguous.empty()) std::cerr << "; to open an image file by that name, give its path as '" << unambiguous << "'";
  std::cerr << "\n";
}
