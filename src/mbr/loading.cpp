// Loading a disk into the table: sector 0, every chain of extended boot records, the geometry and
// the classification.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <iostream>
#include <set>
#include <vector>

#include "disk/disk_in_use.h"
#include "mbr/basic_mbr.h"
#include "mbr/boot_record.h"
#include "mbr/load_failure.h"
#include "mbr/load_notes.h"
#include "mbr/table_rescue.h"
#include "support/byte_order.h"
#include "support/hex_text.h"

namespace {

using namespace boot_record;

constexpr int kLastSlot = kSlotCount - 1;

// An EBR as the chain walk reads it: the logical partition, the link and the signature.
struct EbrView {
  uint8_t* logical;
  uint32_t logicalStart;   // counts from the EBR's own sector
  uint32_t logicalLength;  // 0 for an empty record, which is no partition
  uint32_t linkStart;      // counts from the start of the extended partition; 0 ends the chain
  uint32_t linkLength;     // from the next EBR to the end of its logical partition
  uint16_t signature;
};

EbrView ViewEbr(uint8_t* record) {
  uint8_t* logical = Entry(record, 0);
  uint8_t* link = Entry(record, 1);
  if (!HostIsLittleEndian()) {
    ReverseBytes(record + kSignatureOffset, 2);
    for (uint8_t* entry : {logical, link}) {
      ReverseBytes(entry + kEntryStartOffset, 4);
      ReverseBytes(entry + kEntryLengthOffset, 4);
    }
  }
  EbrView view;
  view.logical = logical;
  std::memcpy(&view.logicalStart, logical + kEntryStartOffset, 4);
  std::memcpy(&view.logicalLength, logical + kEntryLengthOffset, 4);
  std::memcpy(&view.linkStart, link + kEntryStartOffset, 4);
  std::memcpy(&view.linkLength, link + kEntryLengthOffset, 4);
  std::memcpy(&view.signature, record + kSignatureOffset, 2);
  return view;
}

// The longest stretch of a chain beyond the last slot that is walked to count what it holds.
constexpr int kMostEbrsBeyond = 65536;

}  // namespace

BasicMBRData::BasicMBRData(platform::Requests& systemRequests)
    : notes(std::make_unique<LoadNotes>()), requests(systemRequests) {}

BasicMBRData::~BasicMBRData() = default;

bool BasicMBRData::LoadFromDevice(const std::string& name) {
  if (!disk) disk = std::make_unique<DiskAccess>(requests);
  if (!disk->OpenReadOnly(name)) return false;
  WarnOfDiskInUse(*disk);
  return ReadMBRData();
}

bool BasicMBRData::ReadMBRData() {
  for (MBRPart& slot : partitions) slot.Empty();
  bootSignature = kBootSignature;
  state = MbrOnly;
  loadedRecords.clear();
  loadedRecords.reserve(kSlotCount);  // sector 0 and an EBR per logical slot, as a long chain reads
  const bool assumeSignature = notes->assumeSignature;
  *notes = LoadNotes();
  notes->assumeSignature = assumeSignature;

  uint8_t record[kBytes] = {};
  errno = 0;
  const int32_t bytesRead = disk->SeekToSector(0) ? disk->ReadBytes(record, kBytes) : 0;
  if (bytesRead == 0) {
    const int reason = errno;
    std::cerr << "Problem reading disk in BasicMBRData::ReadMBRData()!\n";
    ExplainUnreadableSector(*disk, 0, reason);
    return false;
  }
  loadedRecords.push_back({0, std::vector<uint8_t>(record, record + kBytes)});
  std::memcpy(bootCode, record, kBootCodeBytes);
  std::memcpy(&diskIdentifier, record + kIdentifierOffset, 4);
  std::memcpy(&reservedWord, record + kReservedOffset, 2);
  for (int i = 0; i < kPrimarySlots; ++i) partitions[i].DecodeEntry(Entry(record, i));
  std::memcpy(&bootSignature, record + kSignatureOffset, 2);

  ReadDiskGeometry();

  if (!HostIsLittleEndian()) {
    ReverseBytes(&diskIdentifier, 4);
    ReverseBytes(&reservedWord, 2);
    ReverseBytes(&bootSignature, 2);
    for (int i = 0; i < kPrimarySlots; ++i) partitions[i].ReverseByteOrder();
  }

  if (bootSignature != kBootSignature && !assumeSignature) {
    ExplainMissingSignature(*disk, loadedRecords.front().bytes.data(), bytesRead);
    state = NotPresent;
    return false;
  }
  bootSignature = kBootSignature;

  // The extended entries are dissolved: their logical partitions go into slots 4 and up.
  int32_t chainEnd = kPrimarySlots - 1;
  bool sawExtended = false;
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (!IsExtendedType(partitions[i].typeCode)) continue;
    sawExtended = true;
    if (!partitions[i].IsEmpty()) notes->extendedAreas.push_back({partitions[i].startLBA, partitions[i].LastSector()});
    chainEnd = ReadLogicalChain(partitions[i].startLBA, (chainEnd < 0 ? -chainEnd : chainEnd) + 1);
    if (chainEnd < 0) {
      std::cerr << "Error reading logical partitions! List may be truncated!\n";
      notes->chainDamaged = true;
    }
    partitions[i].Empty();
  }
  SummariseChainNotes();

  bool protective = false;
  bool others = false;
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (partitions[i].typeCode == kProtectiveType) protective = true;
    else if (partitions[i].typeCode != 0x00) others = true;
  }
  state = protective ? (others ? Hybrid : Protective) : MbrOnly;
  if (protective && sawExtended) {
    std::cerr << "Warning! MBR Logical partitions found on a hybrid MBR disk! This is an\n"
              << "EXTREMELY dangerous configuration!\n\a";
  }
  if (state == MbrOnly) NormaliseStatusBytes();
  if (state == MbrOnly) SearchIfLost(*this);
  return true;
}

bool BasicMBRData::TakeEbrRead() {
  if (notes->ebrReads.Take()) return true;
  if (!notes->chainNotes.budgetSpent) {
    std::cerr << "Warning! More than " << notes->ebrReads.Total() << " extended boot records; the chains are not "
              << "read further.\n";
  }
  notes->chainNotes.budgetSpent = true;
  return false;
}

void BasicMBRData::SummariseChainNotes() const {
  const ChainNotes& chainNotes = notes->chainNotes;
  const uint64_t pointing = chainNotes.ebrToEbr - (chainNotes.ebrToEbr > 0);
  const uint64_t loops = chainNotes.loops - (chainNotes.loops > 0);
  if (pointing > 0) std::cout << "(" << pointing << (pointing == 1 ? " more EBR points" : " more EBRs point") << " to an EBR.)\n";
  if (loops > 0) {
    std::cerr << "(Logical partition infinite loop detected " << loops << (loops == 1 ? " more time" : " more times")
              << ".)\n";
  }
}

void BasicMBRData::NormaliseStatusBytes() {
  for (int i = 0; i < kSlotCount; ++i) {
    MBRPart& slot = partitions[i];
    if (slot.IsEmpty() || slot.bootFlag == 0x00 || slot.bootFlag == 0x80) continue;
    const bool active = (slot.bootFlag & 0x80) != 0;
    std::cerr << "Warning! Partition " << i + 1 << " has the status byte 0x";
    std::cerr << HexDigits(slot.bootFlag, 2);
    std::cerr << ", which other tools refuse; it will be written as "
              << (active ? "0x80 (active)" : "0x00 (not active)") << ".\n";
    slot.bootFlag = active ? 0x80 : 0x00;
  }
}

int BasicMBRData::CountLogicalsBeyond(uint64_t extendedStart, uint64_t ebr) {
  std::set<uint64_t> seen;
  int logicals = 0;
  uint8_t record[kBytes];
  for (int walked = 0; walked < kMostEbrsBeyond && seen.insert(ebr).second && TakeEbrRead(); ++walked) {
    std::memset(record, 0, sizeof record);
    if (!disk->SeekToSector(ebr) || disk->ReadBytes(record, kBytes) != kBytes) break;
    const EbrView view = ViewEbr(record);
    if (view.signature != kBootSignature) break;
    if (IsExtendedType(view.logical[4])) {
      ebr = extendedStart + view.logicalStart;
      continue;
    }
    if (view.logicalLength != 0) ++logicals;
    if (view.linkStart == 0) break;
    ebr = extendedStart + view.linkStart;
  }
  return logicals;
}

void BasicMBRData::WarnOfLogicalsBeyond(uint64_t extendedStart, uint64_t ebr) {
  const int beyond = CountLogicalsBeyond(extendedStart, ebr);
  if (beyond == 0) return;
  std::cerr << "Warning! The chain of logical partitions goes on past the last slot: " << beyond
            << (beyond == 1 ? " more logical partition lies" : " more logical partitions lie")
            << " beyond it and will not be kept if the table is written.\n";
}

int32_t BasicMBRData::ReadLogicalChain(uint64_t extendedStart, int32_t firstSlot) {
  if (firstSlot > kLastSlot) {
    if (extendedStart != 0) WarnOfLogicalsBeyond(extendedStart, extendedStart);
    return firstSlot;
  }
  // An extended partition at sector 0 would make the chain start at the MBR itself.
  if (extendedStart == 0) return firstSlot - 1;

  uint64_t visited[kSlotCount] = {};
  // Sorted; a chain mostly leads upwards, so an EBR read mostly goes at its end.
  std::vector<uint64_t> everyEbrRead;
  everyEbrRead.reserve(kSlotCount);
  int32_t slot = firstSlot;
  uint64_t ebr = extendedStart;
  // Where the link that led to `ebr` says its logical partition ends; 0 when no link said so.
  uint64_t linkedEnd = 0;
  uint8_t record[kBytes];

  for (;;) {
    bool ok = true;
    // Every match in the visited table counts. An EBR that points to an EBR reuses its slot in
    // that table, so a loop through such EBRs would never match there; the set of every EBR read
    // catches it. Every sector in the table is in the set too (no EBR lies at sector 0, the
    // table's empty value), so an EBR not read before needs no scan of the table.
    std::ptrdiff_t repeats = 0;
    const auto place = std::lower_bound(everyEbrRead.begin(), everyEbrRead.end(), ebr);
    const bool readBefore = place != everyEbrRead.end() && *place == ebr;
    if (readBefore) {
      repeats = std::count(std::begin(visited), std::end(visited), ebr);
      if (repeats == 0) repeats = 1;
    }
    for (; repeats > 0; --repeats) {
      if (++notes->chainNotes.loops == 1) std::cerr << "Logical partition infinite loop detected! This is being corrected.\n";
      ok = false;
      if (slot > 0) --slot;
    }
    if (!TakeEbrRead()) return -slot;
    visited[slot] = ebr;
    if (!readBefore) everyEbrRead.insert(place, ebr);

    const bool sought = disk->SeekToSector(ebr);
    if (!sought) {
      std::cerr << "Unable to seek to " << ebr << "! Aborting!\n";
      ok = false;
    }
    // No clearing first: a read that returns all kBytes has set every byte of `record`.
    errno = 0;
    if (disk->ReadBytes(record, kBytes) != kBytes) {
      const int reason = errno;
      std::cerr << "Error seeking to or reading logical partition data from " << ebr
                << "!\nSome logical partitions may be missing!\n";
      if (linkedEnd != 0) notes->lostLogicalEnds.push_back(linkedEnd);
      ExplainUnreadableSector(*disk, ebr, reason);
      return -slot;
    }
    if (sought) loadedRecords.push_back({ebr, std::vector<uint8_t>(record, record + kBytes)});
    const EbrView view = ViewEbr(record);
    if (view.signature != kBootSignature) {
      std::cerr << "EBR signature for logical partition invalid; read 0x";
      std::cerr << HexDigits(view.signature, 4);
      std::cerr << ", but should be 0x";
      std::cerr << HexDigits(kBootSignature, 4);
      std::cerr << "\n";
      if (linkedEnd != 0) notes->lostLogicalEnds.push_back(linkedEnd);
      return -slot;
    }
    if (!ok) return -slot;

    if (IsExtendedType(view.logical[4])) {
      if (++notes->chainNotes.ebrToEbr == 1) std::cout << "EBR points to an EBR!\n";
      ebr = extendedStart + view.logicalStart;
      linkedEnd = 0;
      continue;
    }
    // Its entry counts from its EBR, which may lie past sector 0xFFFFFFFF: the start is kept in
    // 64 bits, and whether the plan's fields hold it is for the rules to say.
    MBRPart& part = partitions[slot];
    part.DecodeEntry(view.logical);
    part.SetWideStart(ebr + view.logicalStart);
    part.inclusion = Logical;

    if (view.linkStart == 0) return slot;
    if (slot == kLastSlot) {
      WarnOfLogicalsBeyond(extendedStart, extendedStart + view.linkStart);
      return slot;
    }
    ebr = extendedStart + view.linkStart;
    // Should that EBR be lost, the search goes on behind the partition the link says it has.
    linkedEnd = view.linkLength != 0 ? ebr + view.linkLength - 1 : 0;
    // Followed as before; but a link that leaves its extended partition is a sign of damage.
    if (LeavesExtendedArea(extendedStart, ebr)) notes->chainDamaged = true;
    ++slot;
  }
}

bool BasicMBRData::LeavesExtendedArea(uint64_t extendedStart, uint64_t sector) const {
  for (const rescue::SectorRange& area : notes->extendedAreas) {
    if (area.first == extendedStart) return sector > area.last;
  }
  return false;
}

void BasicMBRData::ReadDiskGeometry() {
  int error = 0;
  heads = static_cast<uint32_t>(disk->HeadCount());
  sectorsPerTrack = static_cast<uint32_t>(disk->SectorsPerTrack());
  diskSectors = disk->SizeInSectors(&error);
  const int bytesPerSector = disk->SectorSize();
  sectorSize = bytesPerSector > 0 ? static_cast<uint32_t>(bytesPerSector) : 512;
  MBRPart::SetGeometry(heads, sectorsPerTrack);
}
