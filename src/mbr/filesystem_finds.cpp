// The table's side of the partitions found by their filesystems: the deep search asks the
// filesystem recogniser beside the EBR one, an EBR's find shows the filesystem it holds, a find
// without an EBR is planned primary where the plan stays writable, and a disk whose sector 0
// holds no table starts from a fresh one.
#include <algorithm>

#include "mbr/basic_mbr.h"
#include "rescue/filesystem_recogniser.h"

namespace {

bool ByStart(const rescue::FoundPartition& a, const rescue::FoundPartition& b) { return a.start < b.start; }

}  // namespace

void BasicMBRData::AddFilesystemEvidence(std::vector<rescue::FoundPartition>& found) {
  for (rescue::FoundPartition& part : found) {
    if (part.ebrSector == 0) continue;
    FoundFilesystem filesystem;
    if (ProbeFilesystemAt(part.start, &filesystem) && filesystem.sectors <= part.length) {
      part.evidence += ", " + rescue::FilesystemEvidence(filesystem);
    }
  }
}

int BasicMBRData::AddFoundPartitions(const std::vector<rescue::FoundPartition>& found) {
  std::vector<rescue::FoundPartition> described;
  std::vector<rescue::FoundPartition> bare;
  for (const rescue::FoundPartition& part : found) (part.ebrSector != 0 ? described : bare).push_back(part);
  int added = AddFoundLogicals(described);
  // Then those no EBR describes, in disk order: primary where the plan stays writable, else
  // logical; the repair pass settles what neither leaves writable.
  std::sort(bare.begin(), bare.end(), ByStart);
  for (const rescue::FoundPartition& part : bare) {
    int slot = 0;
    while (slot < kSlotCount && !partitions[slot].IsEmpty()) ++slot;
    if (slot == kSlotCount) break;
    MBRPart& target = partitions[slot];
    target.Empty();
    target.typeCode = part.type;
    target.SetLength(part.length);
    target.SetStart(part.start);
    target.inclusion = Primary;
    if (!IsWritable()) target.inclusion = Logical;
    ++added;
  }
  return added;
}

void BasicMBRData::StartFreshTable(uint32_t identifier) {
  for (MBRPart& slot : partitions) slot.Empty();
  std::fill(std::begin(bootCode), std::end(bootCode), uint8_t{0});
  diskIdentifier = identifier;
  reservedWord = 0;
  bootSignature = kBootSignature;
  state = MbrOnly;
  loadedExtendedAreas.clear();
  lostLogicals.clear();
  chainDamaged = false;
}
