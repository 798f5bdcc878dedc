// Primary and logical planning: the can-be flags and the first repair pass.
#include <algorithm>

#include "mbr/basic_mbr.h"
#include "mbr/best_plan.h"
#include "mbr/repair_notes.h"
#include "mbr/table_rescue.h"

namespace {

// The flags of one slot in the plan `view` shows. An empty slot can be nothing.
void ComputeFlags(MBRPart& slot, const PlanView& view) {
  slot.canBeLogical = 0;
  slot.canBePrimary = 0;
  if (slot.IsEmpty()) return;
  const uint64_t start = slot.startLBA;
  const uint64_t end = slot.LastSector();
  // The last sector is the EBR sector of a logical partition behind it.
  if (view.Use(end) == SectorReserved) return;

  const int primariesNeeded = view.PrimaryEntriesNeeded();
  const int logicals = view.Logicals();
  const uint64_t first = view.FirstLogicalSector();
  const uint64_t last = view.LastLogicalSector();
  // As a logical its link covers its EBR and itself, and the extended partition, from the first
  // logical's EBR to the last logical's end, must still fit its 32-bit start and length.
  const uint64_t spanFirst = (logicals > 0 ? std::min(first, start) : start) - 1;
  const uint64_t spanLast = std::max(last, end);
  const bool fits = uint64_t{slot.sectorCount} + 1 <= kLast32BitSector && spanFirst <= kLast32BitSector &&
                    spanLast - spanFirst + 1 <= kLast32BitSector;

  // Logical: room for an EBR in front, a slot left in the chain, and no primary between it and
  // the logical span, which would then have to sit inside the extended partition.
  const SectorUse before = view.Use(start - 1);
  bool logical = fits && start >= kFirstLogicalStart && (before == SectorFree || before == SectorReserved) &&
                 (slot.inclusion == Logical || logicals < kMostLogicals);
  if (logical && last != 0) {
    const uint64_t edge = first - 1;
    logical = view.PrimariesStartingBetween(std::min(edge, start), std::max(edge, start)) == 0;
  }
  slot.canBeLogical = logical ? 1 : 0;

  // Primary: an entry must be free (making the only logical primary frees the extended
  // partition's), a partition strictly inside the logical span cannot leave it, and the entry
  // must be able to hold it.
  int primary = 1;
  if (primariesNeeded > 3 && slot.inclusion != Primary) {
    primary = (slot.inclusion == Logical && logicals == 1 && primariesNeeded == 4) ? 1 : 0;
  }
  if (first < start && end < last) primary = 0;
  if (start == 0 || start > kLast32BitSector || !slot.MayBePrimary()) primary = 0;
  slot.canBePrimary = primary;
}

void ComputeAllFlags(MBRPart* partitions, const PlanView& view) {
  for (int i = 0; i < kSlotCount; ++i) ComputeFlags(partitions[i], view);
}

// What the pass weighs a plan by, in this order: the fewest outranked finds it keeps (a remnant
// over the filesystem it lies in, a filesystem over the find that overwrote it), the partitions it
// keeps, the fewest changes of their loaded inclusion, then the sectors it keeps.
struct PlanMerit {
  int outranked = 0;
  int kept = 0;
  int changes = 0;
  uint64_t sectors = 0;
};

// The last criterion: of two plans keeping as many partitions with as few changes, the one that
// keeps more sectors, so that of two overlapping partitions the larger stays in either order.
bool KeepsMoreSectors(const PlanMerit& a, const PlanMerit& b) { return a.sectors > b.sectors; }

bool Outranks(const PlanMerit& a, const PlanMerit& b) {
  if (a.outranked != b.outranked) return a.outranked < b.outranked;
  if (a.kept != b.kept) return a.kept > b.kept;
  if (a.changes != b.changes) return a.changes < b.changes;
  return KeepsMoreSectors(a, b);
}

// The merit of the partitions' inclusions, or of `plan` in their place (slot `slotOf[k]` planned
// as `plan[k]`).
PlanMerit MeritOf(const MBRPart* partitions, const PartInclusion* loaded, const bool* outranked,
                  const PartInclusion* plan = nullptr, const int* slotOf = nullptr, int count = 0) {
  PartInclusion inclusion[kSlotCount];
  for (int i = 0; i < kSlotCount; ++i) inclusion[i] = partitions[i].Planned();
  for (int k = 0; k < count; ++k) inclusion[slotOf[k]] = plan[k];
  PlanMerit merit;
  for (int i = 0; i < kSlotCount; ++i) {
    const MBRPart& slot = partitions[i];
    if (slot.IsEmpty()) continue;
    merit.changes += inclusion[i] != loaded[i];
    if (inclusion[i] == Omitted) continue;
    merit.outranked += outranked[i];
    ++merit.kept;
    merit.sectors += slot.sectorCount;
  }
  return merit;
}

}  // namespace

bool BasicMBRData::EbrSectorIsFree(const MBRPart& slot) const {
  return slot.startLBA == 0 || FilesystemHolding(*this, uint64_t{slot.startLBA} - 1) == nullptr;
}

void BasicMBRData::UpdateCanBeFlags() { ComputeAllFlags(partitions, View()); }

void BasicMBRData::AssignInclusionsByFlags() {
  // Slot by slot from the last, each seeing the inclusions set so far. Only the slot being
  // decided needs its flags then: the flags of all slots are computed once more for slot 0.
  PlanView view = View();
  for (int i = kSlotCount - 1; i >= 0; --i) {
    MBRPart& slot = partitions[i];
    if (i == 0) ComputeAllFlags(partitions, view);
    else ComputeFlags(slot, view);
    const PartInclusion previous = slot.inclusion;
    if (slot.canBeLogical) slot.inclusion = Logical;
    else if (slot.canBePrimary) slot.inclusion = Primary;
    else slot.inclusion = Omitted;
    view.Change(slot, previous, slot.inclusion);
  }
  // A logical first slot is left to PromoteOmittedToPrimary when the primary table has room.
  if (view.PrimaryEntriesNeeded() <= 3 && partitions[0].inclusion == Logical) partitions[0].inclusion = Omitted;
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
  PlanView view = View();
  const uint64_t first = view.FirstLogicalSector();
  const uint64_t last = view.LastLogicalSector();
  for (MBRPart& slot : partitions) {
    if (slot.Planned() != Primary || slot.startLBA < first || slot.LastSector() > last) continue;
    const bool frontFree = view.Use(uint64_t{slot.startLBA} - 1) == SectorFree;
    slot.inclusion = frontFree ? Logical : Omitted;
    view.Change(slot, Primary, slot.inclusion);
  }
}

void BasicMBRData::KeepTheMostPartitions(const PartInclusion* loaded) {
  // A plan that writes into a recognised filesystem is no plan to keep.
  const bool writable = IsWritable() && WritesIntoFilesystems(*this).empty();
  PlanCandidate candidates[kSlotCount];
  int slotOf[kSlotCount];
  bool outranked[kSlotCount];
  int count = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    const MBRPart& slot = partitions[i];
    outranked[i] = IsOutrankedFind(*this, slot);
    if (slot.IsEmpty()) continue;
    const bool linkFits = uint64_t{slot.sectorCount} + 1 <= kLast32BitSector;
    const bool primaryFits = slot.startLBA >= 1 && slot.startLBA <= kLast32BitSector;
    candidates[count] = {slot.startLBA, slot.LastSector(), primaryFits && slot.MayBePrimary(),
                         linkFits && slot.startLBA >= kFirstLogicalStart && EbrSectorIsFree(slot), loaded[i],
                         outranked[i]};
    slotOf[count++] = i;
  }
  PartInclusion plan[kSlotCount];
  BestPlan(candidates, count, plan);
  // The stepwise plan stands when it is writable and the search's plan does not outrank it.
  const PlanMerit stepwise = MeritOf(partitions, loaded, outranked);
  if (writable && !Outranks(MeritOf(partitions, loaded, outranked, plan, slotOf, count), stepwise)) return;
  for (int k = 0; k < count; ++k) partitions[slotOf[k]].inclusion = plan[k];
}

void BasicMBRData::MakeTableValid() {
  CutDamagedPartitionsBeforeFinds(*this);
  ShortenOverlapsByFilesystems(*this);
  if (IsTableValid() && WritesIntoFilesystems(*this).empty()) return;
  PartInclusion loaded[kSlotCount];
  for (int i = 0; i < kSlotCount; ++i) loaded[i] = partitions[i].inclusion;
  DeleteOversizedPartitions();
  AssignInclusionsByFlags();
  PromoteOmittedToPrimary();
  if (!PrimariesOutsideLogicalSpan()) ResolvePrimariesInLogicalSpan();
  if (PrimaryEntriesNeeded() > kPrimarySlots) OmitSurplusPrimaries();
  OmitOverlaps();
  KeepTheMostPartitions(loaded);
  ReportRoleChanges(*this, loaded);
}
