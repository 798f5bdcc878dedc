// A fake set of system requests over disks held in memory, for tests that must see a request
// fail, a device report 4096-byte sectors, or exactly what was written where.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disk/platform.h"
#include "support/image_builder.h"

namespace tabmend_test {

// One write the fake performed: where, and how many bytes.
struct WriteRecord {
  uint64_t offset;
  uint64_t bytes;
};

class FakePlatform : public platform::Requests {
 public:
  // Adds a disk under `path`. A block device reports its sector size and length through the
  // device requests; an image file through the file size only, as a real image does.
  void AddDisk(const std::string& path, const DiskImage& image, bool blockDevice);
  DiskImage& Disk(const std::string& path) { return disks_.at(path).image; }

  // Failure switches.
  bool refuseReadOpen = false;
  bool refuseWriteOpen = false;
  int refuseWriteOpenErrno = 13;   // EACCES
  int failWriteNumber = 0;         // the n-th write (counting from 1) transfers nothing
  int failSeekNumber = 0;          // the n-th seek fails
  uint64_t shortReadLimit = 0;     // reads deliver at most this many bytes when nonzero
  bool acceptUpdate = true;        // for block devices
  bool refuseSeekPastDeviceEnd = false;  // as Linux refuses to position a block device past its end

  std::vector<WriteRecord> writes;
  std::vector<std::string> opened;  // "r:PATH" or "rw:PATH" (or "rw+:PATH" with creation)
  int updateRequests = 0;
  int seekRequests = 0;        // Seek
  int transferRequests = 0;    // Read, Write, ReadAt and WriteAt
  int sectorSizeRequests = 0;  // SectorBytes
  int openHandles = 0;

  platform::Handle OpenForReading(const std::string& path) override;
  platform::Handle OpenForReadWrite(const std::string& path, bool createMissing) override;
  void Close(platform::Handle handle) override;
  bool Seek(platform::Handle handle, uint64_t byteOffset) override;
  uint64_t Read(platform::Handle handle, void* buffer, uint64_t bytes) override;
  uint64_t Write(platform::Handle handle, const void* buffer, uint64_t bytes) override;
  uint64_t ReadAt(platform::Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override;
  uint64_t WriteAt(platform::Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override;
  bool SectorBytes(platform::Handle handle, uint32_t* bytes) override;
  bool DeviceBytes(platform::Handle handle, uint64_t* bytes) override;
  bool FileBytes(platform::Handle handle, uint64_t* bytes) override;
  bool UpdatePartitionTable(platform::Handle handle) override;

 private:
  struct FakeDisk {
    DiskImage image{0};
    bool blockDevice = false;
  };
  struct OpenFile {
    std::string path;
    uint64_t position = 0;
    bool writable = false;
  };
  platform::Handle Open(const std::string& path, bool writable);
  uint64_t ReadHere(OpenFile& file, void* buffer, uint64_t bytes);
  uint64_t WriteHere(OpenFile& file, const void* buffer, uint64_t bytes);

  std::map<std::string, FakeDisk> disks_;
  std::map<platform::Handle, OpenFile> files_;
  platform::Handle nextHandle_ = 3;
  int seeks_ = 0;
  int writeCount_ = 0;
};

}  // namespace tabmend_test
