// What the first repair pass says beyond its plan: the partitions it leaves out before planning
// because no MBR can hold them, and every role it changed.
#pragma once

#include "mbr/basic_mbr.h"

// Empties every slot loaded as a logical partition of type 0xEE, with one line each on standard
// error: an EBR holding such an entry makes readers take the disk for a GPT disk, and the
// layout refuses to write one. The number of slots emptied.
int LeaveOutProtectiveLogicals(BasicMBRData& table);

// One line on standard output for every partition whose inclusion differs from `loaded` (one
// entry per slot, as before the pass): "The repair pass made partition N primary (loaded as
// logical).\n", or "... left partition N out (loaded as primary): <why>.\n", the why being that
// it covers sector 0, or the kept partition it overlaps, or that no plan keeps it beside the
// others. Empty slots say nothing.
void ReportRoleChanges(const BasicMBRData& table, const PartInclusion* loaded);
