// The table's side of the searches for lost logical partitions (rescue/ebr_search.h): what the
// search is told of the disk, when the load runs the quick search, and how a found partition
// becomes a slot. And a sector 0 that lost only its signature.
#include <algorithm>

#include "mbr/basic_mbr.h"
#include "rescue/filesystem_recogniser.h"

namespace {

// A gap this small holds no EBR with a partition behind it.
constexpr uint64_t kSmallestLostLogical = 2;

}  // namespace

rescue::KnownLayout BasicMBRData::SearchLayout() const {
  rescue::KnownLayout layout;
  layout.diskSectors = diskSectors;
  layout.sectorBytes = sectorSize;
  layout.extendedAreas = loadedExtendedAreas;
  layout.lostEnds = lostLogicalEnds;
  // Without a signature the entries of sector 0 describe nothing: the whole disk is searched.
  if (state == NotPresent) return layout;
  for (const MBRPart& slot : partitions) {
    if (slot.Planned() != Omitted) layout.partitions.push_back({slot.startLBA, slot.LastSector()});
  }
  return layout;
}

// A chain that ended on a problem; free space in an extended partition after its last logical;
// or no extended partition at all while free space follows the primaries.
bool BasicMBRData::ShowsSignOfLoss() const {
  if (chainDamaged) return true;
  if (loadedExtendedAreas.empty()) {
    uint64_t lastUsed = 0;
    for (int i = 0; i < kPrimarySlots; ++i) lastUsed = std::max(lastUsed, partitions[i].LastSector());
    return diskSectors > lastUsed + kSmallestLostLogical;
  }
  for (const rescue::SectorRange& area : loadedExtendedAreas) {
    uint64_t lastUsed = area.first;  // the first EBR's own sector
    for (int i = kPrimarySlots; i < kSlotCount; ++i) {
      const MBRPart& slot = partitions[i];
      if (!slot.IsEmpty() && slot.startLBA >= area.first && slot.startLBA <= area.last) {
        lastUsed = std::max(lastUsed, slot.LastSector());
      }
    }
    if (std::min(area.last, diskSectors - 1) >= lastUsed + kSmallestLostLogical) return true;
  }
  return false;
}

void BasicMBRData::SearchIfLost() {
  if (diskSectors == 0 || !ShowsSignOfLoss()) return;
  lostLogicals = rescue::QuickSearch(*disk, SearchLayout(), ebrReads, static_cast<std::size_t>(FreeLogicalSlots()));
}

int BasicMBRData::FreeLogicalSlots() const {
  int free = 0;
  for (int i = kPrimarySlots; i < kSlotCount; ++i) free += partitions[i].IsEmpty();
  return free;
}

int BasicMBRData::AddFoundLogicals(const std::vector<rescue::FoundPartition>& found) {
  std::vector<rescue::FoundPartition> inOrder = found;
  std::sort(inOrder.begin(), inOrder.end(),
            [](const rescue::FoundPartition& a, const rescue::FoundPartition& b) { return a.start < b.start; });
  int added = 0;
  int slot = kPrimarySlots;
  for (const rescue::FoundPartition& part : inOrder) {
    while (slot < kSlotCount && !partitions[slot].IsEmpty()) ++slot;
    if (slot == kSlotCount) break;
    MBRPart& target = partitions[slot];
    target.Empty();
    target.bootFlag = part.status;
    target.typeCode = part.type;
    target.SetLength(part.length);
    target.SetStart(part.start);
    target.inclusion = Logical;
    ++added;
  }
  return added;
}

rescue::DeepSearchResult BasicMBRData::SearchForLostPartitions(rescue::DeepScan scan) {
  rescue::EbrRecogniser ebrs;
  rescue::FilesystemRecogniser filesystems;
  const std::vector<rescue::Recogniser*> recognisers = {&ebrs, &filesystems};
  if (!disk->OpenReadOnly()) return rescue::DeepSearchResult();
  rescue::DeepSearchResult result = rescue::DeepSearch(*disk, SearchLayout(), scan, recognisers, ebrReads,
                                                       static_cast<std::size_t>(FreeLogicalSlots()));
  PreferDescribingEbrs(result.found);
  AddFilesystemEvidence(result.found);
  return result;
}

bool BasicMBRData::HasPlausibleEntries() const {
  if (state != NotPresent) return false;
  int used = 0;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& entry = partitions[i];
    if (entry.IsEmpty()) continue;
    ++used;
    if (entry.bootFlag != 0x00 && entry.bootFlag != 0x80) return false;
    if (entry.typeCode == 0x00 || entry.startLBA == 0 || entry.LastSector() >= diskSectors) return false;
    for (int j = 0; j < i; ++j) {
      if (entry.OverlapsWith(partitions[j])) return false;
    }
  }
  return used > 0;
}

bool BasicMBRData::LoadAssumingSignature() {
  assumeSignature = true;
  const bool loaded = disk->OpenReadOnly() && ReadMBRData();
  assumeSignature = false;
  return loaded;
}
