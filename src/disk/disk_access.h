// DiskAccess: the program's one road to the disk. It resolves the name the user typed, holds one
// system handle and opens it on demand in the mode each operation needs, and offers
// sector-positioned, whole-sector reads and writes. Messages about failures go to standard error.
#pragma once

#include <cstdint>
#include <string>

#include "disk/platform.h"

// "\\.\physicaldrive": a drive number is appended to it.
extern const char kPhysicalDrivePrefix[];

class DiskAccess {
 public:
  // Every request goes to `requests`, the running system's unless a test passes its own.
  explicit DiskAccess(platform::Requests& requests = platform::System());
  ~DiskAccess();
  DiskAccess(const DiskAccess&) = delete;
  DiskAccess& operator=(const DiskAccess&) = delete;

  // Why the last open failed.
  enum OpenFault { NoFault, SystemRefused, NotADisk, NotTheLoadedDisk };

  // Opens `name` (a drive number with a colon, or a path) for reading. Returns 1 when open
  // afterwards; an open read-only handle on the same name is kept as it is, position and all.
  // The name is resolved here, once, and the file or device it reaches is remembered: every
  // later open must reach that same one. A name that is neither an image file nor a disk (a
  // FIFO, a folder, a terminal) is refused. On failure prints "Problem opening <path> for
  // reading!\n" and the reason after it (see open_failure.h), and forgets both names.
  int OpenReadOnly(const std::string& name);
  // Opens the remembered device for reading (reopening a read-write handle). 1 or 0.
  int OpenReadOnly();
  // Opens the remembered device for reading and writing; it must exist and be the one first
  // opened. 1 or 0; on failure nothing is printed, LastOpenFault tells why and, when the system
  // refused, errno holds its code.
  int OpenReadWrite();
  OpenFault LastOpenFault() const { return lastFault; }
  // Releases the handle, if any, after flushing what was written through it since the last
  // Flush (unchecked: Flush is the checked way). The names stay for a later open.
  void CloseDevice();

  // Puts what was written on the device. 1 when the system confirms it, else 0 with the
  // system's code in errno; 0 also when no handle is open for writing. Asks the system only when
  // something was written through the handle since the last confirmed flush.
  int Flush();
  // Takes the exclusive lock for writing on the open handle (see platform::LockExclusive).
  platform::LockOutcome LockForWriting();
  // While held, the requests that would end the process mid-write wait (platform::HoldSignals).
  void HoldSignals() { system.HoldSignals(); }
  void ReleaseSignals() { system.ReleaseSignals(); }
  // While caught, Ctrl-C only sets what InterruptRequested tells (platform::CatchInterrupts).
  void CatchInterrupts() { system.CatchInterrupts(); }
  bool InterruptRequested() { return system.InterruptRequested(); }
  void ReleaseInterrupts() { system.ReleaseInterrupts(); }
  // Whether standard output is a terminal (platform::OutputIsTerminal).
  bool OutputIsTerminal() { return system.OutputIsTerminal(); }
  // What the system itself uses the disk for (see platform::InUseBy), opening it for reading
  // when no handle is open; empty when nothing, or when it cannot be opened.
  // Only a disk is asked about: an image file costs no request.
  std::string InUseBy();
  // The system's words for an error code as errno carries it.
  std::string ErrorText(int code) { return system.ErrorText(code); }
  // Sets devicePath from givenName: a colon at position 0 to 3 makes it a physical drive path.
  void ResolveDeviceName();

  // Positions the handle at sector `sector` (bytes = sector x SectorSize). Nonzero on success; on
  // failure prints "Error when seeking to <offset>! Error is <errno>\n" and returns 0.
  // The system is asked only where a positioning could fail (see Position); the transfer that
  // follows then carries the position itself.
  int SeekToSector(uint64_t sector);
  // Reads `length` bytes (at least 1) as whole sectors at the current position into `buffer`.
  // 0 when nothing was read, `length` when it is no whole number of sectors and anything was
  // read, otherwise the bytes the system delivered.
  int ReadBytes(void* buffer, int length);
  // A length of whole sectors is read straight into `buffer`, with no copy; past the bytes
  // delivered it holds zeros.
  // Writes `length` bytes, zero-padded to whole sectors. The result follows the same rule.
  int WriteBytes(const void* buffer, int length);

  // Tells the system that the disk is about to be read in order, in large blocks
  // (platform::ForSequentialReading), opening it for reading when no handle is open. The
  // position is kept.
  void ExpectSequentialReads();
  // Tells the system that reads come in clusters a few KiB apart from now on
  // (platform::ForNearbyReading), opening the disk for reading when no handle is open.
  void ExpectNearbyReads();
  // Asks the system to start reading `sectors` sectors from `sector` on and returns at once
  // (platform::ReadAhead): a read of them that follows finds them read.
  void ReadAhead(uint64_t sector, uint64_t sectors);

  // Bytes per sector; 512 when the device cannot tell; 0 when it cannot be opened. Asked of the
  // system once per open handle: a device's sector size does not change while it is open.
  int SectorSize();
  // Whole sectors of the device or image; `error` becomes -1 (and the result 0) when it cannot be
  // opened, else 0. The length is asked of the system when the handle is opened, and again only
  // after a write through it.
  uint64_t SizeInSectors(int* error);
  int HeadCount() const { return 255; }
  int SectorsPerTrack() const { return 63; }

  // Asks the system to re-read the partition table and prints the outcome on standard output;
  // what was written and not yet flushed is flushed first. 1 on success, 0 otherwise; a refusal because the system uses the disk adds a line on standard
  // error that says what holds it. An image file needs no re-read: 1, and nothing is printed. The
  // handle stays open.
  int SyncPartitionTable();

  const std::string& GivenName() const { return givenName; }
  const std::string& DevicePath() const { return devicePath; }
  // The path as the system knows it, for messages that add the system's reason: what a drive
  // number was resolved to (/dev/sda on Linux), else DevicePath().
  const std::string& SystemPath() const { return systemPath.empty() ? devicePath : systemPath; }
  // The file or device the first open reached, as every later open must; null when the system
  // could not tell.
  const platform::FileIdentity* Identity() const { return identityKnown ? &identity : nullptr; }
  // The system's requests this disk goes through, for the files that keep its backups.
  platform::Requests& System() { return system; }
  bool IsOpen() const { return isOpen != 0; }
  bool IsOpenForWrite() const { return openForWrite != 0; }

 private:
  // Bytes to transfer for `length` bytes: the length rounded up to whole sectors of `sector`.
  static uint64_t TransferSize(int length, int sector);
  // Sets the position of the next transfer to `offset`; false (errno set) when the system
  // refuses it.
  bool Position(uint64_t offset);
  // The system's transfers at the position, which then moves on by what was transferred.
  uint64_t ReadAtPosition(void* buffer, uint64_t bytes);
  uint64_t WriteAtPosition(const void* buffer, uint64_t bytes);

  // What is known of the open handle; forgotten when it is closed. The sector size and the
  // length come from the description taken when the handle was opened.
  struct HandleFacts {
    int sectorBytes = 0;       // SectorSize's answer (512 when the system cannot tell)
    bool lengthKnown = false;  // the length in bytes, until something is written through the
    uint64_t lengthBytes = 0;  // handle (a write past the end makes an image file longer)
    uint64_t position = 0;     // where the next transfer goes; a new handle is at byte 0
    bool systemInStep = true;  // the handle's own position is `position`
    bool positioned = false;   // the system has positioned the handle once: it can be positioned
    bool unflushed = false;    // something was written through the handle since the last flush
  };

  // Keeps `opened` as the handle when it reaches the file or device of the first open (taking
  // note of which one that is at the first open); otherwise closes it. True when kept.
  bool Adopt(platform::Handle opened, bool forWrite);

  platform::Requests& system;
  std::string givenName;
  std::string devicePath;
  std::string systemPath;  // what the system opens for devicePath, fixed at the open by name
  bool firstOpenDone = false;
  bool identityKnown = false;
  platform::FileIdentity identity;
  platform::FileKind kind = platform::FileKind::Other;  // of the first open
  OpenFault lastFault = NoFault;
  int notADiskCode = 0;  // with NotADisk: EISDIR for a folder, else 0
  int isOpen = 0;
  int openForWrite = 0;
  platform::Handle handle = platform::kNoHandle;
  HandleFacts facts;
  // Offsets up to here the system is known to position a handle of this disk to. Kept when the
  // handle is opened anew: every open reaches the same file, or the same medium of that length.
  uint64_t reachable = 0;
};
