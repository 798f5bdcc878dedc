// The plain way of moving sectors, kept beside DiskAccess's fast path to test it against: every
// positioning is a seek request, every transfer a read or write at the handle's own position,
// and the sector size is asked of the system anew by every operation that needs it.
#pragma once

#include <cstdint>
#include <string>

#include "disk/platform.h"

namespace tabmend_test {

class PlainDiskAccess {
 public:
  explicit PlainDiskAccess(platform::Requests& requests) : system_(requests) {}
  ~PlainDiskAccess() { Close(); }
  PlainDiskAccess(const PlainDiskAccess&) = delete;
  PlainDiskAccess& operator=(const PlainDiskAccess&) = delete;

  // Opens `path` (closing what was open); 1 or 0, nothing printed.
  int Open(const std::string& path, bool forWriting);
  void Close();

  // The results and messages of DiskAccess's operations of the same names.
  int SeekToSector(uint64_t sector);
  int ReadBytes(void* buffer, int length);
  int WriteBytes(const void* buffer, int length);
  int SectorSize();
  uint64_t SizeInSectors(int* error);

 private:
  uint64_t TransferSize(int length);

  platform::Requests& system_;
  platform::Handle handle_ = platform::kNoHandle;
};

}  // namespace tabmend_test
