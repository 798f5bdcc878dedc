/*
 * Compares each slot's inclusion with its loaded one and prints the differences, asking WhyLeftOut
 * for a reason only when a partition was dropped. The reasons come from the table as it stands, so
 * call it after the last inclusion is set.
 */
#include "mbr/repair_notes.h"

#include <iostream>
#include <string>

namespace {

const char* RoleName(PartInclusion inclusion) {
  switch (inclusion) {
    case Primary: return "primary";
    case Logical: return "logical";
    default: return "omitted";
  }
}

// Why the plan leaves out the partition in `slot`: what stands in its way.
std::string WhyLeftOut(const BasicMBRData& table, int slot) {
  const MBRPart& part = table.partitions[slot];
  if (part.startLBA == 0) return "it covers sector 0, where the MBR itself lies";
  for (int j = 0; j < kSlotCount; ++j) {
    const MBRPart& other = table.partitions[j];
    // The lowest kept slot that overlaps is named: with overlaps in slots 2 and 5, the text says
    // partition 3.
    if (j != slot && other.Planned() != Omitted && part.OverlapsWith(other)) {
      return "it overlaps partition " + std::to_string(j + 1) + ", which is kept";
    }
  }
  // No kept partition shares a sector with it, so a table limit remains, such as too few primary
  // entries or no free EBR sector.
  return "no plan the MBR can hold keeps it beside the partitions kept";
}

}  // namespace

void ReportRoleChanges(const BasicMBRData& table, const PartInclusion* loaded) {
  for (int i = 0; i < kSlotCount; ++i) {
    const MBRPart& slot = table.partitions[i];
    if (slot.IsEmpty() || slot.inclusion == loaded[i]) continue;
    std::cout << "The repair pass ";
    if (slot.inclusion == Omitted) std::cout << "left partition " << i + 1 << " out";
    else std::cout << "made partition " << i + 1 << " " << RoleName(slot.inclusion);
    std::cout << " (loaded as " << RoleName(loaded[i]) << ")";
    if (slot.inclusion == Omitted) std::cout << ": " << WhyLeftOut(table, i);
    std::cout << ".\n";
  }
}
