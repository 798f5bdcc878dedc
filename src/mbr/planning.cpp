// Primary and logical planning: the can-be flags and the first repair pass.
#include "mbr/basic_mbr.h"

void BasicMBRData::UpdateCanBeFlags() {
  const int primariesNeeded = PrimaryEntriesNeeded();
  const int logicals = CountLogicals();
  const uint64_t first = FirstLogicalSector();
  const uint64_t last = LastLogicalSector();

  for (int i = 0; i < kSlotCount; ++i) {
    MBRPart& slot = partitions[i];
    const uint64_t start = slot.startLBA;
    if (SectorUsedBy(slot.LastSector()) == SectorReserved) {
      slot.canBeLogical = 0;
      slot.canBePrimary = 0;
      continue;
    }
    if (slot.sectorCount == 0) continue;  // only on a disk of size 0
    const SectorUse before = SectorUsedBy(start - 1);

    // Logical: room for an EBR in front, and no primary between it and the logical span, which
    // would then have to sit inside the extended partition.
    if ((before != SectorFree && before != SectorReserved) || start < kFirstLogicalStart) {
      slot.canBeLogical = 0;
    } else if (last == 0) {
      slot.canBeLogical = 1;
    } else {
      slot.canBeLogical = 1;
      for (int j = 0; j < kSlotCount; ++j) {
        const uint64_t other = partitions[j].startLBA;
        if (j == i || partitions[j].inclusion != Primary) continue;
        if ((first - 1 < other && other < start) || (start < other && other < first - 1)) {
          slot.canBeLogical = 0;
          break;
        }
      }
    }

    // Primary: an entry must be free (making the only logical primary frees the extended
    // partition's), and a partition strictly inside the logical span cannot leave it.
    slot.canBePrimary = 1;
    if (primariesNeeded > 3 && slot.inclusion != Primary) {
      slot.canBePrimary = (slot.inclusion == Logical && logicals == 1 && primariesNeeded == 4) ? 1 : 0;
    }
    if (first < start && slot.LastSector() < last) slot.canBePrimary = 0;
  }
}

void BasicMBRData::AssignInclusionsByFlags() {
  for (int i = kSlotCount - 1; i >= 0; --i) {
    UpdateCanBeFlags();
    MBRPart& slot = partitions[i];
    if (slot.canBeLogical) slot.inclusion = Logical;
    else if (slot.canBePrimary) slot.inclusion = Primary;
    else slot.inclusion = Omitted;
  }
  // A logical first slot is left to PromoteOmittedToPrimary when the primary table has room.
  if (PrimaryEntriesNeeded() <= 3 && partitions[0].inclusion == Logical) partitions[0].inclusion = Omitted;
}

void BasicMBRData::PromoteOmittedToPrimary() {
  int needed = PrimaryEntriesNeeded();
  if (needed > 3) return;
  for (int i = 0; i < kSlotCount && needed <= 3; ++i) {
    MBRPart& slot = partitions[i];
    if (slot.inclusion != Omitted || slot.canBePrimary != 1) continue;
    slot.inclusion = Primary;
    ++needed;
    UpdateCanBeFlags();
  }
}

void BasicMBRData::ResolvePrimariesInLogicalSpan() {
  const uint64_t first = FirstLogicalSector();
  const uint64_t last = LastLogicalSector();
  for (MBRPart& slot : partitions) {
    if (slot.inclusion != Primary || slot.startLBA < first || slot.LastSector() > last) continue;
    const bool frontFree = SectorUsedBy(uint64_t{slot.startLBA} - 1) == SectorFree;
    slot.inclusion = frontFree ? Logical : Omitted;
  }
}

void BasicMBRData::MakeTableValid() {
  if (IsTableValid()) return;
  DeleteOversizedPartitions();
  AssignInclusionsByFlags();
  PromoteOmittedToPrimary();
  if (!PrimariesOutsideLogicalSpan()) ResolvePrimariesInLogicalSpan();
  if (PrimaryEntriesNeeded() > kPrimarySlots) OmitSurplusPrimaries();
  OmitOverlaps();
}
