// PlanView: the included, non-empty slots of a plan, sorted by first sector, so that the rules and
// the can-be flags answer in a binary search instead of a scan of all slots. Built once from the
// slots; a change of one slot's inclusion updates it in place.
#pragma once

#include <cstdint>

#include "mbr/mbr_part.h"

// What a sector is used for by the current plan.
enum SectorUse { SectorFree = 0, SectorInPrimary = 1, SectorInLogical = 2, SectorReserved = 4, SectorBeyondDisk = 8 };

// The largest sector number a 32-bit entry field can hold.
constexpr uint64_t kLast32BitSector = 0xFFFFFFFFull;
// The first sector of a logical partition that leaves room for its EBR and for the extended
// partition after sector 0, where the MBR itself is written.
constexpr uint64_t kFirstLogicalStart = 2;
// Slots 4 to 127 hold the logical partitions when the table is laid out.
constexpr int kMostLogicals = 124;

class PlanView {
 public:
  PlanView(const MBRPart* partitions, int count, uint64_t diskSectors);

  // The slot's inclusion changes from `before` to `after`; its extent stays.
  void Change(const MBRPart& slot, PartInclusion before, PartInclusion after);

  // Inside an included partition (a primary one first), beyond the disk, sector 0 or the sector
  // before a logical partition (reserved for its EBR), or free. Omitted and empty slots count for
  // nothing, and the answer does not depend on the order of the slots.
  SectorUse Use(uint64_t sector) const;
  // Primaries whose first sector lies strictly between `low` and `high`.
  int PrimariesStartingBetween(uint64_t low, uint64_t high) const;
  // Primaries whose first sector lies in [low, high].
  int PrimariesStartingIn(uint64_t low, uint64_t high) const;
  // Whether any two included partitions share a sector.
  bool AnyOverlap() const;
  // Whether every logical partition starts at kFirstLogicalStart or later and the sector before it
  // is Use's SectorReserved (on the disk, in no partition): its EBR's. One walk over the sorted
  // partitions, where asking Use for each would search for each.
  bool EveryLogicalHasItsEbrSector() const;

  int Primaries() const { return primaries_.count; }
  int Logicals() const { return logicals_.count; }
  // Primary entries the plan needs: the primaries and, with logical partitions, the extended one.
  int PrimaryEntriesNeeded() const { return primaries_.count + (logicals_.count > 0 ? 1 : 0); }
  // First sector of the first logical partition (0xFFFFFFFF without one), and the last sector of
  // the last one (0 without one).
  uint64_t FirstLogicalSector() const;
  uint64_t LastLogicalSector() const { return lastLogical_; }

 private:
  // Extents sorted by first sector, with the largest last sector of every prefix.
  struct Extents {
    uint64_t start[128];
    uint64_t last[128];
    uint64_t reach[128];  // reach[k]: the largest last sector among entries 0 to k
    int count = 0;
    void Insert(uint64_t first, uint64_t lastSector);
    void Remove(uint64_t first, uint64_t lastSector);
    void Reach(int from);
    // Whether the entries are sorted by first sector (then last) already: a table read from the
    // disk mostly is. Sort sorts them.
    bool InOrder() const;
    void Sort();
    bool Covers(uint64_t sector) const;
    int StartsBelow(uint64_t sector) const;  // entries whose start < sector
    int StartsUpTo(uint64_t sector) const;   // entries whose start <= sector
  };
  void Add(const MBRPart& slot, PartInclusion inclusion);
  void Drop(const MBRPart& slot, PartInclusion inclusion);
  void RefreshLastLogical();

  Extents primaries_;
  Extents logicals_;
  uint64_t lastLogical_ = 0;
  uint64_t diskSectors_;
};
