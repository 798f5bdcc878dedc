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
  // A name that opens but is no disk (a FIFO, a terminal).
  void AddOther(const std::string& path);
  // Puts another disk under `path`, as when a disk is swapped or a file replaced: its identity
  // differs from the one before.
  void ReplaceDisk(const std::string& path, const DiskImage& image);
  void RemoveDisk(const std::string& path) { disks_.erase(path); }
  // Another medium behind the same device (a loop device attached to another image): the device
  // number stays, the disk sequence number changes.
  void ChangeMedium(const std::string& path) { disks_.at(path).sequence += 1000; }
  DiskImage& Disk(const std::string& path) { return disks_.at(Kept(path)).image; }

  // Failure switches.
  bool refuseReadOpen = false;
  int refuseReadOpenErrno = 2;     // ENOENT
  bool refuseWriteOpen = false;
  int refuseWriteOpenErrno = 13;   // EACCES
  int failWriteNumber = 0;         // the n-th write (counting from 1) transfers nothing
  int failWriteErrno = 5;          // what a failed write leaves in errno (EIO)
  int failWritesFrom = 0;          // every write from the n-th on transfers nothing
  int failSeekNumber = 0;          // the n-th seek fails
  int failFlushNumber = 0;         // the n-th flush reports an error
  uint64_t shortReadLimit = 0;     // reads deliver at most this many bytes when nonzero
  bool acceptUpdate = true;        // for block devices
  bool refuseSeekPastDeviceEnd = false;  // as Linux refuses to position a block device past its end
  bool lockHeldByAnother = false;  // for LockExclusive
  std::map<std::string, std::string> locations;  // what Locate gives; the path itself if absent
  std::string home = "/home/user";  // HomeFolder's answer; files are kept under any folder name
  int refuseCreateErrno = 0;        // CreateNew fails with this code when nonzero
  // The files CreateNew makes (backups) are counted apart from the disks: `writes`, the write and
  // flush numbers above and the request counts are the disks' alone.
  int failFileWriteNumber = 0;      // the n-th write to a created file transfers nothing
  int failFileFlushNumber = 0;      // the n-th flush of a created file reports an error
  int fileWrites = 0;
  int fileFlushes = 0;
  int refuseListErrno = 0;          // ListFolder fails with this code when nonzero
  int refuseLinkErrno = 0;          // LinkFile fails with this code when nonzero
  int links = 0;                    // the second names LinkFile made
  int folderFlushes = 0;
  // The markers of unfinished writes (files in .tabmend-unfinished) count here alone, and never fail.
  int markerFlushes = 0;
  int markerFolderFlushes = 0;
  int folderListings = 0;
  std::string inUseBy;             // what InUseBy answers for every disk
  std::string passwordHome = "/home/user";  // UserHomeFolder's answer
  // OwnershipOf's answers by path; any other path is a file of the user's (when one is kept
  // there) or a folder of the user's, writable by no one else.
  std::map<std::string, platform::Ownership> ownership;
  std::vector<std::string> madeFolders;  // MakeFolder's paths

  std::vector<WriteRecord> writes;
  std::vector<WriteRecord> reads;       // the disks' reads, where and how many bytes asked for
  std::vector<WriteRecord> readAheads;  // ReadAhead's requests
  int sequentialAdvice = 0;             // ForSequentialReading
  int nearbyAdvice = 0;                 // ForNearbyReading
  std::vector<std::string> opened;  // "r:PATH" or "rw:PATH" (or "rw+:PATH" with creation)
  int updateRequests = 0;
  int seekRequests = 0;        // Seek
  int transferRequests = 0;    // Read, Write, ReadAt and WriteAt
  int sectorSizeRequests = 0;  // SectorBytes
  int openHandles = 0;
  int locks = 0;
  int flushes = 0;
  int writesWithSignalsLive = 0;  // writes made outside HoldSignals ... ReleaseSignals
  bool signalsHeld = false;
  int streamChecks = 0;

  int Seeks() const { return seeks_; }
  int WriteCount() const { return writeCount_; }

  void EnsureStandardStreams() override { ++streamChecks; }
  std::string Locate(const std::string& path) override;
  platform::Handle OpenForReading(const std::string& path) override;
  platform::Handle OpenForReadWrite(const std::string& path, bool createMissing) override;
  void Close(platform::Handle handle) override;
  bool Flush(platform::Handle handle) override;
  platform::FileKind KindOf(platform::Handle handle) override;
  bool Identify(platform::Handle handle, platform::FileIdentity* identity) override;
  platform::LockOutcome LockExclusive(platform::Handle handle) override;
  void HoldSignals() override { signalsHeld = true; }
  // An interrupt arrives at the n-th InterruptRequested while caught (0: never).
  int interruptAtPoll = 0;
  int interruptPolls = 0;
  bool interruptsCaught = false;
  void CatchInterrupts() override { interruptsCaught = true; }
  bool InterruptRequested() override { return interruptAtPoll != 0 && ++interruptPolls >= interruptAtPoll; }
  void ReleaseInterrupts() override { interruptsCaught = false; }
  void ReleaseSignals() override { signalsHeld = false; }
  // Whether standard output counts as a terminal.
  bool outputIsTerminal = false;
  bool OutputIsTerminal() override { return outputIsTerminal; }
  std::string ErrorText(int code) override;
  bool Seek(platform::Handle handle, uint64_t byteOffset) override;
  uint64_t Read(platform::Handle handle, void* buffer, uint64_t bytes) override;
  uint64_t Write(platform::Handle handle, const void* buffer, uint64_t bytes) override;
  uint64_t ReadAt(platform::Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override;
  uint64_t WriteAt(platform::Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override;
  platform::Handle ForSequentialReading(platform::Handle handle, bool) override {
    ++sequentialAdvice;
    return handle;
  }
  void ForNearbyReading(platform::Handle) override { ++nearbyAdvice; }
  void ReadAhead(platform::Handle, uint64_t byteOffset, uint64_t bytes) override {
    readAheads.push_back({byteOffset, bytes});
  }
  bool SectorBytes(platform::Handle handle, uint32_t* bytes) override;
  bool DeviceBytes(platform::Handle handle, uint64_t* bytes) override;
  bool FileBytes(platform::Handle handle, uint64_t* bytes) override;
  bool UpdatePartitionTable(platform::Handle handle) override;
  std::string HomeFolder() override { return home; }
  // UnambiguousPath's answer: the name behind the current folder, as on POSIX.
  std::string currentFolder = "/home/user";
  std::string UnambiguousPath(const std::string& path) override { return currentFolder + "/" + path; }
  platform::Handle CreateNew(const std::string& path) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>* names) override;
  bool RemoveFile(const std::string& path) override;
  bool LinkFile(const std::string& existing, const std::string& path) override;
  bool FlushFolder(const std::string& folder) override {
    const std::string markers = ".tabmend-unfinished";
    const bool ofMarkers = folder.size() >= markers.size() && folder.compare(folder.size() - markers.size(), markers.size(), markers) == 0;
    ++(ofMarkers ? markerFolderFlushes : folderFlushes);
    return true;
  }
  bool StoredOn(const platform::FileIdentity& file, const platform::FileIdentity& disk) override;
  std::string UserHomeFolder() override { return passwordHome; }
  bool OwnershipOf(const std::string& path, platform::Ownership* answer) override;
  // A relative path is taken from the working folder /work.
  std::string AbsolutePath(const std::string& path) override {
    return !path.empty() && path[0] == '/' ? path : "/work/" + path;
  }
  bool MakeFolder(const std::string& path) override {
    madeFolders.push_back(path);
    return true;
  }
  // Whether a file or disk is kept under `path`.
  bool Has(const std::string& path) const { return disks_.count(Kept(path)) != 0; }
  std::string InUseBy(platform::Handle, const std::string&) override { return inUseBy; }

 private:
  struct FakeDisk {
    DiskImage image{0};
    bool blockDevice = false;
    bool other = false;
    uint64_t identity = 0;
    bool created = false;  // made by CreateNew
    uint64_t sequence = 0;  // added to the identity for the disk sequence number
  };
  bool IsCreated(platform::Handle handle) const { return disks_.at(files_.at(handle).path).created; }
  struct OpenFile {
    std::string path;
    uint64_t position = 0;
    bool writable = false;
  };
  platform::Handle Open(const std::string& path, bool writable);
  uint64_t ReadHere(OpenFile& file, void* buffer, uint64_t bytes);
  uint64_t WriteHere(OpenFile& file, const void* buffer, uint64_t bytes);

  // The name a file is kept under: `path` itself, or the first name of a file `path` is a second
  // name (a hard link) of.
  std::string Kept(const std::string& path) const {
    const auto link = links_.find(path);
    return link == links_.end() ? path : link->second;
  }

  std::map<std::string, FakeDisk> disks_;
  std::map<std::string, std::string> links_;  // second name -> the name the file is kept under
  std::map<platform::Handle, OpenFile> files_;
  platform::Handle nextHandle_ = 3;
  int seeks_ = 0;
  int writeCount_ = 0;
  int flushCount_ = 0;
  uint64_t nextIdentity_ = 1;
};

}  // namespace tabmend_test
