// The table's side of the searches (table_rescue.h): what a search is told of the disk and when
// the load runs the quick search; how a found partition becomes a slot; a sector 0 that lost only
// its signature; the finds of the filesystem recogniser beside the EBR one, where an EBR's find
// shows the filesystem it holds and a find without an EBR is planned primary where the plan stays
// writable; a fresh table for a disk whose sector 0 holds none; and overlaps resolved by the
// filesystems: an entry that was grown past the partition behind it (a resize that never grew its
// filesystem) is shortened back to end before that partition, as long as its own filesystem still
// ends there. Without that the first repair pass omits one of the two, and the table written then
// loses it.
// A loaded partition whose last sectors nothing confirms (its entry runs past the disk's end, or
// its filesystem ends well before it) is searched inside those sectors, and cut before what is
// found there: a disk partly overwritten by a copy of another keeps the copy's entry over live
// logicals behind the copy's end.
#include "mbr/table_rescue.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "rescue/end_anchored.h"
#include "rescue/filesystem_recogniser.h"
#include "rescue/usual_positions.h"

namespace {

// A gap this small holds no EBR with a partition behind it.
constexpr uint64_t kSmallestLostLogical = 2;

bool ByStart(const rescue::FoundPartition& a, const rescue::FoundPartition& b) { return a.start < b.start; }

// The searches look past the free slots, as far as their budget goes, to say what they leave out.
constexpr std::size_t kMostFinds = rescue::kMostEbrsPerDisk;

bool OverlapsAny(const std::vector<rescue::FoundPartition>& finds, const rescue::FoundPartition& part) {
  return std::any_of(finds.begin(), finds.end(), [&](const rescue::FoundPartition& other) {
    return other.start <= part.LastSector() && part.start <= other.LastSector();
  });
}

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

// What a deep search found, made ready to offer: as many finds as the table has free slots (the
// rest to `leftOut`), each with the EBR that describes it, and every filesystem among them noted.
void ReadyToOffer(BasicMBRData& table, std::vector<rescue::FoundPartition>& found,
                  std::vector<rescue::FoundPartition>* leftOut) {
  SplitAtFreeSlots(found, FreeLogicalSlots(table), leftOut);
  PreferDescribingEbrs(table, found);
  AddFilesystemEvidence(table, found);
  FoundFilesystem filesystem;
  for (const rescue::FoundPartition& part : found) {
    if (part.ebrSector == 0) ProbeFilesystemAt(table, part.start, &filesystem);
  }
}

// A tail smaller than the gap partitioning programs leave is alignment, not damage: a
// filesystem often ends a few sectors before its partition.
uint64_t SmallestUnconfirmedTail(uint32_t sectorSize) { return rescue::MebibyteSectors(sectorSize); }

// The tail of `slot` that nothing confirms; false when there is none worth a search.
bool FindUnconfirmedTail(BasicMBRData& table, const MBRPart& slot, UnconfirmedTail* tail) {
  const uint64_t diskLast = table.diskSectors - 1;
  const uint64_t last = std::min(slot.LastSector(), diskLast);
  FoundFilesystem found;
  uint64_t confirmedLast = 0;
  if (ProbeFilesystemAt(table, slot.startLBA, &found)) {
    confirmedLast = slot.startLBA + found.sectors - 1;
    tail->why = "its " + FilesystemDescription(found.kind) + " filesystem ends at sector " + std::to_string(confirmedLast);
  } else if (slot.LastSector() > diskLast) {
    // A header the probe cannot place inside the disk confirms no more than itself.
    confirmedLast = slot.startLBA + (kProbeBytes + table.sectorSize - 1) / table.sectorSize - 1;
    tail->why = "its entry runs past the end of the disk and no filesystem header shows where it ends";
  } else {
    return false;
  }
  if (confirmedLast >= last || last - confirmedLast < SmallestUnconfirmedTail(table.sectorSize)) return false;
  tail->partitionStart = slot.startLBA;
  tail->sectors = {confirmedLast + 1, last};
  return true;
}

// The sectors from 1 to the disk's last outside every range of `inside`.
std::vector<rescue::SectorRange> EverythingBut(std::vector<rescue::SectorRange> inside, uint64_t diskSectors) {
  std::sort(inside.begin(), inside.end(),
            [](const rescue::SectorRange& a, const rescue::SectorRange& b) { return a.first < b.first; });
  std::vector<rescue::SectorRange> outside;
  uint64_t next = 1;
  for (const rescue::SectorRange& range : inside) {
    if (range.first > next) outside.push_back({next, range.first - 1});
    next = std::max(next, range.last + 1);
  }
  if (diskSectors > next) outside.push_back({next, diskSectors - 1});
  return outside;
}

// The usual positions inside the ranges of `inside` alone, with the table's other partitions
// known as today, from the load's budget of EBRs; filesystems found from copies of their first
// header too where `copiesToo`.
rescue::DeepSearchResult SearchOnlyInside(BasicMBRData& table, const std::vector<rescue::SectorRange>& inside,
                                          bool copiesToo) {
  rescue::KnownLayout layout = SearchLayout(table);
  for (const rescue::SectorRange& range : EverythingBut(inside, table.diskSectors)) layout.partitions.push_back(range);
  rescue::EbrRecogniser ebrs;
  rescue::FilesystemRecogniser filesystems(copiesToo);
  const std::vector<rescue::Recogniser*> recognisers = {&ebrs, &filesystems};
  return rescue::DeepSearch(*table.disk, layout, rescue::DeepScan::UsualPositions, recognisers,
                            table.Notes().ebrReads, kMostFinds);
}

}  // namespace

void NoteUnconfirmedTails(BasicMBRData& table, bool everyPartition) {
  if (table.diskSectors == 0) return;
  std::vector<UnconfirmedTail>& noted = table.Notes().unconfirmedTails;
  for (const MBRPart& slot : table.partitions) {
    if (slot.IsEmpty() || slot.Planned() == Omitted || slot.startLBA >= table.diskSectors) continue;
    if (!everyPartition && slot.LastSector() < table.diskSectors) continue;
    const bool known = std::any_of(noted.begin(), noted.end(),
                                   [&](const UnconfirmedTail& tail) { return tail.partitionStart == slot.startLBA; });
    UnconfirmedTail tail;
    if (!known && FindUnconfirmedTail(table, slot, &tail)) noted.push_back(tail);
  }
}

std::vector<UnconfirmedTail> OpenUnconfirmedTails(const BasicMBRData& table) {
  std::vector<UnconfirmedTail> open;
  for (const UnconfirmedTail& tail : table.Notes().unconfirmedTails) {
    for (const MBRPart& slot : table.partitions) {
      if (slot.IsEmpty() || slot.Planned() == Omitted || slot.startLBA != tail.partitionStart) continue;
      if (slot.LastSector() >= tail.sectors.first) {
        open.push_back(tail);
        break;
      }
    }
  }
  return open;
}

rescue::DeepSearchResult SearchInsideUnconfirmedTails(BasicMBRData& table,
                                                      std::vector<rescue::FoundPartition>* leftOut) {
  if (leftOut != nullptr) leftOut->clear();
  std::vector<rescue::SectorRange> inside;
  for (const UnconfirmedTail& tail : OpenUnconfirmedTails(table)) inside.push_back(tail.sectors);
  if (inside.empty() || !table.disk->OpenReadOnly()) return rescue::DeepSearchResult();
  // Only first headers: the tail holds what was laid over the disk (a copy of another disk's
  // start), and a filesystem whose first header that overwrote has lost more than its header;
  // its backups there say nothing of where a partition starts.
  rescue::DeepSearchResult result = SearchOnlyInside(table, inside, /*copiesToo=*/false);
  ReadyToOffer(table, result.found, leftOut);
  return result;
}

int CutDamagedPartitionsBeforeFinds(BasicMBRData& table) {
  MBRPart* partitions = table.partitions;
  int shortened = 0;
  for (const UnconfirmedTail& tail : OpenUnconfirmedTails(table)) {
    for (int i = 0; i < kSlotCount; ++i) {
      MBRPart& damaged = partitions[i];
      if (damaged.IsEmpty() || damaged.Planned() == Omitted || damaged.startLBA != tail.partitionStart) continue;
      // The first included partition that starts, with its EBR, inside the tail.
      int first = -1;
      for (int j = 0; j < kSlotCount; ++j) {
        const MBRPart& later = partitions[j];
        if (j == i || later.IsEmpty() || later.Planned() == Omitted || later.startLBA > damaged.LastSector()) continue;
        if (LastSectorBefore(later) + 1 < tail.sectors.first) continue;
        if (first < 0 || later.startLBA < partitions[first].startLBA) first = j;
      }
      if (first < 0) break;
      const uint64_t last = LastSectorBefore(partitions[first]);
      damaged.SetLength(last - damaged.startLBA + 1);
      std::cerr << "Shortening partition #" << i + 1 << " to end at sector " << last << ", before partition #"
                << first + 1 << " found inside it: " << tail.why << "\n";
      ++shortened;
      break;
    }
  }
  return shortened;
}

rescue::KnownLayout SearchLayout(const BasicMBRData& table) {
  rescue::KnownLayout layout;
  layout.diskSectors = table.diskSectors;
  layout.sectorBytes = table.sectorSize;
  layout.extendedAreas = table.Notes().extendedAreas;
  layout.lostEnds = table.Notes().lostLogicalEnds;
  // Without a signature the entries of sector 0 describe nothing: the whole disk is searched.
  if (table.state == NotPresent) return layout;
  const std::vector<UnconfirmedTail> tails = OpenUnconfirmedTails(table);
  for (const MBRPart& slot : table.partitions) {
    if (slot.Planned() == Omitted) continue;
    uint64_t last = slot.LastSector();
    for (const UnconfirmedTail& tail : tails) {
      if (tail.partitionStart == slot.startLBA) last = std::min(last, tail.sectors.first - 1);
    }
    layout.partitions.push_back({slot.startLBA, last});
  }
  return layout;
}

bool ShowsSignOfLoss(const BasicMBRData& table) {
  const LoadNotes& notes = table.Notes();
  const MBRPart* partitions = table.partitions;
  const uint64_t diskSectors = table.diskSectors;
  if (notes.chainDamaged || !OpenUnconfirmedTails(table).empty()) return true;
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
  if (table.diskSectors == 0) return;
  NoteUnconfirmedTails(table, /*everyPartition=*/false);
  LoadNotes& notes = table.Notes();
  if (ShowsSignOfLoss(table)) {
    notes.lostLogicals = rescue::QuickSearch(*table.disk, SearchLayout(table), notes.ebrReads, kMostFinds);
  }
  std::vector<rescue::FoundPartition> byFilesystems;
  for (const rescue::FoundPartition& part : FilesystemsInPrimaryGaps(table)) {
    if (!OverlapsAny(notes.lostLogicals, part)) byFilesystems.push_back(part);
  }
  if (!byFilesystems.empty()) {
    // The EBRs behind a filesystem found are sought as behind any known partition.
    rescue::KnownLayout layout = SearchLayout(table);
    for (const auto* finds : {&notes.lostLogicals, &byFilesystems}) {
      for (const rescue::FoundPartition& part : *finds) layout.partitions.push_back({part.start, part.LastSector()});
    }
    const std::vector<rescue::FoundPartition> behind = rescue::QuickSearch(*table.disk, layout, notes.ebrReads, kMostFinds);
    notes.lostLogicals.insert(notes.lostLogicals.end(), byFilesystems.begin(), byFilesystems.end());
    for (const rescue::FoundPartition& part : behind) {
      if (!OverlapsAny(notes.lostLogicals, part)) notes.lostLogicals.push_back(part);
    }
  }
  SplitAtFreeSlots(notes.lostLogicals, FreeLogicalSlots(table), &notes.leftOutLogicals);
}

std::vector<rescue::FoundPartition> FilesystemsInPrimaryGaps(BasicMBRData& table) {
  std::vector<rescue::FoundPartition> found;
  if (!table.Notes().extendedAreas.empty()) return found;
  std::vector<rescue::SectorRange> primaries;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& entry = table.partitions[i];
    if (!entry.IsEmpty()) primaries.push_back({entry.startLBA, entry.LastSector()});
  }
  if (primaries.empty() || primaries.size() == static_cast<std::size_t>(kPrimarySlots)) return found;
  std::sort(primaries.begin(), primaries.end(),
            [](const rescue::SectorRange& a, const rescue::SectorRange& b) { return a.first < b.first; });
  const uint64_t mebibyte = rescue::MebibyteSectors(table.sectorSize);
  uint64_t end = 0;  // the last sector of the primaries so far
  for (std::size_t k = 0; k <= primaries.size(); ++k) {
    end = std::max(end, primaries[k == 0 ? 0 : k - 1].last);
    if (k == 0) continue;
    const uint64_t first = end + 1;
    const uint64_t last = k < primaries.size() ? primaries[k].first - 1 : table.diskSectors - 1;
    if (last < first || last - first + 1 <= 2 * mebibyte) continue;
    // Where a partition would start, and where a logical would start behind an EBR there: 1
    // sector, a track or 1 MiB on.
    std::vector<uint64_t> positions = {first, rescue::NextMultiple(first, rescue::kTrackSectors),
                                       rescue::NextPartitionStart(first), rescue::NextMultiple(first, mebibyte)};
    for (uint64_t ebr : rescue::ProbesAfter(first - 1, table.sectorSize)) {
      for (uint64_t gap : {uint64_t{1}, rescue::kTrackSectors, mebibyte}) positions.push_back(ebr + gap);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    FoundFilesystem filesystem;
    for (uint64_t position : positions) {
      if (position > last || !ProbeFilesystemAt(table, position, &filesystem)) continue;
      if (position + filesystem.sectors - 1 > last) continue;
      rescue::FoundPartition part;
      part.start = position;
      part.length = filesystem.sectors;
      part.type = filesystem.typeCode;
      part.evidence = rescue::FilesystemEvidence(filesystem);
      found.push_back(part);
      break;
    }
  }
  return found;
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
    table.Notes().addedFinds.push_back({part.start, part.LastSector()});
    ++added;
  }
  return added;
}

rescue::DeepSearchResult SearchForLostPartitions(BasicMBRData& table, rescue::DeepScan scan,
                                                 std::vector<rescue::FoundPartition>* leftOut) {
  if (leftOut != nullptr) leftOut->clear();
  rescue::EbrRecogniser ebrs;
  rescue::FilesystemRecogniser filesystems;
  rescue::EndAnchoredRecogniser fromTheirEnd;
  const std::vector<rescue::Recogniser*> recognisers = {&ebrs, &filesystems, &fromTheirEnd};
  if (!table.disk->OpenReadOnly()) return rescue::DeepSearchResult();
  NoteUnconfirmedTails(table, /*everyPartition=*/true);
  rescue::DeepSearchResult result = rescue::DeepSearch(*table.disk, SearchLayout(table), scan, recognisers,
                                                       table.Notes().ebrReads, kMostFinds);
  ReadyToOffer(table, result.found, leftOut);
  return result;
}

namespace {

// The added finds the plan now leaves out and no search has looked into, in disk order.
std::vector<rescue::SectorRange> LeftOutFindsNotSearched(const BasicMBRData& table) {
  const LoadNotes& notes = table.Notes();
  std::vector<rescue::SectorRange> ranges;
  for (const rescue::SectorRange& find : notes.addedFinds) {
    if (std::find(notes.searchedInside.begin(), notes.searchedInside.end(), find.first) != notes.searchedInside.end()) {
      continue;
    }
    for (const MBRPart& slot : table.partitions) {
      if (!slot.IsEmpty() && slot.startLBA == find.first && slot.LastSector() == find.last &&
          slot.Planned() == Omitted) {
        ranges.push_back(find);
        break;
      }
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const rescue::SectorRange& a, const rescue::SectorRange& b) { return a.first < b.first; });
  return ranges;
}

}  // namespace

rescue::DeepSearchResult SearchInsideLeftOutFinds(BasicMBRData& table, std::vector<rescue::FoundPartition>* leftOut) {
  if (leftOut != nullptr) leftOut->clear();
  const std::vector<rescue::SectorRange> inside = LeftOutFindsNotSearched(table);
  if (inside.empty() || !table.disk->OpenReadOnly()) return rescue::DeepSearchResult();
  for (const rescue::SectorRange& range : inside) table.Notes().searchedInside.push_back(range.first);

  rescue::DeepSearchResult result = SearchOnlyInside(table, inside, /*copiesToo=*/true);
  // A left-out find is found again at its own start: it is in the table already.
  result.found.erase(std::remove_if(result.found.begin(), result.found.end(),
                                    [&](const rescue::FoundPartition& part) {
                                      for (const MBRPart& slot : table.partitions) {
                                        if (!slot.IsEmpty() && slot.startLBA == part.start) return true;
                                      }
                                      return false;
                                    }),
                     result.found.end());
  ReadyToOffer(table, result.found, leftOut);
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
    table.Notes().addedFinds.push_back({part.start, part.LastSector()});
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
  notes.unconfirmedTails.clear();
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
  notes.unconfirmedTails.clear();
  notes.chainDamaged = false;
}

bool ProbeFilesystemAt(BasicMBRData& table, uint64_t start, FoundFilesystem* found) {
  *found = FoundFilesystem();
  const uint32_t sectorSize = table.sectorSize;
  if (!table.disk || sectorSize == 0 || start >= table.diskSectors) return false;
  DiskAccess& disk = *table.disk;
  const uint64_t sectorsLeft = table.diskSectors - start;
  const bool wasOpen = disk.IsOpen();
  std::vector<uint8_t> bytes;
  bool read = false;
  // What the first bytes show may need more of them (a UDF volume's anchor): then those too.
  for (std::size_t probeBytes = kProbeBytes; probeBytes > bytes.size();) {
    const uint64_t wanted = (probeBytes + sectorSize - 1) / sectorSize;
    bytes.assign(static_cast<std::size_t>((sectorsLeft < wanted ? sectorsLeft : wanted) * sectorSize), 0);
    read = disk.SeekToSector(start) &&
           disk.ReadBytes(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    if (!read || bytes.size() < probeBytes) break;
    probeBytes = ProbeBytesWanted(bytes.data(), bytes.size());
  }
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
