// The validity rules of a plan, and the three simple repairs the first repair pass combines.
// An empty slot (length 0) is no partition: it counts for no rule. The rules that look at sectors
// ask a PlanView, which answers without rescanning every slot.
#include <iostream>

#include "mbr/basic_mbr.h"

namespace {

bool IsIncluded(const MBRPart& slot) { return slot.inclusion != Omitted; }

// A non-empty partition whose last sector is at or past the disk's sector count.
bool IsOversized(const MBRPart& slot, uint64_t diskSectors) {
  return !slot.IsEmpty() && slot.LastSector() >= diskSectors;
}

}  // namespace

PlanView BasicMBRData::View() const { return PlanView(partitions, kSlotCount, diskSectors); }

SectorUse BasicMBRData::SectorUsedBy(uint64_t sector) const { return View().Use(sector); }

int BasicMBRData::PrimaryEntriesNeeded() const { return View().PrimaryEntriesNeeded(); }

int BasicMBRData::CountLogicals() const { return View().Logicals(); }

uint64_t BasicMBRData::FirstLogicalSector() const { return View().FirstLogicalSector(); }

uint64_t BasicMBRData::LastLogicalSector() const { return View().LastLogicalSector(); }

int BasicMBRData::FindOverlaps() const { return FindOverlaps(View()); }

int BasicMBRData::FindOverlaps(const PlanView& view) const {
  int pairs = 0;
  if (view.AnyOverlap()) {
    for (int i = 0; i < kSlotCount; ++i) {
      if (!IsIncluded(partitions[i])) continue;
      for (int j = i + 1; j < kSlotCount; ++j) {
        if (IsIncluded(partitions[j]) && partitions[i].OverlapsWith(partitions[j])) {
          std::cout << "\nProblem: MBR partitions " << i + 1 << " and " << j + 1 << " overlap!\n";
          ++pairs;
        }
      }
    }
  }

  int protectiveCount = 0;
  bool protectiveAtSectorOne = false;
  for (const MBRPart& slot : partitions) {
    if (slot.typeCode != kProtectiveType || slot.IsEmpty()) continue;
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

bool BasicMBRData::PrimariesOutsideLogicalSpan() const { return PrimariesOutsideLogicalSpan(View()); }

bool BasicMBRData::PrimariesOutsideLogicalSpan(const PlanView& view) const {
  if (view.Logicals() == 0) return true;
  return view.PrimariesStartingIn(view.FirstLogicalSector() - 1, view.LastLogicalSector()) == 0;
}

bool BasicMBRData::AllPartitionsOnDisk() const {
  for (const MBRPart& slot : partitions) {
    if (IsOversized(slot, diskSectors)) return false;
  }
  return true;
}

bool BasicMBRData::LogicalsHaveEbrSpace() const { return LogicalsHaveEbrSpace(View()); }

bool BasicMBRData::LogicalsHaveEbrSpace(const PlanView& view) const { return view.EveryLogicalHasItsEbrSector(); }

bool BasicMBRData::IncludedSlotsCanBeLaidOut() const { return IncludedSlotsCanBeLaidOut(View()); }

bool BasicMBRData::IncludedSlotsCanBeLaidOut(const PlanView& view) const { return view.Logicals() <= kMostLogicals; }

bool BasicMBRData::PlanFitsTheMbr() const { return PlanFitsTheMbr(View()); }

bool BasicMBRData::PlanFitsTheMbr(const PlanView& view) const {
  for (const MBRPart& slot : partitions) {
    if (slot.Planned() == Omitted) continue;
    // Sector 0 is the MBR's own. A primary's start and length are its entry's own 32-bit fields,
    // so a primary may end past sector 0xFFFFFFFF: readers add them in 64 bits.
    if (slot.startLBA == 0) return false;
    if (slot.inclusion == Primary && slot.startLBA > kLast32BitSector) return false;
    // A logical's entry counts from its EBR; the link to it covers the EBR and the partition.
    if (slot.inclusion == Logical && uint64_t{slot.sectorCount} + 1 > kLast32BitSector) return false;
  }
  if (view.Logicals() == 0) return true;
  // The extended partition runs from the first logical's EBR to the last logical's last sector.
  const uint64_t extendedStart = view.FirstLogicalSector() - 1;
  const uint64_t extendedLength = view.LastLogicalSector() - extendedStart + 1;
  return extendedStart <= kLast32BitSector && extendedLength <= kLast32BitSector;
}

bool BasicMBRData::IsTableValid() const {
  const PlanView view = View();
  if (FindOverlaps(view) != 0) return false;
  return RulesBesideOverlapsHold(view);
}

bool BasicMBRData::IsWritable() const {
  const PlanView view = View();
  return !view.AnyOverlap() && RulesBesideOverlapsHold(view);
}

bool BasicMBRData::RulesBesideOverlapsHold(const PlanView& view) const {
  if (view.PrimaryEntriesNeeded() > kPrimarySlots) return false;
  if (!PrimariesOutsideLogicalSpan(view)) return false;
  if (!AllPartitionsOnDisk()) return false;
  if (!LogicalsHaveEbrSpace(view)) return false;
  if (!IncludedSlotsCanBeLaidOut(view)) return false;
  return PlanFitsTheMbr(view);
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
  if (newInclusion == Primary && !part.IsEmpty() && !part.MayBePrimary()) {
    std::cerr << "Partition #" << slot + 1 << " has type 0xEE, which in sector 0 would make the disk read as a "
              << "GPT disk; it can only be logical. Aborting change!\n";
    return 1;
  }
  const PartInclusion previous = part.inclusion;
  part.inclusion = static_cast<PartInclusion>(newInclusion);
  if (!IsTableValid()) {
    part.inclusion = previous;
    std::cerr << "Specified change is not legal! Aborting change!\n";
  }
  return 1;
}

int BasicMBRData::DeleteOversizedPartitions() {
  int changed = 0;
  const uint64_t diskLast = diskSectors - 1;
  for (int n = 1; n <= kSlotCount; ++n) {
    MBRPart& slot = partitions[n - 1];
    if (!IsOversized(slot, diskSectors)) continue;
    ++changed;
    if (slot.startLBA >= diskSectors) {
      std::cerr << "\aWarning: partition #" << n << " starts at sector " << slot.startLBA
                << ", past the end of the disk (" << diskSectors << " sectors); it is left out of the table.\n";
      slot.Empty();
      continue;
    }
    // Its start and most of its data are on the disk: the kernel and sfdisk read such an entry
    // cut at the disk's end, and so it is kept.
    const uint64_t oldLast = slot.LastSector();
    slot.SetLength(diskSectors - slot.startLBA);
    std::cerr << "\aWarning: partition #" << n << " runs past the end of the disk (last sector " << diskLast
              << "): its last sector " << oldLast << " becomes " << slot.LastSector()
              << ". Its filesystem may need a check.\n";
  }
  return changed;
}

void BasicMBRData::OmitSurplusPrimaries() {
  int surplus = PrimaryEntriesNeeded() - kPrimarySlots;
  for (int i = kSlotCount - 1; i >= 0 && surplus > 0; --i) {
    if (partitions[i].Planned() != Primary) continue;
    partitions[i].inclusion = Omitted;
    --surplus;
  }
}

void BasicMBRData::OmitOverlaps() {
  if (!View().AnyOverlap()) return;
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
