// The search walker: it visits positions on a disk, hands the bytes there to recognisers (an EBR,
// a filesystem's first sectors), keeps what they recognise and follows every find up at once (its
// link, and the positions where a partitioning program would put what comes after it). The
// searches build on it: the quick search at loading (rescue/ebr_search.h) visits a few positions
// and what they lead to; the deep search visits the usual positions of every area no partition
// holds, or every sector of them. What the walker needs comes in as plain values (the disk
// through DiskAccess, the sectors known partitions hold as ranges); what it finds goes out as
// plain records, which the table model turns into partitions. It promises:
//   - it only reads, never writes;
//   - nothing it reports overlaps a partition it was told of; in the quick search nothing it
//     reports overlaps anything else it reports, while the deep search reports overlapping finds
//     (a stale filesystem header ahead of a partition that still holds its filesystem, say) side
//     by side, but never one that lies wholly inside another (of two that start at one sector,
//     the one an EBR describes stays, else the one whose size is not assumed, else the longer),
//     and never two overlapping ones of one identity (one filesystem found at its header and at a
//     copy of it);
//   - its reads and its memory are bounded whatever the disk holds and however big it is: every
//     find it keeps is taken from one ReadBudget shared with the chain walk, it stops at the
//     number of partitions its caller can keep, and the deep search keeps one block in memory and
//     remembers only the positions its finds point to (not every position it passes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "rescue/signature_scan.h"

namespace rescue {

// Sectors `first` to `last`, both included.
struct SectorRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

// A partition that no table describes, and what shows it is there.
struct FoundPartition {
  uint64_t start = 0;      // first sector
  uint64_t length = 0;     // sectors, at least 1
  uint8_t type = 0;        // MBR type code
  uint8_t status = 0;      // 0x00 or 0x80
  uint64_t ebrSector = 0;  // the EBR that describes it; 0 when none does
  uint64_t linked = 0;     // a further position its evidence points to (an EBR's link); 0 for none
  std::string evidence;    // what was found, as the listing shows it: "EBR at sector 34815"
  // The filesystem it holds, where its header names one: kind and UUID ("xfs 0b5e...."); "" for
  // none. Two overlapping finds of one identity are one filesystem found twice (its header and a
  // copy of it).
  std::string identity;
  bool confirmed = false;  // the structures beside its header confirm that it starts here
  // Its header records no size (LUKS): it runs to the next find or the end of the free area.
  bool sizeAssumed = false;
  // Found from a copy of its filesystem's first header (the first one damaged), and what repairs
  // the filesystem from that copy; a find at the filesystem's own header is preferred to it.
  bool fromBackup = false;
  std::string repair;
  // The filesystem it was found by, as the listing names it ("ext4"); "" for a find of an EBR.
  std::string kind;
  // It starts inside the filesystem of the find at `remnantOf` (after its first sector), whose
  // own structures show it intact there: what is left of an older layout in that filesystem's
  // free blocks (`remnantOfKind` names the filesystem). A remnant hides nothing, and the repair
  // pass keeps that filesystem rather than it. 0 for none.
  uint64_t remnantOf = 0;
  std::string remnantOfKind;
  // Its filesystem was overwritten where the find at `overwrittenBy` lies, as `overwrittenWhy`
  // says ("its backup superblock at sector 51202 is gone"): the repair pass keeps that find
  // rather than this one. 0 for none.
  uint64_t overwrittenBy = 0;
  std::string overwrittenWhy;
  uint64_t LastSector() const { return start + length - 1; }
};

// Where one find starts inside the filesystem another find was found by, whether that filesystem
// was overwritten there. The table's side answers from the filesystem's own structures (the copies
// of its header it keeps inside the later find, rescue/header_copies.h), reading a few sectors
// per pair; the deep search asks only where finds nest.
class NestingJudge {
 public:
  virtual ~NestingJudge() = default;
  // `outer` was found by its filesystem (`kind` set, size not assumed) and `inner` starts after
  // its first sector, by its last. True, with `why` ("its backup superblock at sector 51202 is
  // gone"), when a copy of its header that filesystem keeps inside `inner` is missing or not its
  // own; false when they are intact or none lies there: `inner` is then a remnant of `outer`.
  virtual bool Overwritten(const FoundPartition& outer, const FoundPartition& inner, std::string* why) = 0;
};

// The total of EBRs one disk's load and searches may take: every record the chain walks read and
// every find a search keeps counts. A crafted disk with a million of them costs this many.
constexpr uint64_t kMostEbrsPerDisk = 4096;

class ReadBudget {
 public:
  explicit ReadBudget(uint64_t total = kMostEbrsPerDisk) : left_(total), total_(total) {}
  // Takes one; false (and nothing taken) once all are spent.
  bool Take() {
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  bool Spent() const { return left_ == 0; }
  uint64_t Total() const { return total_; }
  void Reset() { left_ = total_; }

 private:
  uint64_t left_;
  uint64_t total_;
};

// What the disk is known to hold, for a search.
struct KnownLayout {
  uint64_t diskSectors = 0;
  uint32_t sectorBytes = 512;
  std::vector<SectorRange> partitions;     // the sectors the search must leave alone
  std::vector<SectorRange> extendedAreas;  // extended partitions as loaded: links count from their start
  std::vector<uint64_t> lostEnds;          // last sectors of logicals whose EBR is lost, as the link
                                           // to that EBR gave them: the next EBR lies behind
};

class SortedRanges;

// What the walker hands each recogniser along with the bytes.
struct SearchContext {
  uint64_t diskSectors = 0;
  uint32_t sectorBytes = 512;
  uint64_t linkBase = 0;                         // where an EBR's link at this position would count from
  // What a find must not overlap: the known partitions (and in the quick search those found),
  // looked up in logarithmic time (rescue/sorted_ranges.h); nullptr where nothing is.
  const SortedRanges* occupied = nullptr;
};

// Tells from the bytes at one position whether a partition starts or is described there.
class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // Bytes it looks at from the position on: at least 512, at most 1 MiB.
  virtual std::size_t BytesWanted() const = 0;
  // Where the `count` bytes at a position (BytesWanted of them, fewer near the disk's end) show
  // something whose recognition needs more bytes (a UDF volume's anchor at block 256): how many
  // from the position on, at most 2 MiB, which the walker then reads for this recogniser alone.
  // 0 or BytesWanted where those suffice; what a recogniser that never needs more returns.
  virtual std::size_t LongerLook(const uint8_t* bytes, std::size_t count) const;
  // `bytes` holds `count` bytes read at `sector` (BytesWanted, or LongerLook where that asks for
  // more; fewer near the disk's end). True,
  // with `found` filled, when they show a partition that overlaps nothing in context.occupied.
  virtual bool Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                         FoundPartition* found) = 0;
  // In usual-positions mode, the first position at or after `sector` this recogniser wants visited
  // besides those every search visits (area starts, 1 MiB and cylinder boundaries); UINT64_MAX for
  // none, which is what a recogniser that adds none returns.
  virtual uint64_t NextOwnPosition(uint64_t sector, uint32_t sectorBytes) const;
  // Whether it looks at the last sectors of what it recognises (RecogniseEnd); false for a
  // recogniser that does not.
  virtual bool LooksAtEnds() const;
  // In usual-positions mode the walker shows a recogniser that LooksAtEnds the sector in front of
  // every position it visits (read with the position's first bytes, in one read), the last sector
  // of every area it searches and the disk's last sector. True, with `found` filled, when the
  // `count` bytes of sector `sector` end a partition (NTFS keeps its boot sector's backup in its
  // volume's last sector) that overlaps nothing in context.occupied.
  virtual bool RecogniseEnd(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                            FoundPartition* found);
  // The bytes that mark what it recognises, at their offsets from the position: Recognise is
  // false wherever none of them is present, and the walker asks it only where one is. None (what
  // a recogniser that gives none returns): it is asked at every position.
  virtual std::vector<Signature> Signatures() const;
};

// Visits each of `starts` (in the order given) with the recognisers, and everything their finds
// lead to, until nothing new is found. Every find joins the known partitions: nothing found later
// may overlap it. Returns the finds in disk order, at most `mostFound` of them; each costs one of
// `budget`. Prints nothing; an unreadable sector holds nothing.
std::vector<FoundPartition> SearchFrom(DiskAccess& disk, const KnownLayout& layout, const std::vector<uint64_t>& starts,
                                       const std::vector<Recogniser*>& recognisers, ReadBudget& budget,
                                       std::size_t mostFound);

// How much of the areas the deep search reads.
enum class DeepScan {
  UsualPositions,  // the start of every area, every 1 MiB and every multiple of 255 x 63 in it,
                   // and the recognisers' own positions
  EverySector,     // every sector of the areas, read in large sequential blocks
};

struct DeepSearchResult {
  std::vector<FoundPartition> found;  // in disk order
  bool interrupted = false;           // Ctrl-C stopped it; `found` is what it had so far
  uint64_t stoppedAt = 0;             // where Ctrl-C stopped it: the sector it had reached
  bool limitReached = false;          // the budget or `mostFound` stopped it
};

// The deep search over every sector from 1 on that no partition of `layout` holds. At every
// position `scan` visits it asks each recogniser, in order; what one finds is kept unless it lies
// wholly inside a find (both ends included; of two that start at one sector the one an EBR
// describes stays, else the one whose size is not assumed, else the longer), and a find wholly
// inside it goes (a find of assumed size holds none: it ends before the next find, once the search
// is done). Once the scan is done, a find that starts inside the filesystem of another (after its
// first sector) is a remnant of it (remnantOf) unless `judge` says that filesystem was overwritten
// there (then that one is marked overwrittenBy, and neither hides the other); without a judge
// every such find is a remnant. A remnant hides nothing: what lies wholly inside it comes back,
// and what its finds point to is visited then. Of two overlapping finds of one identity the one at the filesystem's own header stays,
// else the one its structures confirm (the first on the disk when both or neither are confirmed);
// its link and the probes after its end are visited at once. The sectors of a find are searched
// like free ones: finds may overlap each other, never a partition of `layout`. Ends at
// the disk's end, at Ctrl-C, or when `budget` or `mostFound` runs out.
// A search that takes more than a few seconds shows its progress on one line of standard output
// when that is a terminal (percent, sectors done, time left), ended with a line end when the
// search ends, blanked when Ctrl-C stops it. With no
// partitions in `layout` it searches the whole disk from sector 1 on (a sector 0 with no table).
DeepSearchResult DeepSearch(DiskAccess& disk, const KnownLayout& layout, DeepScan scan,
                            const std::vector<Recogniser*>& recognisers, ReadBudget& budget, std::size_t mostFound,
                            NestingJudge* judge = nullptr);

// The progress line's text: "Searched 42% (1234 of 2938 sectors), about 1 min 20 s left".
// `secondsLeft` below 0 leaves the time out.
std::string ProgressText(uint64_t done, uint64_t total, double secondsLeft);

}  // namespace rescue
