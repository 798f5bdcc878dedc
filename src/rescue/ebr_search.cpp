/*
 * Judges whether a sector is an EBR and gathers the positions where lost ones may lie. Both public
 * judging functions run one template, Judge, and differ in how they look up occupied sectors: a
 * linear pass over an unordered list, or a SortedRanges query. EbrRecogniser adapts that judgement
 * to the walker. QuickSearch and QuickSearchBehind build a list of start positions and leave the
 * reading, the following of links and the budget to SearchFrom.
 */
#include "rescue/ebr_search.h"

#include <cstdint>
#include <string>

#include "rescue/sorted_ranges.h"
#include "rescue/usual_positions.h"

namespace rescue {
namespace {

constexpr int kRecordBytes = 512;
constexpr int kFirstEntry = 446;
constexpr int kEntryBytes = 16;
constexpr uint64_t kLast32BitSector = 0xFFFFFFFFull;

uint32_t Le32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// The mask drops the top bit, so 0x05 and 0x85 both match; 0x0F needs its own test.
bool IsExtendedCode(uint8_t type) { return (type & 0x7F) == 0x05 || type == 0x0F; }

bool AllZero(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Both ends are inclusive: 10 to 20 overlaps 20 to 30 but not 21 to 30. An empty list overlaps
// nothing.
bool Overlaps(const std::vector<SectorRange>& ranges, uint64_t first, uint64_t last) {
  for (const SectorRange& range : ranges) {
    if (first <= range.last && range.first <= last) return true;
  }
  return false;
}

// JudgeEbrCandidate, with `overlaps(first, last)` saying whether those sectors overlap an
// occupied range.
template <typename OverlapsOccupied>
EbrCandidate Judge(const uint8_t* record, uint64_t ebrSector, uint64_t diskSectors, uint64_t linkBase,
                   const OverlapsOccupied& overlaps) {
  EbrCandidate candidate;
  const uint8_t* logical = record + kFirstEntry;
  const uint8_t* link = logical + kEntryBytes;
  // Every rejection returns before the partition is filled in, so its fields keep their defaults
  // unless the verdict is Accepted.
  auto verdict = [&](EbrVerdict v) {
    candidate.verdict = v;
    return candidate;
  };
  // The first failing test decides the verdict, so the order matters to callers that read it. The
  // occupied ranges are looked up only for records whose own bytes have passed.
  if (record[510] != 0x55 || record[511] != 0xAA) return verdict(EbrVerdict::NoSignature);
  if (!AllZero(logical + 2 * kEntryBytes, 2 * kEntryBytes)) return verdict(EbrVerdict::OtherEntriesUsed);
  const uint8_t type = logical[4];
  const uint64_t offset = Le32(logical + 8);
  const uint64_t length = Le32(logical + 12);
  // Rejecting a zero length here also keeps `last` below from falling before `start`.
  if (length == 0 || type == 0x00 || type == 0xEE || IsExtendedCode(type)) return verdict(EbrVerdict::NoPartition);
  if (logical[0] != 0x00 && logical[0] != 0x80) return verdict(EbrVerdict::BadStatus);
  if (offset == 0) return verdict(EbrVerdict::StartsAtOrBeforeEbr);
  // The sums are 64-bit, so they cannot wrap into range: an EBR at 0xFFFFFFF0 with offset 0x20
  // gives 0x100000010, which the next test rejects, where 32 bits would give 0x10.
  const uint64_t start = ebrSector + offset;
  const uint64_t last = start + length - 1;
  if (last >= diskSectors || last > kLast32BitSector) return verdict(EbrVerdict::BeyondDisk);
  const uint64_t linkOffset = Le32(link + 8);
  const bool noLink = AllZero(link, kEntryBytes);
  if (!noLink && (!IsExtendedCode(link[4]) || linkOffset == 0 || linkOffset >= diskSectors)) {
    return verdict(EbrVerdict::BadLink);
  }
  if (overlaps(ebrSector, ebrSector)) return verdict(EbrVerdict::EbrInsidePartition);
  if (overlaps(start, last)) return verdict(EbrVerdict::Overlaps);

  candidate.partition.start = start;
  candidate.partition.length = length;
  candidate.partition.type = type;
  candidate.partition.status = logical[0];
  candidate.partition.ebrSector = ebrSector;
  const uint64_t next = linkBase + linkOffset;
  // A link whose target is past the disk or the EBR itself is dropped, but the partition is still
  // accepted. With 10000 sectors, linkBase 2048 and linkOffset 9000, the offset passes the BadLink
  // test, yet next is 11048, so linked becomes 0.
  candidate.partition.linked = noLink || next >= diskSectors || next == ebrSector ? 0 : next;
  candidate.partition.evidence = "EBR at sector " + std::to_string(ebrSector);
  return verdict(EbrVerdict::Accepted);
}

}  // namespace

EbrCandidate JudgeEbrCandidate(const uint8_t* record, uint64_t ebrSector, uint64_t diskSectors, uint64_t linkBase,
                               const std::vector<SectorRange>& occupied) {
  return Judge(record, ebrSector, diskSectors, linkBase,
               [&](uint64_t first, uint64_t last) { return Overlaps(occupied, first, last); });
}

EbrCandidate JudgeEbrCandidateInOrder(const uint8_t* record, uint64_t ebrSector, uint64_t diskSectors,
                                      uint64_t linkBase, const SortedRanges& occupied) {
  return Judge(record, ebrSector, diskSectors, linkBase,
               [&](uint64_t first, uint64_t last) { return occupied.Overlaps(first, last); });
}

// Judge tests these same two bytes first, so skipping positions without them loses no EBR.
std::vector<Signature> EbrRecogniser::Signatures() const { return {{510, std::string("\x55\xAA", 2)}}; }

bool EbrRecogniser::Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                              FoundPartition* found) {
  if (count < static_cast<std::size_t>(kRecordBytes)) return false;
  const EbrCandidate candidate =
      context.occupied != nullptr
          ? JudgeEbrCandidateInOrder(bytes, sector, context.diskSectors, context.linkBase, *context.occupied)
          : JudgeEbrCandidate(bytes, sector, context.diskSectors, context.linkBase, {});
  // `*found` is left untouched on rejection.
  if (candidate.verdict != EbrVerdict::Accepted) return false;
  *found = candidate.partition;
  return true;
}

std::vector<FoundPartition> QuickSearch(DiskAccess& disk, const KnownLayout& layout, ReadBudget& budget,
                                        std::size_t mostFound) {
  // Order counts: SearchFrom visits these in turn, and an earlier find blocks later ones that
  // overlap it.
  std::vector<uint64_t> starts = {1};
  for (const SectorRange& area : layout.extendedAreas) {
    // The area's first sector is a candidate itself, and is then passed to ProbesAfter as if a
    // partition ended there.
    starts.push_back(area.first);
    for (uint64_t sector : ProbesAfter(area.first, layout.sectorBytes)) starts.push_back(sector);
  }
  for (const SectorRange& part : layout.partitions) {
    for (uint64_t sector : ProbesAfter(part.last, layout.sectorBytes)) starts.push_back(sector);
  }
  for (uint64_t last : layout.lostEnds) {
    for (uint64_t sector : ProbesAfter(last, layout.sectorBytes)) starts.push_back(sector);
  }
  EbrRecogniser ebrs;
  return SearchFrom(disk, layout, starts, {&ebrs}, budget, mostFound);
}

std::vector<FoundPartition> QuickSearchBehind(DiskAccess& disk, const KnownLayout& layout,
                                              const std::vector<SectorRange>& found, ReadBudget& budget,
                                              std::size_t mostFound) {
  // Unlike QuickSearch, this adds neither sector 1 nor the extended areas, so an empty `found`
  // gives no starting positions.
  std::vector<uint64_t> starts;
  for (const SectorRange& part : found) {
    for (uint64_t sector : ProbesAfter(part.last, layout.sectorBytes)) starts.push_back(sector);
  }
  EbrRecogniser ebrs;
  return SearchFrom(disk, layout, starts, {&ebrs}, budget, mostFound);
}

}  // namespace rescue
