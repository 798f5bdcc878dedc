// The few system requests DiskAccess makes, one contract for every system. platform_posix.cpp
// and platform_win32.cpp each implement it; CMake builds exactly one of them. Tests substitute
// their own implementation to fail a request or to report other sector sizes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// An open file or device. Only the implementation knows whether it is a descriptor or a HANDLE.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

class Requests {
 public:
  virtual ~Requests() = default;

  // Opens an existing file or device for reading; other programs may go on reading and writing
  // it. kNoHandle when it cannot be opened.
  virtual Handle OpenForReading(const std::string& path) = 0;

  // Opens for reading and writing; with `createMissing` a missing file is created. kNoHandle on
  // failure, with the system's error code left in errno.
  virtual Handle OpenForReadWrite(const std::string& path, bool createMissing) = 0;

  // Releases the handle. A handle opened for writing is flushed to the device first.
  virtual void Close(Handle handle) = 0;

  // Positions the handle at `byteOffset` from the beginning. False on failure, with the
  // system's error code in errno; an offset the system cannot represent fails too.
  virtual bool Seek(Handle handle, uint64_t byteOffset) = 0;

  // Transfers `bytes` bytes at the current position, retrying interrupted and short transfers.
  // Returns the number of bytes transferred, 0 when nothing was.
  virtual uint64_t Read(Handle handle, void* buffer, uint64_t bytes) = 0;
  virtual uint64_t Write(Handle handle, const void* buffer, uint64_t bytes) = 0;

  // The same transfers at `byteOffset` from the beginning, in one request where the system has
  // one. Where they leave the handle's own position is not said: a caller keeps its own. An
  // offset the system cannot represent transfers nothing. Unless a system overrides them they
  // are Seek followed by Read or Write.
  virtual uint64_t ReadAt(Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) {
    return Seek(handle, byteOffset) ? Read(handle, buffer, bytes) : 0;
  }
  virtual uint64_t WriteAt(Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) {
    return Seek(handle, byteOffset) ? Write(handle, buffer, bytes) : 0;
  }

  // Bytes per logical sector as the device reports them; false when it cannot tell (image files).
  virtual bool SectorBytes(Handle handle, uint32_t* bytes) = 0;

  // Length of a device in bytes; false for image files and whatever else has no device length.
  virtual bool DeviceBytes(Handle handle, uint64_t* bytes) = 0;

  // Length of the open file in bytes; false when the system cannot tell.
  virtual bool FileBytes(Handle handle, uint64_t* bytes) = 0;

  // Asks the system to re-read the partition table of the device. False when refused.
  virtual bool UpdatePartitionTable(Handle handle) = 0;
};

// The requests of the system the program was built for.
Requests& System();

}  // namespace platform
