// The table's side of the searches (table_rescue.h): what a search is told of the disk and when
// the load runs the quick search; how a found partition becomes a slot; a sector 0 that lost only
// its signature; the finds of the filesystem recogniser beside the EBR one, where an EBR's find
// shows the filesystem it holds and a find without an EBR is planned primary where the plan stays
// writable; a fresh table for a disk whose sector 0 holds none; and overlaps resolved by the
// filesystems: an entry that was grown past the partition behind it (a resize that never grew its
// filesystem) is shortened back to end before that partition, as long as its own filesystem still
// ends there. Without that the first repair pass omits one of the two, and the table written then
// loses it.
#include "mbr/table_rescue.h"

#include <algorithm>
#include <iostream>

#include "rescue/filesystem_recogniser.h"
#include "rescue/usual_positions.h"

namespace {

// A gap this small holds no EBR with a partition behind it.
constexpr uint64_t kSmallestLostLogical = 2;

bool ByStart(const rescue::FoundPartition& a, const rescue::FoundPartition& b) { return a.start < b.start; }

// The searches look past the free slots, as far as their budget goes, to say what they leave out.
constexpr std::size_t kMostFinds = rescue::kMostEbrsPerDisk;

// Moves the finds beyond the first `kept` (in disk order) from `found` to `leftOut`.
void SplitAtFreeSlots(std::vector<rescue::FoundPartition>& found, int kept,
                      std::vector<rescue::FoundPartition>* leftOut) {
  std::sort(found.begin(), found.end(), ByStart);
  const std::size_t keep = std::min(found.size(), static_cast<std::size_t>(std::max(kept, 0)));
  if (leftOut != nullptr) leftOut->assign(found.begin() + static_cast<std::ptrdiff_t>(keep), found.end());
  found.resize(keep);
}

// Whether find `i`, were it to end at `last`, would hold another find wholly: the search keeps no
// find inside another.
bool CoversAnotherFind(const std::vector<rescue::FoundPartition>& found, std::size_t i, uint64_t last) {
  for (std::size_t j = 0; j < found.size(); ++j) {
    if (j != i && found[i].start <= found[j].start && found[j].LastSector() <= last) return true;
  }
  return false;
}


// The last sector an entry starting before `later` may keep: the sector before it, or before its
// EBR when it is logical. 0 when none is left (a logical at sector 1 leaves none).
uint64_t LastSectorBefore(const MBRPart& later) {
  const uint64_t reserved = later.Planned() == Logical ? 2 : 1;
  return later.startLBA >= reserved ? later.startLBA - reserved : 0;
}


// `last`, or the sector before the first EBR the load read behind `filesystemLast` and up to
// `last`; 0 when the load read one in [first, filesystemLast].
uint64_t BeforeLoadedRecords(const BasicMBRData& table, uint64_t first, uint64_t filesystemLast, uint64_t last) {
  for (const SectorContent& record : table.LoadedRecords()) {
    if (record.sector < first || record.sector > last) continue;
    // An EBR inside the filesystem: one of the two is not what it seems.
    if (record.sector <= filesystemLast) return 0;
    last = record.sector - 1;
  }
  return last;
}

}  // namespace

rescue::KnownLayout SearchLayout(const BasicMBRData& table) {
  rescue::KnownLayout layout;
  layout.diskSectors = table.diskSectors;
  layout.sectorBytes = table.sectorSize;
  layout.extendedAreas = table.Notes().extendedAreas;
  layout.lostEnds = table.Notes().lostLogicalEnds;
  // Without a signature the entries of sector 0 describe nothing: the whole disk is searched.
  if (table.state == NotPresent) return layout;
  for (const MBRPart& slot : table.partitions) {
    if (slot.Planned() != Omitted) layout.partitions.push_back({slot.startLBA, slot.LastSector()});
  }
  return layout;
}

bool ShowsSignOfLoss(const BasicMBRData& table) {
  const LoadNotes& notes = table.Notes();
  const MBRPart* partitions = table.partitions;
  const uint64_t diskSectors = table.diskSectors;
  if (notes.chainDamaged) return true;
  if (notes.extendedAreas.empty()) {
    uint64_t lastUsed = 0;
    for (int i = 0; i < kPrimarySlots; ++i) lastUsed = std::max(lastUsed, partitions[i].LastSector());
    return diskSectors > lastUsed + kSmallestLostLogical;
  }
  for (const rescue::SectorRange& area : notes.extendedAreas) {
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

void SearchIfLost(BasicMBRData& table) {
  if (table.diskSectors == 0 || !ShowsSignOfLoss(table)) return;
  LoadNotes& notes = table.Notes();
  notes.lostLogicals = rescue::QuickSearch(*table.disk, SearchLayout(table), notes.ebrReads, kMostFinds);
  SplitAtFreeSlots(notes.lostLogicals, FreeLogicalSlots(table), &notes.leftOutLogicals);
}

int FreeLogicalSlots(const BasicMBRData& table) {
  int free = 0;
  for (int i = kPrimarySlots; i < kSlotCount; ++i) free += table.partitions[i].IsEmpty();
  return free;
}

int AddFoundLogicals(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found) {
  MBRPart* partitions = table.partitions;
  std::vector<rescue::FoundPartition> inOrder = found;
  std::sort(inOrder.begin(), inOrder.end(), ByStart);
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
    target.SetWideStart(part.start);
    target.inclusion = Logical;
    ++added;
  }
  return added;
}

rescue::DeepSearchResult SearchForLostPartitions(BasicMBRData& table, rescue::DeepScan scan,
                                                 std::vector<rescue::FoundPartition>* leftOut) {
  if (leftOut != nullptr) leftOut->clear();
  rescue::EbrRecogniser ebrs;
  rescue::FilesystemRecogniser filesystems;
  const std::vector<rescue::Recogniser*> recognisers = {&ebrs, &filesystems};
  if (!table.disk->OpenReadOnly()) return rescue::DeepSearchResult();
  rescue::DeepSearchResult result = rescue::DeepSearch(*table.disk, SearchLayout(table), scan, recognisers,
                                                       table.Notes().ebrReads, kMostFinds);
  SplitAtFreeSlots(result.found, FreeLogicalSlots(table), leftOut);
  PreferDescribingEbrs(table, result.found);
  AddFilesystemEvidence(table, result.found);
  FoundFilesystem filesystem;
  for (const rescue::FoundPartition& part : result.found) {
    if (part.ebrSector == 0) ProbeFilesystemAt(table, part.start, &filesystem);
  }
  return result;
}

bool HasPlausibleEntries(const BasicMBRData& table) {
  if (table.state != NotPresent) return false;
  const MBRPart* partitions = table.partitions;
  int used = 0;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& entry = partitions[i];
    if (entry.IsEmpty()) continue;
    ++used;
    if (entry.bootFlag != 0x00 && entry.bootFlag != 0x80) return false;
    if (entry.typeCode == 0x00 || entry.startLBA == 0 || entry.LastSector() >= table.diskSectors) return false;
    for (int j = 0; j < i; ++j) {
      if (entry.OverlapsWith(partitions[j])) return false;
    }
  }
  return used > 0;
}

bool OnlyAnOrphanedProtectiveEntry(BasicMBRData& table) {
  if (!HasPlausibleEntries(table)) return false;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& entry = table.partitions[i];
    if (!entry.IsEmpty() && entry.typeCode != kProtectiveType) return false;
  }
  const bool noHeader = table.DetectGptSignatures() == 0;
  table.disk->OpenReadOnly();
  return noHeader;
}

bool LoadAssumingSignature(BasicMBRData& table) {
  table.Notes().assumeSignature = true;
  const bool loaded = table.disk->OpenReadOnly() && table.ReadMBRData();
  table.Notes().assumeSignature = false;
  return loaded;
}

void PreferDescribingEbrs(BasicMBRData& table, std::vector<rescue::FoundPartition>& found) {
  DiskAccess& disk = *table.disk;
  const rescue::KnownLayout layout = SearchLayout(table);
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
    for (uint64_t sector : rescue::EbrPositionsBefore(part.start, table.sectorSize)) {
      if (!disk.SeekToSector(sector) || disk.ReadBytes(record, sizeof record) != static_cast<int>(sizeof record)) {
        continue;
      }
      const rescue::EbrCandidate ebr = rescue::JudgeEbrCandidate(record, sector, table.diskSectors, sector, others);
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

void AddFilesystemEvidence(BasicMBRData& table, std::vector<rescue::FoundPartition>& found) {
  for (rescue::FoundPartition& part : found) {
    if (part.ebrSector == 0) continue;
    FoundFilesystem filesystem;
    if (ProbeFilesystemAt(table, part.start, &filesystem) &&
        (filesystem.sizeAssumed || filesystem.sectors <= part.length)) {
      part.evidence += ", " + rescue::FilesystemEvidence(filesystem);
    }
  }
}

int AddFoundPartitions(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found) {
  MBRPart* partitions = table.partitions;
  std::vector<rescue::FoundPartition> described;
  std::vector<rescue::FoundPartition> bare;
  for (const rescue::FoundPartition& part : found) (part.ebrSector != 0 ? described : bare).push_back(part);
  int added = AddFoundLogicals(table, described);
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
    target.SetWideStart(part.start);
    target.inclusion = Primary;
    if (!table.IsWritable()) target.inclusion = Logical;
    ++added;
  }
  return added;
}

bool HoldsNoUsableEntry(const BasicMBRData& table) {
  if (table.state != MbrOnly) return false;
  for (const MBRPart& slot : table.partitions) {
    if (!slot.IsEmpty() && slot.typeCode != 0x00 && slot.startLBA >= 1 && slot.startLBA < table.diskSectors) {
      return false;
    }
  }
  return true;
}

void ForgetUnusableEntries(BasicMBRData& table) {
  for (MBRPart& slot : table.partitions) slot.Empty();
  LoadNotes& notes = table.Notes();
  notes.extendedAreas.clear();
  notes.lostLogicalEnds.clear();
  notes.lostLogicals.clear();
  notes.leftOutLogicals.clear();
  notes.chainDamaged = false;
}

void StartFreshTable(BasicMBRData& table, uint32_t identifier) {
  for (MBRPart& slot : table.partitions) slot.Empty();
  std::fill(std::begin(table.bootCode), std::end(table.bootCode), uint8_t{0});
  table.diskIdentifier = identifier;
  table.reservedWord = 0;
  table.bootSignature = kBootSignature;
  table.state = MbrOnly;
  LoadNotes& notes = table.Notes();
  notes.extendedAreas.clear();
  notes.lostLogicals.clear();
  notes.chainDamaged = false;
}

bool ProbeFilesystemAt(BasicMBRData& table, uint64_t start, FoundFilesystem* found) {
  *found = FoundFilesystem();
  const uint32_t sectorSize = table.sectorSize;
  if (!table.disk || sectorSize == 0 || start >= table.diskSectors) return false;
  DiskAccess& disk = *table.disk;
  const uint64_t sectorsLeft = table.diskSectors - start;
  const uint64_t wanted = (kProbeBytes + sectorSize - 1) / sectorSize;
  const uint64_t sectors = sectorsLeft < wanted ? sectorsLeft : wanted;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(sectors * sectorSize));
  const bool wasOpen = disk.IsOpen();
  const bool read = disk.SeekToSector(start) &&
                    disk.ReadBytes(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  if (!wasOpen) disk.CloseDevice();
  if (!read || !ProbeFilesystem(bytes.data(), bytes.size(), sectorSize, sectorsLeft, found)) return false;
  NoteFilesystem(table, start, *found);
  return true;
}

void NoteFilesystem(BasicMBRData& table, uint64_t start, const FoundFilesystem& found) {
  std::vector<RecognisedFilesystem>& known = table.Notes().filesystems;
  for (const RecognisedFilesystem& filesystem : known) {
    if (filesystem.start == start) return;
  }
  // A filesystem whose header records no size holds, as far as anything shows, its header.
  const uint64_t sectors = found.sizeAssumed ? found.headerSectors : found.sectors;
  known.push_back({start, sectors, FilesystemDescription(found.kind), found.label});
}

bool IsRemnant(const BasicMBRData& table, std::size_t index) {
  const std::vector<RecognisedFilesystem>& known = table.Notes().filesystems;
  const RecognisedFilesystem& candidate = known[index];
  for (const RecognisedFilesystem& other : known) {
    if (other.start < candidate.start && candidate.start <= other.LastSector()) return true;
  }
  return false;
}

const RecognisedFilesystem* FilesystemHolding(const BasicMBRData& table, uint64_t sector) {
  for (const SectorContent& record : table.LoadedRecords()) {
    if (record.sector == sector) return nullptr;
  }
  const std::vector<RecognisedFilesystem>& known = table.Notes().filesystems;
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].start <= sector && sector <= known[i].LastSector() && !IsRemnant(table, i)) return &known[i];
  }
  return nullptr;
}

std::vector<WriteIntoFilesystem> WritesIntoFilesystems(const BasicMBRData& table) {
  std::vector<WriteIntoFilesystem> writes;
  if (table.Notes().filesystems.empty()) return writes;
  std::vector<uint64_t> sectors = {0};
  for (const MBRPart& slot : table.partitions) {
    if (slot.Planned() == Logical && slot.startLBA > 0) sectors.push_back(uint64_t{slot.startLBA} - 1);
  }
  std::sort(sectors.begin(), sectors.end());
  for (uint64_t sector : sectors) {
    if (const RecognisedFilesystem* holder = FilesystemHolding(table, sector)) writes.push_back({sector, *holder});
  }
  return writes;
}

int ShortenOverlapsByFilesystems(BasicMBRData& table) {
  // A table without overlaps reads nothing.
  if (!table.View().AnyOverlap()) return 0;
  MBRPart* partitions = table.partitions;
  int shortened = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    MBRPart& earlier = partitions[i];
    if (earlier.Planned() == Omitted) continue;
    // The first partition behind this one's start that it overlaps.
    int nearest = -1;
    for (int j = 0; j < kSlotCount; ++j) {
      const MBRPart& later = partitions[j];
      if (j == i || later.Planned() == Omitted || later.startLBA <= earlier.startLBA) continue;
      if (!earlier.OverlapsWith(later)) continue;
      if (nearest < 0 || later.startLBA < partitions[nearest].startLBA) nearest = j;
    }
    if (nearest < 0) continue;
    const uint64_t newLast = LastSectorBefore(partitions[nearest]);
    FoundFilesystem found;
    if (newLast < earlier.startLBA || !ProbeFilesystemAt(table, earlier.startLBA, &found)) continue;
    const uint64_t filesystemLast = earlier.startLBA + found.sectors - 1;
    if (filesystemLast > newLast) continue;
    const uint64_t last = BeforeLoadedRecords(table, earlier.startLBA, filesystemLast, newLast);
    if (last == 0) continue;
    earlier.SetLength(last - earlier.startLBA + 1);
    std::cerr << "Shortening partition #" << i + 1 << " to end at sector " << last << ", before partition #"
              << nearest + 1 << ": its " << FilesystemDescription(found.kind) << " filesystem ends at sector "
              << filesystemLast << "\n";
    ++shortened;
  }
  return shortened;
}
