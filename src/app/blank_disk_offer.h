// A disk whose sector 0 holds no partition table at all: no boot signature and no entries a disk
// can hold (all zero, or random bytes), as a misdirected dd or a failed boot-code install leaves
// it. Its filesystems still say where the partitions were, and its EBRs where the logical ones
// were: this offers to search the whole disk for them before the disk is refused.
#pragma once

#include <cstdint>

#include "mbr/basic_mbr.h"

// For a loaded `table` in state NotPresent without plausible entries (or with only a protective
// entry no GPT header is left behind, OnlyAnOrphanedProtectiveEntry): when a filesystem starts at
// sector 0 (the whole disk is one filesystem), names it and returns false. Otherwise says that
// sector 0 holds no partition table and asks whether to search the disk; Y runs the deep search
// at the usual positions over the whole disk (progress on long searches; Ctrl-C keeps what was
// found) and, when it found partitions, lists them, starts a fresh table (a new disk identifier,
// no boot code, as it says) holding them and returns true. False, the table as it was or without
// partitions, in every other case; prints nothing for any other disk.
bool OfferSearchOfBlankDisk(BasicMBRData& table);

// For a loaded `table` whose sector 0 keeps its signature but holds no usable entry
// (HoldsNoUsableEntry of mbr/table_rescue.h): says so and asks whether to search the disk; Y
// empties the slots (ForgetUnusableEntries: the boot code and the identifier stay) and runs the
// deep search at the usual positions over the whole disk, and adds what it lists. True when
// partitions were added; prints nothing for any other disk.
bool OfferSearchOfEmptyTable(BasicMBRData& table);

// A disk identifier for a new table: from the clocks, never 0.
uint32_t FreshDiskIdentifier();
