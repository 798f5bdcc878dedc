// The validity rules of a plan, and the three simple repairs the first repair pass combines.
#include <iostream>

#include "mbr/basic_mbr.h"

namespace {

constexpr uint64_t kNoLogicalSector = 0xFFFFFFFFull;

bool IsIncluded(const MBRPart& slot) { return slot.inclusion != Omitted; }

}  // namespace

SectorUse BasicMBRData::SectorUsedBy(uint64_t sector) const {
  int code = SectorFree;
  for (const MBRPart& slot : partitions) {
    if (sector >= slot.startLBA && sector <= slot.LastSector()) code = static_cast<int>(slot.inclusion);
    if (slot.startLBA == sector + 1 && slot.inclusion == Logical) code = SectorReserved;
    if (sector == 0) code = SectorReserved;
    if (sector >= diskSectors) return SectorBeyondDisk;
    if (code == SectorInPrimary || code == SectorInLogical) return static_cast<SectorUse>(code);
  }
  return static_cast<SectorUse>(code);
}

int BasicMBRData::PrimaryEntriesNeeded() const {
  int primaries = 0;
  bool anyLogical = false;
  for (const MBRPart& slot : partitions) {
    if (slot.sectorCount == 0) continue;
    if (slot.inclusion == Primary) ++primaries;
    if (slot.inclusion == Logical) anyLogical = true;
  }
  return primaries + (anyLogical ? 1 : 0);
}

int BasicMBRData::CountLogicals() const {
  int count = 0;
  for (const MBRPart& slot : partitions) count += slot.inclusion == Logical ? 1 : 0;
  return count;
}

uint64_t BasicMBRData::FirstLogicalSector() const {
  uint64_t first = kNoLogicalSector;
  for (const MBRPart& slot : partitions) {
    if (slot.inclusion == Logical && slot.startLBA < first) first = slot.startLBA;
  }
  return first;
}

uint64_t BasicMBRData::LastLogicalSector() const {
  uint64_t last = 0;
  for (const MBRPart& slot : partitions) {
    if (slot.inclusion == Logical && slot.LastSector() > last) last = slot.LastSector();
  }
  return last;
}

int BasicMBRData::FindOverlaps() const {
  int pairs = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    for (int j = i + 1; j < kSlotCount; ++j) {
      if (IsIncluded(partitions[i]) && IsIncluded(partitions[j]) && partitions[i].OverlapsWith(partitions[j])) {
        std::cout << "\nProblem: MBR partitions " << i + 1 << " and " << j + 1 << " overlap!\n";
        ++pairs;
      }
    }
  }

  int protectiveCount = 0;
  bool protectiveAtSectorOne = false;
  for (const MBRPart& slot : partitions) {
    if (slot.typeCode != kProtectiveType) continue;
    ++protectiveCount;
    if (slot.startLBA == 1) protectiveAtSectorOne = true;
  }
  if (protectiveCount > 1) {
    std::cout << "\nCaution: More than one 0xEE MBR partition found. This can cause problems\n"
              << "in some OSes.\n";
  }
  if (protectiveCount > 0 && !protectiveAtSectorOne) {
    std::cout << "\nWarning: 0xEE partition doesn't start on sector 1. This can cause "
              << "problems\nin some OSes.\n";
  }
  return pairs;
}

bool BasicMBRData::PrimariesOutsideLogicalSpan() const {
  const uint64_t last = LastLogicalSector();
  if (last == 0) return true;
  const uint64_t first = FirstLogicalSector();
  for (const MBRPart& slot : partitions) {
    if (slot.inclusion == Primary && first - 1 <= slot.startLBA && slot.startLBA <= last) return false;
  }
  return true;
}

bool BasicMBRData::AllPartitionsOnDisk() const {
  for (const MBRPart& slot : partitions) {
    if (slot.startLBA > diskSectors || slot.LastSector() > diskSectors) return false;
  }
  return true;
}

bool BasicMBRData::LogicalsHaveEbrSpace() const {
  for (const MBRPart& slot : partitions) {
    if (slot.inclusion != Logical || slot.startLBA == 0) continue;
    if (SectorUsedBy(uint64_t{slot.startLBA} - 1) != SectorReserved) return false;
  }
  return true;
}

bool BasicMBRData::IncludedSlotsCanBeLaidOut() const {
  for (const MBRPart& slot : partitions) {
    if (IsIncluded(slot) && slot.sectorCount == 0) return false;
    if (slot.inclusion == Logical && slot.startLBA < kFirstLogicalStart) return false;
  }
  return true;
}

bool BasicMBRData::IsTableValid() const {
  if (FindOverlaps() != 0) return false;
  if (PrimaryEntriesNeeded() > kPrimarySlots) return false;
  if (!PrimariesOutsideLogicalSpan()) return false;
  if (!AllPartitionsOnDisk()) return false;
  if (!LogicalsHaveEbrSpace()) return false;
  return IncludedSlotsCanBeLaidOut();
}

int BasicMBRData::SetInclusionwChecks(int slot, unsigned int newInclusion) {
  if (!IsTableValid()) {
    std::cerr << "Partition table is not currently in a valid state. Aborting change!\n";
    return 0;
  }
  if (newInclusion > Logical) {
    std::cerr << "Invalid partition inclusion code in BasicMBRData::SetInclusionwChecks()!\n";
    return 1;
  }
  MBRPart& part = partitions[slot];
  const PartInclusion previous = part.inclusion;
  part.inclusion = static_cast<PartInclusion>(newInclusion);
  if (!IsTableValid()) {
    part.inclusion = previous;
    std::cerr << "Specified change is not legal! Aborting change!\n";
  }
  return 1;
}

int BasicMBRData::DeleteOversizedPartitions() {
  int deleted = 0;
  for (int n = 1; n <= kSlotCount; ++n) {
    MBRPart& slot = partitions[n - 1];
    if (slot.startLBA <= diskSectors && slot.LastSector() <= diskSectors) continue;
    std::cerr << "\aWarning: Deleting oversized partition #" << n << "! Start = " << slot.startLBA
              << ", length = " << slot.sectorCount << "\n";
    slot.Empty();
    ++deleted;
  }
  return deleted;
}

void BasicMBRData::OmitSurplusPrimaries() {
  int surplus = PrimaryEntriesNeeded() - kPrimarySlots;
  for (int i = kSlotCount - 1; i >= 0 && surplus > 0; --i) {
    if (partitions[i].inclusion != Primary) continue;
    partitions[i].inclusion = Omitted;
    --surplus;
  }
}

void BasicMBRData::OmitOverlaps() {
  for (int i = 0; i < kSlotCount - 1; ++i) {
    for (int j = i + 1; j < kSlotCount; ++j) {
      MBRPart& first = partitions[i];
      MBRPart& second = partitions[j];
      if (!IsIncluded(first)) break;  // an omitted slot i takes part in no further pair
      if (!IsIncluded(second) || !first.OverlapsWith(second)) continue;
      if (first.sectorCount < second.sectorCount) first.inclusion = Omitted;
      else second.inclusion = Omitted;
    }
  }
}
