/*
 * Tells the user what the searches for lost partitions found and adds the accepted finds to the
 * table in memory. A search hands back its finds and, apart from them, those for which no slot is
 * free; both go to OfferFoundPartitions, which prints them, asks, and adds on a "Y". Its result
 * tells whether the table changed: the menu's search and the rounds inside left-out finds run
 * MakeTableValid only then. The table is the state the steps share, so free slots are counted anew
 * after each offer that may fill some.
 */
#include "app/lost_partitions_offer.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>

#include "support/hex_text.h"
#include "support/printable_text.h"
#include "support/prompts.h"
#include "support/size_text.h"

namespace {

// Why a search ended early, when it did.
void TellWhyItStopped(const BasicMBRData& table, const rescue::DeepSearchResult& result) {
  // Both reasons are looked at: this call prints nothing unless the search was interrupted, and
  // the bound is reported separately below.
  TellWhereTheSearchStopped(result, table.diskSectors);
  if (!result.limitReached) return;
  std::cout << "The search stopped: the bound of " << rescue::kMostEbrsPerDisk
            << " extended boot records per disk is reached.\n";
}

std::string Partitions(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " logical partition" : " logical partitions");
}

// Partitions found by their filesystems alone are no logical partitions yet: the repair pass
// places them.
bool AllDescribedByEbrs(const std::vector<rescue::FoundPartition>& found) {
  // One find without an EBR, marked by an ebrSector of 0, is enough to change the wording for the
  // whole list. An empty list would count as all described, so the callers return on it first.
  for (const rescue::FoundPartition& part : found) {
    if (part.ebrSector == 0) return false;
  }
  return true;
}

std::string AnyPartitions(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " partition" : " partitions");
}

// Every pair of finds that share sectors, named by their first sectors, and once what becomes of
// them: only one of each pair can be in the table.
void TellOverlaps(const std::vector<rescue::FoundPartition>& found) {
  bool any = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t j = i + 1; j < found.size(); ++j) {
      // The last sector belongs to the find, so neighbours that merely touch are skipped: for 2048
      // to 4095 and 4096 to 8191, 4096 > 4095 holds. Had the second started at 4095, the pair
      // would be reported.
      if (found[i].start > found[j].LastSector() || found[j].start > found[i].LastSector()) continue;
      std::cout << "The partitions found at sectors " << found[i].start << " and " << found[j].start
                << " overlap: only one of them can be kept.\n";
      any = true;
    }
  }
  if (any) {
    std::cout << "The repair pass keeps one of each overlapping pair; o omits it and r or l then takes the\n"
              << "other instead.\n";
  }
}

// Every find that its evidence ranks below another it overlaps, and why: a remnant of an older
// layout inside a live filesystem, or a filesystem that a live find overwrote. Only the live one
// is a partition to keep.
void TellOutranked(const std::vector<rescue::FoundPartition>& found) {
  for (const rescue::FoundPartition& part : found) {
    if (part.remnantOf != 0) {
      std::cout << "The partition found at sector " << part.start << " is a remnant: it starts inside the "
                << part.remnantOfKind << " at sector " << part.remnantOf
                << ",\nwhose structures there are intact. It hides nothing; the repair pass keeps the "
                << part.remnantOfKind << ".\n";
    }
    if (part.overwrittenBy != 0) {
      std::cout << "The " << part.kind << " found at sector " << part.start
                << " was overwritten by the partition found at sector " << part.overwrittenBy << ":\n"
                << part.overwrittenWhy << "; the repair pass keeps the partition at " << part.overwrittenBy << ".\n";
    }
  }
}

// A find made from a filesystem's backup: its first sectors are damaged, and the written table
// alone does not make it usable. Tabmend writes nothing inside a filesystem; the user repairs it.
void TellBackupFinds(const std::vector<rescue::FoundPartition>& found) {
  for (const rescue::FoundPartition& part : found) {
    if (!part.fromBackup) continue;
    std::cout << "The filesystem at sector " << part.start << " was found from a backup of its first header: its\n"
              << "first sectors are damaged. Once the table is written, " << part.repair
              << " repairs it from the backup.\n";
  }
}

}  // namespace

// The two sectors named come from the ends of the list, so it must already be in disk order; the
// empty check keeps front and back valid.
void TellLeftOut(const std::vector<rescue::FoundPartition>& leftOut) {
  if (leftOut.empty()) return;
  std::cout << leftOut.size() << (leftOut.size() == 1 ? " more partition was" : " more partitions were")
            << " found for which the table has no free slot (the first at sector " << leftOut.front().start
            << ", the last at sector " << leftOut.back().start << "); " << (leftOut.size() == 1 ? "it is" : "they are")
            << " left out.\n";
}

void ListFoundPartitions(const std::vector<rescue::FoundPartition>& found, uint32_t sectorBytes) {
  std::cout << "  Start Sector   End Sector        Size   Code   Found by\n";
  for (const rescue::FoundPartition& part : found) {
    std::cout << std::setfill(' ') << std::setw(14) << part.start << std::setw(13) << part.LastSector()
              << std::setw(12) << FormatSize(part.length, sectorBytes) << "   ";
    std::cout << "0x" << HexDigits(part.type, 2) << "   " << Printable(part.evidence) << "\n";
  }
  // These reports each go over the whole list, so they follow the finished table instead of
  // breaking up its rows.
  TellOutranked(found);
  TellOverlaps(found);
  TellBackupFinds(found);
}

void ShowFoundPartitions(const std::vector<rescue::FoundPartition>& found, uint32_t sectorBytes) {
  if (found.empty()) return;
  const bool allByEbrs = AllDescribedByEbrs(found);
  std::cout << "\nNOTICE: " << (allByEbrs ? Partitions(found.size()) : AnyPartitions(found.size()))
            << (found.size() == 1 ? " was" : " were")
            << (allByEbrs ? " found that no EBR chain reaches:\n" : " found that no partition table describes:\n");
  ListFoundPartitions(found, sectorBytes);
}

// True means that at least one find went into the table, not merely that the user said Y; callers
// use it to decide whether another repair pass is due. Left-out finds are told before the
// question, so the user knows of them when answering.
bool OfferFoundPartitions(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found,
                          const std::vector<rescue::FoundPartition>& leftOut) {
  if (found.empty()) {
    TellLeftOut(leftOut);
    return false;
  }
  const bool allByEbrs = AllDescribedByEbrs(found);
  ShowFoundPartitions(found, table.sectorSize);
  TellLeftOut(leftOut);
  std::cout << "Do you want to add " << (found.size() == 1 ? "it" : "them")
            << (allByEbrs ? " to the table as logical partitions? " : " to the table? ");
  if (AskYesNo() != 'Y') return false;
  return AddFoundPartitions(table, found) > 0;
}

// The percentage is rounded down and capped at 100: a stop at sector 1000000 of 3000000 gives 33.
// A disk size of 0 gives 100, which avoids a division by zero.
void TellWhereTheSearchStopped(const rescue::DeepSearchResult& result, uint64_t diskSectors) {
  if (!result.interrupted) return;
  // Counted as the progress line counts: sectors of the whole disk.
  const uint64_t percent = diskSectors == 0 ? 100 : std::min<uint64_t>(100, result.stoppedAt * 100 / diskSectors);
  const std::size_t found = result.found.size();
  std::cout << "The search was stopped at " << percent << "% (sector " << result.stoppedAt
            << " of " << diskSectors << "): ";
  if (found == 0) std::cout << "no partition found up to there.\n";
  else std::cout << found << (found == 1 ? " partition" : " partitions") << " found up to there.\n";
}

void OfferLostLogicals(BasicMBRData& table) {
  // This offer comes first because the slots its finds take must no longer count as free for the
  // hint and the search below. Its result is not used: no repair pass is run here.
  OfferFoundPartitions(table, table.Notes().lostLogicals, table.Notes().leftOutLogicals);
  // Only one hint is printed. A damaged chain takes precedence, and its hint does not depend on a
  // free slot.
  if (table.Notes().chainDamaged) {
    std::cout << "\nA chain of logical partitions is damaged; the command f searches the disk for logical\n"
              << "partitions behind it.\n";
  } else if (table.Notes().signsRemain && FreeLogicalSlots(table) > 0) {
    std::cout << "\nFree space on the disk may still hold lost partitions; the command f searches it.\n";
  }
  OfferSearchInsideDamagedPartitions(table);
}

void OfferSearchInsideDamagedPartitions(BasicMBRData& table) {
  const std::vector<UnconfirmedTail> tails = OpenUnconfirmedTails(table);
  if (tails.empty() || FreeLogicalSlots(table) == 0) return;
  std::vector<rescue::FoundPartition> leftOut;
  const rescue::DeepSearchResult result = SearchInsideUnconfirmedTails(table, &leftOut);
  TellWhyItStopped(table, result);
  if (result.found.empty() && leftOut.empty()) return;
  for (const UnconfirmedTail& tail : tails) {
    std::cout << "\nThe partition at sector " << tail.partitionStart << " is damaged: " << tail.why << ".\nIts sectors "
              << tail.sectors.first << " to " << tail.sectors.last << " were searched like free space (a disk partly "
              << "overwritten by a\ncopy of another keeps the copy's table over what it held).\n";
  }
  OfferFoundPartitions(table, result.found, leftOut);
}

void FindLostPartitions(BasicMBRData& table) {
  if (FreeLogicalSlots(table) == 0) {
    std::cout << "The table has no free slot for another logical partition.\n";
    return;
  }
  std::cout << "Searching the usual positions outside the partitions for lost logical partitions...\n";
  std::vector<rescue::FoundPartition> leftOut;
  rescue::DeepSearchResult result = SearchForLostPartitions(table, rescue::DeepScan::UsualPositions, &leftOut);
  if (result.found.empty()) std::cout << "No lost logical partition found at the usual positions.\n";
  TellWhyItStopped(table, result);
  bool added = OfferFoundPartitions(table, result.found, leftOut);
  // The full search is offered only after a first one that ran to its end, and the slots are
  // counted after the first finds were added. A Ctrl-C or a reached bound therefore does not lead
  // to this question.
  if (!result.interrupted && !result.limitReached && FreeLogicalSlots(table) > 0) {
    std::cout << "\nSearch every sector outside the partitions? This reads all of them and can take long; "
              << "Ctrl-C stops it. ";
    if (AskYesNo() == 'Y') {
      result = SearchForLostPartitions(table, rescue::DeepScan::EverySector, &leftOut);
      TellWhyItStopped(table, result);
      if (result.found.empty()) std::cout << "No lost logical partition found.\n";
      // The offer stands left of || so that it runs in any case; with added tested first, an
      // accepted first offer would short-circuit it and these finds would not be shown.
      added = OfferFoundPartitions(table, result.found, leftOut) || added;
    }
  }
  if (!added) return;
  // The repair pass must come first: what it leaves out of the plan is what the next call searches
  // inside.
  table.MakeTableValid();
  OfferWhatLeftOutFindsHid(table);
}

void OfferWhatLeftOutFindsHid(BasicMBRData& table) {
  // Each round looks only inside finds no round looked into: it ends.
  for (;;) {
    std::vector<rescue::FoundPartition> leftOut;
    const rescue::DeepSearchResult result = SearchInsideLeftOutFinds(table, &leftOut);
    // When the only finds are ones without a free slot, the loop goes on to the offer, which tells
    // of them, returns false and so ends the rounds.
    if (result.found.empty() && leftOut.empty()) return;
    std::cout << "\nThe plan leaves out found partitions that hid others: a search inside them finds more.\n";
    // A refusal ends the rounds because the table is then unchanged; after finds were added, the
    // repair pass may leave out others for the next round to search.
    if (!OfferFoundPartitions(table, result.found, leftOut)) return;
    table.MakeTableValid();
  }
}

bool OfferMissingSignature(BasicMBRData& table) {
  if (!HasPlausibleEntries(table) || OnlyAnOrphanedProtectiveEntry(table)) return false;
  std::cout << "\nSector 0 has no boot signature (0x55AA), but its entries describe these partitions:\n";
  std::cout << "Number  Boot  Start Sector   End Sector        Size   Code\n";
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& entry = table.partitions[i];
    // Empty slots are skipped but keep their number: with entries in slots 0 and 2, the rows are
    // numbered 1 and 3.
    if (entry.IsEmpty()) continue;
    std::cout << std::setfill(' ') << std::setw(4) << i + 1 << "      " << (entry.bootFlag == 0x80 ? "*" : " ")
              << std::setw(15) << entry.startLBA << std::setw(13) << entry.LastSector() << std::setw(12)
              << FormatSize(entry.sectorCount, table.sectorSize) << "   ";
    std::cout << "0x" << HexDigits(entry.typeCode, 2) << "\n";
  }
  std::cout << "Do you want to use them (the signature is written back with the table)? ";
  if (AskYesNo() != 'Y') return false;
  // A Y alone is not success: the answer to the caller is whether this load worked.
  return LoadAssumingSignature(table);
}
