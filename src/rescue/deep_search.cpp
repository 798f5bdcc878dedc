#include "rescue/deep_search.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "rescue/look_reader.h"
#include "rescue/sorted_ranges.h"
#include "rescue/usual_positions.h"

namespace rescue {
namespace {

constexpr std::size_t kLeastBytesWanted = 512;
constexpr std::size_t kMostBytesWanted = 2 * 1024 * 1024;
constexpr uint64_t kScanBlockBytes = 4 * 1024 * 1024;
constexpr double kQuietSeconds = 2.0;  // a search shorter than this shows no progress

// Where a link read at `sector` counts from: the loaded extended partition around it, or the EBR
// itself, taken as the first of its chain.
uint64_t LinkBaseFor(const KnownLayout& layout, uint64_t sector) {
  for (const SectorRange& area : layout.extendedAreas) {
    if (area.first <= sector && sector <= area.last) return area.first;
  }
  return sector;
}

// The signatures of every recogniser; a recogniser without any is asked everywhere.
SignatureScan ScanFor(const std::vector<Recogniser*>& recognisers, uint32_t sectorBytes) {
  std::vector<Signature> signatures;
  bool everywhere = false;
  for (const Recogniser* recogniser : recognisers) {
    const std::vector<Signature> own = recogniser->Signatures();
    everywhere = everywhere || own.empty();
    signatures.insert(signatures.end(), own.begin(), own.end());
  }
  return SignatureScan(signatures, sectorBytes, everywhere);
}

// A find that lies wholly inside another (both ends included). A filesystem or an EBR chain
// inside a filesystem is most often a file's content (a disk image, a boot sector copy), and one
// start found twice is one partition: the one an EBR describes, else the one whose size is not
// assumed, else the longer, which holds what the shorter found (a RAID 1 member found from its end
// holds the filesystem at its start). A find of assumed size holds nothing else: it only runs up
// to what comes next.
bool Nested(const FoundPartition& inner, const FoundPartition& outer) {
  if (inner.start == outer.start) {
    if ((inner.ebrSector == 0) != (outer.ebrSector == 0)) return outer.ebrSector != 0;
    if (inner.sizeAssumed != outer.sizeAssumed) return inner.sizeAssumed;
    return inner.LastSector() <= outer.LastSector();
  }
  return !outer.sizeAssumed && outer.start <= inner.start && inner.LastSector() <= outer.LastSector();
}

// Ends every find of assumed size before the next find (its EBR, where one describes it), in the
// finds `sorted` by their start.
void EndAssumedSizesAtTheNextFind(std::vector<FoundPartition>* sorted) {
  for (std::size_t i = 0; i < sorted->size(); ++i) {
    FoundPartition& part = (*sorted)[i];
    if (!part.sizeAssumed) continue;
    for (std::size_t j = i + 1; j < sorted->size(); ++j) {
      const FoundPartition& next = (*sorted)[j];
      const uint64_t boundary = next.ebrSector != 0 ? std::min(next.ebrSector, next.start) : next.start;
      if (boundary > part.start && boundary <= part.LastSector()) part.length = boundary - part.start;
      if (next.start > part.start) break;
    }
  }
}

// Two finds of one filesystem: its header and a copy it keeps further on, which overlap. Two that
// do not overlap are two filesystems, one cloned from the other.
bool OneFilesystem(const FoundPartition& a, const FoundPartition& b) {
  return !a.identity.empty() && a.identity == b.identity && a.start <= b.LastSector() && b.start <= a.LastSector();
}

// Of two finds of one filesystem, whether `a` is the one to keep: the one found at its own header,
// else the one its structures confirm, else the first on the disk (a filesystem keeps its copies
// behind its start).
bool Preferred(const FoundPartition& a, const FoundPartition& b) {
  if (a.fromBackup != b.fromBackup) return !a.fromBackup;
  if (a.confirmed != b.confirmed) return a.confirmed;
  return a.start < b.start;
}

// The partitions known and found, kept in disk order, and what a search found. Without
// `overlapsAllowed` every find joins the known partitions: its sectors are not searched again
// and nothing found later may overlap it. With it, only the known partitions are left alone:
// finds may overlap each other, but one wholly inside another is held back (see Nested), and the
// inner one is held back when the outer one is found after it; Resolve then weighs every find
// against those it starts inside, and brings back what only a remnant held.
class Finds {
 public:
  Finds(const std::vector<SectorRange>& known, std::size_t mostFound, bool overlapsAllowed)
      : occupied_(known), mostFound_(mostFound), overlapsAllowed_(overlapsAllowed) {}
  const SortedRanges& Occupied() const { return occupied_; }
  bool Full() const { return found_.size() >= mostFound_; }
  std::size_t Count() const { return found_.size(); }
  // Adds `part` unless it overlaps a partition known (or, without overlapsAllowed, found) or
  // lies inside a find.
  bool Add(const FoundPartition& part) {
    if (Full() || occupied_.Overlaps(part.start, part.LastSector())) return false;
    // Without overlaps no find overlaps another, so none is nested in another or the same
    // filesystem again: the pairs need looking at only where overlaps are allowed.
    if (overlapsAllowed_) return AddOverlapping(part);
    found_.push_back(part);
    // Kept for look-ups in logarithmic time: going through every range at every position costs a
    // search of thousands of EBRs more than the reads.
    occupied_.Add({part.start, part.LastSector()});
    return true;
  }
  // The first sector at or after `sector` that no range holds.
  uint64_t NextFree(uint64_t sector) const { return occupied_.NextFree(sector); }
  // The first sector of the first range that starts after `sector`; `none` when none does.
  uint64_t NextOccupiedAfter(uint64_t sector, uint64_t none) const { return occupied_.NextStartAfter(sector, none); }
  // Marks every find that starts inside another's filesystem a remnant of it, or that one
  // overwritten by it as `judge` says (every such find a remnant without one), and sorts the
  // finds anew into those kept and those held back. Returns the finds it brings back.
  std::vector<FoundPartition> Resolve(NestingJudge* judge);
  std::vector<FoundPartition> InDiskOrder() const {
    std::vector<FoundPartition> sorted = found_;
    std::sort(sorted.begin(), sorted.end(),
              [](const FoundPartition& a, const FoundPartition& b) { return a.start < b.start; });
    EndAssumedSizesAtTheNextFind(&sorted);
    return sorted;
  }

 private:
  // Adds `part` unless a find holds it or is the same filesystem and preferred; drops the finds
  // `part` holds or replaces.
  bool AddOverlapping(const FoundPartition& part) {
    for (const std::vector<FoundPartition>* finds : {&found_, &held_}) {
      for (const FoundPartition& other : *finds) {
        if (OneFilesystem(part, other) && !Preferred(part, other)) return false;
      }
    }
    for (std::vector<FoundPartition>* finds : {&found_, &held_}) {
      finds->erase(std::remove_if(finds->begin(), finds->end(),
                                  [&](const FoundPartition& other) { return OneFilesystem(part, other); }),
                   finds->end());
    }
    for (const FoundPartition& other : found_) {
      if (Nested(part, other)) {
        HoldBack(part);
        return false;
      }
    }
    for (std::size_t i = found_.size(); i-- > 0;) {
      if (!Nested(found_[i], part)) continue;
      HoldBack(found_[i]);
      found_.erase(found_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    found_.push_back(part);
    return true;
  }
  // Keeps a find that lies inside another for Resolve, as many as may be found: past that it is
  // dropped, as a find inside another was before it could be a remnant's.
  void HoldBack(const FoundPartition& part) {
    if (held_.size() < mostFound_) held_.push_back(part);
  }
  // Whether `judge` says the filesystem of `outer` was overwritten where `inner` lies; asked once
  // per pair and at most kMostJudged times a search, past which a find inside is a remnant.
  bool Overwritten(NestingJudge* judge, const FoundPartition& outer, const FoundPartition& inner, std::string* why);
  SortedRanges occupied_;
  std::vector<FoundPartition> found_;
  std::vector<FoundPartition> held_;  // inside a find when found; Resolve may bring them back
  struct Verdict {
    bool overwritten;
    std::string why;
  };
  std::map<std::pair<uint64_t, uint64_t>, Verdict> verdicts_;  // by the two finds' starts
  std::size_t mostFound_;
  bool overlapsAllowed_;
};

// How many pairs of nested finds one search has judged from the filesystems' structures: a few
// reads each, and a crafted disk of thousands of nested finds must not cost more than this.
constexpr std::size_t kMostJudged = 512;

// A find that another's filesystem may hold as a remnant: a filesystem of known size.
bool IsContainer(const FoundPartition& part) { return !part.kind.empty() && !part.sizeAssumed; }

// In the order Resolve weighs them: by start, and of two at one sector the one Nested keeps first.
bool OuterFirst(const FoundPartition& a, const FoundPartition& b) {
  if (a.start != b.start) return a.start < b.start;
  if ((a.ebrSector == 0) != (b.ebrSector == 0)) return a.ebrSector != 0;
  if (a.sizeAssumed != b.sizeAssumed) return !a.sizeAssumed;
  return a.length > b.length;
}

bool Finds::Overwritten(NestingJudge* judge, const FoundPartition& outer, const FoundPartition& inner,
                        std::string* why) {
  const std::pair<uint64_t, uint64_t> key(outer.start, inner.start);
  auto known = verdicts_.find(key);
  if (known == verdicts_.end()) {
    if (judge == nullptr || verdicts_.size() >= kMostJudged) return false;
    Verdict verdict{false, ""};
    verdict.overwritten = judge->Overwritten(outer, inner, &verdict.why);
    known = verdicts_.emplace(key, verdict).first;
  }
  *why = known->second.why;
  return known->second.overwritten;
}

std::vector<FoundPartition> Finds::Resolve(NestingJudge* judge) {
  enum Standing { Kept, Remnant, HeldBack };
  std::vector<FoundPartition> all = found_;
  const std::size_t wereKept = all.size();
  all.insert(all.end(), held_.begin(), held_.end());
  std::vector<bool> wasHeld(all.size(), false);
  for (std::size_t i = wereKept; i < all.size(); ++i) wasHeld[i] = true;
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return OuterFirst(all[a], all[b]); });
  for (FoundPartition& part : all) {
    part.remnantOf = part.overwrittenBy = 0;
    part.remnantOfKind.clear();
    part.overwrittenWhy.clear();
  }

  // Each find against the earlier ones that are neither remnants nor held back: only those hide
  // a find, or hold it as a remnant.
  struct Stale {
    std::size_t outer;
    std::size_t inner;
    std::string why;
  };
  std::vector<Stale> stale;
  std::vector<Standing> standing(all.size(), Kept);
  for (std::size_t k = 0; k < order.size(); ++k) {
    FoundPartition& inner = all[order[k]];
    bool held = false;
    for (std::size_t i = 0; i < k && !held; ++i) {
      const FoundPartition& outer = all[order[i]];
      if (standing[order[i]] == HeldBack || inner.start > outer.LastSector()) continue;
      // One start found twice is one partition, a remnant or not: the one Nested keeps.
      if (outer.start == inner.start) {
        held = Nested(inner, outer);
        continue;
      }
      if (standing[order[i]] == Remnant || outer.sizeAssumed) continue;
      if (!IsContainer(outer)) {
        held = Nested(inner, outer);
        continue;
      }
      std::string why;
      if (Overwritten(judge, outer, inner, &why)) {
        stale.push_back({order[i], order[k], why});
      } else if (inner.LastSector() <= outer.LastSector()) {
        held = true;  // a file of it
      } else if (inner.remnantOf == 0) {
        inner.remnantOf = outer.start;
        inner.remnantOfKind = outer.kind;
      }
    }
    standing[order[k]] = held ? HeldBack : inner.remnantOf != 0 ? Remnant : Kept;
  }
  // A filesystem is overwritten only by a find that stands on its own.
  for (const Stale& pair : stale) {
    FoundPartition& outer = all[pair.outer];
    if (standing[pair.inner] != Kept || outer.overwrittenBy != 0) continue;
    outer.overwrittenBy = all[pair.inner].start;
    outer.overwrittenWhy = pair.why;
  }

  std::vector<FoundPartition> back;
  found_.clear();
  held_.clear();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (standing[i] == HeldBack) {
      held_.push_back(all[i]);
      continue;
    }
    found_.push_back(all[i]);
    if (wasHeld[i]) back.push_back(all[i]);
  }
  return back;
}

// One position to look at, and the sector a link read there counts from.
struct Probe {
  uint64_t sector;
  uint64_t linkBase;
};

// Visits positions with the recognisers, following up every find at once: its link and the
// probes after its end. Each sector is followed up at most once.
class Visitor {
 public:
  Visitor(DiskAccess& disk, const KnownLayout& layout, const std::vector<Recogniser*>& recognisers,
          ReadBudget& budget, Finds& finds)
      : disk_(disk),
        layout_(layout),
        recognisers_(recognisers),
        budget_(budget),
        finds_(finds),
        scan_(ScanFor(recognisers, layout.sectorBytes)),
        reader_(disk, scan_, layout.sectorBytes) {
    for (Recogniser* recogniser : recognisers_) {
      wanted_ = std::max(wanted_, recogniser->BytesWanted());
      endsWanted_ = endsWanted_ || recogniser->LooksAtEnds();
    }
    bytes_.resize(wanted_);
  }

  // Whether each position is read with the sector in front of it, for the recognisers that look
  // at ends: in usual-positions mode.
  void ReadFronts() { readFronts_ = endsWanted_; }

  // Reads `sector` as the last sector of an area and shows it to the recognisers that look at
  // ends, then follows up what they find.
  void LookAtEnd(uint64_t sector) {
    if (!readFronts_ || LimitReached() || sector == 0 || sector >= layout_.diskSectors) return;
    if (finds_.NextFree(sector) != sector) return;
    end_.resize(layout_.sectorBytes);
    if (ReadAt(disk_, sector, end_.data(), end_.size()) != end_.size()) return;
    std::vector<Probe> next;
    AskEnd(end_.data(), end_.size(), sector, &next);
    FollowAll(next);
  }

  bool LimitReached() const { return budget_.Spent() || finds_.Full(); }
  std::size_t Wanted() const { return wanted_; }
  const SignatureScan& Scan() const { return scan_; }

  // Reads and judges `sector`, then everything its finds point to. A position the scan of the
  // usual positions passes once is not `remembered`: what is remembered grows with the finds, not
  // with the disk.
  void Visit(uint64_t sector, bool remembered = true) {
    std::vector<Probe> next;
    Look({sector, LinkBaseFor(layout_, sector)}, remembered, &next);
    FollowAll(next);
  }

  // Follows up a find brought back once the scan is done, as if it were just found: its link
  // and the probes after its end, and everything their finds point to.
  void FollowUp(const FoundPartition& part) {
    std::vector<Probe> next;
    PointedTo(part, LinkBaseFor(layout_, part.ebrSector != 0 ? part.ebrSector : part.start), &next);
    FollowAll(next);
  }

  // Judges `count` bytes already read at `sector`, then everything its finds point to.
  void Judge(const uint8_t* bytes, std::size_t count, uint64_t sector) {
    std::vector<Probe> next;
    Ask(bytes, count, {sector, LinkBaseFor(layout_, sector)}, &next);
    FollowAll(next);
  }

 private:
  void FollowAll(std::vector<Probe> pending) {
    while (!pending.empty() && !LimitReached()) {
      const Probe probe = pending.back();
      pending.pop_back();
      Look(probe, /*remembered=*/true, &pending);
    }
  }

  // Reads and judges the position of `probe` unless it was followed up before, lies outside the
  // disk or inside an occupied range; adds to `next` what its finds point to.
  void Look(const Probe& probe, bool remembered, std::vector<Probe>* next) {
    if (LimitReached() || probe.sector == 0 || probe.sector >= layout_.diskSectors) return;
    if (remembered ? !followed_.insert(probe.sector).second : followed_.count(probe.sector) != 0) return;
    if (finds_.NextFree(probe.sector) != probe.sector) return;
    const std::size_t count =
        static_cast<std::size_t>(std::min<uint64_t>(wanted_, (layout_.diskSectors - probe.sector) * layout_.sectorBytes));
    const bool withFront = readFronts_ && probe.sector > 1 && finds_.NextFree(probe.sector - 1) == probe.sector - 1;
    const LookReader::Outcome read = reader_.Read(probe.sector, bytes_.data(), count, withFront);
    if (reader_.FrontRead()) AskEnd(reader_.Front(), layout_.sectorBytes, probe.sector - 1, next);
    if (read != LookReader::Outcome::kRead) return;
    Ask(bytes_.data(), count, probe, next);
  }

  void Ask(const uint8_t* bytes, std::size_t count, const Probe& probe, std::vector<Probe>* next) {
    const SearchContext context = ContextAt(probe.linkBase);
    for (Recogniser* recogniser : recognisers_) {
      if (LimitReached()) return;
      const uint8_t* given = bytes;
      std::size_t givenCount = std::min(count, recogniser->BytesWanted());
      const std::size_t longer = std::min(recogniser->LongerLook(bytes, count), kMostBytesWanted);
      if (longer > givenCount) {
        given = ReadLonger(probe.sector, longer, &givenCount);
        if (given == nullptr) continue;
      }
      FoundPartition part;
      if (!recogniser->Recognise(given, givenCount, probe.sector, context, &part)) continue;
      Keep(part, probe, next);
    }
  }

  // Shows the `count` bytes of `sector` to the recognisers that look at ends.
  void AskEnd(const uint8_t* bytes, std::size_t count, uint64_t sector, std::vector<Probe>* next) {
    const SearchContext context = ContextAt(LinkBaseFor(layout_, sector));
    for (Recogniser* recogniser : recognisers_) {
      if (LimitReached()) return;
      FoundPartition part;
      if (!recogniser->LooksAtEnds() || !recogniser->RecogniseEnd(bytes, count, sector, context, &part)) continue;
      Keep(part, {sector, context.linkBase}, next);
    }
  }

  // A link reached from a find counts from the base it was found with; probes after its end
  // start chains.
  void PointedTo(const FoundPartition& part, uint64_t linkBase, std::vector<Probe>* next) const {
    if (part.linked != 0) next->push_back({part.linked, linkBase});
    for (uint64_t sector : ProbesAfter(part.LastSector(), layout_.sectorBytes)) {
      next->push_back({sector, LinkBaseFor(layout_, sector)});
    }
  }

  SearchContext ContextAt(uint64_t linkBase) const {
    SearchContext context;
    context.diskSectors = layout_.diskSectors;
    context.sectorBytes = layout_.sectorBytes;
    context.linkBase = linkBase;
    context.occupied = &finds_.Occupied();
    return context;
  }

  // Keeps `part`, found at `probe`, where the finds take it, and adds to `next` what it points to.
  void Keep(const FoundPartition& part, const Probe& probe, std::vector<Probe>* next) {
    if (!finds_.Add(part)) return;
    budget_.Take();
    PointedTo(part, probe.linkBase, next);
  }

  // The `wanted` bytes at `sector` (fewer at the disk's end) into their own buffer, for the one
  // recogniser that asked for them; nullptr when unreadable.
  const uint8_t* ReadLonger(uint64_t sector, std::size_t wanted, std::size_t* count) {
    longer_.resize(wanted);
    const std::size_t inDisk =
        static_cast<std::size_t>(std::min<uint64_t>(wanted, (layout_.diskSectors - sector) * layout_.sectorBytes));
    *count = ReadAt(disk_, sector, longer_.data(), inDisk);
    return *count == 0 ? nullptr : longer_.data();
  }

  DiskAccess& disk_;
  const KnownLayout& layout_;
  const std::vector<Recogniser*>& recognisers_;
  ReadBudget& budget_;
  Finds& finds_;
  SignatureScan scan_;
  LookReader reader_;  // a position's look, signatures first
  std::size_t wanted_ = kLeastBytesWanted;
  std::vector<uint8_t> bytes_;   // a position's look
  std::vector<uint8_t> longer_;  // a longer look's bytes
  std::vector<uint8_t> end_;     // the last sector of an area
  bool endsWanted_ = false;
  bool readFronts_ = false;
  std::set<uint64_t> followed_;
};

// The progress line: shown on a terminal only (in a pipe or a file its carriage returns would
// pile up), once a search has run a while, refreshed once a second.
class Progress {
 public:
  Progress(uint64_t total, bool onTerminal)
      : total_(total), onTerminal_(onTerminal), begun_(Clock::now()), last_(begun_) {}
  ~Progress() {
    if (shown_) std::cout << "\n" << std::flush;
  }
  void At(uint64_t done) {
    if (!onTerminal_) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = Seconds(now - begun_);
    if (elapsed < kQuietSeconds || Seconds(now - last_) < 1.0) return;
    last_ = now;
    const double left = done == 0 ? -1.0 : elapsed * static_cast<double>(total_ - std::min(done, total_)) / static_cast<double>(done);
    const std::string text = ProgressText(done, total_, left);
    std::cout << "\r" << text << std::string(width_ > text.size() ? width_ - text.size() : 0, ' ') << std::flush;
    width_ = text.size();
    shown_ = true;
  }
  // Blanks the line (and the "^C" the terminal echoed into it), for what follows to take its place.
  void Clear() {
    if (shown_) std::cout << "\r" << std::string(width_ + 2, ' ') << "\r" << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  uint64_t total_;
  bool onTerminal_;
  Clock::time_point begun_;
  Clock::time_point last_;
  std::size_t width_ = 0;
  bool shown_ = false;
};

// The candidate position at or after `sector` in usual-positions mode: the next boundary every
// search visits, or position a recogniser asks for.
uint64_t NextUsualPosition(uint64_t sector, uint32_t sectorBytes, const std::vector<Recogniser*>& recognisers) {
  uint64_t next = NextBoundary(sector, sectorBytes);
  for (const Recogniser* recogniser : recognisers) next = std::min(next, recogniser->NextOwnPosition(sector, sectorBytes));
  return next;
}

// Whether the user asked the search to stop (Ctrl-C): then the result says where, and the
// progress line is cleared.
bool StoppedByTheUser(DiskAccess& disk, uint64_t sector, Progress& progress, DeepSearchResult* result) {
  if (!disk.InterruptRequested()) return false;
  result->interrupted = true;
  result->stoppedAt = sector;
  progress.Clear();
  return true;
}

void VisitUsualPositions(DiskAccess& disk, const KnownLayout& layout, const std::vector<Recogniser*>& recognisers,
                         Visitor& visitor, Finds& finds, DeepSearchResult* result) {
  const uint64_t end = layout.diskSectors;
  Progress progress(end, disk.OutputIsTerminal());
  uint64_t sector = 1;
  bool areaStart = true;
  while (sector < end && !visitor.LimitReached()) {
    if (StoppedByTheUser(disk, sector, progress, result)) return;
    const uint64_t free = finds.NextFree(sector);
    if (free != sector) {
      sector = free;
      areaStart = true;
      continue;
    }
    const uint64_t candidate = areaStart ? sector : NextUsualPosition(sector, layout.sectorBytes, recognisers);
    areaStart = false;
    const uint64_t nextOccupied = finds.NextOccupiedAfter(sector, end);
    if (candidate >= nextOccupied) {  // a partition comes first: the area after it starts anew
      visitor.LookAtEnd(nextOccupied - 1);
      sector = nextOccupied;
      continue;
    }
    if (candidate >= end) break;
    visitor.Visit(candidate, /*remembered=*/false);
    sector = candidate + 1;
    progress.At(sector);
  }
  if (!disk.InterruptRequested()) visitor.LookAtEnd(end - 1);
}

// Reads the areas in large blocks, in order, each straight into the one buffer, asking the
// system to read the next block ahead while this one is judged; the recognisers are asked only
// at the positions where the signature scan finds one of their signatures.
void VisitEverySector(DiskAccess& disk, const KnownLayout& layout, Visitor& visitor, Finds& finds,
                      DeepSearchResult* result) {
  const uint64_t end = layout.diskSectors;
  const uint64_t sectorBytes = layout.sectorBytes;
  const uint64_t blockSectors = std::max<uint64_t>(1, kScanBlockBytes / sectorBytes);
  // Each block is read with the bytes the recognisers want past its last position.
  const uint64_t overlapSectors = (visitor.Wanted() + sectorBytes - 1) / sectorBytes - 1;
  std::vector<uint8_t> block(static_cast<std::size_t>((blockSectors + overlapSectors) * sectorBytes));
  std::vector<uint8_t> marks;
  Progress progress(end, disk.OutputIsTerminal());
  disk.ExpectSequentialReads();
  uint64_t sector = finds.NextFree(1);
  while (sector < end && !visitor.LimitReached()) {
    if (StoppedByTheUser(disk, sector, progress, result)) return;
    const uint64_t sectors = std::min(blockSectors, end - sector);
    const uint64_t readSectors = std::min(blockSectors + overlapSectors, end - sector);
    // What a short read leaves holds zeros, as an unreadable sector holds nothing.
    const std::size_t wanted = static_cast<std::size_t>(readSectors * sectorBytes);
    const std::size_t read = ReadAt(disk, sector, block.data(), wanted) > 0 ? wanted : 0;
    const uint64_t blockEnd = sector + sectors;
    const uint64_t next = finds.NextFree(blockEnd);
    if (next < end) disk.ReadAhead(next, std::min(blockSectors + overlapSectors, end - next));
    if (read > 0) visitor.Scan().Mark(block.data(), read, static_cast<std::size_t>(sectors), &marks);
    // Free runs of the block, looked up anew after every find: it may lie ahead in the block.
    for (uint64_t at = finds.NextFree(sector); read > 0 && at < blockEnd && !visitor.LimitReached();
         at = finds.NextFree(at)) {
      const uint64_t runEnd = std::min(blockEnd, finds.NextOccupiedAfter(at, end));
      const std::size_t before = finds.Count();
      for (; at < runEnd && finds.Count() == before && !visitor.LimitReached(); ++at) {
        if (marks[at - sector] == 0) continue;
        const uint64_t offset = (at - sector) * sectorBytes;
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(visitor.Wanted(), read - offset));
        visitor.Judge(block.data() + offset, count, at);
      }
    }
    sector = next;
    progress.At(sector);
  }
}

}  // namespace

uint64_t Recogniser::NextOwnPosition(uint64_t, uint32_t) const { return UINT64_MAX; }

std::size_t Recogniser::LongerLook(const uint8_t*, std::size_t) const { return 0; }

bool Recogniser::LooksAtEnds() const { return false; }

bool Recogniser::RecogniseEnd(const uint8_t*, std::size_t, uint64_t, const SearchContext&, FoundPartition*) {
  return false;
}

std::vector<Signature> Recogniser::Signatures() const { return {}; }

std::vector<FoundPartition> SearchFrom(DiskAccess& disk, const KnownLayout& layout, const std::vector<uint64_t>& starts,
                                       const std::vector<Recogniser*>& recognisers, ReadBudget& budget,
                                       std::size_t mostFound) {
  Finds finds(layout.partitions, mostFound, /*overlapsAllowed=*/false);
  Visitor visitor(disk, layout, recognisers, budget, finds);
  for (uint64_t sector : starts) visitor.Visit(sector);
  return finds.InDiskOrder();
}

namespace {

// How often the finds brought back are followed up and weighed again: what their links lead to
// may bring back more, and a crafted disk must not keep that going.
constexpr int kMostResolveRounds = 8;

// Weighs the finds against each other once the scan is done, and follows up what that brings back
// (each taken from the budget) until nothing more comes back.
void ResolveNesting(Finds& finds, Visitor& visitor, ReadBudget& budget, NestingJudge* judge, bool followUp) {
  for (int round = 0; round < kMostResolveRounds; ++round) {
    const std::vector<FoundPartition> back = finds.Resolve(judge);
    if (back.empty() || !followUp) return;
    for (const FoundPartition& part : back) {
      if (visitor.LimitReached() || !budget.Take()) {
        finds.Resolve(judge);
        return;
      }
      visitor.FollowUp(part);
    }
  }
  finds.Resolve(judge);
}

}  // namespace

DeepSearchResult DeepSearch(DiskAccess& disk, const KnownLayout& layout, DeepScan scan,
                            const std::vector<Recogniser*>& recognisers, ReadBudget& budget, std::size_t mostFound,
                            NestingJudge* judge) {
  DeepSearchResult result;
  Finds finds(layout.partitions, mostFound, /*overlapsAllowed=*/true);
  Visitor visitor(disk, layout, recognisers, budget, finds);
  disk.CatchInterrupts();
  if (scan == DeepScan::UsualPositions) {
    // A position's few reads lie within 68 KiB: on a disk not in the cache, reading ahead of the
    // first serves the others.
    disk.ExpectNearbyReads();
    visitor.ReadFronts();
    VisitUsualPositions(disk, layout, recognisers, visitor, finds, &result);
  } else {
    VisitEverySector(disk, layout, visitor, finds, &result);
  }
  ResolveNesting(finds, visitor, budget, judge, /*followUp=*/!result.interrupted);
  disk.ReleaseInterrupts();
  result.limitReached = !result.interrupted && visitor.LimitReached();
  result.found = finds.InDiskOrder();
  return result;
}

std::string ProgressText(uint64_t done, uint64_t total, double secondsLeft) {
  const uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(100, done * 100 / total);
  std::string text = "Searched " + std::to_string(percent) + "% (" + std::to_string(done) + " of " +
                     std::to_string(total) + " sectors)";
  if (secondsLeft >= 0) {
    const uint64_t seconds = static_cast<uint64_t>(secondsLeft + 0.5);
    text += ", about ";
    if (seconds >= 3600) text += std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
    else if (seconds >= 60) text += std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    else text += std::to_string(seconds) + " s";
    text += " left";
  }
  return text;
}

}  // namespace rescue
