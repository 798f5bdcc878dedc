// The interactive repair of a loaded MBR-only disk.
#pragma once

#include "mbr/basic_mbr.h"

// Offers to erase GPT leftovers, runs the first repair pass, then the command menu; after "w"
// and a final "Y" writes the plan and asks the system to re-read the partition table.
void RunRepairLoop(BasicMBRData& table);
