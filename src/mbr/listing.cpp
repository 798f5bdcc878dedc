// The listing behind the menu's "p" command, put together in memory and written at once.
#include <iomanip>
#include <iostream>

#include "mbr/basic_mbr.h"
#include "support/size_text.h"
#include "support/text_out.h"

void BasicMBRData::PrintTable() {
  UpdateCanBeFlags();
  TextOut out(80 * (kSlotCount + 8));
  out.Add("\nDisk size is ").Decimal(diskSectors).Add(" sectors (").Add(FormatSize(diskSectors, sectorSize)).Add(")\n");
  out.Add("MBR disk identifier: 0x").Hex(diskIdentifier, 8).Add('\n');
  out.Add("MBR partitions:\n\n");
  out.Add("                                                   Can Be   Can Be\n");
  out.Add("Number  Boot  Start Sector   End Sector   Status   Logical  Primary   Code\n");
  for (int i = 0; i < kSlotCount; ++i) {
    if (partitions[i].IsEmpty()) continue;
    out.Decimal(static_cast<uint64_t>(i) + 1, 4).Add("      ");
    partitions[i].AppendPartitionLine(out);
  }
  out.WriteTo(std::cout);
  // Upper-case hexadecimal stays on for the rest of the run, so every type code printed later
  // reads 0x0C; the stream is left as a listing printed field by field would leave it.
  std::cout << std::uppercase << std::dec << std::setfill('0');
}
