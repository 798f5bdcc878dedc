// The interactive repair of a loaded MBR-only disk.
#pragma once

#include "mbr/basic_mbr.h"

// Offers to erase GPT leftovers, runs the first repair pass, then the command menu; after "w"
// and a final "Y" writes the plan and, when the disk now holds something new, asks the system
// to re-read the partition table. Returns the exit status (exit_status.h): kSuccess after a
// quit, a "w" with nothing planned (said on standard error), or a complete write; otherwise that
// of the write. A GPT erasure the user agreed to that fails is told and the run goes on; its
// status is the run's unless the table's write fares worse.
int RunRepairLoop(BasicMBRData& table);
