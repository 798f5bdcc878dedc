// Loading a disk into the table: sector 0, every chain of extended boot records, the geometry and
// the classification.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <iomanip>
#include <iostream>
#include <set>

#include "mbr/basic_mbr.h"
#include "mbr/boot_record.h"
#include "support/byte_order.h"

namespace {

using namespace boot_record;

constexpr int kLastSlot = kSlotCount - 1;

// An EBR as the chain walk reads it: the logical partition, the link and the signature.
struct EbrView {
  uint8_t* logical;
  uint32_t logicalStart;   // counts from the EBR's own sector
  uint32_t linkStart;      // counts from the start of the extended partition; 0 ends the chain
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
  std::memcpy(&view.linkStart, link + kEntryStartOffset, 4);
  std::memcpy(&view.signature, record + kSignatureOffset, 2);
  return view;
}

void PrintHex4(std::ostream& out, unsigned value) {
  const std::ios_base::fmtflags flags = out.flags();
  const char fill = out.fill();
  out << std::hex << std::uppercase << std::setfill('0') << std::setw(4) << value;
  out.flags(flags);
  out.fill(fill);
}

}  // namespace

BasicMBRData::BasicMBRData(platform::Requests& systemRequests) : requests(systemRequests) {}

BasicMBRData::~BasicMBRData() = default;

bool BasicMBRData::LoadFromDevice(const std::string& name) {
  if (!disk) disk = std::make_unique<DiskAccess>(requests);
  if (!disk->OpenReadOnly(name)) return false;
  return ReadMBRData();
}

bool BasicMBRData::ReadMBRData() {
  for (MBRPart& slot : partitions) slot.Empty();
  bootSignature = kBootSignature;
  state = MbrOnly;
  loadedRecords.clear();

  uint8_t record[kBytes] = {};
  if (!disk->SeekToSector(0) || disk->ReadBytes(record, kBytes) == 0) {
    std::cerr << "Problem reading disk in BasicMBRData::ReadMBRData()!\n";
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

  if (bootSignature != kBootSignature) {
    state = NotPresent;
    return false;
  }

  // The extended entries are dissolved: their logical partitions go into slots 4 and up.
  int32_t chainEnd = kPrimarySlots - 1;
  bool sawExtended = false;
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (!IsExtendedType(partitions[i].typeCode)) continue;
    sawExtended = true;
    chainEnd = ReadLogicalChain(partitions[i].startLBA, (chainEnd < 0 ? -chainEnd : chainEnd) + 1);
    if (chainEnd < 0) std::cerr << "Error reading logical partitions! List may be truncated!\n";
    partitions[i].Empty();
  }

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
  return true;
}

int32_t BasicMBRData::ReadLogicalChain(uint64_t extendedStart, int32_t firstSlot) {
  if (firstSlot > kLastSlot) return firstSlot;
  // An extended partition at sector 0 would make the chain start at the MBR itself.
  if (extendedStart == 0) return firstSlot - 1;

  uint64_t visited[kSlotCount] = {};
  std::set<uint64_t> everyEbrRead;
  int32_t slot = firstSlot;
  uint64_t ebr = extendedStart;
  uint8_t record[kBytes];

  for (;;) {
    bool ok = true;
    // Every match in the visited table counts. An EBR that points to an EBR reuses its slot in
    // that table, so a loop through such EBRs would never match there; the set of every EBR read
    // catches it.
    auto repeats = std::count(std::begin(visited), std::end(visited), ebr);
    if (repeats == 0 && everyEbrRead.count(ebr) != 0) repeats = 1;
    for (; repeats > 0; --repeats) {
      std::cerr << "Logical partition infinite loop detected! This is being corrected.\n";
      ok = false;
      if (slot > 0) --slot;
    }
    visited[slot] = ebr;
    everyEbrRead.insert(ebr);

    const bool sought = disk->SeekToSector(ebr);
    if (!sought) {
      std::cerr << "Unable to seek to " << ebr << "! Aborting!\n";
      ok = false;
    }
    std::memset(record, 0, sizeof record);
    if (disk->ReadBytes(record, kBytes) != kBytes) {
      std::cerr << "Error seeking to or reading logical partition data from " << ebr
                << "!\nSome logical partitions may be missing!\n";
      return -slot;
    }
    if (sought) loadedRecords.push_back({ebr, std::vector<uint8_t>(record, record + kBytes)});
    const EbrView view = ViewEbr(record);
    if (view.signature != kBootSignature) {
      std::cerr << "EBR signature for logical partition invalid; read 0x";
      PrintHex4(std::cerr, view.signature);
      std::cerr << ", but should be 0x";
      PrintHex4(std::cerr, kBootSignature);
      std::cerr << "\n";
      return -slot;
    }
    if (!ok) return -slot;

    if (IsExtendedType(view.logical[4])) {
      std::cout << "EBR points to an EBR!\n";
      ebr = extendedStart + view.logicalStart;
      continue;
    }
    MBRPart& part = partitions[slot];
    part.DecodeEntry(view.logical);
    part.SetStart(ebr + view.logicalStart);
    part.inclusion = Logical;

    if (view.linkStart == 0 || slot == kLastSlot) return slot;
    ebr = extendedStart + view.linkStart;
    ++slot;
  }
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
