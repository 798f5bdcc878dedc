// The listing behind the menu's "p" command.
#include <iomanip>
#include <iostream>

#include "mbr/basic_mbr.h"
#include "support/size_text.h"

void BasicMBRData::PrintTable() {
  std::cout << "\nDisk size is " << diskSectors << " sectors (" << FormatSize(diskSectors, sectorSize) << ")\n";
  // Upper-case hexadecimal stays on for the rest of the run, so every type code reads 0x0C.
  std::cout << "MBR disk identifier: 0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(8)
            << diskIdentifier << std::dec << "\n";
  std::cout << "MBR partitions:\n\n";
  std::cout << "                                                   Can Be   Can Be\n";
  std::cout << "Number  Boot  Start Sector   End Sector   Status   Logical  Primary   Code\n";
  UpdateCanBeFlags();
  for (int i = 0; i < kSlotCount; ++i) {
    if (partitions[i].IsEmpty()) continue;
    std::cout << std::setfill(' ') << std::setw(4) << i + 1 << "      ";
    partitions[i].ShowPartitionLine();
  }
}
