// LoadNotes: what one load of a disk noticed beside the table it filled (BasicMBRData::ReadMBRData):
// the extended partitions as they were, where lost chains ended, whether a chain was damaged, the
// EBRs the load and its searches may still read, and what the quick search at loading found. The
// searches of the table's rescue side (mbr/table_rescue.h) read these notes and take EBRs from the
// same budget; the table model itself never decides anything from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rescue/ebr_search.h"

// What the chain walks met more than once: the first of each kind is told as it happens, the rest
// in one line at the end of the load.
struct ChainNotes {
  uint64_t ebrToEbr = 0;
  uint64_t loops = 0;
  bool budgetSpent = false;
};

// A filesystem the load or a search recognised by its header, whether the plan keeps it or not:
// where it starts, the sectors its header says it spans, and how the user knows it.
struct RecognisedFilesystem {
  uint64_t start = 0;
  uint64_t sectors = 0;
  std::string description;  // "ext4", "vfat (FAT32)"
  std::string label;        // empty without one
  uint64_t LastSector() const { return start + sectors - 1; }
};

// The last sectors of a loaded partition that nothing confirms it holds: those past the end its
// own filesystem header records, or, for an entry cut at the disk's end, all but its header's
// (a disk partly overwritten by a clone of another keeps the clone's table over what it held).
struct UnconfirmedTail {
  uint64_t partitionStart = 0;
  rescue::SectorRange sectors;
  std::string why;  // "its ext4 filesystem ends at sector 131071"
};

// A find that a search's evidence ranks below another it overlaps (rescue::FoundPartition's
// remnantOf and overwrittenBy): the repair pass keeps that other rather than it.
struct OutrankedFind {
  uint64_t start = 0;
  uint64_t by = 0;       // the first sector of the find it ranks below
  bool remnant = false;  // a remnant inside that find's filesystem; else its own filesystem, which that find overwrote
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
  // What the quick search found beyond the free slots (in disk order): left out, and said so.
  std::vector<rescue::FoundPartition> leftOutLogicals;
  // Whether free room still shows a sign of loss after the quick search: only a search of it can
  // tell what it holds.
  bool signsRemain = false;
  // Every find added to the table since the load, and the starts of those the search inside
  // left-out finds has looked into already.
  std::vector<rescue::SectorRange> addedFinds;
  std::vector<uint64_t> searchedInside;
  // The damaged partitions of the table, one per first sector: the searches look inside their
  // unconfirmed tails as in free space.
  std::vector<UnconfirmedTail> unconfirmedTails;
  // Every filesystem recognised since the load (by the searches, the overlap trim, the probes
  // of finds), one per first sector, in the order recognised.
  std::vector<RecognisedFilesystem> filesystems;
  // What the searches found outranked by another find, one per pair, in the order found.
  std::vector<OutrankedFind> outrankedFinds;
  // Set before a load, not by it: take sector 0 as if it had its signature (which the next write
  // puts back). Kept across loads until cleared.
  bool assumeSignature = false;
};
