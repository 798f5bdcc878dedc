// Why a disk could not be opened, in the words administrators know from util-linux: the line
// that follows "Problem opening <path> for reading!".
#pragma once

#include <string>

#include "disk/disk_access.h"
#include "disk/platform.h"

struct OpenFailure {
  std::string givenName;   // as the user typed it
  std::string devicePath;  // after the drive-number rule ("\\.\physicaldrive0")
  std::string systemPath;  // what the system was asked to open ("/dev/sda"); empty: no such drive
  DiskAccess::OpenFault fault;
  int errorCode;           // the system's code as errno carries it (EISDIR for a folder), or 0
};

// Prints on standard error "tabmend: cannot open <path>: <reason>\n", naming the path the system
// was asked to open (and the drive number it came from), and, when a name such as
// "Z:\tmp\disk.img" was read as a drive number, a second line that says so and names the form of
// the path that opens the file (platform::Requests::UnambiguousPath).
void ExplainOpenFailure(const OpenFailure& failure, platform::Requests& system);

// Whether `givenName` was taken for a drive number whose "number" is no number: a Windows path
// with a drive letter, or some other name with an early colon.
bool LooksLikeDriveLetterPath(const std::string& givenName);
