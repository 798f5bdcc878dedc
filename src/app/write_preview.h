// What "w" will put on the disk, shown before the final question: the table as the system will
// read it, numbered as the system numbers it (primary entries 1 to 4 by their place in sector 0,
// logical partitions from 5 in chain order), the extended partition the writer generates, the
// sectors its EBRs go to, every partition whose number changes from the one it had when loaded,
// a note for a logical partition that carries the boot flag, and a warning for every sector the
// write changes inside a filesystem the load or a search recognised (mbr/table_rescue.h).
#pragma once

#include <cstdint>
#include <vector>

#include "mbr/basic_mbr.h"

// A partition as loaded and the number the system gave it then.
struct LoadedNumber {
  uint64_t startLBA;
  int number;
};

// The numbers the system gives the table as loaded: a primary its entry's place (1 to 4), a
// logical partition 5 and up in chain order, empty records counting for nothing. To be taken
// right after loading, before the first repair pass changes anything.
std::vector<LoadedNumber> NumberAsLoaded(const BasicMBRData& table);

// Prints the preview on standard output, and the warning of a disk in use on standard error
// (see disk_in_use.h). When the plan cannot be laid out it says why instead of the table. The
// table itself is left as it was.
void ShowWritePreview(BasicMBRData& table, const std::vector<LoadedNumber>& loaded);
