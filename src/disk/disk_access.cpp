#include "disk/disk_access.h"

#include "disk/open_failure.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

const char kPhysicalDrivePrefix[] = "\\\\.\\physicaldrive";

namespace {

constexpr int kDefaultSectorBytes = 512;
constexpr std::string::size_type kLastDriveColon = 3;

}  // namespace

DiskAccess::DiskAccess(platform::Requests& requests) : system(requests) {}

DiskAccess::~DiskAccess() { CloseDevice(); }

void DiskAccess::ResolveDeviceName() {
  const std::string::size_type colon = givenName.find(':');
  if (colon == std::string::npos || colon > kLastDriveColon) {
    devicePath = givenName;
  } else {
    devicePath = kPhysicalDrivePrefix + givenName.substr(0, colon);
  }
}

int DiskAccess::OpenReadOnly(const std::string& name) {
  if (isOpen) {
    if ((name == devicePath || name == givenName) && !openForWrite) return 1;
    CloseDevice();
  }
  givenName = name;
  ResolveDeviceName();
  // A drive number names whichever disk the machine counts there now; from here on the program
  // keeps to the one it found.
  systemPath = system.Locate(devicePath);
  firstOpenDone = false;
  reachable = 0;
  kind = platform::FileKind::Other;
  identityKnown = false;
  OpenReadOnly();
  return isOpen;
}

int DiskAccess::OpenReadOnly() {
  if (isOpen && !openForWrite) return 1;
  CloseDevice();
  lastFault = NoFault;
  const platform::Handle opened = system.OpenForReading(systemPath);
  const int reason = errno;
  if (opened == platform::kNoHandle || !Adopt(opened, /*forWrite=*/false)) {
    // A drive number is named by the device it was found to be, where it is one.
    std::cerr << "Problem opening " << SystemPath() << " for reading!\n";
    if (opened == platform::kNoHandle) lastFault = SystemRefused;
    ExplainOpenFailure({givenName, devicePath, systemPath, lastFault, lastFault == NotADisk ? notADiskCode : reason},
                       system);
    devicePath.clear();
    givenName.clear();
    systemPath.clear();
    return 0;
  }
  return 1;
}

int DiskAccess::OpenReadWrite() {
  if (isOpen && openForWrite) return 1;
  CloseDevice();
  lastFault = NoFault;
  // Never created: a disk that is gone is a failed write, not a new empty file.
  const platform::Handle opened = system.OpenForReadWrite(systemPath, /*createMissing=*/false);
  if (opened == platform::kNoHandle) {
    lastFault = SystemRefused;  // errno holds the system's reason
    return 0;
  }
  return Adopt(opened, /*forWrite=*/true) ? 1 : 0;
}

bool DiskAccess::Adopt(platform::Handle opened, bool forWrite) {
  // Asked once per handle: the kind and identity decide here, the sector size and the length
  // are kept for SectorSize and SizeInSectors.
  const platform::HandleDescription described = system.Describe(opened);
  bool same = true;
  if (!firstOpenDone) {
    // Reading a FIFO or a terminal could wait forever, and neither holds a partition table.
    kind = described.kind;
    same = kind == platform::FileKind::ImageFile || kind == platform::FileKind::Disk;
    if (!same) {
      lastFault = NotADisk;
      notADiskCode = kind == platform::FileKind::Folder ? EISDIR : 0;
    }
    if (same) {
      firstOpenDone = true;
      identityKnown = described.identified;
      identity = described.identity;
    }
  } else if (identityKnown) {
    same = described.identified && described.identity == identity;
  }
  if (!same) {
    system.Close(opened);
    if (lastFault != NotADisk) lastFault = NotTheLoadedDisk;
    return false;
  }
  handle = opened;
  isOpen = 1;
  openForWrite = forWrite ? 1 : 0;
  facts.sectorBytes = described.sectorBytes > 0 ? static_cast<int>(described.sectorBytes) : kDefaultSectorBytes;
  facts.lengthKnown = described.lengthKnown;
  facts.lengthBytes = described.lengthBytes;
  return true;
}

void DiskAccess::CloseDevice() {
  if (isOpen && openForWrite && facts.unflushed) system.Flush(handle);
  if (isOpen) system.Close(handle);
  handle = platform::kNoHandle;
  isOpen = 0;
  openForWrite = 0;
  facts = HandleFacts{};
}

int DiskAccess::Flush() {
  if (!isOpen || !openForWrite) return 0;
  if (!facts.unflushed) return 1;
  if (!system.Flush(handle)) return 0;
  facts.unflushed = false;
  return 1;
}

std::string DiskAccess::InUseBy() {
  if (kind != platform::FileKind::Disk || (!isOpen && !OpenReadOnly())) return std::string();
  return system.InUseBy(handle, systemPath);
}

platform::LockOutcome DiskAccess::LockForWriting() {
  if (!isOpen) return platform::LockOutcome::Failed;
  return system.LockExclusive(handle);
}

int DiskAccess::SeekToSector(uint64_t sector) {
  if (!isOpen && !OpenReadOnly()) return 0;
  const uint64_t bytesPerSector = static_cast<uint64_t>(SectorSize());
  const uint64_t offset = sector * bytesPerSector;
  // A product that wrapped around 64 bits names no place on the disk.
  const bool wrapped = bytesPerSector != 0 && sector > std::numeric_limits<uint64_t>::max() / bytesPerSector;
  if (wrapped) errno = EOVERFLOW;
  if (wrapped || !Position(offset)) {
    std::cerr << "Error when seeking to " << offset << "! Error is " << errno << "\n";
    return 0;
  }
  return 1;
}

// A positioning goes to the system only where it could fail: on a handle never positioned yet
// (it may be a pipe), and beyond the length the system reported or accepted for it (Linux
// refuses to position a block device past its end; a file takes any offset up to its system's
// largest file, which no reported length exceeds). Elsewhere the system would accept it, and the
// transfer that follows carries the offset instead.
bool DiskAccess::Position(uint64_t offset) {
  if (!facts.positioned || offset > reachable) {
    if (!system.Seek(handle, offset)) return false;
    facts.positioned = true;
    facts.systemInStep = true;
    if (offset > reachable) reachable = offset;
  } else if (offset != facts.position) {
    facts.systemInStep = false;
  }
  facts.position = offset;
  return true;
}

uint64_t DiskAccess::ReadAtPosition(void* buffer, uint64_t bytes) {
  const uint64_t done = facts.systemInStep ? system.Read(handle, buffer, bytes)
                                           : system.ReadAt(handle, facts.position, buffer, bytes);
  facts.position += done;
  return done;
}

uint64_t DiskAccess::WriteAtPosition(const void* buffer, uint64_t bytes) {
  // Even a write that reports nothing transferred may have changed part of the sector, and one
  // past the end of an image file makes it longer.
  facts.unflushed = true;
  facts.lengthKnown = false;
  const uint64_t done = facts.systemInStep ? system.Write(handle, buffer, bytes)
                                           : system.WriteAt(handle, facts.position, buffer, bytes);
  facts.position += done;
  return done;
}

uint64_t DiskAccess::TransferSize(int length, int sector) {
  const uint64_t bytes = static_cast<uint64_t>(length);
  const uint64_t unit = static_cast<uint64_t>(sector > 0 ? sector : kDefaultSectorBytes);
  if (bytes <= unit) return unit;
  return (bytes + unit - 1) / unit * unit;
}

int DiskAccess::ReadBytes(void* buffer, int length) {
  if (!isOpen && !OpenReadOnly()) return 0;
  if (length < 1) return 0;
  const uint64_t transfer = TransferSize(length, SectorSize());
  if (transfer == static_cast<uint64_t>(length)) {
    // Straight into the caller's buffer; past a short read it holds zeros, as a scratch copy would.
    const uint64_t delivered = ReadAtPosition(buffer, transfer);
    if (delivered < transfer) std::memset(static_cast<uint8_t*>(buffer) + delivered, 0, transfer - delivered);
    return static_cast<int>(delivered);
  }
  std::vector<uint8_t> scratch(transfer, 0);
  const uint64_t delivered = ReadAtPosition(scratch.data(), transfer);
  std::memcpy(buffer, scratch.data(), static_cast<std::size_t>(length));
  if (static_cast<uint64_t>(length) != transfer && delivered != 0) return length;
  return static_cast<int>(delivered);
}

int DiskAccess::WriteBytes(const void* buffer, int length) {
  if ((!isOpen || !openForWrite) && !OpenReadWrite()) return 0;
  if (length < 1) return 0;
  const uint64_t transfer = TransferSize(length, SectorSize());
  std::vector<uint8_t> scratch(transfer, 0);
  std::memcpy(scratch.data(), buffer, static_cast<std::size_t>(length));
  const uint64_t written = WriteAtPosition(scratch.data(), transfer);
  if (written > 0 && static_cast<uint64_t>(length) != transfer) return length;
  return static_cast<int>(written);
}

void DiskAccess::ExpectSequentialReads() {
  if (!isOpen && !OpenReadOnly()) return;
  const platform::Handle sequential = system.ForSequentialReading(handle, openForWrite != 0);
  if (sequential == handle || sequential == platform::kNoHandle) return;
  // A new handle, at byte 0: the next transfer positions it again.
  handle = sequential;
  facts.positioned = false;
  facts.systemInStep = false;
}

void DiskAccess::ExpectNearbyReads() {
  if (isOpen || OpenReadOnly()) system.ForNearbyReading(handle);
}

void DiskAccess::ReadAhead(uint64_t sector, uint64_t sectors) {
  if (!isOpen) return;
  const uint64_t bytesPerSector = static_cast<uint64_t>(SectorSize());
  if (bytesPerSector == 0 || sector > UINT64_MAX / bytesPerSector || sectors > UINT64_MAX / bytesPerSector) return;
  system.ReadAhead(handle, sector * bytesPerSector, sectors * bytesPerSector);
}

int DiskAccess::SectorSize() {
  if (!isOpen && !OpenReadOnly()) return 0;
  return facts.sectorBytes;
}

uint64_t DiskAccess::SizeInSectors(int* error) {
  if (!isOpen && !OpenReadOnly()) {
    *error = -1;
    return 0;
  }
  if (!facts.lengthKnown) {
    uint64_t bytes = 0;
    facts.lengthKnown = system.DeviceBytes(handle, &bytes) || system.FileBytes(handle, &bytes);
    facts.lengthBytes = bytes;
  }
  const uint64_t bytes = facts.lengthKnown ? facts.lengthBytes : 0;
  if (bytes > reachable) reachable = bytes;
  *error = 0;
  return bytes / static_cast<uint64_t>(SectorSize());
}

int DiskAccess::SyncPartitionTable() {
  if (!openForWrite) OpenReadWrite();
  if (!isOpen) {
    std::cout << "Unable to open the disk for synchronization operation! The computer will\n"
              << "continue to use the old partition table until you reboot or remove and\n"
              << "re-insert the disk!\n";
    return 0;
  }
  // An image file has no partition table of the system's to re-read.
  if (kind == platform::FileKind::ImageFile) return 1;
  // As while writing, nothing should probe the disk while the system re-reads it; a lock that
  // another program keeps is waited for a while, and the request is made all the same.
  if (openForWrite) {
    system.LockExclusive(handle);
    Flush();
  }
  errno = 0;
  if (system.UpdatePartitionTable(handle)) {
    std::cout << "Disk synchronization succeeded! The computer should now use the new\n"
              << "partition table.\n";
    return 1;
  }
  const int reason = errno;
  std::cout << "Disk synchronization failed! The computer may use the old partition table\n"
            << "until you reboot or remove and re-insert the disk!\n";
  const std::string holder = reason == EBUSY ? system.InUseBy(handle, systemPath) : std::string();
  if (!holder.empty()) {
    std::cerr << "tabmend: the system keeps the old table of " << SystemPath() << " while it is in use: " << holder
              << "\n";
  }
  return 0;
}
