/*
 * Moves bytes between a caller's buffer and one open handle by way of platform requests.
 * SeekToSector sets the handle's position, and the next ReadBytes or WriteBytes starts there,
 * passing through a zeroed scratch buffer rounded up to whole sectors. The object owns the handle:
 * Open closes the previous one first, so a failed open leaves nothing open.
 */
#include "support/plain_disk_access.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace tabmend_test {

int PlainDiskAccess::Open(const std::string& path, bool forWriting) {
  Close();
  handle_ = forWriting ? system_.OpenForReadWrite(path, false) : system_.OpenForReading(path);
  return handle_ != platform::kNoHandle ? 1 : 0;
}

void PlainDiskAccess::Close() {
  if (handle_ != platform::kNoHandle) system_.Close(handle_);
  handle_ = platform::kNoHandle;
}

int PlainDiskAccess::SeekToSector(uint64_t sector) {
  const uint64_t bytesPerSector = static_cast<uint64_t>(SectorSize());
  const uint64_t offset = sector * bytesPerSector;
  // Sector 2^55 at 512 bytes would wrap to offset 0 and seek to the disk's start; the division
  // detects this, and the request is then never made.
  const bool wrapped = sector > std::numeric_limits<uint64_t>::max() / bytesPerSector;
  if (wrapped) errno = EOVERFLOW;
  if (wrapped || !system_.Seek(handle_, offset)) {
    std::cerr << "Error when seeking to " << offset << "! Error is " << errno << "\n";
    return 0;
  }
  return 1;
}

// With 512-byte sectors, 100 becomes 512 and 513 becomes 1024; a length of 0 still moves one
// sector.
uint64_t PlainDiskAccess::TransferSize(int length) {
  const uint64_t bytes = static_cast<uint64_t>(length);
  const uint64_t unit = static_cast<uint64_t>(SectorSize());
  return bytes <= unit ? unit : (bytes + unit - 1) / unit * unit;
}

int PlainDiskAccess::ReadBytes(void* buffer, int length) {
  const uint64_t transfer = TransferSize(length);
  std::vector<uint8_t> scratch(transfer, 0);
  const uint64_t delivered = system_.Read(handle_, scratch.data(), transfer);
  std::memcpy(buffer, scratch.data(), static_cast<std::size_t>(length));
  // A padded read that delivered anything reports the length asked for, hiding the padding from
  // the caller. A whole-sector read reports the delivered count, which may be short.
  if (static_cast<uint64_t>(length) != transfer && delivered != 0) return length;
  return static_cast<int>(delivered);
}

int PlainDiskAccess::WriteBytes(const void* buffer, int length) {
  const uint64_t transfer = TransferSize(length);
  // The zeros reach the disk: writing 100 bytes to a 512-byte sector replaces its other 412 bytes
  // with zeros.
  std::vector<uint8_t> scratch(transfer, 0);
  std::memcpy(scratch.data(), buffer, static_cast<std::size_t>(length));
  const uint64_t written = system_.Write(handle_, scratch.data(), transfer);
  if (written > 0 && static_cast<uint64_t>(length) != transfer) return length;
  return static_cast<int>(written);
}

int PlainDiskAccess::SectorSize() {
  uint32_t bytes = 0;
  if (system_.SectorBytes(handle_, &bytes) && bytes > 0) return static_cast<int>(bytes);
  // The fallback also keeps the divisions by this value from ever dividing by zero.
  return 512;
}

uint64_t PlainDiskAccess::SizeInSectors(int* error) {
  uint64_t bytes = 0;
  // The file's size is asked for when the device request fails; if both fail, the result is 0
  // sectors with `*error` still 0.
  if (!system_.DeviceBytes(handle_, &bytes) && !system_.FileBytes(handle_, &bytes)) bytes = 0;
  *error = 0;
  return bytes / static_cast<uint64_t>(SectorSize());
}

}  // namespace tabmend_test
