// The system requests on Windows: kernel32's file and device requests. A platform::Handle holds
// a HANDLE; INVALID_HANDLE_VALUE never leaves this file, kNoHandle stands for it.
#include "disk/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

HANDLE ToWin32(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle FromWin32(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(handle);
}

// The program prints errno in its messages; on Windows the code worth printing is the system's.
void KeepLastErrorInErrno() { errno = static_cast<int>(GetLastError()); }

// ReadFile and WriteFile take a 32-bit count. Larger transfers go in pieces of this size, a
// multiple of every sector size, as devices accept only whole sectors.
constexpr uint64_t kLargestPiece = uint64_t{1} << 30;

DWORD PieceOf(uint64_t remaining) {
  return static_cast<DWORD>(remaining < kLargestPiece ? remaining : kLargestPiece);
}

// Whether a transfer of `bytes` at `byteOffset` ends within the system's signed 64-bit offsets.
bool Representable(uint64_t byteOffset, uint64_t bytes) {
  const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max());
  if (byteOffset <= largest && bytes <= largest - byteOffset) return true;
  errno = ERROR_NEGATIVE_SEEK;
  return false;
}

OVERLAPPED At(uint64_t byteOffset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(byteOffset);
  at.OffsetHigh = static_cast<DWORD>(byteOffset >> 32);
  return at;
}

// Repeats `transfer(done, piece)`, which moves up to `piece` bytes of what is left after `done`,
// until all `bytes` are moved or a request moves nothing. The bytes moved.
template <typename Transfer>
uint64_t InPieces(uint64_t bytes, Transfer transfer) {
  uint64_t done = 0;
  while (done < bytes) {
    const DWORD moved = transfer(done, PieceOf(bytes - done));
    if (moved == 0) break;
    done += moved;
  }
  return done;
}

// One ReadFile or WriteFile, at `at`'s offset when given, else at the handle's position. The
// bytes moved; 0 when the request failed (at the end of a file a positioned read fails with
// ERROR_HANDLE_EOF: nothing more to read).
DWORD ReadPiece(HANDLE file, void* into, DWORD piece, OVERLAPPED* at) {
  DWORD got = 0;
  return ReadFile(file, into, piece, &got, at) ? got : 0;
}

DWORD WritePiece(HANDLE file, const void* from, DWORD piece, OVERLAPPED* at) {
  DWORD put = 0;
  return WriteFile(file, from, piece, &put, at) ? put : 0;
}

// The console's Ctrl-C and Ctrl-Break while boot records are written: noted, and acted on when
// the writing is over. Any other event (closing the console, logging off) is left to the system.
volatile LONG heldControlEvent = 0;

BOOL WINAPI HoldControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&heldControlEvent, 1);
  return TRUE;
}

// The console's Ctrl-C and Ctrl-Break while interrupts are caught: noted, nothing else.
volatile LONG caughtControlEvent = 0;

BOOL WINAPI CatchControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&caughtControlEvent, 1);
  return TRUE;
}

class Win32Requests : public Requests {
 public:
  // A closed standard handle is no slot that a disk handle could take: nothing to do.
  void EnsureStandardStreams() override {}

  // The physical-drive names are the system's own and do not move between opens.
  std::string Locate(const std::string& path) override { return path; }

  Handle OpenForReading(const std::string& path) override {
    Handle handle = Open(path, GENERIC_READ, OPEN_EXISTING);
    if (handle == kNoHandle) KeepLastErrorInErrno();
    return handle;
  }

  Handle OpenForReadWrite(const std::string& path, bool createMissing) override {
    Handle handle = Open(path, GENERIC_READ | GENERIC_WRITE,
                         createMissing ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == kNoHandle) KeepLastErrorInErrno();
    return handle;
  }

  void Close(Handle handle) override { CloseHandle(ToWin32(handle)); }

  bool Flush(Handle handle) override {
    if (FlushFileBuffers(ToWin32(handle))) return true;
    KeepLastErrorInErrno();
    return false;
  }

  // The cache manager reads further ahead for a handle opened for a sequential scan; only a new
  // handle can carry the flag. Where the system cannot reopen it, the old one serves.
  Handle ForSequentialReading(Handle handle, bool writable) override {
    const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE reopened = ReOpenFile(ToWin32(handle), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       FILE_FLAG_SEQUENTIAL_SCAN);
    if (reopened == INVALID_HANDLE_VALUE) return handle;
    CloseHandle(ToWin32(handle));
    return FromWin32(reopened);
  }

  FileKind KindOf(Handle handle) override {
    if (GetFileType(ToWin32(handle)) != FILE_TYPE_DISK) return FileKind::Other;
    uint64_t length = 0;
    return DeviceBytes(handle, &length) ? FileKind::Disk : FileKind::ImageFile;
  }

  bool Identify(Handle handle, FileIdentity* identity) override { return IdentifyDrive(handle, nullptr, identity); }

  // The file type and a drive's length and sector size asked once, the identity made with them.
  HandleDescription Describe(Handle handle) override {
    HandleDescription described;
    if (GetFileType(ToWin32(handle)) != FILE_TYPE_DISK) {
      described.identified = Identify(handle, &described.identity);
      return described;
    }
    DriveAnswers drive;
    drive.lengthTold = DeviceBytes(handle, &drive.length);
    drive.sectorTold = SectorBytes(handle, &drive.sectorBytes);
    described.identified = IdentifyDrive(handle, &drive, &described.identity);
    described.kind = drive.lengthTold ? FileKind::Disk : FileKind::ImageFile;
    if (drive.sectorTold) described.sectorBytes = drive.sectorBytes;
    described.lengthKnown = drive.lengthTold || FileBytes(handle, &described.lengthBytes);
    if (drive.lengthTold) described.lengthBytes = drive.length;
    return described;
  }

  // Windows has no advisory lock on a whole disk that other programs honour.
  LockOutcome LockExclusive(Handle) override { return LockOutcome::Locked; }

  void HoldSignals() override {
    InterlockedExchange(&heldControlEvent, 0);
    SetConsoleCtrlHandler(HoldControlEvent, TRUE);
  }

  void ReleaseSignals() override {
    SetConsoleCtrlHandler(HoldControlEvent, FALSE);
    // What the system would have done at the time: end the program as interrupted.
    if (InterlockedExchange(&heldControlEvent, 0) != 0) ExitProcess(STATUS_CONTROL_C_EXIT);
  }

  void CatchInterrupts() override {
    InterlockedExchange(&caughtControlEvent, 0);
    SetConsoleCtrlHandler(CatchControlEvent, TRUE);
  }

  bool InterruptRequested() override { return InterlockedCompareExchange(&caughtControlEvent, 0, 0) != 0; }

  void ReleaseInterrupts() override { SetConsoleCtrlHandler(CatchControlEvent, FALSE); }

  // A console answers GetConsoleMode; a pipe or a file does not.
  bool OutputIsTerminal() override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }

  std::string ErrorText(int code) override {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        /*lpSource=*/nullptr, static_cast<DWORD>(code),
                                        /*dwLanguageId=*/0, text, sizeof text, /*Arguments=*/nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
      words.pop_back();
    }
    return words.empty() ? "system error " + std::to_string(code) : words;
  }

  std::string UnambiguousPath(const std::string& path) override {
    const std::string prefix = "\\\\?\\";
    if (path.compare(0, prefix.size(), prefix) == 0) return path;
    std::vector<char> full(32768);
    const DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                          /*lpFilePart=*/nullptr);
    if (length == 0 || length >= full.size()) return std::string();
    return prefix + std::string(full.data(), length);
  }

  std::string HomeFolder() override {
    const char* home = std::getenv("USERPROFILE");
    return home == nullptr ? std::string() : std::string(home);
  }

  std::string UserHomeFolder() override { return HomeFolder(); }

  // A user's profile can be written by the user and administrators only; the owner and mode
  // checks are the Linux build's, so every file counts as the user's own here.
  bool OwnershipOf(const std::string& path, Ownership* ownership) override {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      KeepLastErrorInErrno();
      return false;
    }
    ownership->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ownership->plainFile = !ownership->folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    ownership->ownedByUser = true;
    ownership->ownedByRoot = false;
    ownership->othersMayWrite = false;
    ownership->sticky = false;
    return true;
  }

  std::string AbsolutePath(const std::string& path) override {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, /*lpFilePart=*/nullptr);
    if (length == 0 || length >= sizeof full) return path;
    return std::string(full, length);
  }

  bool MakeFolder(const std::string& path) override {
    if (CreateDirectoryA(path.c_str(), /*lpSecurityAttributes=*/nullptr)) return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  Handle CreateNew(const std::string& path) override {
    const Handle handle = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (handle != kNoHandle) return handle;
    const DWORD code = GetLastError();
    errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST : static_cast<int>(code);
    return kNoHandle;
  }

  bool ListFolder(const std::string& folder, std::vector<std::string>* names) override {
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      KeepLastErrorInErrno();
      return false;
    }
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
  }

  bool RemoveFile(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }

  bool LinkFile(const std::string& existing, const std::string& path) override {
    if (CreateHardLinkA(path.c_str(), existing.c_str(), /*lpSecurityAttributes=*/nullptr)) return true;
    const DWORD code = GetLastError();
    errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST : static_cast<int>(code);
    return false;
  }

  // NTFS keeps its own records of names safe: nothing to ask.
  bool FlushFolder(const std::string&) override { return true; }

  // Which physical drive holds a volume is not asked: only the image file itself is recognised.
  bool StoredOn(const FileIdentity& file, const FileIdentity& disk) override {
    if (disk.device != 0) return file.device == disk.device;
    return file.volume == disk.volume && file.file == disk.file;
  }

  bool Seek(Handle handle, uint64_t byteOffset) override {
    if (byteOffset > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      // The signed distance would come out negative: the system's word for that.
      errno = ERROR_NEGATIVE_SEEK;
      return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(byteOffset);
    if (!SetFilePointerEx(ToWin32(handle), distance, /*lpNewFilePointer=*/nullptr, FILE_BEGIN)) {
      KeepLastErrorInErrno();
      return false;
    }
    return true;
  }

  uint64_t Read(Handle handle, void* buffer, uint64_t bytes) override {
    auto* next = static_cast<unsigned char*>(buffer);
    return InPieces(bytes, [&](uint64_t done, DWORD piece) {
      return ReadPiece(ToWin32(handle), next + done, piece, /*at=*/nullptr);
    });
  }

  uint64_t Write(Handle handle, const void* buffer, uint64_t bytes) override {
    const auto* next = static_cast<const unsigned char*>(buffer);
    return InPieces(bytes, [&](uint64_t done, DWORD piece) {
      return WritePiece(ToWin32(handle), next + done, piece, /*at=*/nullptr);
    });
  }

  // On a handle opened without FILE_FLAG_OVERLAPPED, an OVERLAPPED structure only carries the
  // offset: the transfer is still synchronous, one request instead of a seek and a transfer.
  uint64_t ReadAt(Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return 0;
    auto* next = static_cast<unsigned char*>(buffer);
    return InPieces(bytes, [&](uint64_t done, DWORD piece) {
      OVERLAPPED at = At(byteOffset + done);
      return ReadPiece(ToWin32(handle), next + done, piece, &at);
    });
  }

  uint64_t WriteAt(Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override {
    if (!Representable(byteOffset, bytes)) return 0;
    const auto* next = static_cast<const unsigned char*>(buffer);
    return InPieces(bytes, [&](uint64_t done, DWORD piece) {
      OVERLAPPED at = At(byteOffset + done);
      return WritePiece(ToWin32(handle), next + done, piece, &at);
    });
  }

  bool SectorBytes(Handle handle, uint32_t* bytes) override {
    // The reply is the geometry followed by partition and detection information of varying
    // length; room beyond the fixed part keeps drivers that fill it all from refusing.
    union {
      DISK_GEOMETRY_EX geometry;
      unsigned char room[sizeof(DISK_GEOMETRY_EX) + 256];
    } reply{};
    DWORD returned = 0;
    if (!DeviceIoControl(ToWin32(handle), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX,
                         /*lpInBuffer=*/nullptr, /*nInBufferSize=*/0, &reply, sizeof reply,
                         &returned, /*lpOverlapped=*/nullptr) ||
        returned < sizeof(DISK_GEOMETRY) || reply.geometry.Geometry.BytesPerSector == 0) {
      return false;
    }
    *bytes = reply.geometry.Geometry.BytesPerSector;
    return true;
  }

  bool DeviceBytes(Handle handle, uint64_t* bytes) override {
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (!DeviceIoControl(ToWin32(handle), IOCTL_DISK_GET_LENGTH_INFO, /*lpInBuffer=*/nullptr,
                         /*nInBufferSize=*/0, &length, sizeof length, &returned,
                         /*lpOverlapped=*/nullptr) ||
        returned < sizeof length || length.Length.QuadPart < 0) {
      return false;
    }
    *bytes = static_cast<uint64_t>(length.Length.QuadPart);
    return true;
  }

  bool FileBytes(Handle handle, uint64_t* bytes) override {
    DWORD high = 0;
    // A size whose low half is all ones is a real size; only the error code tells a failure.
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(ToWin32(handle), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *bytes = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }

  // Windows tells no more than a failed lock later would: nothing is said here.
  std::string InUseBy(Handle, const std::string&) override { return std::string(); }

  bool UpdatePartitionTable(Handle handle) override {
    unsigned char unused[8];
    DWORD returned = 0;
    return DeviceIoControl(ToWin32(handle), IOCTL_DISK_UPDATE_PROPERTIES,
                           /*lpInBuffer=*/nullptr, /*nInBufferSize=*/0, unused, sizeof unused,
                           &returned, /*lpOverlapped=*/nullptr) != 0;
  }

 private:
  // A drive's length and sector size, as DeviceBytes and SectorBytes answered.
  struct DriveAnswers {
    bool lengthTold = false;
    uint64_t length = 0;
    bool sectorTold = false;
    uint32_t sectorBytes = 0;
  };

  // Identify, with the answers of `drive` when they were asked already (else asked here, of a
  // physical drive only).
  bool IdentifyDrive(Handle handle, const DriveAnswers* drive, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION file{};
    if (GetFileInformationByHandle(ToWin32(handle), &file)) {
      identity->volume = file.dwVolumeSerialNumber;
      identity->file = (static_cast<uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
      identity->device = 0;
      return true;
    }
    // A physical drive has no file index; the system's number for the drive stands for it.
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(ToWin32(handle), IOCTL_STORAGE_GET_DEVICE_NUMBER, /*lpInBuffer=*/nullptr,
                         /*nInBufferSize=*/0, &number, sizeof number, &returned,
                         /*lpOverlapped=*/nullptr) ||
        returned < sizeof number) {
      KeepLastErrorInErrno();
      return false;
    }
    identity->volume = 0;
    identity->file = 0;
    identity->device = (static_cast<uint64_t>(number.DeviceType) << 32 | number.DeviceNumber) + 1;
    // Windows counts no media: a disk put in the place of another with the same number is told
    // apart only by its length and sector size.
    identity->sequence = 0;
    DriveAnswers asked;
    if (drive == nullptr) {
      asked.lengthTold = DeviceBytes(handle, &asked.length);
      asked.sectorTold = SectorBytes(handle, &asked.sectorBytes);
      drive = &asked;
    }
    identity->deviceBytes = drive->lengthTold ? drive->length : 0;
    identity->sectorBytes = drive->sectorTold ? drive->sectorBytes : 0;
    return true;
  }

  static Handle Open(const std::string& path, DWORD access, DWORD disposition) {
    return FromWin32(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 /*lpSecurityAttributes=*/nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  }
};

}  // namespace

Requests& System() {
  static Win32Requests requests;
  return requests;
}

}  // namespace platform
