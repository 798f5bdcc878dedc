/*
 * Decides which partitions in a slot array are primary, logical or omitted, answering each
 * question by scanning the slots again, with nothing cached between calls. SectorUsedBy and
 * Summarise supply the facts from which IsTableValid judges a table and UpdateCanBeFlags marks the
 * roles open to each slot. MakeTableValid repairs the caller's array in place with these, then
 * weighs its result against the plan from BestPlan. The two functions that try every plan work on
 * copies and give the best reachable result to compare with.
 */
#include "support/reference_plan.h"

#include <algorithm>
#include <vector>

#include "mbr/best_plan.h"

namespace tabmend_test {
namespace reference {

namespace {

bool Holds(const MBRPart& s) { return s.sectorCount != 0; }
bool IsPrimary(const MBRPart& s) { return Holds(s) && s.inclusion == Primary; }
bool IsLogical(const MBRPart& s) { return Holds(s) && s.inclusion == Logical; }

// Without logicals, `first` stays at its maximum and `last` at 0, so tests for lying between
// logicals fail by themselves.
struct Summary {
  int primariesNeeded = 0;
  int logicals = 0;
  uint64_t first = 0xFFFFFFFFull;
  uint64_t last = 0;
};

Summary Summarise(const MBRPart* slots, int count) {
  Summary s;
  int primaries = 0;
  for (int i = 0; i < count; ++i) {
    if (IsPrimary(slots[i])) ++primaries;
    if (!IsLogical(slots[i])) continue;
    ++s.logicals;
    if (s.logicals == 1 || slots[i].startLBA < s.first) s.first = slots[i].startLBA;
    if (slots[i].LastSector() > s.last) s.last = slots[i].LastSector();
  }
  // All logicals share one extended entry: two primaries and five logicals need three table
  // entries.
  s.primariesNeeded = primaries + (s.logicals > 0 ? 1 : 0);
  return s;
}

// Works out the roles slot `i` could take while the others keep theirs. `sum` must describe the
// slots' present inclusions; any change of inclusion makes both it and the flags stale.
void Flags(MBRPart* slots, int count, uint64_t disk, int i, const Summary& sum) {
  MBRPart& slot = slots[i];
  slot.canBeLogical = 0;
  slot.canBePrimary = 0;
  if (!Holds(slot)) return;
  const uint64_t s = slot.startLBA;
  const uint64_t end = slot.LastSector();
  // The slot's last sector is spoken for, as when a logical starting right behind it needs it for
  // its EBR, so neither role is open.
  if (SectorUsedBy(slots, count, disk, end) == SectorReserved) return;
  // For a start of 0 this wraps to the largest 64-bit value, which is reported as beyond the disk
  // and rules out logical.
  const SectorUse before = SectorUsedBy(slots, count, disk, s - 1);
  // The extended partition with this one logical, from the first logical's EBR to the last end.
  const uint64_t spanFirst = (sum.logicals > 0 && sum.first < s ? sum.first : s) - 1;
  const uint64_t spanLast = sum.last > end ? sum.last : end;
  const bool fits = uint64_t{slot.sectorCount} + 1 <= 0xFFFFFFFFull && spanFirst <= 0xFFFFFFFFull &&
                    spanLast - spanFirst + 1 <= 0xFFFFFFFFull;
  // The sector in front must be able to hold the EBR. It is already reserved when the slot is
  // logical now, and such a slot is also counted among the 124 already.
  bool logical = fits && s >= 2 && (before == SectorFree || before == SectorReserved) &&
                 (slot.inclusion == Logical || sum.logicals < 124);
  if (logical && sum.last != 0) {
    for (int j = 0; j < count; ++j) {
      if (j == i || !IsPrimary(slots[j])) continue;
      const uint64_t t = slots[j].startLBA;
      // Making the slot logical stretches the extended partition to reach it, so no primary may
      // start in the gap. With the first logical at 1000 and a primary at 5000, a slot at 8000 is
      // refused.
      if ((sum.first - 1 < t && t < s) || (s < t && t < sum.first - 1)) logical = false;
    }
  }
  slot.canBeLogical = logical ? 1 : 0;
  int primary = 1;
  if (sum.primariesNeeded > 3 && slot.inclusion != Primary) {
    // Turning the sole logical into a primary frees the extended entry it needed: three primaries
    // and one logical become four primaries. With two logicals the extended entry would remain and
    // five would be needed.
    primary = slot.inclusion == Logical && sum.logicals == 1 && sum.primariesNeeded == 4 ? 1 : 0;
  }
  // A slot with logicals on both sides lies inside the extended partition.
  if (sum.first < s && end < sum.last) primary = 0;
  if (s == 0 || s > 0xFFFFFFFFull || slot.typeCode == 0xEE) primary = 0;
  slot.canBePrimary = primary;
}

int Kept(const MBRPart* slots, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) kept += IsPrimary(slots[i]) || IsLogical(slots[i]);
  return kept;
}

// Cut at the disk's end when it starts on the disk, else emptied.
void CutOversized(MBRPart* slots, int count, uint64_t disk) {
  for (int i = 0; i < count; ++i) {
    if (!Holds(slots[i]) || slots[i].LastSector() < disk) continue;
    // On a disk of 1000 sectors, a slot of 200 from 900 is cut to 100, and one from 1100 is
    // emptied.
    if (slots[i].startLBA >= disk) slots[i].Empty();
    else slots[i].SetLength(disk - slots[i].startLBA);
  }
}

// Counts against the inclusions held before the repair; slots that are or became empty don't
// count.
int Changes(const MBRPart* slots, int count, const std::vector<PartInclusion>& loaded) {
  int changes = 0;
  for (int i = 0; i < count; ++i) changes += Holds(slots[i]) && slots[i].inclusion != loaded[i];
  return changes;
}

uint64_t SectorsKept(const MBRPart* slots, int count) {
  uint64_t sectors = 0;
  for (int i = 0; i < count; ++i) sectors += IsPrimary(slots[i]) || IsLogical(slots[i]) ? slots[i].sectorCount : 0;
  return sectors;
}

}  // namespace

// Partitions outrank reservations: an EBR sector that another included partition covers is
// reported as that partition's, which is how IsTableValid notices a logical without room for its
// EBR. Omitted slots occupy nothing.
SectorUse SectorUsedBy(const MBRPart* slots, int count, uint64_t disk, uint64_t sector) {
  if (sector >= disk) return SectorBeyondDisk;
  if (sector == 0) return SectorReserved;
  bool inPrimary = false, inLogical = false, reserved = false;
  for (int i = 0; i < count; ++i) {
    const MBRPart& slot = slots[i];
    if (!Holds(slot)) continue;
    const bool inside = slot.startLBA <= sector && sector <= slot.LastSector();
    if (inside && slot.inclusion == Primary) inPrimary = true;
    if (inside && slot.inclusion == Logical) inLogical = true;
    if (slot.inclusion == Logical && slot.startLBA == sector + 1) reserved = true;
  }
  if (inPrimary) return SectorInPrimary;
  if (inLogical) return SectorInLogical;
  return reserved ? SectorReserved : SectorFree;
}

bool IsTableValid(const MBRPart* slots, int count, uint64_t disk) {
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      const bool both = (IsPrimary(slots[i]) || IsLogical(slots[i])) && (IsPrimary(slots[j]) || IsLogical(slots[j]));
      if (both && slots[i].OverlapsWith(slots[j])) return false;
    }
  }
  const Summary sum = Summarise(slots, count);
  if (sum.primariesNeeded > 4) return false;
  for (int i = 0; i < count; ++i) {
    const MBRPart& slot = slots[i];
    // Testing the primary's start is enough: one that begins earlier and reaches into the span
    // covers the first logical's EBR sector, and the EBR check below rejects it.
    if (sum.logicals > 0 && IsPrimary(slot) && sum.first - 1 <= slot.startLBA && slot.startLBA <= sum.last) return false;
  }
  for (int i = 0; i < count; ++i) {
    // Omitted slots are held to this too, so an oversized partition makes a table invalid until it
    // is cut, whatever its inclusion.
    if (Holds(slots[i]) && slots[i].LastSector() >= disk) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!IsLogical(slots[i])) continue;
    // Must come before the next test: the EBR of a logical at sector 1 would be sector 0, which
    // SectorUsedBy also calls reserved.
    if (slots[i].startLBA < 2) return false;
    if (SectorUsedBy(slots, count, disk, uint64_t{slots[i].startLBA} - 1) != SectorReserved) return false;
  }
  if (sum.logicals > 124) return false;
  for (int i = 0; i < count; ++i) {
    const MBRPart& slot = slots[i];
    if (!IsPrimary(slot) && !IsLogical(slot)) continue;
    if (slot.startLBA == 0) return false;
    if (IsPrimary(slot) && slot.startLBA > 0xFFFFFFFFull) return false;
    // A link entry covers the EBR as well as the partition, so the length plus one has to fit in
    // 32 bits.
    if (IsLogical(slot) && uint64_t{slot.sectorCount} + 1 > 0xFFFFFFFFull) return false;
  }
  if (sum.logicals > 0 && (sum.first - 1 > 0xFFFFFFFFull || sum.last - (sum.first - 1) + 1 > 0xFFFFFFFFull)) return false;
  return true;
}

void UpdateCanBeFlags(MBRPart* slots, int count, uint64_t disk) {
  // One summary serves the whole loop because Flags reads inclusions but changes only the two
  // flags.
  const Summary sum = Summarise(slots, count);
  for (int i = 0; i < count; ++i) Flags(slots, count, disk, i, sum);
}

// Tries the change in place and takes it back if the table turns invalid. A table that is invalid
// beforehand is left untouched.
void SetInclusionwChecks(MBRPart* slots, int count, uint64_t disk, int slot, unsigned int inclusion) {
  if (!IsTableValid(slots, count, disk) || inclusion > Logical) return;
  if (inclusion == Primary && Holds(slots[slot]) && slots[slot].typeCode == 0xEE) return;  // never primary
  const PartInclusion previous = slots[slot].inclusion;
  slots[slot].inclusion = static_cast<PartInclusion>(inclusion);
  if (!IsTableValid(slots, count, disk)) slots[slot].inclusion = previous;
}

// Leaves a valid table as it is. Otherwise it cuts partitions to the disk, assigns roles in a
// series of passes that each rely on the one before, and finally lets the searched plan replace
// the outcome if that is invalid or worse.
void MakeTableValid(MBRPart* slots, int count, uint64_t disk) {
  if (IsTableValid(slots, count, disk)) return;
  std::vector<PartInclusion> loaded;
  // Saved before anything is altered, since both the search and the count of changes refer to the
  // caller's inclusions.
  for (int i = 0; i < count; ++i) loaded.push_back(slots[i].inclusion);
  CutOversized(slots, count, disk);

  // Every slot from the last, with every flag recomputed before each.
  for (int i = count - 1; i >= 0; --i) {
    // Each assignment moves the logical span and the reserved sectors, so flags from the previous
    // round would be out of date. Logical is preferred when both roles are open.
    UpdateCanBeFlags(slots, count, disk);
    slots[i].inclusion = slots[i].canBeLogical ? Logical : slots[i].canBePrimary ? Primary : Omitted;
  }
  // With a table entry to spare, slot 0 gives up being logical; the loop below looks at it first
  // and makes it primary if its flag allows.
  if (Summarise(slots, count).primariesNeeded <= 3 && slots[0].inclusion == Logical) slots[0].inclusion = Omitted;

  int needed = Summarise(slots, count).primariesNeeded;
  if (needed <= 3) {
    // Fills the table up to four needed entries, earliest slots first, refreshing the flags after
    // each new primary.
    for (int i = 0; i < count && needed <= 3; ++i) {
      if (slots[i].inclusion != Omitted || slots[i].canBePrimary != 1) continue;
      slots[i].inclusion = Primary;
      ++needed;
      UpdateCanBeFlags(slots, count, disk);
    }
  }

  const Summary sum = Summarise(slots, count);
  bool primaryInSpan = false;
  for (int i = 0; i < count; ++i) {
    const MBRPart& slot = slots[i];
    if (sum.logicals > 0 && IsPrimary(slot) && sum.first - 1 <= slot.startLBA && slot.startLBA <= sum.last) primaryInSpan = true;
  }
  if (primaryInSpan) {
    for (int i = 0; i < count; ++i) {
      MBRPart& slot = slots[i];
      if (!IsPrimary(slot) || slot.startLBA < sum.first || slot.LastSector() > sum.last) continue;
      // A primary wholly inside the span becomes logical if the sector in front can take an EBR,
      // else it is dropped. It lies between the existing ends, so `sum` remains right.
      slot.inclusion = SectorUsedBy(slots, count, disk, uint64_t{slot.startLBA} - 1) == SectorFree ? Logical : Omitted;
    }
  }

  // Drops primaries from the last slot backwards. Five primaries plus logicals need six entries,
  // so two go.
  int surplus = Summarise(slots, count).primariesNeeded - 4;
  for (int i = count - 1; i >= 0 && surplus > 0; --i) {
    if (!IsPrimary(slots[i])) continue;
    slots[i].inclusion = Omitted;
    --surplus;
  }

  for (int i = 0; i + 1 < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (slots[i].inclusion == Omitted) break;
      if (slots[j].inclusion == Omitted || !slots[i].OverlapsWith(slots[j])) continue;
      // Of two overlapping partitions the smaller is omitted; at equal size the later slot goes.
      if (slots[i].sectorCount < slots[j].sectorCount) slots[i].inclusion = Omitted;
      else slots[j].inclusion = Omitted;
    }
  }

  // The search itself has one form; it is held to the brute force of MostKeptByTryingEveryPlan.
  std::vector<PlanCandidate> candidates;
  // Maps candidates back to slots, as empty slots are not passed on: with slots 0 and 2 held, it
  // is {0, 2}.
  std::vector<int> slotOf;
  for (int i = 0; i < count; ++i) {
    const MBRPart& slot = slots[i];
    if (!Holds(slot)) continue;
    const bool linkFits = uint64_t{slot.sectorCount} + 1 <= 0xFFFFFFFFull;
    // The two conditions carry the limits that depend on this slot alone: its start, its type and
    // the 32-bit fields. Conflicts between partitions are left to the search.
    candidates.push_back({slot.startLBA, slot.LastSector(),
                          slot.startLBA >= 1 && slot.startLBA <= 0xFFFFFFFFull && slot.typeCode != 0xEE,
                          linkFits && slot.startLBA >= 2, loaded[i]});
    slotOf.push_back(i);
  }
  const bool valid = IsTableValid(slots, count, disk);
  // The extra element gives the search real storage to point at even when there are no candidates.
  std::vector<PartInclusion> plan(candidates.size() + 1);
  const int kept = BestPlan(candidates.data(), static_cast<int>(candidates.size()), plan.data());
  int planChanges = 0;
  uint64_t planSectors = 0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    planChanges += plan[k] != loaded[slotOf[k]];
    planSectors += plan[k] != Omitted ? slots[slotOf[k]].sectorCount : 0;
  }
  const int keptNow = Kept(slots, count);
  const int changesNow = Changes(slots, count, loaded);
  // The search's plan replaces a valid one only when it keeps more, or as many with fewer
  // changes, or as many with as few changes and more sectors.
  const bool better = kept != keptNow ? kept > keptNow
                      : planChanges != changesNow ? planChanges < changesNow
                                                  : planSectors > SectorsKept(slots, count);
  // An invalid outcome is replaced even when the plan keeps fewer partitions.
  if (valid && !better) return;
  for (size_t k = 0; k < candidates.size(); ++k) slots[slotOf[k]].inclusion = plan[k];
}

// Returns the largest number of partitions any valid plan keeps, or -1 when more than `limit` are
// held. The work is 3^n plans counted in an int, so `limit` must not exceed 19 where int has 32
// bits.
int MostKeptByTryingEveryPlan(const MBRPart* slots, int count, uint64_t disk, int limit) {
  std::vector<MBRPart> parts(slots, slots + count);
  CutOversized(parts.data(), count, disk);
  parts.erase(std::remove_if(parts.begin(), parts.end(), [](const MBRPart& s) { return !Holds(s); }), parts.end());
  const int n = static_cast<int>(parts.size());
  if (n > limit) return -1;
  int plans = 1;
  for (int i = 0; i < n; ++i) plans *= 3;
  int best = 0;
  for (int code = 0; code < plans; ++code) {
    int kept = 0;
    // Each base-3 digit of `code` is one partition's inclusion, lowest digit first: code 5 gives
    // the first partition 2 and the second 1. Digit 0 counts as not kept.
    for (int i = 0, c = code; i < n; ++i, c /= 3) {
      parts[i].inclusion = static_cast<PartInclusion>(c % 3);
      kept += c % 3 != 0;
    }
    // The cheap comparison goes first, so the validity scan is skipped for plans that could not
    // improve the result.
    if (kept > best && IsTableValid(parts.data(), n, disk)) best = kept;
  }
  return best;
}

// Ranks valid plans as MakeTableValid does: more partitions kept, then fewer changes, then more
// sectors. Empty slots stay in the copy so that its indexes match `loaded`, and `held` lists the
// slots to vary.
PlanMerit BestByTryingEveryPlan(const MBRPart* slots, int count, uint64_t disk, int limit) {
  std::vector<MBRPart> parts(slots, slots + count);
  CutOversized(parts.data(), count, disk);
  std::vector<PartInclusion> loaded;
  for (const MBRPart& part : parts) loaded.push_back(part.inclusion);
  std::vector<int> held;
  for (int i = 0; i < count; ++i) {
    if (Holds(parts[i])) held.push_back(i);
  }
  const int n = static_cast<int>(held.size());
  PlanMerit best;
  if (n > limit) {
    best.kept = -1;
    return best;
  }
  int plans = 1;
  for (int i = 0; i < n; ++i) plans *= 3;
  bool found = false;
  for (int code = 0; code < plans; ++code) {
    PlanMerit merit;
    for (int k = 0, c = code; k < n; ++k, c /= 3) {
      MBRPart& part = parts[held[k]];
      part.inclusion = static_cast<PartInclusion>(c % 3);
      merit.kept += c % 3 != 0;
      merit.changes += part.inclusion != loaded[held[k]];
      merit.sectors += c % 3 != 0 ? part.sectorCount : 0;
    }
    // The first valid plan is taken whatever its merit, and on a full tie the earlier one stays.
    const bool better = !found || (merit.kept != best.kept         ? merit.kept > best.kept
                                   : merit.changes != best.changes ? merit.changes < best.changes
                                                                   : merit.sectors > best.sectors);
    if (better && IsTableValid(parts.data(), count, disk)) {
      best = merit;
      found = true;
    }
  }
  return best;
}

}  // namespace reference
}  // namespace tabmend_test
