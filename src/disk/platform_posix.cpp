// The system requests on Linux: file descriptors, the block-device ioctls, and the numbering of
// whole disks for the drive-number form of a device name.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "disk/drive_numbering.h"
#include "disk/platform.h"

namespace platform {
namespace {

constexpr int kLockAttempts = 50;
constexpr useconds_t kLockPauseMicroseconds = 100 * 1000;

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<BlockDeviceEntry> ListBlockDevices() {
  std::vector<BlockDeviceEntry> entries;
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) return entries;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = "/sys/block/" + name;
    entries.push_back({name, PathExists(base + "/device"), PathExists(base + "/partition")});
  }
  closedir(dir);
  return entries;
}

// A physical-drive path names the N-th whole disk of the machine; any other path is opened as is.
std::string SystemPath(const std::string& path) {
  const long drive = DriveNumberOfPath(path);
  if (drive < 0) return path;
  const std::vector<std::string> disks = WholeDisksInDriveOrder(ListBlockDevices());
  if (static_cast<std::size_t>(drive) >= disks.size()) return std::string();
  return "/dev/" + disks[static_cast<std::size_t>(drive)];
}

bool IsBlockDevice(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISBLK(info.st_mode);
}

bool IsOpenForWriting(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// While a block device is open for writing it holds an exclusive lock, so that udev does not probe
// a half-written table. A lock that stays taken by someone else is waited for only a while.
void LockForWriting(int fd) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
    usleep(kLockPauseMicroseconds);
  }
}

int OpenPath(const std::string& path, int flags) {
  const std::string systemPath = SystemPath(path);
  if (systemPath.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = open(systemPath.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Fd(Handle handle) { return static_cast<int>(handle); }

// Whether a transfer of `bytes` at `byteOffset` ends within what off_t counts; EINVAL if not.
bool Representable(uint64_t byteOffset, uint64_t bytes) {
  const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (byteOffset <= largest && bytes <= largest - byteOffset) return true;
  errno = EINVAL;
  return false;
}

class PosixRequests final : public Requests {
 public:
  Handle OpenForReading(const std::string& path) override {
    const int fd = OpenPath(path, O_RDONLY);
    return fd < 0 ? kNoHandle : fd;
  }

  Handle OpenForReadWrite(const std::string& path, bool createMissing) override {
    const int fd = OpenPath(path, O_RDWR | (createMissing ? O_CREAT : 0));
    if (fd < 0) return kNoHandle;
    if (IsBlockDevice(fd)) LockForWriting(fd);
    return fd;
  }

  void Close(Handle handle) override {
    const int fd = Fd(handle);
    // The data must be on the disk before the caller reports it written or asks for a re-read.
    if (IsOpenForWriting(fd)) fsync(fd);
    close(fd);
  }

  bool Seek(Handle handle, uint64_t byteOffset) override {
    if (byteOffset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      errno = EINVAL;
      return false;
    }
    return lseek(Fd(handle), static_cast<off_t>(byteOffset), SEEK_SET) >= 0;
  }

  uint64_t Read(Handle handle, void* buffer, uint64_t bytes) override {
    uint64_t done = 0;
    auto* at = static_cast<char*>(buffer);
    while (done < bytes) {
      const ssize_t got = read(Fd(handle), at + done, bytes - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
    }
    return done;
  }

  uint64_t Write(Handle handle, const void* buffer, uint64_t bytes) override {
    uint64_t done = 0;
    const auto* at = static_cast<const char*>(buffer);
    while (done < bytes) {
      const ssize_t put = write(Fd(handle), at + done, bytes - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<uint64_t>(put);
    }
    return done;
  }

  uint64_t ReadAt(Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return 0;
    uint64_t done = 0;
    auto* at = static_cast<char*>(buffer);
    while (done < bytes) {
      const ssize_t got = pread(Fd(handle), at + done, bytes - done, static_cast<off_t>(byteOffset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
    }
    return done;
  }

  uint64_t WriteAt(Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return 0;
    uint64_t done = 0;
    const auto* at = static_cast<const char*>(buffer);
    while (done < bytes) {
      const ssize_t put = pwrite(Fd(handle), at + done, bytes - done, static_cast<off_t>(byteOffset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<uint64_t>(put);
    }
    return done;
  }

  bool SectorBytes(Handle handle, uint32_t* bytes) override {
    int size = 0;
    if (!IsBlockDevice(Fd(handle)) || ioctl(Fd(handle), BLKSSZGET, &size) != 0 || size <= 0) return false;
    *bytes = static_cast<uint32_t>(size);
    return true;
  }

  bool DeviceBytes(Handle handle, uint64_t* bytes) override {
    uint64_t size = 0;
    if (!IsBlockDevice(Fd(handle)) || ioctl(Fd(handle), BLKGETSIZE64, &size) != 0) return false;
    *bytes = size;
    return true;
  }

  bool FileBytes(Handle handle, uint64_t* bytes) override {
    struct stat info;
    if (fstat(Fd(handle), &info) != 0 || info.st_size < 0) return false;
    *bytes = static_cast<uint64_t>(info.st_size);
    return true;
  }

  bool UpdatePartitionTable(Handle handle) override {
    if (!IsBlockDevice(Fd(handle))) return false;
    fsync(Fd(handle));
    return ioctl(Fd(handle), BLKRRPART) == 0;
  }
};

}  // namespace

Requests& System() {
  static PosixRequests requests;
  return requests;
}

}  // namespace platform
