#include "journal/kept_backup.h"

#include <cerrno>

namespace {

constexpr std::size_t kIdentifierOffset = 440;

}  // namespace

bool ReadWholeFile(platform::Requests& system, const std::string& path, std::vector<uint8_t>* bytes, int* error) {
  *error = 0;
  errno = 0;
  const platform::Handle handle = system.OpenForReading(path);
  if (handle == platform::kNoHandle) {
    *error = errno;
    return false;
  }
  uint64_t size = 0;
  bool done = system.FileBytes(handle, &size);
  if (done) {
    bytes->assign(static_cast<std::size_t>(size), 0);
    errno = 0;
    done = size == 0 || system.ReadAt(handle, 0, bytes->data(), size) == size;
  }
  if (!done) *error = errno;
  system.Close(handle);
  return done;
}

KeptBackup ReadKeptBackup(platform::Requests& system, const std::string& path) {
  KeptBackup kept;
  kept.read = ReadWholeFile(system, path, &kept.file, &kept.readError);
  if (kept.read) kept.fault = DecodeBackup(kept.file, &kept.contents);
  return kept;
}

bool MarkBackupFile(platform::Requests& system, const std::string& path, const std::vector<uint8_t>& file,
                    BackupState state) {
  if (file.size() < kBackupEndBytes) return false;
  const std::vector<uint8_t> body(file.begin(), file.end() - kBackupEndBytes);
  const std::vector<uint8_t> end = EncodeBackupEnd(body, state);
  const platform::Handle handle = system.OpenForReadWrite(path, /*createMissing=*/false);
  if (handle == platform::kNoHandle) return false;
  const bool done = system.WriteAt(handle, body.size(), end.data(), end.size()) == end.size() && system.Flush(handle);
  system.Close(handle);
  return done;
}

uint32_t DiskIdentifierIn(const std::vector<uint8_t>& sectorZero) {
  if (sectorZero.size() < kIdentifierOffset + 4) return 0;
  uint32_t identifier = 0;
  for (int i = 3; i >= 0; --i) identifier = identifier << 8 | sectorZero[kIdentifierOffset + i];
  return identifier;
}

bool BackupBelongsTo(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile) {
  const uint32_t sectorBytes = static_cast<uint32_t>(disk.SectorSize());
  int error = 0;
  const uint64_t diskBytes = disk.SizeInSectors(&error) * sectorBytes;
  if (backup.sectorBytes != sectorBytes) {
    *why = "it was made on a disk with " + std::to_string(backup.sectorBytes) + "-byte sectors, and this one has " +
           std::to_string(sectorBytes) + "-byte sectors";
    return false;
  }
  if (backup.diskBytes != diskBytes) {
    *why = "it was made on a disk of " + std::to_string(backup.diskBytes) + " bytes, and this one has " +
           std::to_string(diskBytes) + " bytes";
    return false;
  }
  const platform::FileIdentity* now = disk.Identity();
  const bool sameIdentity = backup.identityKnown && now != nullptr && backup.identity.volume == now->volume &&
                            backup.identity.file == now->file && backup.identity.device == now->device &&
                            backup.identity.sequence == now->sequence;
  if (sameIdentity) return true;
  const bool ofImageFile = backup.identityKnown && backup.identity.device == 0;
  if (sameImageFile && ofImageFile) {
    *why = "it was made on another image file of the same name";
    return false;
  }
  std::vector<uint8_t> sectorZero(sectorBytes, 0);
  const int length = static_cast<int>(sectorBytes);
  const bool read = disk.SeekToSector(0) && disk.ReadBytes(sectorZero.data(), length) == length;
  if (read && DiskIdentifierIn(sectorZero) == backup.diskIdentifier) return true;
  *why = "it was made on another disk (" + backup.deviceName + ", another disk identifier)";
  return false;
}

std::vector<SectorHolds> CompareWithDisk(const BackupContents& backup, DiskAccess& disk) {
  std::vector<SectorHolds> holds;
  const int length = static_cast<int>(backup.sectorBytes);
  for (const BackupSector& s : backup.sectors) {
    std::vector<uint8_t> now(backup.sectorBytes, 0);
    const bool read = disk.SeekToSector(s.sector) && disk.ReadBytes(now.data(), length) == length;
    // A sector whose old and new bytes agree counts as written: it needs nothing put back.
    if (read && now == s.newBytes) holds.push_back(SectorHolds::NewBytes);
    else if (read && now == s.oldBytes) holds.push_back(SectorHolds::OldBytes);
    else holds.push_back(SectorHolds::Neither);
  }
  return holds;
}

WriteFound JudgeWrite(const std::vector<SectorHolds>& holds) {
  bool anyOld = false;
  bool anyNew = false;
  for (const SectorHolds h : holds) {
    if (h == SectorHolds::Neither) return WriteFound::Neither;
    anyOld = anyOld || h == SectorHolds::OldBytes;
    anyNew = anyNew || h == SectorHolds::NewBytes;
  }
  if (anyOld && anyNew) return WriteFound::Mix;
  return anyNew ? WriteFound::AllNew : WriteFound::AllOld;
}
