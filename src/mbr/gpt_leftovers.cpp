// GPT header signatures left on an MBR disk by an earlier partitioning: sector 1 and the last
// sector. Only those two sectors are looked at and only they are overwritten.
#include <cstring>

#include "mbr/basic_mbr.h"
#include "mbr/boot_record.h"

namespace {

constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr uint64_t kPrimaryHeaderSector = 1;
constexpr int kFoundInPrimary = 1;
constexpr int kFoundInBackup = 2;

// The backup header's sector. A disk too small to have one past sector 1 gives 0, which is never
// looked at: sector 0 is the MBR.
uint64_t BackupHeaderSector(DiskAccess& disk) {
  int error = 0;
  const uint64_t sectors = disk.SizeInSectors(&error);
  return sectors > kPrimaryHeaderSector + 1 ? sectors - 1 : 0;
}

// Whether the sector at the handle's position starts with the signature. An unreadable sector
// holds none.
bool ReadSignature(DiskAccess& disk) {
  char head[sizeof kGptSignature] = {};
  if (disk.ReadBytes(head, sizeof head) != static_cast<int>(sizeof head)) return false;
  return std::memcmp(head, kGptSignature, sizeof head) == 0;
}

const uint8_t kZeros[boot_record::kBytes] = {};

bool ZeroSector(DiskAccess& disk, uint64_t sector) {
  return disk.SeekToSector(sector) && disk.WriteBytes(kZeros, boot_record::kBytes) == boot_record::kBytes;
}

}  // namespace

int32_t BasicMBRData::DetectGptSignatures() {
  if (!disk) return -1;
  if (!disk->OpenReadOnly()) {
    disk->CloseDevice();
    return -1;
  }
  if (!disk->SeekToSector(kPrimaryHeaderSector)) {
    disk->CloseDevice();
    return -1;
  }
  int32_t found = ReadSignature(*disk) ? kFoundInPrimary : 0;
  const uint64_t backup = BackupHeaderSector(*disk);
  if (backup != 0) {
    if (!disk->SeekToSector(backup)) {
      disk->CloseDevice();
      return -1;
    }
    if (ReadSignature(*disk)) found += kFoundInBackup;
  }
  disk->CloseDevice();
  return found;
}

int32_t BasicMBRData::EraseGptSignatures() {
  const int32_t found = DetectGptSignatures();
  if (found < 0) return 0;
  if (found == 0) return 1;
  if (!disk->OpenReadWrite()) return 0;
  bool erased = true;
  // The user agreed to these writes: the check made before the table is written expects them.
  // After a failed erasure the sector is expected as loaded, so that one left half-written stops
  // the table write.
  for (const int which : {kFoundInPrimary, kFoundInBackup}) {
    if (!(found & which)) continue;
    const uint64_t sector = which == kFoundInPrimary ? kPrimaryHeaderSector : BackupHeaderSector(*disk);
    if (ZeroSector(*disk, sector)) {
      NoteSectorWritten(sector, kZeros, sizeof kZeros);
    } else {
      erased = false;
    }
  }
  disk->CloseDevice();
  return erased ? 1 : 0;
}
