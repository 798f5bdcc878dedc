// The plan that keeps the most partitions: an exact search over the partitions of a table, used by
// the first repair pass when its stepwise planning leaves a plan that cannot be written or that
// omits partitions.
#pragma once

#include <cstdint>

#include "mbr/mbr_part.h"

// One non-empty partition: its extent, the roles the MBR can give it at all, and its inclusion
// as loaded.
struct PlanCandidate {
  uint64_t start;
  uint64_t last;
  bool canBePrimary;  // starts after sector 0 and by sector 0xFFFFFFFF, and is not of type 0xEE
  bool canBeLogical;  // also leaves sector 1 or later for its EBR, and its link's length fits 32 bits
  PartInclusion loaded;
  // A search's evidence ranks it below another partition of the table (a remnant of an older
  // layout inside that one's filesystem, or a filesystem that one overwrote).
  bool outranked = false;
};

// Fills `plan` (one entry per candidate) with the writable plan that keeps the most candidates
// and returns how many it keeps. A writable plan: no two kept partitions share a sector; the
// logical ones, at most 124, each have a sector in front of them that no kept partition holds
// (for its EBR); the primaries lie outside the extended partition that runs from the first
// logical's EBR to the last logical's end, at most three of them beside logicals, four without.
// The extended partition's length fits 32 bits. First the plan that keeps the fewest outranked
// candidates; among those, the one that keeps the most; among plans that keep equally many, the
// one that changes the fewest loaded inclusions; among those, the one that keeps the most sectors;
// among those, the one that makes loaded logicals primary rather than loaded primaries logical.
int BestPlan(const PlanCandidate* candidates, int count, PartInclusion* plan);
