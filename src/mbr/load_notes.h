// LoadNotes: what one load of a disk noticed beside the table it filled (BasicMBRData::ReadMBRData):
// the extended partitions as they were, where lost chains ended, whether a chain was damaged, the
// EBRs the load and its searches may still read, and what the quick search at loading found. The
// searches of the table's rescue side (mbr/table_rescue.h) read these notes and take EBRs from the
// same budget; the table model itself never decides anything from them.
#pragma once

#include <cstdint>
#include <vector>

#include "rescue/ebr_search.h"

// What the chain walks met more than once: the first of each kind is told as it happens, the rest
// in one line at the end of the load.
struct ChainNotes {
  uint64_t ebrToEbr = 0;
  uint64_t loops = 0;
  bool budgetSpent = false;
};

struct LoadNotes {
  // The extended partitions as loaded (those of non-zero length), in the order of their entries.
  std::vector<rescue::SectorRange> extendedAreas;
  // Where the links to EBRs that could not be read said their logical partitions end.
  std::vector<uint64_t> lostLogicalEnds;
  // Whether a chain of the load ended on a problem, or a link left its extended partition: more
  // may lie beyond what the quick search saw.
  bool chainDamaged = false;
  // The EBRs one load and its searches may still read; every load starts with the full budget.
  rescue::ReadBudget ebrReads;
  ChainNotes chainNotes;
  // What the quick search at loading found after a sign of loss (in disk order): logical
  // partitions no chain reaches. Empty on a disk that showed no sign.
  std::vector<rescue::FoundPartition> lostLogicals;
  // Set before a load, not by it: take sector 0 as if it had its signature (which the next write
  // puts back). Kept across loads until cleared.
  bool assumeSignature = false;
};
