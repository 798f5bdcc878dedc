// What the first repair pass says beyond its plan: every role it changed.
#pragma once

#include "mbr/basic_mbr.h"

// One line on standard output for every partition whose inclusion differs from `loaded` (one
// entry per slot, as before the pass): "The repair pass made partition N primary (loaded as
// logical).\n", or "... left partition N out (loaded as primary): <why>.\n", the why being that
// it covers sector 0, or the kept partition it overlaps, or that no plan keeps it beside the
// others. Empty slots say nothing.
void ReportRoleChanges(const BasicMBRData& table, const PartInclusion* loaded);
