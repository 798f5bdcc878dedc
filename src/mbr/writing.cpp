// Writing the plan: sector 0 with the primary table and a freshly built EBR chain, put on the
// disk all together or not at all (see write_journal.h).
#include <algorithm>
#include <cstring>
#include <iostream>

#include "mbr/basic_mbr.h"
#include "mbr/boot_record.h"
#include "journal/write_journal.h"
#include "rescue/boot_sector.h"
#include "support/byte_order.h"

namespace {

using namespace boot_record;

// Puts the multi-byte fields of a boot-record image into the other byte order; on a big-endian
// host this turns host-order values into the little-endian ones on disk, and back.
void SwapImageByteOrder(uint8_t* image) {
  ReverseBytes(image + kIdentifierOffset, 4);
  ReverseBytes(image + kReservedOffset, 2);
  ReverseBytes(image + kSignatureOffset, 2);
  for (int i = 0; i < 4; ++i) {
    ReverseBytes(Entry(image, i) + kEntryStartOffset, 4);
    ReverseBytes(Entry(image, i) + kEntryLengthOffset, 4);
  }
}

void StoreHost32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

// The next slot from `after` + 1 on that is written in the chain, or kSlotCount. An empty slot
// holds no partition and gets no EBR.
int NextChainSlot(const MBRPart* partitions, int after) {
  int slot = after + 1;
  while (slot < kSlotCount && partitions[slot].Planned() == Omitted) ++slot;
  return slot;
}

// Readers (the kernel, libblkid) ignore a whole table whose status bytes are neither 0x00 nor
// 0x80: bit 7 decides.
uint8_t WrittenStatus(uint8_t bootFlag) { return (bootFlag & 0x80) != 0 ? 0x80 : 0x00; }

// The entry of a partition as written: its record with a status byte readers accept.
void EncodeWritten(const MBRPart& slot, uint8_t* entry) {
  slot.EncodeEntry(entry);
  entry[0] = WrittenStatus(slot.bootFlag);
}

// Fills `image` with sector 0 as the layout left the table. True when one of the primary entries
// is the extended partition, whose start then goes to `extendedStart`.
bool BuildSectorZero(const BasicMBRData& table, uint8_t* image, uint64_t* extendedStart) {
  // A filesystem's boot sector left there would hide the table from the readers that take it
  // for a filesystem over the whole disk: its bytes go, as on a blank sector 0.
  if (table.BootCodeHoldsFilesystem() == nullptr) std::memcpy(image, table.bootCode, kBootCodeBytes);
  else std::memset(image, 0, kBootCodeBytes);
  std::memcpy(image + kIdentifierOffset, &table.diskIdentifier, 4);
  std::memcpy(image + kReservedOffset, &table.reservedWord, 2);
  std::memcpy(image + kSignatureOffset, &table.bootSignature, 2);
  bool extendedFound = false;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& slot = table.partitions[i];
    // A partition that is not primary can be left here only for want of a free slot; it must not
    // come back as a primary entry. An empty record is no partition: its entry stays unused, with
    // no stray status byte or type.
    if (slot.Planned() != Primary) {
      std::memset(Entry(image, i), 0, kEntryBytes);
      continue;
    }
    EncodeWritten(slot, Entry(image, i));
    if (slot.typeCode == kExtendedLbaType) {
      extendedFound = true;
      *extendedStart = slot.startLBA;
    }
  }
  return extendedFound;
}

// Turns the sector-0 image into the EBR template: the boot code, reserved word and signature of
// sector 0, no identifier, and entries 1 to 3 all zero (status 0x00 included), as other tools
// write them.
void MakeEbrTemplate(uint8_t* image) {
  std::memset(image + kIdentifierOffset, 0, 4);
  for (int i = 1; i < 4; ++i) std::memset(Entry(image, i), 0, kEntryBytes);
}

}  // namespace

int32_t BasicMBRData::WriteToDevice() {
  if (!disk) return 0;
  // From here to the outcome's last line, Ctrl-C and its kind wait: an interrupted write could
  // leave half a table.
  disk->HoldSignals();
  int32_t result = 0;
  if (!disk->OpenReadWrite()) {
    WriteJournal::ReportOpenFailure(*disk);
  } else {
    result = WriteMBRAndEBRs(*disk);
  }
  if (result == 1) std::cout << "Done writing data!\n";
  std::cout.flush();
  std::cerr.flush();
  disk->CloseDevice();
  disk->ReleaseSignals();
  return result;
}

int32_t BasicMBRData::WriteMBRAndEBRs(DiskAccess& target) {
  int32_t result = 0;
  recordsToWrite.clear();
  if (CreateExtendedPartition()) {
    uint8_t image[kBytes] = {};
    uint64_t extendedStart = 0;
    const bool extendedFound = BuildSectorZero(*this, image, &extendedStart);
    result = WriteBootRecord(image, target, 0);
    if (result && extendedFound) {
      MakeEbrTemplate(image);
      result = WriteChain(image, target, extendedStart);
    }
    if (result) {
      WriteJournal journal(target);
      journal.SetBackup(backup, BackupKind::Table);
      journal.Expect(loadedRecords);
      for (const SectorContent& record : recordsToWrite) {
        journal.Add(record.sector, record.bytes.data(), record.bytes.size());
      }
      const WriteJournal::Result outcome = journal.Commit();
      result = outcome == WriteJournal::Written ? 1 : outcome == WriteJournal::Damaged ? -1 : 0;
    }
  } else {
    std::cerr << "The plan cannot be laid out as it stands. Nothing was written to the disk.\n";
  }
  recordsToWrite.clear();
  RemoveExtendedEntries();
  return result;
}

int32_t BasicMBRData::WriteChain(uint8_t image[512], DiskAccess& target, uint64_t extendedStart) {
  int32_t result = 1;
  uint64_t ebrSector = extendedStart;
  uint8_t* logical = Entry(image, 0);
  uint8_t* link = Entry(image, 1);
  for (int i = NextChainSlot(partitions, kPrimarySlots - 1); i < kSlotCount;) {
    EncodeWritten(partitions[i], logical);
    StoreHost32(logical + kEntryStartOffset, 1);  // the partition begins in the sector after its EBR

    const int next = NextChainSlot(partitions, i);
    if (next >= kSlotCount || partitions[next].startLBA == 0) {
      // The last EBR: no link, an unused entry.
      std::memset(link, 0, kEntryBytes);
      return WriteBootRecord(image, target, ebrSector);
    }
    // The link counts from the start of the extended partition and covers the next EBR and its
    // partition. Its CHS fields, like sfdisk's, address the next EBR's sector and that
    // partition's last sector counted from sector 0.
    const MBRPart& linked = partitions[next];
    const uint32_t linkStart = static_cast<uint32_t>(linked.startLBA - extendedStart - 1);
    const uint32_t linkLength = linked.sectorCount + 1;
    link[0] = 0x00;
    link[4] = kExtendedLbaType;
    StoreHost32(link + kEntryStartOffset, linkStart);
    StoreHost32(link + kEntryLengthOffset, linkLength);
    MBRPart::LbaToChs(uint64_t{linked.startLBA} - 1, link + 1);
    MBRPart::LbaToChs(linked.LastSector(), link + 5);
    result = WriteBootRecord(image, target, ebrSector);
    if (!result) return result;
    ebrSector = extendedStart + linkStart;
    i = next;
  }
  return result;
}

int32_t BasicMBRData::WriteBootRecord(uint8_t image[512], DiskAccess&, uint64_t sector) {
  const bool swap = !HostIsLittleEndian();
  if (swap) SwapImageByteOrder(image);
  recordsToWrite.push_back({sector, std::vector<uint8_t>(image, image + kBytes)});
  if (swap) SwapImageByteOrder(image);
  return 1;
}

const char* BasicMBRData::BootCodeHoldsFilesystem() const { return FilesystemBootSectorIn(bootCode); }

void BasicMBRData::NoteSectorWritten(uint64_t sector, const uint8_t* bytes, std::size_t count) {
  for (SectorContent& loaded : loadedRecords) {
    if (loaded.sector != sector) continue;
    const std::size_t known = std::min(count, loaded.bytes.size());
    std::copy(bytes, bytes + known, loaded.bytes.begin());
  }
}

int32_t BasicMBRData::RemoveExtendedEntries() {
  int32_t removed = 0;
  for (MBRPart& slot : partitions) {
    if (!IsExtendedType(slot.typeCode) || slot.IsEmpty()) continue;
    slot.Empty();
    ++removed;
  }
  return removed;
}
