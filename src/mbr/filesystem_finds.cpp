// The table's side of the partitions found by their filesystems: the deep search asks the
// filesystem recogniser beside the EBR one, an EBR's find shows the filesystem it holds, a find
// without an EBR is planned primary where the plan stays writable, and a disk whose sector 0
// holds no table starts from a fresh one.
#include <algorithm>

#include "mbr/basic_mbr.h"
#include "rescue/filesystem_recogniser.h"
#include "rescue/usual_positions.h"

namespace {

bool ByStart(const rescue::FoundPartition& a, const rescue::FoundPartition& b) { return a.start < b.start; }

// Whether find `i`, were it to end at `last`, would hold another find wholly: the search keeps no
// find inside another.
bool CoversAnotherFind(const std::vector<rescue::FoundPartition>& found, std::size_t i, uint64_t last) {
  for (std::size_t j = 0; j < found.size(); ++j) {
    if (j != i && found[i].start <= found[j].start && found[j].LastSector() <= last) return true;
  }
  return false;
}

}  // namespace

void BasicMBRData::PreferDescribingEbrs(std::vector<rescue::FoundPartition>& found) {
  const rescue::KnownLayout layout = SearchLayout();
  uint8_t record[512];
  for (std::size_t i = 0; i < found.size(); ++i) {
    rescue::FoundPartition& part = found[i];
    if (part.ebrSector != 0) continue;
    // What the EBR's partition must leave alone: the plan's partitions and the other finds,
    // but for those this find overlaps already.
    std::vector<rescue::SectorRange> others = layout.partitions;
    for (std::size_t j = 0; j < found.size(); ++j) {
      const bool overlapping = found[j].start <= part.LastSector() && part.start <= found[j].LastSector();
      if (j != i && !overlapping) others.push_back({found[j].start, found[j].LastSector()});
    }
    for (uint64_t sector : rescue::EbrPositionsBefore(part.start, sectorSize)) {
      if (!disk->SeekToSector(sector) || disk->ReadBytes(record, sizeof record) != static_cast<int>(sizeof record)) {
        continue;
      }
      const rescue::EbrCandidate ebr = rescue::JudgeEbrCandidate(record, sector, diskSectors, sector, others);
      if (ebr.verdict != rescue::EbrVerdict::Accepted || ebr.partition.start != part.start) continue;
      // The EBR's extent where it covers the filesystem; the filesystem's where the EBR was shrunk.
      const uint64_t length = std::max(part.length, ebr.partition.length);
      if (CoversAnotherFind(found, i, part.start + length - 1)) continue;
      part = ebr.partition;
      part.length = length;
      part.linked = 0;
      break;
    }
  }
}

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
