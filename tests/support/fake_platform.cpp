/*
 * Holds disks and files as in-memory images and answers the platform requests from them, recording
 * what was asked and failing where a test's switch says so. An open or a creation puts an entry
 * with a path and a position in files_, and later requests go from handle to path to image, so two
 * handles on one path see the same bytes. Reads and writes, positioned or not, meet in ReadHere
 * and WriteHere. Whether CreateNew made the entry decides which counters and failure switches
 * apply. Lookups by at() throw for a handle that is not open.
 */
#include "support/fake_platform.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace tabmend_test {

void FakePlatform::AddDisk(const std::string& path, const DiskImage& image, bool blockDevice) {
  // Each call takes a fresh identity number, so adding over an existing path gives a disk that no
  // longer matches the old identity.
  disks_[path] = FakeDisk{image, blockDevice, false, nextIdentity_++};
}

void FakePlatform::AddOther(const std::string& path) { disks_[path] = FakeDisk{DiskImage(0), false, true, nextIdentity_++}; }

void FakePlatform::ReplaceDisk(const std::string& path, const DiskImage& image) {
  // Read before AddDisk overwrites the entry; a path not yet present becomes an image file.
  const bool blockDevice = disks_.count(path) != 0 && disks_.at(path).blockDevice;
  AddDisk(path, image, blockDevice);
}

std::string FakePlatform::Locate(const std::string& path) {
  const auto located = locations.find(path);
  return located == locations.end() ? path : located->second;
}

platform::Handle FakePlatform::Open(const std::string& path, bool writable) {
  const platform::Handle handle = nextHandle_++;
  files_[handle] = OpenFile{path, 0, writable};
  ++openHandles;
  return handle;
}

platform::Handle FakePlatform::OpenForReading(const std::string& path) {
  opened.push_back("r:" + path);
  if (refuseReadOpen || !Has(path)) {
    errno = refuseReadOpen ? refuseReadOpenErrno : ENOENT;
    return platform::kNoHandle;
  }
  // The handle holds the kept name, so a file opened through a second name shares its bytes and
  // flags.
  return Open(Kept(path), false);
}

platform::Handle FakePlatform::OpenForReadWrite(const std::string& path, bool createMissing) {
  opened.push_back((createMissing ? "rw+:" : "rw:") + path);
  if (refuseWriteOpen) {
    errno = refuseWriteOpenErrno;
    return platform::kNoHandle;
  }
  if (!Has(path)) {
    if (!createMissing || path.empty()) {
      errno = ENOENT;
      return platform::kNoHandle;
    }
    AddDisk(path, DiskImage(0), false);
  }
  return Open(Kept(path), true);
}

void FakePlatform::Close(platform::Handle handle) {
  // Closing an unknown or already closed handle leaves the count as it is.
  if (files_.erase(handle) != 0) --openHandles;
}

namespace {

// The markers of unfinished writes are counted apart from the backups.
bool IsMarker(const std::string& path) { return path.find("/.tabmend-unfinished/") != std::string::npos; }

}  // namespace

bool FakePlatform::Flush(platform::Handle handle) {
  if (IsCreated(handle) && IsMarker(files_.at(handle).path)) {
    ++markerFlushes;
    return true;
  }
  if (IsCreated(handle)) {
    // Counted before the comparison, so the first flush is number 1 and a switch of 0 never
    // matches.
    if (++fileFlushes == failFileFlushNumber) {
      errno = EIO;
      return false;
    }
    return true;
  }
  ++flushes;
  if (++flushCount_ == failFlushNumber) {
    errno = EIO;
    return false;
  }
  return true;
}

platform::FileKind FakePlatform::KindOf(platform::Handle handle) {
  const FakeDisk& disk = disks_.at(files_.at(handle).path);
  if (disk.other) return platform::FileKind::Other;
  return disk.blockDevice ? platform::FileKind::Disk : platform::FileKind::ImageFile;
}

bool FakePlatform::Identify(platform::Handle handle, platform::FileIdentity* identity) {
  const FakeDisk& disk = disks_.at(files_.at(handle).path);
  identity->volume = 1;
  identity->file = disk.identity;
  identity->device = disk.blockDevice ? disk.identity : 0;
  // ChangeMedium raises sequence by 1000, so a disk with identity 3 goes from 3 to 1003 here while
  // device stays 3.
  identity->sequence = disk.blockDevice ? disk.identity + disk.sequence : 0;
  identity->deviceBytes = disk.blockDevice ? disk.image.Bytes().size() : 0;
  identity->sectorBytes = disk.blockDevice ? disk.image.SectorSize() : 0;
  return true;
}

platform::Handle FakePlatform::CreateNew(const std::string& path) {
  opened.push_back("new:" + path);
  if (refuseCreateErrno != 0) {
    errno = refuseCreateErrno;
    return platform::kNoHandle;
  }
  if (disks_.count(path) != 0 || links_.count(path) != 0) {
    errno = EEXIST;
    return platform::kNoHandle;
  }
  AddDisk(path, DiskImage(0), false);
  // AddDisk leaves created false; from here on flushes, seeks and transfers of this file take the
  // branches for created files.
  disks_.at(path).created = true;
  return Open(path, true);
}

bool FakePlatform::LinkFile(const std::string& existing, const std::string& path) {
  if (refuseLinkErrno != 0 || !Has(existing)) {
    errno = refuseLinkErrno != 0 ? refuseLinkErrno : ENOENT;
    return false;
  }
  if (disks_.count(path) != 0 || links_.count(path) != 0) {
    errno = EEXIST;
    return false;
  }
  // Links point straight at the kept name, even when `existing` is itself a second name, so Kept
  // needs one lookup.
  links_[path] = Kept(existing);
  ++links;
  return true;
}

// A file with a second name lives on under it when its first name goes.
bool FakePlatform::RemoveFile(const std::string& path) {
  // Dropping a second name leaves the file and its other names alone.
  if (links_.erase(path) != 0) return true;
  const auto kept = disks_.find(path);
  if (kept == disks_.end()) return false;
  // links_ is ordered by name, so the first second name in that order takes over: with a file kept
  // as a, and b and c linked to it, removing a moves the file to b and points c at b.
  const auto heir = std::find_if(links_.begin(), links_.end(), [&](const auto& l) { return l.second == path; });
  if (heir != links_.end()) {
    const std::string next = heir->first;
    disks_[next] = kept->second;
    links_.erase(heir);
    for (auto& link : links_) {
      if (link.second == path) link.second = next;
    }
    // Open handles follow the file to its new name; otherwise their next request would look up an
    // erased path.
    for (auto& file : files_) {
      if (file.second.path == path) file.second.path = next;
    }
  }
  disks_.erase(path);
  return true;
}

bool FakePlatform::ListFolder(const std::string& folder, std::vector<std::string>* names) {
  ++folderListings;
  if (refuseListErrno != 0) {
    errno = refuseListErrno;
    return false;
  }
  const std::string prefix = folder + "/";
  std::vector<std::string> paths;
  for (const auto& entry : disks_) paths.push_back(entry.first);
  for (const auto& link : links_) paths.push_back(link.first);
  for (const std::string& path : paths) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = path.substr(prefix.size());
    // Only direct children count: for /home/user, /home/user/a.bak gives a.bak, while
    // /home/user/sub/b is skipped.
    if (!name.empty() && name.find('/') == std::string::npos) names->push_back(name);
  }
  return true;
}

bool FakePlatform::StoredOn(const platform::FileIdentity& file, const platform::FileIdentity& disk) {
  // Identify gives image files device 0, so a nonzero device means a block device and is compared
  // by number; otherwise volume and file must both match.
  if (disk.device != 0) return file.device == disk.device;
  return file.volume == disk.volume && file.file == disk.file;
}

bool FakePlatform::OwnershipOf(const std::string& path, platform::Ownership* answer) {
  const auto set = ownership.find(path);
  if (set != ownership.end()) {
    *answer = set->second;
    return true;
  }
  *answer = platform::Ownership{};
  answer->ownedByUser = true;
  answer->plainFile = Has(path);
  // A folder is what holds a kept file, the home folders, and what MakeFolder made.
  const std::string inside = path == "/" ? path : path + "/";
  // The added slash keeps /home/us from counting as a folder because of /home/user; the path
  // itself matches too.
  const auto holds = [&](const std::string& other) { return other == path || other.compare(0, inside.size(), inside) == 0; };
  answer->folder = !answer->plainFile && (holds(home) || holds(passwordHome) ||
                                          std::any_of(madeFolders.begin(), madeFolders.end(), holds) ||
                                          std::any_of(disks_.begin(), disks_.end(), [&](const auto& d) {
                                            return d.first.compare(0, inside.size(), inside) == 0;
                                          }));
  if (!answer->plainFile && !answer->folder) {
    errno = ENOENT;
    return false;
  }
  return true;
}

platform::LockOutcome FakePlatform::LockExclusive(platform::Handle handle) {
  files_.at(handle);
  ++locks;
  if (lockHeldByAnother) {
    errno = EWOULDBLOCK;
    return platform::LockOutcome::HeldByAnother;
  }
  return platform::LockOutcome::Locked;
}

std::string FakePlatform::ErrorText(int code) { return std::strerror(code); }

bool FakePlatform::Seek(platform::Handle handle, uint64_t byteOffset) {
  OpenFile& file = files_.at(handle);
  if (IsCreated(handle)) {
    file.position = byteOffset;
    return true;
  }
  ++seekRequests;
  const FakeDisk& disk = disks_.at(file.path);
  const bool pastDeviceEnd = refuseSeekPastDeviceEnd && disk.blockDevice && byteOffset > disk.image.Bytes().size();
  // ++seeks_ comes first in the condition, so each seek that gets here is numbered, even one
  // refused for its offset. A position exactly at the device's end is accepted;
  // refuseSeekPastDeviceEnd refuses only those beyond it.
  if (++seeks_ == failSeekNumber || byteOffset > static_cast<uint64_t>(INT64_MAX) || pastDeviceEnd) {
    errno = EINVAL;
    return false;
  }
  file.position = byteOffset;
  return true;
}

uint64_t FakePlatform::Read(platform::Handle handle, void* buffer, uint64_t bytes) {
  if (!IsCreated(handle)) {
    ++transferRequests;
    // Logged with the size asked for, before the end of the disk or shortReadLimit cuts it.
    reads.push_back({files_.at(handle).position, bytes});
  }
  return ReadHere(files_.at(handle), buffer, bytes);
}

uint64_t FakePlatform::Write(platform::Handle handle, const void* buffer, uint64_t bytes) {
  if (!IsCreated(handle)) ++transferRequests;
  return WriteHere(files_.at(handle), buffer, bytes);
}

// Where a positioned transfer leaves the handle is not part of the contract; the fake leaves it
// behind the transfer, as the Windows request does.
uint64_t FakePlatform::ReadAt(platform::Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) {
  if (!IsCreated(handle)) {
    ++transferRequests;
    reads.push_back({byteOffset, bytes});
  }
  if (byteOffset > static_cast<uint64_t>(INT64_MAX)) return 0;
  OpenFile& file = files_.at(handle);
  file.position = byteOffset;
  return ReadHere(file, buffer, bytes);
}

uint64_t FakePlatform::WriteAt(platform::Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) {
  if (!IsCreated(handle)) ++transferRequests;
  if (byteOffset > static_cast<uint64_t>(INT64_MAX)) return 0;
  OpenFile& file = files_.at(handle);
  file.position = byteOffset;
  return WriteHere(file, buffer, bytes);
}

uint64_t FakePlatform::ReadHere(OpenFile& file, void* buffer, uint64_t bytes) {
  const std::vector<uint8_t>& data = disks_.at(file.path).image.Bytes();
  if (file.position >= data.size()) return 0;
  uint64_t count = std::min<uint64_t>(bytes, data.size() - file.position);
  // With 1024 bytes left, 512 asked for and a limit of 100, count goes from 512 to 100 and the
  // position advances by 100, so the caller must ask again for the rest.
  if (shortReadLimit != 0) count = std::min(count, shortReadLimit);
  if (count != 0) std::memcpy(buffer, data.data() + file.position, count);
  file.position += count;
  return count;
}

uint64_t FakePlatform::WriteHere(OpenFile& file, const void* buffer, uint64_t bytes) {
  if (disks_.at(file.path).created) {
    // The marker test comes first, so marker writes neither raise fileWrites nor fail.
    if (!IsMarker(file.path) && ++fileWrites == failFileWriteNumber) {
      errno = ENOSPC;
      return 0;
    }
    std::vector<uint8_t>& data = disks_.at(file.path).image.Bytes();
    // A position past the end leaves a gap that reads as zeros.
    if (file.position + bytes > data.size()) data.resize(file.position + bytes, 0);
    if (bytes != 0) std::memcpy(data.data() + file.position, buffer, bytes);
    file.position += bytes;
    return bytes;
  }
  if (!signalsHeld) ++writesWithSignalsLive;
  // Failed writes are numbered too: with failWriteNumber 2, the second write transfers nothing,
  // and a retry is the third and goes through unless failWritesFrom covers it.
  ++writeCount_;
  if (!file.writable || writeCount_ == failWriteNumber || (failWritesFrom != 0 && writeCount_ >= failWritesFrom)) {
    errno = file.writable ? failWriteErrno : EIO;
    return 0;
  }
  std::vector<uint8_t>& data = disks_.at(file.path).image.Bytes();
  // A device cannot grow; an image file can.
  if (disks_.at(file.path).blockDevice) {
    if (file.position >= data.size()) return 0;
    // On a device of 1024 bytes, 512 bytes written at 768 are cut to 256, and the caller sees 256
    // as the result.
    bytes = std::min<uint64_t>(bytes, data.size() - file.position);
  } else if (file.position + bytes > data.size()) {
    data.resize(file.position + bytes, 0);
  }
  std::memcpy(data.data() + file.position, buffer, bytes);
  // Only transfers that took place are recorded, with the length after any cut.
  writes.push_back({file.position, bytes});
  file.position += bytes;
  return bytes;
}

bool FakePlatform::SectorBytes(platform::Handle handle, uint32_t* bytes) {
  ++sectorSizeRequests;
  const FakeDisk& disk = disks_.at(files_.at(handle).path);
  if (!disk.blockDevice) return false;
  *bytes = disk.image.SectorSize();
  return true;
}

bool FakePlatform::DeviceBytes(platform::Handle handle, uint64_t* bytes) {
  const FakeDisk& disk = disks_.at(files_.at(handle).path);
  if (!disk.blockDevice) return false;
  *bytes = disk.image.Bytes().size();
  return true;
}

bool FakePlatform::FileBytes(platform::Handle handle, uint64_t* bytes) {
  *bytes = disks_.at(files_.at(handle).path).image.Bytes().size();
  return true;
}

bool FakePlatform::UpdatePartitionTable(platform::Handle handle) {
  ++updateRequests;
  // An image file is refused whatever acceptUpdate says.
  return disks_.at(files_.at(handle).path).blockDevice && acceptUpdate;
}

}  // namespace tabmend_test
