#include "mbr/plan_view.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr uint64_t kNoLogicalSector = 0xFFFFFFFFull;

}  // namespace

void PlanView::Extents::Insert(uint64_t first, uint64_t lastSector) {
  const int at = static_cast<int>(std::upper_bound(start, start + count, first) - start);
  for (int k = count; k > at; --k) {
    start[k] = start[k - 1];
    last[k] = last[k - 1];
  }
  start[at] = first;
  last[at] = lastSector;
  ++count;
  Reach(at);
}

void PlanView::Extents::Remove(uint64_t first, uint64_t lastSector) {
  int at = static_cast<int>(std::lower_bound(start, start + count, first) - start);
  while (at < count && start[at] == first && last[at] != lastSector) ++at;
  if (at == count || start[at] != first) return;
  for (int k = at; k + 1 < count; ++k) {
    start[k] = start[k + 1];
    last[k] = last[k + 1];
  }
  --count;
  Reach(at);
}

bool PlanView::Extents::InOrder() const {
  for (int k = 1; k < count; ++k) {
    if (start[k] < start[k - 1] || (start[k] == start[k - 1] && last[k] < last[k - 1])) return false;
  }
  return true;
}

void PlanView::Extents::Sort() {
  std::pair<uint64_t, uint64_t> sorted[128];
  for (int k = 0; k < count; ++k) sorted[k] = {start[k], last[k]};
  std::sort(sorted, sorted + count);
  for (int k = 0; k < count; ++k) {
    start[k] = sorted[k].first;
    last[k] = sorted[k].second;
  }
}

void PlanView::Extents::Reach(int from) {
  for (int k = from; k < count; ++k) reach[k] = k == 0 ? last[k] : std::max(reach[k - 1], last[k]);
}

bool PlanView::Extents::Covers(uint64_t sector) const {
  const int upTo = StartsUpTo(sector);
  return upTo > 0 && reach[upTo - 1] >= sector;
}

namespace {

// The entries of the sorted `start[0..count)` that `before` says come before `sector`: a binary
// search whose steps pick the half without a branch, so that the processor need not guess them.
template <typename Before>
int CountBefore(const uint64_t* start, int count, uint64_t sector, Before before) {
  if (count == 0) return 0;
  const uint64_t* base = start;
  // The answer lies between base - start and base - start + count.
  while (count > 1) {
    const int half = count / 2;
    // base + half when the entry before that half comes before `sector`: the step is masked
    // rather than chosen, which compilers keep free of a branch.
    const std::ptrdiff_t take = -static_cast<std::ptrdiff_t>(before(base[half - 1], sector));
    base += half & take;
    count -= half;
  }
  return static_cast<int>(base - start) + (before(*base, sector) ? 1 : 0);
}

}  // namespace

int PlanView::Extents::StartsBelow(uint64_t sector) const {
  return CountBefore(start, count, sector, [](uint64_t first, uint64_t s) { return first < s; });
}

int PlanView::Extents::StartsUpTo(uint64_t sector) const {
  return CountBefore(start, count, sector, [](uint64_t first, uint64_t s) { return first <= s; });
}

PlanView::PlanView(const MBRPart* partitions, int count, uint64_t diskSectors) : diskSectors_(diskSectors) {
  // Gathered unsorted, then sorted once: cheaper than one insertion per slot.
  for (int i = 0; i < count; ++i) {
    const MBRPart& slot = partitions[i];
    const PartInclusion planned = slot.Planned();
    if (planned != Primary && planned != Logical) continue;
    Extents& into = planned == Primary ? primaries_ : logicals_;
    into.start[into.count] = slot.startLBA;
    into.last[into.count] = slot.LastSector();
    ++into.count;
  }
  for (Extents* extents : {&primaries_, &logicals_}) {
    if (!extents->InOrder()) extents->Sort();
    extents->Reach(0);
  }
  RefreshLastLogical();
}

void PlanView::Add(const MBRPart& slot, PartInclusion inclusion) {
  if (slot.IsEmpty()) return;
  if (inclusion == Primary) primaries_.Insert(slot.startLBA, slot.LastSector());
  if (inclusion == Logical) logicals_.Insert(slot.startLBA, slot.LastSector());
}

void PlanView::Drop(const MBRPart& slot, PartInclusion inclusion) {
  if (slot.IsEmpty()) return;
  if (inclusion == Primary) primaries_.Remove(slot.startLBA, slot.LastSector());
  if (inclusion == Logical) logicals_.Remove(slot.startLBA, slot.LastSector());
}

void PlanView::Change(const MBRPart& slot, PartInclusion before, PartInclusion after) {
  if (before == after) return;
  Drop(slot, before);
  Add(slot, after);
  RefreshLastLogical();
}

void PlanView::RefreshLastLogical() { lastLogical_ = logicals_.count > 0 ? logicals_.reach[logicals_.count - 1] : 0; }

uint64_t PlanView::FirstLogicalSector() const { return logicals_.count > 0 ? logicals_.start[0] : kNoLogicalSector; }

SectorUse PlanView::Use(uint64_t sector) const {
  if (sector >= diskSectors_) return SectorBeyondDisk;
  if (sector == 0) return SectorReserved;
  if (primaries_.Covers(sector)) return SectorInPrimary;
  // One search among the logicals: the last of those starting up to `sector` may reach it, and
  // the one after them may start right behind it.
  const int upTo = logicals_.StartsUpTo(sector);
  if (upTo > 0 && logicals_.reach[upTo - 1] >= sector) return SectorInLogical;
  if (upTo < logicals_.count && logicals_.start[upTo] == sector + 1) return SectorReserved;
  return SectorFree;
}

int PlanView::PrimariesStartingBetween(uint64_t low, uint64_t high) const {
  if (high <= low + 1) return 0;
  return primaries_.StartsBelow(high) - primaries_.StartsUpTo(low);
}

int PlanView::PrimariesStartingIn(uint64_t low, uint64_t high) const {
  if (high < low) return 0;
  return primaries_.StartsUpTo(high) - primaries_.StartsBelow(low);
}

bool PlanView::AnyOverlap() const {
  // Both lists sorted: within one, a start at or below the reach of the entries before it
  // overlaps; across them, a primary and a logical overlap when either covers the other's start.
  for (const Extents* extents : {&primaries_, &logicals_}) {
    for (int k = 1; k < extents->count; ++k) {
      if (extents->start[k] <= extents->reach[k - 1]) return true;
    }
  }
  for (int k = 0; k < logicals_.count; ++k) {
    if (primaries_.Covers(logicals_.start[k])) return true;
  }
  for (int k = 0; k < primaries_.count; ++k) {
    if (logicals_.Covers(primaries_.start[k])) return true;
  }
  return false;
}

bool PlanView::EveryLogicalHasItsEbrSector() const {
  int sameStart = 0;  // the first logical that starts where logical k starts
  int primaries = 0;  // the primaries that start at or before logical k's EBR sector
  for (int k = 0; k < logicals_.count; ++k) {
    const uint64_t start = logicals_.start[k];
    if (start < kFirstLogicalStart) return false;
    const uint64_t ebr = start - 1;
    if (ebr >= diskSectors_) return false;
    if (k > 0 && logicals_.start[k - 1] != start) sameStart = k;
    while (primaries < primaries_.count && primaries_.start[primaries] <= ebr) ++primaries;
    // Covered by a partition that starts before it: a primary, or a logical before logical k.
    if (primaries > 0 && primaries_.reach[primaries - 1] >= ebr) return false;
    if (sameStart > 0 && logicals_.reach[sameStart - 1] >= ebr) return false;
  }
  return true;
}
