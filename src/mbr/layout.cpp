// The extended partition layout: primaries into the primary table, logical partitions sorted
// from slot 4 on in chain order, and a fresh extended partition that spans exactly the logicals.
#include <algorithm>
#include <iostream>

#include "mbr/basic_mbr.h"

namespace {

constexpr int kLastSlot = kSlotCount - 1;

// An empty slot holds no partition, whatever its inclusion.
bool IsFreeSlot(const MBRPart& slot) { return slot.IsEmpty(); }

// The first slot from 4 on that `slot` may move to: a free one; for a logical partition, which
// must leave the primary table, else one that is not logical (a primary, which then moves into
// the primary table, or an omitted partition, which is not written). kSlotCount when none.
int SlotToLeaveFor(const MBRPart* partitions, const MBRPart& slot) {
  for (int i = kPrimarySlots; i < kSlotCount; ++i) {
    if (IsFreeSlot(partitions[i])) return i;
  }
  if (slot.inclusion != Logical) return kSlotCount;
  for (int i = kPrimarySlots; i < kSlotCount; ++i) {
    if (partitions[i].inclusion != Logical) return i;
  }
  return kSlotCount;
}

}  // namespace

int BasicMBRData::RemoveLogicalsFromFirstFour() {
  int moves = 0;
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (partitions[i].inclusion == Primary || partitions[i].IsEmpty()) continue;
    const int target = SlotToLeaveFor(partitions, partitions[i]);
    if (target == kSlotCount || target == kLastSlot) {
      std::cerr << "Warning! Too many partitions in BasicMBRData::RemoveLogicalsFromFirstFour()!\n";
    }
    if (target == kSlotCount) continue;
    std::swap(partitions[i], partitions[target]);
    ++moves;
  }
  return moves;
}

int BasicMBRData::MovePrimariesToFirstFour() {
  int moves = 0;
  for (int i = kPrimarySlots; i < kSlotCount; ++i) {
    if (partitions[i].Planned() != Primary) continue;
    int target = 0;
    while (target < kPrimarySlots && partitions[target].Planned() == Primary) ++target;
    if (target == kPrimarySlots) continue;
    std::swap(partitions[i], partitions[target]);
    ++moves;
  }
  return moves;
}

void BasicMBRData::SortPartitions(unsigned int firstSlot) {
  if (firstSlot >= static_cast<unsigned int>(kSlotCount)) return;
  std::sort(partitions + firstSlot, partitions + kSlotCount);
}

int BasicMBRData::CreateExtendedPartition() { return LayOutPlan() == LayoutRefusal::None ? 1 : 0; }

LayoutRefusal BasicMBRData::LayOutPlan() {
  if (!IsTableValid()) return LayoutRefusal::PlanInvalid;
  RemoveLogicalsFromFirstFour();
  MovePrimariesToFirstFour();
  if (CountLogicals() == 0) return LayoutRefusal::None;
  SortPartitions(kPrimarySlots);

  const uint64_t first = FirstLogicalSector();
  const uint64_t last = LastLogicalSector();
  MBRPart extended;
  extended.SetStart(first - 1);
  extended.SetLength(last - first + 2);
  extended.SetType(kExtendedLbaType, /*allowExtended=*/true);
  extended.inclusion = Primary;

  int target = 0;
  while (target < kPrimarySlots && partitions[target].Planned() != Omitted) {
    ++target;
  }
  if (target == kPrimarySlots) {
    std::cerr << "Could not create extended partition; no room in primary table!\n";
    return LayoutRefusal::NoFreePrimaryEntry;
  }
  partitions[target] = extended;

  // A logical partition left in the primary table for want of a free slot would be written as a
  // primary inside the extended partition.
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (partitions[i].Planned() == Logical) {
      std::cerr << "Could not move every logical partition out of the primary table!\n";
      return LayoutRefusal::LogicalInPrimaryTable;
    }
  }
  // An 0xEE entry in sector 0 makes the disk read as a GPT disk; in an EBR it is a logical like
  // any other.
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (partitions[i].Planned() != Omitted && !partitions[i].MayBePrimary()) return LayoutRefusal::ProtectivePrimary;
  }
  return LayoutRefusal::None;
}
