// The validity rules, the can-be flags and the first repair pass written the straightforward way:
// every question answered by a scan of all slots, every flag recomputed for every step. The
// program answers them from a sorted view of the plan; the differential checks (the unit tests
// and the fuzz target's differential mode) hold the two to the same answers.
//
// The functions work on a plain array of `count` slots, so that a test can keep a copy of a
// table's slots beside the table itself. They print nothing.
#pragma once

#include <cstdint>

#include "mbr/basic_mbr.h"

namespace tabmend_test {
namespace reference {

SectorUse SectorUsedBy(const MBRPart* slots, int count, uint64_t diskSectors, uint64_t sector);
bool IsTableValid(const MBRPart* slots, int count, uint64_t diskSectors);
void UpdateCanBeFlags(MBRPart* slots, int count, uint64_t diskSectors);
// The menu's change of one slot's inclusion: kept only when the plan stays valid.
void SetInclusionwChecks(MBRPart* slots, int count, uint64_t diskSectors, int slot, unsigned int inclusion);
// The whole first repair pass, the search for the plan that keeps the most included.
void MakeTableValid(MBRPart* slots, int count, uint64_t diskSectors);

// The most non-empty partitions any valid plan keeps, by trying every plan, once the partitions
// running past the disk's end are cut there (those starting past it emptied); -1 when there are
// more than `limit` non-empty partitions.
int MostKeptByTryingEveryPlan(const MBRPart* slots, int count, uint64_t diskSectors, int limit);

// What the best valid plan found by trying every plan keeps, judged as the pass judges: the most
// partitions, then the fewest changes of the slots' inclusions, then the most sectors; the
// partitions running past the disk's end cut first. kept is -1 when there are more than `limit`
// non-empty partitions.
struct PlanMerit {
  int kept = 0;
  int changes = 0;
  uint64_t sectors = 0;
};
PlanMerit BestByTryingEveryPlan(const MBRPart* slots, int count, uint64_t diskSectors, int limit);

}  // namespace reference
}  // namespace tabmend_test
