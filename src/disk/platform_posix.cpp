// The system requests on Linux: file descriptors, the block-device ioctls, and the numbering of
// whole disks for the drive-number form of a device name.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "disk/drive_numbering.h"
#include "disk/platform.h"

// The counter the kernel gives every medium it sees (since Linux 5.15); older headers lack it.
#ifndef BLKGETDISKSEQ
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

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

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the descriptor is made blocking
// again, so that reads and writes of a disk transfer whole sectors. Its reads are advised random:
// the system's read-ahead would fill its cache with up to 128 KiB around each EBR or probe read
// (of holes too, in an image), which costs more than the reads themselves.
int OpenPath(const std::string& path, int flags) {
  const std::string systemPath = SystemPath(path);
  if (systemPath.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = open(systemPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int reason = errno;
    close(fd);
    errno = reason;
    return -1;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return fd;
}

// The whole disk a partition's device number belongs to, from /sys; 0 when it is no partition.
uint64_t WholeDiskOf(uint64_t device) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  if (!PathExists(base + "/partition")) return 0;
  std::ifstream numbers(base + "/../dev");
  unsigned long wholeMajor = 0, wholeMinor = 0;
  char colon = 0;
  if (!(numbers >> wholeMajor >> colon >> wholeMinor) || colon != ':') return 0;
  return makedev(wholeMajor, wholeMinor);
}

// Adds the names in `folder`, "." and ".." left out, to `names`; false (errno set) when the folder
// cannot be read.
bool ReadFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return true;
}

// The names in a folder; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  ReadFolder(path, &names);
  return names;
}

// Lines of a /proc file, each split at blanks.
std::vector<std::vector<std::string>> ReadFields(const char* file) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    lines.push_back(fields);
  }
  return lines;
}

// Whether `device` is `disk` or one of its partitions by name (/dev/sdb, /dev/sdb1, /dev/loop0p1).
bool OnDisk(const std::string& device, const std::string& disk) {
  if (device.compare(0, disk.size(), disk) != 0) return false;
  const std::string rest = device.substr(disk.size());
  if (rest.empty()) return true;
  std::size_t at = rest[0] == 'p' ? 1 : 0;
  if (at == rest.size()) return false;
  for (; at < rest.size(); ++at) {
    if (rest[at] < '0' || rest[at] > '9') return false;
  }
  return true;
}

// The user's home folder from /etc/passwd, read directly: a static program cannot count on the
// name-service modules of whatever system it runs on.
std::string PasswordHome(uid_t user) {
  std::ifstream passwd("/etc/passwd");
  for (std::string line; std::getline(passwd, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    if (fields.size() >= 6 && fields[2] == std::to_string(user)) return fields[5];
  }
  return std::string();
}

// The "major:minor" a /sys file holds as a device number; 0 when it holds none.
uint64_t DeviceNumberIn(const std::string& file) {
  std::ifstream numbers(file);
  unsigned long deviceMajor = 0, deviceMinor = 0;
  char colon = 0;
  if (!(numbers >> deviceMajor >> colon >> deviceMinor) || colon != ':') return 0;
  return makedev(deviceMajor, deviceMinor);
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as octal escapes.
std::string UnescapedMountPath(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        path += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

// The member devices of the btrfs file system that has `member` among its devices.
std::vector<uint64_t> BtrfsMembers(uint64_t member) {
  for (const std::string& fsid : DirectoryEntries("/sys/fs/btrfs")) {
    const std::string devices = "/sys/fs/btrfs/" + fsid + "/devices";
    std::vector<uint64_t> numbers;
    for (const std::string& name : DirectoryEntries(devices)) numbers.push_back(DeviceNumberIn(devices + "/" + name + "/dev"));
    if (std::find(numbers.begin(), numbers.end(), member) != numbers.end()) return numbers;
  }
  return {member};
}

// The devices that hold the file system whose files carry the device number `volume`: the source
// of every mount whose mount point has that number (and for btrfs every member of it). The
// mount point is asked, not the numbers mountinfo lists: btrfs gives its files another anonymous
// number than the one it lists there.
std::vector<uint64_t> DevicesHolding(uint64_t volume) {
  std::vector<uint64_t> devices;
  for (const std::vector<std::string>& fields : ReadFields("/proc/self/mountinfo")) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) continue;
    struct stat point;
    if (stat(UnescapedMountPath(fields[4]).c_str(), &point) != 0 || static_cast<uint64_t>(point.st_dev) != volume) {
      continue;
    }
    struct stat source;
    if (stat(UnescapedMountPath(dash[2]).c_str(), &source) != 0 || !S_ISBLK(source.st_mode)) continue;
    const uint64_t device = static_cast<uint64_t>(source.st_rdev);
    const std::vector<uint64_t> members = dash[1] == "btrfs" ? BtrfsMembers(device) : std::vector<uint64_t>{device};
    devices.insert(devices.end(), members.begin(), members.end());
  }
  return devices;
}

// What holds a busy disk, from the mount table and the swap list; a general answer when neither
// names it (RAID, LVM and device-mapper name their own devices there).
std::string DescribeHolders(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string disk = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  // mountinfo: ... mount-point ... " - " fstype source options
  for (const std::vector<std::string>& fields : ReadFields("/proc/self/mountinfo")) {
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || dash + 2 >= fields.end()) continue;
    const std::string& source = *(dash + 2);
    if (OnDisk(source, disk)) return source + " is mounted on " + fields[4];
  }
  for (const std::vector<std::string>& fields : ReadFields("/proc/swaps")) {
    if (!fields.empty() && OnDisk(fields[0], disk)) return fields[0] + " is used as swap";
  }
  // RAID, LVM and device-mapper show as holders of the disk or of a partition in sysfs.
  const std::string name = disk.substr(disk.rfind('/') + 1);
  const std::string base = "/sys/class/block/" + name;
  std::vector<std::string> held = {name};
  for (const std::string& entry : DirectoryEntries(base)) {
    if (entry.compare(0, name.size(), name) == 0 && PathExists(base + "/" + entry + "/partition")) held.push_back(entry);
  }
  for (const std::string& device : held) {
    const std::string holders = (device == name ? base : base + "/" + device) + "/holders";
    for (const std::string& holder : DirectoryEntries(holders)) return "/dev/" + device + " is held by /dev/" + holder;
  }
  return "the system holds it or one of its partitions (a mount, swap, RAID, LVM or device-mapper)";
}

bool IsClosed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// The requests that end the process while the boot records are written, held or ignored.
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kIgnoredSignals[] = {SIGXFSZ, SIGPIPE};

int Fd(Handle handle) { return static_cast<int>(handle); }

// Set by the interrupt handler while interrupts are caught.
volatile std::sig_atomic_t interruptCaught = 0;

extern "C" void NoteInterrupt(int) { interruptCaught = 1; }

// Whether a transfer of `bytes` at `byteOffset` ends within what off_t counts; EINVAL if not.
bool Representable(uint64_t byteOffset, uint64_t bytes) {
  const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (byteOffset <= largest && bytes <= largest - byteOffset) return true;
  errno = EINVAL;
  return false;
}

// Repeats `transfer(done)`, which moves what is left after `done` bytes, until all `bytes` are
// moved or the system moves nothing or fails; an interrupted request is asked again. The bytes
// moved.
template <typename Transfer>
uint64_t Repeat(uint64_t bytes, Transfer transfer) {
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t moved = transfer(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    done += static_cast<uint64_t>(moved);
  }
  return done;
}

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::ImageFile;
  if (S_ISBLK(mode)) return FileKind::Disk;
  if (S_ISDIR(mode)) return FileKind::Folder;
  return FileKind::Other;
}

// Fills `identity` for the descriptor `fd` that fstat described as `info`; for a disk also asks its
// sequence number, length and sector size. Whether the system told the disk's length.
bool IdentityOf(int fd, const struct stat& info, FileIdentity* identity) {
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  identity->device = 0;
  identity->sequence = 0;
  identity->deviceBytes = 0;
  identity->sectorBytes = 0;
  if (!S_ISBLK(info.st_mode)) return false;
  identity->device = static_cast<uint64_t>(info.st_rdev);
  // A kernel without the sequence number leaves the length and sector size to tell a medium
  // put in the device's place.
  uint64_t sequence = 0;
  if (ioctl(fd, BLKGETDISKSEQ, &sequence) == 0) identity->sequence = sequence;
  uint64_t bytes = 0;
  const bool lengthTold = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
  if (lengthTold) identity->deviceBytes = bytes;
  int sectorBytes = 0;
  if (ioctl(fd, BLKSSZGET, &sectorBytes) == 0 && sectorBytes > 0) {
    identity->sectorBytes = static_cast<uint32_t>(sectorBytes);
  }
  return lengthTold;
}

// Whether the block device `device` is `disk` or one of its partitions.
bool OnTheDisk(uint64_t device, uint64_t disk) { return device != 0 && (device == disk || WholeDiskOf(device) == disk); }

class PosixRequests final : public Requests {
 public:
  void EnsureStandardStreams() override {
    // Each open takes the lowest free descriptor: the closed stream itself.
    for (int fd = 0; fd <= 2; ++fd) {
      if (IsClosed(fd) && open("/dev/null", O_RDWR) < 0) return;
    }
  }

  std::string Locate(const std::string& path) override { return SystemPath(path); }

  Handle OpenForReading(const std::string& path) override {
    const int fd = OpenPath(path, O_RDONLY);
    return fd < 0 ? kNoHandle : fd;
  }

  Handle OpenForReadWrite(const std::string& path, bool createMissing) override {
    const int fd = OpenPath(path, O_RDWR | (createMissing ? O_CREAT : 0));
    return fd < 0 ? kNoHandle : fd;
  }

  void Close(Handle handle) override { close(Fd(handle)); }

  bool Flush(Handle handle) override {
    int done;
    do {
      done = fsync(Fd(handle));
    } while (done != 0 && errno == EINTR);
    return done == 0;
  }

  FileKind KindOf(Handle handle) override {
    struct stat info;
    if (fstat(Fd(handle), &info) != 0) return FileKind::Other;
    return KindOfMode(info.st_mode);
  }

  bool Identify(Handle handle, FileIdentity* identity) override {
    struct stat info;
    if (fstat(Fd(handle), &info) != 0) return false;
    IdentityOf(Fd(handle), info, identity);
    return true;
  }

  // One fstat; a disk's length and sector size are the ones its identity holds.
  HandleDescription Describe(Handle handle) override {
    HandleDescription described;
    struct stat info;
    if (fstat(Fd(handle), &info) != 0) return described;
    described.identified = true;
    const bool lengthTold = IdentityOf(Fd(handle), info, &described.identity);
    described.kind = KindOfMode(info.st_mode);
    if (described.kind != FileKind::ImageFile && described.kind != FileKind::Disk) return described;
    described.sectorBytes = described.identity.sectorBytes;
    // DeviceBytes, else FileBytes.
    described.lengthKnown = lengthTold || info.st_size >= 0;
    if (lengthTold) described.lengthBytes = described.identity.deviceBytes;
    else if (described.lengthKnown) described.lengthBytes = static_cast<uint64_t>(info.st_size);
    return described;
  }

  // udev and the partitioning tools take this lock on a disk before they probe or change it.
  // On an image file it keeps two runs from writing at once; where the file system offers no
  // such lock, nothing else would honour it either.
  LockOutcome LockExclusive(Handle handle) override {
    const int fd = Fd(handle);
    const bool disk = IsBlockDevice(fd);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::Locked;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return disk ? LockOutcome::Failed : LockOutcome::Locked;
      usleep(kLockPauseMicroseconds);
    }
    errno = EWOULDBLOCK;
    return LockOutcome::HeldByAnother;
  }

  bool Seek(Handle handle, uint64_t byteOffset) override {
    if (byteOffset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      errno = EINVAL;
      return false;
    }
    return lseek(Fd(handle), static_cast<off_t>(byteOffset), SEEK_SET) >= 0;
  }

  uint64_t Read(Handle handle, void* buffer, uint64_t bytes) override {
    auto* at = static_cast<char*>(buffer);
    return Repeat(bytes, [&](uint64_t done) { return read(Fd(handle), at + done, bytes - done); });
  }

  uint64_t Write(Handle handle, const void* buffer, uint64_t bytes) override {
    const auto* at = static_cast<const char*>(buffer);
    return Repeat(bytes, [&](uint64_t done) { return write(Fd(handle), at + done, bytes - done); });
  }

  uint64_t ReadAt(Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return 0;
    auto* at = static_cast<char*>(buffer);
    return Repeat(bytes, [&](uint64_t done) {
      return pread(Fd(handle), at + done, bytes - done, static_cast<off_t>(byteOffset + done));
    });
  }

  uint64_t WriteAt(Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return 0;
    const auto* at = static_cast<const char*>(buffer);
    return Repeat(bytes, [&](uint64_t done) {
      return pwrite(Fd(handle), at + done, bytes - done, static_cast<off_t>(byteOffset + done));
    });
  }

  Handle ForSequentialReading(Handle handle, bool) override {
    posix_fadvise(Fd(handle), 0, 0, POSIX_FADV_SEQUENTIAL);
    return handle;
  }

  void ForNearbyReading(Handle handle) override { posix_fadvise(Fd(handle), 0, 0, POSIX_FADV_NORMAL); }

  void ReadAhead(Handle handle, uint64_t byteOffset, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return;
    posix_fadvise(Fd(handle), static_cast<off_t>(byteOffset), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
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
    return ioctl(Fd(handle), BLKRRPART) == 0;
  }

  void HoldSignals() override {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kHeldSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &maskBefore_);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kIgnoredCount; ++i) sigaction(kIgnoredSignals[i], &ignore, &actionsBefore_[i]);
  }

  void ReleaseSignals() override {
    for (std::size_t i = 0; i < kIgnoredCount; ++i) sigaction(kIgnoredSignals[i], &actionsBefore_[i], nullptr);
    // A request that came meanwhile is acted on here.
    sigprocmask(SIG_SETMASK, &maskBefore_, nullptr);
  }

  void CatchInterrupts() override {
    interruptCaught = 0;
    struct sigaction note;
    std::memset(&note, 0, sizeof note);
    note.sa_handler = NoteInterrupt;
    sigemptyset(&note.sa_mask);
    sigaction(SIGINT, &note, &interruptBefore_);
  }

  bool InterruptRequested() override { return interruptCaught != 0; }

  void ReleaseInterrupts() override { sigaction(SIGINT, &interruptBefore_, nullptr); }

  bool OutputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  std::string ErrorText(int code) override { return std::strerror(code); }

  std::string UnambiguousPath(const std::string& path) override {
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
      char* folder = getcwd(nullptr, 0);
      if (folder == nullptr) return std::string();
      absolute = std::string(folder) + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
      std::free(folder);
    }
    // "/a:b" would still be read as a drive number; "/./a:b" is the same file.
    const std::string::size_type colon = absolute.find(':');
    if (colon != std::string::npos && colon <= 3) absolute.insert(0, "/.");
    return absolute;
  }

  std::string HomeFolder() override {
    const char* home = std::getenv("HOME");
    return home == nullptr ? std::string() : std::string(home);
  }

  Handle CreateNew(const std::string& path) override {
    int fd;
    do {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoHandle : fd;
  }

  bool ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    return ReadFolder(folder, names);
  }

  bool RemoveFile(const std::string& path) override { return unlink(path.c_str()) == 0; }

  bool LinkFile(const std::string& existing, const std::string& path) override {
    return link(existing.c_str(), path.c_str()) == 0;
  }

  bool FlushFolder(const std::string& folder) override {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = Flush(fd);
    const int reason = errno;
    close(fd);
    errno = reason;
    return flushed;
  }

  bool StoredOn(const FileIdentity& file, const FileIdentity& disk) override {
    if (disk.device == 0) return file.volume == disk.volume && file.file == disk.file;
    if (file.device == disk.device) return true;  // the device node itself
    if (OnTheDisk(file.volume, disk.device)) return true;
    for (const uint64_t device : DevicesHolding(file.volume)) {
      if (OnTheDisk(device, disk.device)) return true;
    }
    return false;
  }

  std::string UserHomeFolder() override { return PasswordHome(User()); }

  bool OwnershipOf(const std::string& path, Ownership* ownership) override {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return false;
    ownership->plainFile = S_ISREG(info.st_mode);
    ownership->folder = S_ISDIR(info.st_mode);
    ownership->ownedByUser = info.st_uid == User();
    ownership->ownedByRoot = info.st_uid == 0;
    ownership->othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    ownership->sticky = (info.st_mode & S_ISVTX) != 0;
    return true;
  }

  std::string AbsolutePath(const std::string& path) override {
    std::string full = path;
    if (path.empty() || path[0] != '/') {
      char here[PATH_MAX];
      if (getcwd(here, sizeof here) == nullptr) return path;
      full = std::string(here) + "/" + path;
    }
    const std::string::size_type slash = full.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
    // Allocated by realpath: no path-sized buffer on the stack.
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return full;
    std::string absolute = resolved;
    std::free(resolved);
    if (absolute != "/") absolute += '/';
    return absolute + full.substr(slash + 1);
  }

  bool MakeFolder(const std::string& path) override {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat info;
    return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // A mount, a swap area, RAID, LVM and device-mapper all claim the disk (or the partition, which
  // claims the disk for it) exclusively; an exclusive open fails with EBUSY while one does.
  std::string InUseBy(Handle handle, const std::string& path) override {
    if (!IsBlockDevice(Fd(handle))) return std::string();
    const int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      close(fd);
      return std::string();
    }
    if (errno != EBUSY) return std::string();
    return DescribeHolders(path);
  }

 private:
  // The user running the program, asked once: the program never changes it.
  uid_t User() {
    if (!userKnown_) user_ = getuid();
    userKnown_ = true;
    return user_;
  }

  bool userKnown_ = false;
  uid_t user_ = 0;
  struct sigaction interruptBefore_ {};
  static constexpr std::size_t kIgnoredCount = sizeof kIgnoredSignals / sizeof kIgnoredSignals[0];
  sigset_t maskBefore_{};
  struct sigaction actionsBefore_[kIgnoredCount] {};
};

}  // namespace

Requests& System() {
  static PosixRequests requests;
  return requests;
}

}  // namespace platform
