// GPT header signatures left on an MBR disk by an earlier partitioning: sector 1 and the last
// sector. Only those two sectors are looked at and only they are overwritten, through the write
// journal.
#include <cstring>
#include <iostream>
#include <vector>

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

// Both headers or neither, through the journal: the loaded table and the signatures must still be
// there, and the erasure is backed up like a table write, so that --restore brings them back.
int32_t BasicMBRData::EraseGptSignatures() {
  const int32_t found = DetectGptSignatures();
  if (found < 0) return 0;
  if (found == 0) return 1;
  disk->HoldSignals();
  WriteJournal journal(*disk);
  journal.SetBackup(backup, BackupKind::GptErasure);
  std::vector<SectorContent> expected = loadedRecords;
  std::vector<uint64_t> headers;
  if (found & kFoundInPrimary) headers.push_back(kPrimaryHeaderSector);
  if (found & kFoundInBackup) headers.push_back(BackupHeaderSector(*disk));
  for (const uint64_t sector : headers) {
    expected.push_back({sector, std::vector<uint8_t>(kGptSignature, kGptSignature + sizeof kGptSignature)});
    journal.Add(sector, kZeros, sizeof kZeros);
  }
  journal.Expect(expected);
  const WriteJournal::Result outcome = journal.Commit();
  // The check made before the table is written expects what the erasure wrote.
  if (outcome == WriteJournal::Written) {
    for (const uint64_t sector : headers) NoteSectorWritten(sector, kZeros, sizeof kZeros);
  }
  std::cout.flush();
  std::cerr.flush();
  disk->CloseDevice();
  disk->ReleaseSignals();
  if (outcome == WriteJournal::Written) return 1;
  return outcome == WriteJournal::Damaged ? -1 : 0;
}
