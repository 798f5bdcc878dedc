// The search for lost logical partitions: extended boot records that no chain reaches any more,
// found at the positions where partitioning programs put them (rescue/usual_positions.h), or by
// reading every sector of the areas no partition holds. The EBR recogniser plugs into the search
// walker (rescue/deep_search.h) beside the filesystem recogniser; the quick search at loading is
// the walker with the EBR recogniser alone. It only reads, never writes; every EBR it accepts is
// taken from the ReadBudget shared with the chain walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/disk_access.h"
#include "rescue/deep_search.h"
#include "rescue/usual_positions.h"

namespace rescue {

// Why one sector is or is not taken for an EBR.
enum class EbrVerdict {
  Accepted,
  NoSignature,         // bytes 510 and 511 are not 0x55 0xAA
  OtherEntriesUsed,    // the third or the fourth entry is not all zeros
  NoPartition,         // the first entry is empty, extended or 0xEE
  BadStatus,           // its status byte is neither 0x00 nor 0x80
  StartsAtOrBeforeEbr, // its first sector is not after the EBR
  BeyondDisk,          // it ends at or past the disk's last sector, or beyond 32-bit entries
  BadLink,             // the second entry is neither empty nor an extended link inside the disk
  EbrInsidePartition,  // the EBR's own sector belongs to a known partition
  Overlaps,            // the partition shares sectors with a known one
};

struct EbrCandidate {
  EbrVerdict verdict = EbrVerdict::NoSignature;
  FoundPartition partition;  // filled when Accepted; `linked` is where the link points, or 0
};

// Judges the 512 bytes `record` read at `ebrSector` as an EBR of a disk of `diskSectors` sectors.
// `linkBase` is the sector the link counts from (the extended partition's first sector, or the
// first EBR of the chain); `occupied` holds the sectors of the partitions already known, in any
// order. Accepted only when the record has the signature, its third and fourth entries are zero,
// its first entry is a non-empty partition that is neither extended nor 0xEE, has status 0x00 or
// 0x80, starts after the EBR and ends inside the disk (and inside 32-bit entries), its second
// entry is empty or an extended-type link inside the disk, and neither the EBR's sector nor the
// partition overlaps an occupied range. Reads only its arguments.
EbrCandidate JudgeEbrCandidate(const uint8_t* record, uint64_t ebrSector, uint64_t diskSectors, uint64_t linkBase,
                               const std::vector<SectorRange>& occupied);
// The same with the occupied ranges in disk order, looked up in logarithmic time.
EbrCandidate JudgeEbrCandidateInOrder(const uint8_t* record, uint64_t ebrSector, uint64_t diskSectors,
                                      uint64_t linkBase, const SortedRanges& occupied);

// The quick search at loading, for a load that showed a sign of loss. Probes sector 1, the start
// of every extended area and the positions ProbesAfter gives behind it (the EBR of a chain's first
// logical in disk order, in a chain laid out in reverse), and the positions ProbesAfter gives for
// every known partition and every lost end; follows every EBR accepted (its link, then the probes
// after its partition) until nothing new is found, and returns the partitions found in disk
// order, at most `mostFound` of them. A few reads per known partition; nothing is printed, an unreadable sector is no EBR.
std::vector<FoundPartition> QuickSearch(DiskAccess& disk, const KnownLayout& layout, ReadBudget& budget,
                                        std::size_t mostFound);

// The quick search behind partitions found otherwise (by their filesystems), which `layout`
// holds: the positions ProbesAfter gives behind each of `found`, and everything the EBRs there
// lead to, as QuickSearch follows them. A few reads per partition.
std::vector<FoundPartition> QuickSearchBehind(DiskAccess& disk, const KnownLayout& layout,
                                              const std::vector<SectorRange>& found, ReadBudget& budget,
                                              std::size_t mostFound);

// The EBR recogniser: JudgeEbrCandidate on the first 512 bytes.
class EbrRecogniser : public Recogniser {
 public:
  std::size_t BytesWanted() const override { return 512; }
  // The boot signature, 0x55 0xAA at byte 510.
  std::vector<Signature> Signatures() const override;
  bool Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                 FoundPartition* found) override;
};

}  // namespace rescue
