// A table loaded from an image held by a fake platform, with its output captured; tests write it
// with GuardedWrite (support/write_guard.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mbr/basic_mbr.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"
#include "support/write_guard.h"

namespace tabmend_test {

struct LoadedTable {
  explicit LoadedTable(const DiskImage& image, bool blockDevice = false, const std::string& input = "")
      : io(input) {
    fake.AddDisk("disk.img", image, blockDevice);
    loaded = table.LoadFromDevice("disk.img");
  }
  const DiskImage& Disk() { return fake.Disk("disk.img"); }

  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table{fake};
  bool loaded = false;
};

// An empty table on a disk of 100000 sectors, for plans set slot by slot; output captured.
struct PlanTable {
  PlanTable() { table.diskSectors = 100000; }
  FakePlatform fake;
  CapturedOutput io;
  BasicMBRData table{fake};
};

// Sets slot `index` of `table` to a partition of the given extent and inclusion.
inline MBRPart& Plan(BasicMBRData& table, int index, uint32_t start, uint32_t count, PartInclusion inclusion,
                     uint8_t type = 0x83) {
  MBRPart& slot = table.partitions[index];
  slot.Empty();
  slot.typeCode = type;
  slot.SetStart(start);
  slot.SetLength(count);
  slot.inclusion = inclusion;
  return slot;
}

// One slot of a plan given as a table of cases.
struct PlannedSlot {
  int index;
  uint32_t start;
  uint32_t count;
  PartInclusion inclusion;
};

// How the line a write prints once its backup is made in the fake's home folder begins.
inline const char* const kBackupLineStart = "Backup of the sectors about to change: /home/user/tabmend-";

// `out` without the backup line, when it holds one.
inline std::string WithoutBackupLine(const std::string& out) {
  const std::size_t at = out.find(kBackupLineStart);
  if (at == std::string::npos) return out;
  return out.substr(0, at) + out.substr(out.find('\n', at) + 1);
}

inline void PlanAll(BasicMBRData& table, const std::vector<PlannedSlot>& slots) {
  for (const PlannedSlot& s : slots) Plan(table, s.index, s.start, s.count, s.inclusion);
}

}  // namespace tabmend_test
