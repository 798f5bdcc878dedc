#include "app/blank_disk_offer.h"

#include <chrono>
#include <iostream>

#include "app/lost_partitions_offer.h"
#include "mbr/table_rescue.h"
#include "rescue/filesystem_recogniser.h"
#include "support/hex_text.h"
#include "support/printable_text.h"
#include "support/prompts.h"

namespace {

// A filesystem from sector 0 on: the whole disk is that filesystem, with no table to mend. One
// that ends more than 1 MiB before the disk does (an image written over the disk's first MiBs)
// leaves room for partitions behind it: it is named, and false lets the search be offered.
bool NameWholeDiskFilesystem(BasicMBRData& table) {
  FoundFilesystem filesystem;
  if (!ProbeFilesystemAt(table, 0, &filesystem)) return false;
  const uint64_t mib = (uint64_t{1} << 20) / table.sectorSize;
  const bool roomBehind = !filesystem.sizeAssumed && filesystem.sectors + mib < table.diskSectors;
  std::cout << (roomBehind ? "\nSector 0 holds a filesystem, " : "\nSector 0 holds no partition table: the whole disk holds a filesystem, ")
            << Printable(rescue::FilesystemEvidence(filesystem)) << ", from sector 0 to sector " << filesystem.sectors - 1;
  if (roomBehind) {
    std::cout << "; the " << table.diskSectors - filesystem.sectors << " sectors behind it may hold partitions.\n";
    return false;
  }
  std::cout << ".\n";
  return true;
}

// Searches the usual positions of the whole disk, says where a stopped search stopped, lists
// what it found and adds it to the table; false when it found nothing.
bool SearchTheWholeDisk(BasicMBRData& table) {
  std::cout << "Searching the disk for partitions (Ctrl-C stops the search and keeps what it found)...\n";
  std::vector<rescue::FoundPartition> leftOut;
  const rescue::DeepSearchResult result = SearchForLostPartitions(table, rescue::DeepScan::UsualPositions, &leftOut);
  TellWhereTheSearchStopped(result, table.diskSectors);
  if (result.found.empty()) {
    std::cout << "No partition found.\n";
    return false;
  }
  std::cout << "\nFound " << result.found.size() << (result.found.size() == 1 ? " partition:\n" : " partitions:\n");
  ListFoundPartitions(result.found, table.sectorSize);
  TellLeftOut(leftOut);
  AddFoundPartitions(table, result.found);
  return true;
}

}  // namespace

bool OfferSearchOfEmptyTable(BasicMBRData& table) {
  if (!HoldsNoUsableEntry(table) || table.diskSectors < 2) return false;
  std::cout << "\nSector 0 has its boot signature but no usable partition entry (every entry is empty or\n"
            << "starts past the disk's end).\nDo you want to search the disk for partitions? ";
  if (AskYesNo() != 'Y') return false;

  ForgetUnusableEntries(table);
  if (!SearchTheWholeDisk(table)) return false;
  std::cout << "They make the new table; sector 0 keeps its boot code and disk identifier.\n";
  return true;
}

uint32_t FreshDiskIdentifier() {
  uint64_t mixed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                   (static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 17);
  // splitmix64's finaliser spreads every bit of the clocks over the result.
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  mixed ^= mixed >> 31;
  const uint32_t identifier = static_cast<uint32_t>(mixed ^ (mixed >> 32));
  return identifier != 0 ? identifier : 0x1;
}

bool OfferSearchOfBlankDisk(BasicMBRData& table) {
  if (table.state != NotPresent || table.diskSectors < 2) return false;
  const bool orphanedProtective = OnlyAnOrphanedProtectiveEntry(table);
  if (HasPlausibleEntries(table) && !orphanedProtective) return false;
  if (NameWholeDiskFilesystem(table)) return false;
  std::cout << (orphanedProtective ? "\nSector 0 holds no partition table (no boot signature, and only a protective "
                                     "0xEE entry\nwith no GPT header left on the disk).\n"
                                   : "\nSector 0 holds no partition table (no boot signature, no entries a disk can "
                                     "hold).\n")
            << "Do you want to search the disk for partitions? ";
  if (AskYesNo() != 'Y') return false;

  const uint32_t identifier = FreshDiskIdentifier();
  StartFreshTable(table, identifier);
  if (!SearchTheWholeDisk(table)) return false;
  std::cout << "They make a new table with disk identifier " << "0x" << HexDigits(identifier, 8)
            << ". Its sector 0 is written\nwithout boot code: if this disk started a system, "
            << "its boot loader must be installed again.\n";
  return true;
}
