// What the session offers of the searches for lost partitions: the partitions found, listed with
// their evidence, and one yes/no question before any of them joins the table. A partition is only
// ever added to the plan; nothing is written before "w".
#pragma once

#include <vector>

#include "mbr/basic_mbr.h"
#include "mbr/table_rescue.h"
#include "rescue/ebr_search.h"

// When `found` is not empty: the notice that they were found outside every EBR chain (or, when
// some were found by their filesystems alone, that no partition table describes them) and their
// listing, on standard output.
void ShowFoundPartitions(const std::vector<rescue::FoundPartition>& found, uint32_t sectorBytes);

// When `found` is not empty: the notice that they were found outside every EBR chain (or, when
// some were found by their filesystems alone, that no partition table describes them), their
// listing and the question; Y adds them (AddFoundPartitions of mbr/table_rescue.h).
// True when they were added. Then, or alone when `found` is empty, what TellLeftOut says of
// `leftOut`; nothing more for an empty `found`.
bool OfferFoundPartitions(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found,
                          const std::vector<rescue::FoundPartition>& leftOut = {});

// When `leftOut` (the finds beyond the table's free slots, in disk order) is not empty: one line
// on standard output, how many were left out and where the first and the last of them start.
void TellLeftOut(const std::vector<rescue::FoundPartition>& leftOut);

// One row per found partition on standard output, under a heading: start, end, size, type code,
// and the evidence; then, for each find that ranks below another, two lines that say why ("The
// partition found at sector 165888 is a remnant: it starts inside the ext4 at sector 2048, ...";
// "The ext4 found at sector 2048 was overwritten by the partition found at sector 51200: its
// backup superblock at sector 51202 is gone; ..."); then a line for every two that overlap ("The
// partitions found at sectors 2048 and 51200 overlap: only one of them can be kept.") and, after
// those, what the repair pass and the menu do with them.
void ListFoundPartitions(const std::vector<rescue::FoundPartition>& found, uint32_t sectorBytes);

// After a search that Ctrl-C stopped: where it was (percent and sector of the disk's
// `diskSectors`) and how many partitions it had found, in one line on standard output ("The search
// was stopped at 38% (sector 1245184 of 3276800): 2 partitions found up to there."). Nothing
// after a search that ran to its end.
void TellWhereTheSearchStopped(const rescue::DeepSearchResult& result, uint64_t diskSectors);

// Before the first repair pass: the offer of what the quick search at loading found, and, after a
// chain that ended on a problem or where free room still shows a sign of loss (and a slot is
// free), one hint that f searches for more; then OfferSearchInsideDamagedPartitions.
void OfferLostLogicals(BasicMBRData& table);

// When partitions of the plan have unconfirmed tails (OpenUnconfirmedTails of mbr/table_rescue.h)
// and the table a free slot: searches them (SearchInsideUnconfirmedTails) and, when that finds
// anything, says which sectors of which partition were searched and why, and offers the finds as
// OfferFoundPartitions does. The repair pass then shortens each damaged partition before what was
// added inside it. Prints nothing when nothing is found.
void OfferSearchInsideDamagedPartitions(BasicMBRData& table);

// The menu's "f": the deep search at the usual positions, its offer, then, on request, the search
// of every sector and its offer. When partitions were added the first repair pass runs again.
void FindLostPartitions(BasicMBRData& table);

// After the repair pass, and after the menu's o: when the plan leaves out found partitions that
// may hide others (a search lists no find wholly inside another), searches inside them (SearchInsideLeftOutFinds of
// mbr/table_rescue.h) and offers what it finds; Y adds them and runs the repair pass again, and
// so on inside what that pass leaves out. Prints nothing when no found partition is left out or
// nothing is found inside.
void OfferWhatLeftOutFindsHid(BasicMBRData& table);

// For a disk whose sector 0 lacks only its signature (HasPlausibleEntries of mbr/table_rescue.h,
// but not OnlyAnOrphanedProtectiveEntry): says
// so, lists the entries and asks whether to use them. True when the user said Y and the disk then
// loaded as if the signature were there; false otherwise, having printed nothing for any other
// disk.
bool OfferMissingSignature(BasicMBRData& table);
