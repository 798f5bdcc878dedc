// The interactive repair of a loaded MBR-only disk.
#pragma once

#include "mbr/basic_mbr.h"

// Exit statuses of a repair.
constexpr int kRepairEnded = 0;          // the table was written, or the user wrote nothing
constexpr int kTableNotWritten = 2;      // "Y", but nothing was written, or all of it put back
constexpr int kDiskLeftPartWritten = 3;  // "Y", a write failed and putting back failed too

// Offers to erase GPT leftovers, runs the first repair pass, then the command menu; after "w"
// and a final "Y" writes the plan and, when the disk now holds something new, asks the system
// to re-read the partition table. Returns the exit status: kRepairEnded after a quit, a "w"
// with nothing planned, or a complete write; otherwise one of the two above (a GPT erasure the
// user agreed to that fails ends the run with one of them too).
int RunRepairLoop(BasicMBRData& table);
