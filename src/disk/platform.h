// The few system requests DiskAccess makes, one contract for every system. platform_posix.cpp
// and platform_win32.cpp each implement it; CMake builds exactly one of them. Tests substitute
// their own implementation to fail a request or to report other sector sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An open file or device. Only the implementation knows whether it is a descriptor or a HANDLE.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

// What an open name turned out to be. Only image files and disks can hold a partition table.
enum class FileKind { ImageFile, Disk, Folder, Other };

// What tells one file or device from every other while the program runs: device and inode
// numbers, or a volume serial number and file index; for a disk also what the system counts for
// the medium now behind the device (Linux's disk sequence number, which changes when a loop
// device is attached anew or a disk swapped), its length and its sector size. Two opens of the
// same file or of the same medium give equal ones.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  uint64_t device = 0;       // the device a device node stands for; 0 for files
  uint64_t sequence = 0;     // the disk sequence number; 0 where the system has none
  uint64_t deviceBytes = 0;  // a disk's length; 0 for files, which may grow
  uint32_t sectorBytes = 0;  // a disk's logical sector size; 0 for files
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file && device == other.device &&
           sequence == other.sequence && deviceBytes == other.deviceBytes && sectorBytes == other.sectorBytes;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Who may have written a file or folder, as far as its owner and mode tell (lstat on Linux; on
// Windows a user's profile is writable by the user and administrators only, and every answer is
// that of a file of the user's own).
struct Ownership {
  bool plainFile = false;       // a regular file, not a link or anything else
  bool folder = false;
  bool ownedByUser = false;     // owned by the user running the program
  bool ownedByRoot = false;
  bool othersMayWrite = false;  // writable by the group or by others
  bool sticky = false;          // a folder in which only a file's owner may remove or rename it
};

// What DiskAccess keeps of a handle it has just opened: the answers KindOf, Identify, SectorBytes
// and DeviceBytes (else FileBytes) give for it, each as that request alone would give it.
struct HandleDescription {
  FileKind kind = FileKind::Other;
  bool identified = false;   // Identify's result; `identity` holds its answer when true
  FileIdentity identity;
  uint32_t sectorBytes = 0;  // SectorBytes' answer; 0 when it cannot tell
  bool lengthKnown = false;  // DeviceBytes' answer is `lengthBytes`, or FileBytes' where the
  uint64_t lengthBytes = 0;  // handle has no device length; false when neither can tell
};

// The outcome of asking for the exclusive use of a disk while it is written.
enum class LockOutcome { Locked, HeldByAnother, Failed };

class Requests {
 public:
  virtual ~Requests() = default;

  // Makes sure standard input, output and error are open (on the null device when they were
  // closed), so that no disk handle can take the place of one of them.
  virtual void EnsureStandardStreams() = 0;

  // The name the system opens for `path`, fixed once: later opens of the result reach the same
  // disk even when the machine's disks are numbered anew. Empty when there is no such disk.
  virtual std::string Locate(const std::string& path) = 0;

  // Opens an existing file or device for reading; other programs may go on reading and writing
  // it. Never waits for a writer (a FIFO opens at once). kNoHandle when it cannot be opened.
  // The reads of a handle are taken as scattered (a table's sectors, far apart) until
  // ForNearbyReading or ForSequentialReading, where the system has such advice: it reads nothing
  // ahead of them.
  virtual Handle OpenForReading(const std::string& path) = 0;

  // Opens for reading and writing, its reads taken as scattered as above; with `createMissing` a
  // missing file is created. kNoHandle on failure, with the system's error code left in errno.
  virtual Handle OpenForReadWrite(const std::string& path, bool createMissing) = 0;

  // Releases the handle (and a lock it holds). Flush first: Close reports nothing.
  virtual void Close(Handle handle) = 0;

  // Puts everything written through the handle on the device. False, with the system's error
  // code in errno, when the system reports that it could not.
  virtual bool Flush(Handle handle) = 0;

  // What the open name is, and which file or device it is. Identify is false when the system
  // cannot tell, with the reason in errno.
  virtual FileKind KindOf(Handle handle) = 0;
  virtual bool Identify(Handle handle, FileIdentity* identity) = 0;

  // All of that at once, in as few requests as the system allows (Linux: one fstat, and for a
  // disk its three ioctls; Windows: each answer asked once). Sector size and length are asked
  // only of an image file or a disk. Unless a system overrides it: Identify, KindOf, SectorBytes,
  // DeviceBytes and FileBytes, one after the other.
  virtual HandleDescription Describe(Handle handle);

  // Takes the exclusive lock that other partitioning programs and the system's device probing
  // honour, waiting a few seconds for another holder to let go. Released by Close. Where the
  // system has no such lock, Locked.
  virtual LockOutcome LockExclusive(Handle handle) = 0;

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

  // Tells the system that `handle` is about to be read from its start on in large blocks, in
  // order: it may read further ahead, and keep less of what was read. Returns the handle to use
  // from then on: `handle` itself, or, where the system must open the file anew for that, a new
  // handle to the same file in the same mode (`writable` or not), `handle` then closed. The new
  // handle's position is at byte 0. Where the system cannot, `handle` unchanged.
  virtual Handle ForSequentialReading(Handle handle, bool writable) {
    (void)writable;
    return handle;
  }

  // Tells the system that the reads of `handle` that follow come in clusters, a few sectors some
  // KiB apart at each place (a search's usual positions): it may read ahead around them, as it
  // does by default. Nothing where the system has no such advice.
  virtual void ForNearbyReading(Handle handle) { (void)handle; }

  // Asks the system to start reading `bytes` bytes at `byteOffset` into its cache, and returns
  // at once: the read that later asks for them finds them there. Nothing where the system has no
  // such request (its sequential reading already reads ahead).
  virtual void ReadAhead(Handle handle, uint64_t byteOffset, uint64_t bytes) {
    (void)handle;
    (void)byteOffset;
    (void)bytes;
  }

  // Bytes per logical sector as the device reports them; false when it cannot tell (image files).
  virtual bool SectorBytes(Handle handle, uint32_t* bytes) = 0;

  // Length of a device in bytes; false for image files and whatever else has no device length.
  virtual bool DeviceBytes(Handle handle, uint64_t* bytes) = 0;

  // Length of the open file in bytes; false when the system cannot tell.
  virtual bool FileBytes(Handle handle, uint64_t* bytes) = 0;

  // Asks the system to re-read the partition table of the device. False when refused. The caller
  // flushes what it wrote first: the system may read the table from the device itself.
  virtual bool UpdatePartitionTable(Handle handle) = 0;

  // Between HoldSignals and ReleaseSignals the boot records are written: interrupt, terminate,
  // hang-up and quit requests (Ctrl-C, Ctrl-Break) wait, and are acted on at ReleaseSignals;
  // a file size limit or a closed pipe shows as a failed write rather than ending the process.
  virtual void HoldSignals() = 0;
  virtual void ReleaseSignals() = 0;

  // Between CatchInterrupts and ReleaseInterrupts an interrupt request (Ctrl-C, Ctrl-Break) does
  // not end the process: InterruptRequested tells whether one came since CatchInterrupts. What
  // the system did before is done again from ReleaseInterrupts on.
  virtual void CatchInterrupts() = 0;
  virtual bool InterruptRequested() = 0;
  virtual void ReleaseInterrupts() = 0;

  // Whether standard output is a terminal (a console on Windows), where a line rewritten in place
  // reads as one line; false for a pipe or a file.
  virtual bool OutputIsTerminal() = 0;

  // An absolute form of the file name `path` that opens the same file from anywhere and whose
  // first colon, if it has one, comes after its fourth character, so that the drive-number rule
  // does not take it (POSIX: the current folder's path before it; Windows: "\\?\" before its
  // full path). Empty when the system cannot tell the current folder.
  virtual std::string UnambiguousPath(const std::string& path) = 0;

  // The system's own words for an error code as errno carries it.
  virtual std::string ErrorText(int code) = 0;

  // --- the files that keep backups ---
  // The user's home folder as the environment names it (HOME; USERPROFILE on Windows); empty
  // when it names none.
  virtual std::string HomeFolder() = 0;

  // The home folder the password database gives the user running the program; empty when it
  // names none. (Windows: the same as HomeFolder.)
  virtual std::string UserHomeFolder() = 0;

  // What `path` is and who may have written it, without following a link at its end. False, with
  // the system's code in errno, when it cannot be told (no such file).
  virtual bool OwnershipOf(const std::string& path, Ownership* ownership) = 0;

  // `path` from the root: relative to the working folder when it is relative, its folder's links
  // resolved where the system resolves them. `path` itself when the folder cannot be found.
  virtual std::string AbsolutePath(const std::string& path) = 0;

  // Makes the folder `path`, open to its owner only where the system has owners. True when it
  // is made or was there already.
  virtual bool MakeFolder(const std::string& path) = 0;

  // Creates `path` as a new file open for reading and writing, readable by its owner only where
  // the system has owners. Never replaces a file: kNoHandle with errno EEXIST when the name is
  // taken, or with the system's code for any other failure.
  virtual Handle CreateNew(const std::string& path) = 0;

  // The names in `folder`, "." and ".." left out, in no particular order. False, with the
  // system's code in errno, when the folder cannot be read.
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>* names) = 0;

  // Removes the file `path` (a backup that could not be completed). False when it cannot.
  virtual bool RemoveFile(const std::string& path) = 0;

  // Gives the file `existing` a second name `path` (a hard link: the same file under both names,
  // kept until the last name is removed). Never replaces a file. False, with errno EEXIST when the
  // name is taken, or the system's code when the names lie on different file systems or the file
  // system has no such names.
  virtual bool LinkFile(const std::string& existing, const std::string& path) = 0;

  // Puts the folder's list of names (a file just created in it) on the device. False, with the
  // system's code in errno, when the system reports that it could not; true where the system
  // keeps names safe without being asked.
  virtual bool FlushFolder(const std::string& folder) = 0;

  // Whether the file identified as `file` is kept on the disk identified as `disk`: it is the
  // image or device node itself, or (on Linux) it lies in a file system on that device or on one
  // of its partitions (found from the mount table on Linux, where btrfs files carry an anonymous
  // device number: the mount whose mount point has the file's device number names the source
  // device, and a btrfs file system all its member devices). A file system on a layer above the
  // disk (LVM, RAID, a loop device) is not seen through.
  virtual bool StoredOn(const FileIdentity& file, const FileIdentity& disk) = 0;

  // Whether the system itself uses the disk open as `handle` (opened by the name `path`): the
  // disk or one of its partitions is mounted, used as swap, or held by a RAID, LVM or
  // device-mapper device. Empty when it is not or the system cannot tell (image files, Windows);
  // else what holds it, in a few words ("/dev/sdb1 is mounted on /mnt"). Where the disk is free
  // this costs a few system calls.
  virtual std::string InUseBy(Handle handle, const std::string& path) = 0;
};

inline HandleDescription Requests::Describe(Handle handle) {
  HandleDescription described;
  described.identified = Identify(handle, &described.identity);
  described.kind = KindOf(handle);
  if (described.kind != FileKind::ImageFile && described.kind != FileKind::Disk) return described;
  uint32_t sectorBytes = 0;
  if (SectorBytes(handle, &sectorBytes)) described.sectorBytes = sectorBytes;
  uint64_t bytes = 0;
  described.lengthKnown = DeviceBytes(handle, &bytes) || FileBytes(handle, &bytes);
  if (described.lengthKnown) described.lengthBytes = bytes;
  return described;
}

// The requests of the system the program was built for.
Requests& System();

}  // namespace platform
