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
#include <map>
#include <string>
#include <utility>

#include "rescue/end_anchored.h"
#include "rescue/filesystem_recogniser.h"
#include "rescue/header_copies.h"
#include "rescue/look_reader.h"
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

// Notes each find that `found` ranks below another: a remnant, or a filesystem overwritten.
void NoteOutrankedFinds(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found) {
  std::vector<OutrankedFind>& noted = table.Notes().outrankedFinds;
  auto note = [&](uint64_t start, uint64_t by, bool remnant) {
    for (const OutrankedFind& known : noted) {
      if (known.start == start && known.by == by) return;
    }
    noted.push_back({start, by, remnant});
  };
  for (const rescue::FoundPartition& part : found) {
    if (part.remnantOf != 0) note(part.start, part.remnantOf, true);
    if (part.overwrittenBy != 0) note(part.start, part.overwrittenBy, false);
  }
}

// What a deep search found, made ready to offer: as many finds as the table has free slots (the
// rest to `leftOut`), each with the EBR that describes it, and every filesystem among them noted,
// with every find that ranks below another.
void ReadyToOffer(BasicMBRData& table, std::vector<rescue::FoundPartition>& found,
                  std::vector<rescue::FoundPartition>* leftOut) {
  NoteOutrankedFinds(table, found);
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

// The runs of sectors from `first` to `last` that no range of `taken` holds, those longer than
// `longer` only.
std::vector<rescue::SectorRange> FreeRuns(uint64_t first, uint64_t last, std::vector<rescue::SectorRange> taken,
                                          uint64_t longer) {
  std::sort(taken.begin(), taken.end(),
            [](const rescue::SectorRange& a, const rescue::SectorRange& b) { return a.first < b.first; });
  std::vector<rescue::SectorRange> runs;
  uint64_t next = first;
  const auto keepUpTo = [&](uint64_t end) {
    if (end - next + 1 > longer) runs.push_back({next, end});
  };
  for (const rescue::SectorRange& range : taken) {
    if (range.last < next || range.first > last) continue;
    if (range.first > next) keepUpTo(range.first - 1);
    next = range.last + 1;
    if (next > last) return runs;
  }
  keepUpTo(last);
  return runs;
}

// The sectors from 1 to the disk's last outside every range of `inside`.
std::vector<rescue::SectorRange> EverythingBut(std::vector<rescue::SectorRange> inside, uint64_t diskSectors) {
  if (diskSectors < 2) return {};
  return FreeRuns(1, diskSectors - 1, std::move(inside), 0);
}

// Reads the first sectors of the area at `start` that the probes look at (fewer near the disk's
// end) into `bytes`; false when that fails. With `signedOnly`, the sectors the probes' signatures
// lie in first, and no more where none is there (false then). Leaves the disk open or closed as it
// found it.
bool ReadAreaStart(BasicMBRData& table, uint64_t start, std::vector<uint8_t>* bytes, bool signedOnly = false) {
  const uint32_t sectorSize = table.sectorSize;
  if (!table.disk || sectorSize == 0 || start >= table.diskSectors) return false;
  DiskAccess& disk = *table.disk;
  const bool wasOpen = disk.IsOpen();
  bytes->clear();
  bool read = false;
  // What the first bytes show may need more of them (a UDF volume's anchor, an exFAT's FAT): then
  // those too.
  for (std::size_t probeBytes = kProbeBytes; probeBytes > bytes->size();) {
    const uint64_t wanted = (probeBytes + sectorSize - 1) / sectorSize;
    const uint64_t sectors = std::min(table.diskSectors - start, wanted);
    const bool first = bytes->empty();
    bytes->assign(static_cast<std::size_t>(sectors * sectorSize), 0);
    if (first && signedOnly) {
      rescue::LookReader reader(disk, ProbeSignatureScan(sectorSize), sectorSize);
      read = reader.Read(start, bytes->data(), bytes->size(), false) == rescue::LookReader::Outcome::kRead &&
             reader.Whole();
    } else {
      read = disk.SeekToSector(start) &&
             disk.ReadBytes(bytes->data(), static_cast<int>(bytes->size())) == static_cast<int>(bytes->size());
    }
    if (!read || sectors < wanted) break;
    probeBytes = ProbeBytesWanted(bytes->data(), bytes->size());
  }
  if (!wasOpen) disk.CloseDevice();
  return read;
}

bool IsExt(FilesystemKind kind) {
  return kind == FilesystemKind::Ext2 || kind == FilesystemKind::Ext3 || kind == FilesystemKind::Ext4;
}

// A copy of its own header, as the filesystem `own` keeps it `offset` sectors after its start:
// the same kind (ext2, 3 and 4 alike, as a feature added later may name them apart), the same
// UUID, and placed where it lies.
bool IsOwnCopy(const FoundFilesystem& copy, const FoundFilesystem& own, uint64_t offset) {
  const bool sameKind = copy.kind == own.kind || (IsExt(copy.kind) && IsExt(own.kind));
  return sameKind && copy.uuid == own.uuid && copy.copyOffset == offset;
}

// The copies of a filesystem's header that one pair of nested finds is judged by: a few reads.
constexpr std::size_t kMostCopiesJudged = 3;

// The deep search's judge of nested finds: the outer filesystem was overwritten where the inner
// find lies when a copy of its header that it keeps there is missing or not its own. One read of
// the outer filesystem's header (kept for its next pair) and one per copy judged; an unreadable
// copy says nothing.
class StructuresJudge : public rescue::NestingJudge {
 public:
  explicit StructuresJudge(BasicMBRData& table) : table_(table) {}
  bool Overwritten(const rescue::FoundPartition& outer, const rescue::FoundPartition& inner, std::string* why) override {
    const std::vector<uint8_t>& header = HeaderAt(outer.start);
    const uint64_t diskSectors = table_.diskSectors;
    const uint32_t sectorSize = table_.sectorSize;
    FoundFilesystem own;
    if (header.empty() || !ProbeFilesystem(header.data(), header.size(), sectorSize, diskSectors - outer.start, &own)) {
      return false;
    }
    const uint64_t last = std::min(outer.LastSector(), inner.LastSector());
    const std::vector<rescue::HeaderCopyPlace> places = rescue::HeaderCopiesBetween(
        header.data(), header.size(), sectorSize, inner.start - outer.start, last - outer.start, kMostCopiesJudged);
    std::vector<uint8_t> bytes;
    for (const rescue::HeaderCopyPlace& place : places) {
      const uint64_t at = outer.start + place.probeAt;
      if (at >= diskSectors || !ReadAreaStart(table_, at, &bytes)) continue;
      FoundFilesystem copy;
      if (ProbeFilesystemCopy(bytes.data(), bytes.size(), sectorSize, diskSectors - at, &copy) &&
          IsOwnCopy(copy, own, place.probeAt)) {
        continue;
      }
      *why = std::string("its ") + rescue::HeaderCopyName(header.data(), header.size(), sectorSize) + " at sector " +
             std::to_string(outer.start + place.copyAt) + " is gone";
      return true;
    }
    return false;
  }

 private:
  const std::vector<uint8_t>& HeaderAt(uint64_t start) {
    auto known = headers_.find(start);
    if (known != headers_.end()) return known->second;
    std::vector<uint8_t> bytes;
    if (!ReadAreaStart(table_, start, &bytes)) bytes.clear();
    return headers_.emplace(start, std::move(bytes)).first->second;
  }
  BasicMBRData& table_;
  std::map<uint64_t, std::vector<uint8_t>> headers_;
};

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
  StructuresJudge judge(table);
  return rescue::DeepSearch(*table.disk, layout, rescue::DeepScan::UsualPositions, recognisers,
                            table.Notes().ebrReads, kMostFinds, &judge);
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

namespace {

// Free room longer than this shows a sign of loss: partitioning programs leave at most 1 MiB in
// front of a partition (its EBR and the alignment), and what was lost there took more than 1 MiB.
uint64_t LongestGapLeft(uint32_t sectorSize) { return 2 * rescue::MebibyteSectors(sectorSize); }

// The sectors the plan's partitions hold, whole (a damaged partition's tail has a search of its
// own), and those of `finds`.
std::vector<rescue::SectorRange> TakenSectors(const BasicMBRData& table,
                                              const std::vector<rescue::FoundPartition>& finds) {
  std::vector<rescue::SectorRange> taken;
  for (const MBRPart& slot : table.partitions) {
    if (!slot.IsEmpty() && slot.Planned() != Omitted) taken.push_back({slot.startLBA, slot.LastSector()});
  }
  for (const rescue::FoundPartition& part : finds) taken.push_back({part.start, part.LastSector()});
  return taken;
}

// A RAID member found from its end that starts where `part` does and holds it, ending inside
// `room` at the first 1 MiB boundary behind it: of two finds at one start the search keeps the
// longer, the member that holds the filesystem. One read.
bool MemberHolding(BasicMBRData& table, const rescue::FoundPartition& part, const rescue::SectorRange& room,
                   rescue::FoundPartition* member) {
  rescue::EndAnchoredRecogniser fromTheirEnd;
  const uint64_t sector = fromTheirEnd.PositionForMemberEndingAfter(part.LastSector(), table.sectorSize);
  if (sector <= part.start || sector > room.last) return false;
  std::vector<uint8_t> bytes(fromTheirEnd.BytesWanted());
  const uint64_t left = (table.diskSectors - sector) * table.sectorSize;
  const int count = static_cast<int>(std::min<uint64_t>(bytes.size(), left));
  if (!table.disk->SeekToSector(sector) || table.disk->ReadBytes(bytes.data(), count) != count) return false;
  rescue::SearchContext context;
  context.diskSectors = table.diskSectors;
  context.sectorBytes = table.sectorSize;
  return fromTheirEnd.Recognise(bytes.data(), static_cast<std::size_t>(count), sector, context, member) &&
         member->start == part.start && member->LastSector() <= room.last && member->length > part.length;
}

// The first filesystem at the usual starts of `room` (rescue::StartsInFreeRoom) that ends inside
// it (or the RAID member that holds it); a logical's start leaves its EBR room in front where
// `logical`. At most seventeen positions, each read by its signatures' sectors first.
bool FirstFilesystemIn(BasicMBRData& table, const rescue::SectorRange& room, bool logical,
                       rescue::FoundPartition* part) {
  FoundFilesystem filesystem;
  for (uint64_t position : rescue::StartsInFreeRoom(room.first, table.sectorSize)) {
    if (position > room.last) break;
    if (logical && position == room.first) continue;
    if (!ProbeFilesystemAt(table, position, &filesystem) || filesystem.sectors == 0) continue;
    if (position + filesystem.sectors - 1 > room.last) continue;
    *part = rescue::FoundPartition();
    part->start = position;
    part->length = filesystem.sectors;
    part->type = filesystem.typeCode;
    part->evidence = rescue::FilesystemEvidence(filesystem);
    rescue::FoundPartition member;
    if (MemberHolding(table, *part, room, &member)) *part = member;
    return true;
  }
  return false;
}

}  // namespace

std::vector<rescue::SectorRange> RoomsShowingSigns(const BasicMBRData& table,
                                                   const std::vector<rescue::FoundPartition>& finds) {
  std::vector<rescue::SectorRange> rooms;
  if (table.diskSectors == 0) return rooms;
  const uint64_t diskLast = table.diskSectors - 1;
  const uint64_t longer = LongestGapLeft(table.sectorSize);
  const std::vector<rescue::SectorRange> taken = TakenSectors(table, finds);
  const std::vector<rescue::SectorRange>& areas = table.Notes().extendedAreas;
  for (const rescue::SectorRange& area : areas) {
    if (area.first > diskLast) continue;
    // Sector 0 is no room, whatever a crafted extended entry says.
    const uint64_t first = std::max<uint64_t>(area.first, 1);
    for (const rescue::SectorRange& run : FreeRuns(first, std::min(area.last, diskLast), taken, longer)) {
      rooms.push_back(run);
    }
  }
  if (!areas.empty()) return rooms;
  // No extended partition: between the primaries and after the last, where an entry is free.
  int primaries = 0;
  uint64_t firstStart = diskLast + 1;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& entry = table.partitions[i];
    if (entry.IsEmpty()) continue;
    ++primaries;
    firstStart = std::min<uint64_t>(firstStart, entry.startLBA);
  }
  if (primaries == 0 || primaries == kPrimarySlots || firstStart > diskLast) return rooms;
  return FreeRuns(firstStart, diskLast, taken, longer);
}

bool ShowsSignOfLoss(const BasicMBRData& table) {
  const LoadNotes& notes = table.Notes();
  const MBRPart* partitions = table.partitions;
  const uint64_t diskSectors = table.diskSectors;
  if (notes.chainDamaged || !OpenUnconfirmedTails(table).empty()) return true;
  if (!RoomsShowingSigns(table, {}).empty()) return true;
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
  std::vector<rescue::FoundPartition>& found = notes.lostLogicals;
  // A disk that shows no sign has no room to probe, and none is left showing one.
  const bool sign = ShowsSignOfLoss(table);
  if (sign) found = rescue::QuickSearch(*table.disk, SearchLayout(table), notes.ebrReads, kMostFinds);
  // Each round probes the rooms the finds so far leave, each room once, and follows the EBRs
  // behind the filesystems found there: a chain whose EBRs were zeroed one after another comes
  // back logical by logical. The rounds end once one finds nothing or the free slots are full.
  const std::size_t slots = static_cast<std::size_t>(FreeLogicalSlots(table));
  std::vector<uint64_t> probed;
  bool budgetLeft = true;
  while (sign && budgetLeft && found.size() < slots) {
    const std::vector<rescue::FoundPartition> byFilesystems = FilesystemsInRooms(table, found, &probed);
    if (byFilesystems.empty()) break;
    rescue::KnownLayout layout = SearchLayout(table);
    for (const rescue::FoundPartition& part : found) layout.partitions.push_back({part.start, part.LastSector()});
    std::vector<rescue::SectorRange> behind;
    for (const rescue::FoundPartition& part : byFilesystems) {
      budgetLeft = notes.ebrReads.Take();
      if (!budgetLeft) break;
      found.push_back(part);
      layout.partitions.push_back({part.start, part.LastSector()});
      behind.push_back({part.start, part.LastSector()});
    }
    for (const rescue::FoundPartition& part :
         rescue::QuickSearchBehind(*table.disk, layout, behind, notes.ebrReads, kMostFinds - found.size())) {
      found.push_back(part);
    }
  }
  notes.signsRemain = sign && !RoomsShowingSigns(table, found).empty();
  SplitAtFreeSlots(found, FreeLogicalSlots(table), &notes.leftOutLogicals);
}

std::vector<rescue::FoundPartition> FilesystemsInRooms(BasicMBRData& table,
                                                       const std::vector<rescue::FoundPartition>& finds,
                                                       std::vector<uint64_t>* probed) {
  std::vector<rescue::FoundPartition> found;
  const bool logical = !table.Notes().extendedAreas.empty();
  for (const rescue::SectorRange& room : RoomsShowingSigns(table, finds)) {
    if (std::find(probed->begin(), probed->end(), room.first) != probed->end()) continue;
    probed->push_back(room.first);
    rescue::FoundPartition part;
    if (FirstFilesystemIn(table, room, logical, &part)) found.push_back(part);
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
  StructuresJudge judge(table);
  rescue::DeepSearchResult result = rescue::DeepSearch(*table.disk, SearchLayout(table), scan, recognisers,
                                                       table.Notes().ebrReads, kMostFinds, &judge);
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

  // From the sector after each one's start: found again there, a left-out find would hide again
  // what lies inside it.
  std::vector<rescue::SectorRange> behindStarts;
  for (const rescue::SectorRange& range : inside) {
    if (range.first < range.last) behindStarts.push_back({range.first + 1, range.last});
  }
  rescue::DeepSearchResult result = SearchOnlyInside(table, behindStarts, /*copiesToo=*/true);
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
      // What the search weighed it by stays with it.
      const rescue::FoundPartition byFilesystem = part;
      part = ebr.partition;
      part.length = length;
      part.linked = 0;
      part.kind = byFilesystem.kind;
      part.remnantOf = byFilesystem.remnantOf;
      part.remnantOfKind = byFilesystem.remnantOfKind;
      part.overwrittenBy = byFilesystem.overwrittenBy;
      part.overwrittenWhy = byFilesystem.overwrittenWhy;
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

namespace {

// Whether `part` lies inside an extended partition as loaded: a logical whose EBR is lost.
bool InsideExtendedArea(const BasicMBRData& table, const rescue::FoundPartition& part) {
  for (const rescue::SectorRange& area : table.Notes().extendedAreas) {
    if (area.first < part.start && part.LastSector() <= area.last) return true;
  }
  return false;
}

}  // namespace

int AddFoundPartitions(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found) {
  MBRPart* partitions = table.partitions;
  std::vector<rescue::FoundPartition> logicals;
  std::vector<rescue::FoundPartition> bare;
  for (const rescue::FoundPartition& part : found) {
    (part.ebrSector != 0 || InsideExtendedArea(table, part) ? logicals : bare).push_back(part);
  }
  int added = AddFoundLogicals(table, logicals);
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
  notes.signsRemain = false;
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
  notes.signsRemain = false;
}

bool ProbeFilesystemAt(BasicMBRData& table, uint64_t start, FoundFilesystem* found) {
  *found = FoundFilesystem();
  std::vector<uint8_t> bytes;
  if (!ReadAreaStart(table, start, &bytes, /*signedOnly=*/true)) return false;
  if (!ProbeFilesystem(bytes.data(), bytes.size(), table.sectorSize, table.diskSectors - start, found)) return false;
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

namespace {

// Whether a search found the filesystem at `start` overwritten by the find at `by`.
bool FoundOverwrittenBy(const BasicMBRData& table, uint64_t start, uint64_t by) {
  for (const OutrankedFind& find : table.Notes().outrankedFinds) {
    if (find.start == start && find.by == by && !find.remnant) return true;
  }
  return false;
}

// IsRemnant of every recognised filesystem, worked out in disk order: a remnant holds none.
std::vector<bool> RemnantFlags(const BasicMBRData& table) {
  const std::vector<RecognisedFilesystem>& known = table.Notes().filesystems;
  std::vector<std::size_t> order(known.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return known[a].start < known[b].start; });
  std::vector<bool> remnant(known.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const RecognisedFilesystem& candidate = known[order[k]];
    for (std::size_t i = 0; i < k && !remnant[order[k]]; ++i) {
      const RecognisedFilesystem& other = known[order[i]];
      remnant[order[k]] = !remnant[order[i]] && other.start < candidate.start && candidate.start <= other.LastSector() &&
                          !FoundOverwrittenBy(table, other.start, candidate.start);
    }
  }
  return remnant;
}

}  // namespace

bool IsRemnant(const BasicMBRData& table, std::size_t index) { return RemnantFlags(table)[index]; }

bool IsOutrankedFind(const BasicMBRData& table, const MBRPart& slot) {
  if (slot.IsEmpty()) return false;
  for (const OutrankedFind& find : table.Notes().outrankedFinds) {
    if (find.start != slot.startLBA) continue;
    for (const MBRPart& other : table.partitions) {
      if (!other.IsEmpty() && other.startLBA == find.by) return true;
    }
  }
  return false;
}

const RecognisedFilesystem* FilesystemHolding(const BasicMBRData& table, uint64_t sector) {
  for (const SectorContent& record : table.LoadedRecords()) {
    if (record.sector == sector) return nullptr;
  }
  const std::vector<RecognisedFilesystem>& known = table.Notes().filesystems;
  const std::vector<bool> remnant = RemnantFlags(table);
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].start <= sector && sector <= known[i].LastSector() && !remnant[i]) return &known[i];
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
