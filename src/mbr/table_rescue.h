// The table's side of the searches for lost partitions (rescue/): what the searches are told of
// the disk, the quick search a load runs after a sign of loss, how a found partition becomes a
// slot, a damaged loaded partition searched inside, a sector 0 that lost only its signature, a
// fresh table for a disk whose sector 0 holds none, and overlapping entries shortened to the
// filesystems they hold. Free functions over the table; the searches read the disk only through
// table.disk and take EBRs from the budget of table.Notes().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mbr/basic_mbr.h"
#include "mbr/load_notes.h"
#include "rescue/ebr_search.h"
#include "rescue/filesystem_probe.h"

// --- what the searches are told, and the quick search at loading ---
// The disk's size, its extended partitions as loaded, the lost chains' ends, and the sectors the
// current plan's partitions hold (none when sector 0 had no signature, state NotPresent: then the
// whole disk is searched); a damaged partition's open unconfirmed tail is searched like free space.
rescue::KnownLayout SearchLayout(const BasicMBRData& table);
// The free room that shows a sign of loss, with the sectors of `finds` taken as partitions: inside
// each extended partition as loaded (in front of its first logical, between logicals, after the
// last), and, where no extended partition is and a primary entry is free, between the primaries
// and after the last; in runs longer than the 1 MiB a partitioning program leaves in front of a
// partition plus 1 MiB, so that the disks sfdisk, fdisk and parted make show none. In disk order
// within each extended partition. Reads nothing.
std::vector<rescue::SectorRange> RoomsShowingSigns(const BasicMBRData& table,
                                                   const std::vector<rescue::FoundPartition>& finds);
// Whether the loaded table shows a sign of lost logical partitions: a noted unconfirmed tail; a
// chain that ended on a problem; free room that shows a sign (RoomsShowingSigns); free space in
// an extended partition after its last logical; or no extended partition at all while free space
// follows the primaries.
bool ShowsSignOfLoss(const BasicMBRData& table);
// Notes the tails of the partitions cut at the disk's end (NoteUnconfirmedTails); then, after a
// load that shows a sign of loss, the quick search (rescue::QuickSearch). Then, in rounds while
// free slots are left, FilesystemsInRooms over what the finds so far leave and the EBRs behind
// each filesystem it finds (rescue::QuickSearchBehind), until a round finds nothing; each such
// filesystem costs one EBR of the budget. Fills Notes().lostLogicals with as many finds as there
// are free slots, in disk order, Notes().leftOutLogicals with the rest, and notes whether free
// room still shows a sign (Notes().signsRemain). Reads nothing on a disk that shows no sign.
void SearchIfLost(BasicMBRData& table);
// For every room that shows a sign (RoomsShowingSigns with `finds`) whose first sector is not in
// `probed` (added to it): the first filesystem, if any, that ends inside the room and starts at
// one of its usual starts (rescue::StartsInFreeRoom), but not at the room's first sector inside
// an extended partition, where a logical leaves room for its EBR (or the RAID member found from
// its end that holds that filesystem, as the deep search keeps it). At most seventeen positions
// per room, each read by the sectors its signatures lie in first (rescue::LookReader), the rest of
// its look only where one is present; nothing read without such a room.
std::vector<rescue::FoundPartition> FilesystemsInRooms(BasicMBRData& table,
                                                       const std::vector<rescue::FoundPartition>& finds,
                                                       std::vector<uint64_t>* probed);

// --- damaged loaded partitions, searched inside ---
// Notes (Notes().unconfirmedTails) the unconfirmed tail of every included partition cut at the
// disk's end (its entry runs past it), and with `everyPartition` of every included partition
// whose filesystem header records an end before the partition's end. Reads one probe of each
// partition looked at: none on a table without a partition cut at the disk's end unless
// `everyPartition`. A partition noted before is not looked at again.
void NoteUnconfirmedTails(BasicMBRData& table, bool everyPartition);
// The noted tails whose partitions the plan still includes and which still reach into them.
std::vector<UnconfirmedTail> OpenUnconfirmedTails(const BasicMBRData& table);
// The deep search at the usual positions inside every open unconfirmed tail only, leaving alone
// everything else; made ready to offer as SearchForLostPartitions makes its finds. Reads nothing
// without an open tail.
rescue::DeepSearchResult SearchInsideUnconfirmedTails(BasicMBRData& table,
                                                      std::vector<rescue::FoundPartition>* leftOut = nullptr);
// The first step of the repair pass for damaged partitions: a partition with an open tail that an
// included partition starts inside (its EBR too, for a logical) ends just before the first of
// them, with one line on standard error; kept as loaded otherwise. Reads nothing. The number of
// partitions shortened.
int CutDamagedPartitionsBeforeFinds(BasicMBRData& table);

// --- lost logical partitions ---
// The empty slots from 4 on: how many found partitions the table can take.
int FreeLogicalSlots(const BasicMBRData& table);
// Puts `found` into the next free slots from 4 on, in disk order, planned logical (as many as
// there are free slots). The number added.
int AddFoundLogicals(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found);
// The deep search over every sector from 1 on that no partition of the current plan holds
// (see rescue::DeepSearch), over the whole disk when sector 0 had no signature (state
// NotPresent); it takes from the same budget of EBRs as the load. Its finds come with the EBRs
// that describe them (PreferDescribingEbrs, AddFilesystemEvidence), and every filesystem among
// them is noted (NoteFilesystem): one probe of each find an EBR does not describe. The result
// holds as many finds as there are free slots (FreeLogicalSlots), in disk order; the finds beyond
// them go to `leftOut` when given. Where a find starts inside another's filesystem, that
// filesystem's own structures say whether it is a remnant (rescue::NestingJudge): the copies of
// its header the filesystem keeps inside the later find, a few reads per such pair; each
// remnant and each filesystem overwritten is noted (Notes().outrankedFinds).
rescue::DeepSearchResult SearchForLostPartitions(BasicMBRData& table, rescue::DeepScan scan,
                                                 std::vector<rescue::FoundPartition>* leftOut = nullptr);

// What the finds the plan leaves out hid: the deep search at the usual positions inside every
// find added to the table (AddFoundLogicals, AddFoundPartitions) that the plan now omits and that
// was not searched inside before, from the sector after its start (found again there, it would
// hide again what lies in it), leaving alone the partitions the plan keeps. A search lists no
// find wholly inside another, so a find left out must not keep hiding what lies in it. Finds
// that start where a slot starts are not listed again; as many as there are free slots, the
// rest in `leftOut` when given. Reads nothing when no added find is left out.
rescue::DeepSearchResult SearchInsideLeftOutFinds(BasicMBRData& table,
                                                  std::vector<rescue::FoundPartition>* leftOut = nullptr);

// --- a sector 0 without signature ---
// Sector 0 had no signature (state NotPresent) but its entries describe partitions a disk can
// hold: status 0x00 or 0x80, a type, inside the disk after sector 0, none overlapping another,
// at least one non-empty.
bool HasPlausibleEntries(const BasicMBRData& table);
// HasPlausibleEntries, but every entry is a protective one (0xEE) and no GPT header is left at
// sector 1 or in the last sector: what wipefs leaves of a disk that was GPT over an MBR one. Such
// entries describe no partition to use. Reads those two sectors only for such entries; the disk
// is open for reading afterwards.
bool OnlyAnOrphanedProtectiveEntry(BasicMBRData& table);
// Loads the disk again as if sector 0 had its signature, which the next write puts back.
bool LoadAssumingSignature(BasicMBRData& table);

// --- partitions found by their filesystems ---
// A find made by its filesystem alone that an EBR just before it describes (the sector before
// it, a track, 1 MiB or the cylinder boundary before it) becomes that EBR's find: a logical
// partition. At most four reads per such find.
void PreferDescribingEbrs(BasicMBRData& table, std::vector<rescue::FoundPartition>& found);
// Appends to the evidence of every find an EBR describes the filesystem at its start, where one
// is there and fits it (one read per such find).
void AddFilesystemEvidence(BasicMBRData& table, std::vector<rescue::FoundPartition>& found);
// Adds what a search found: the finds an EBR describes, and those inside an extended partition
// as loaded (logicals whose EBR is lost), as AddFoundLogicals adds them, then the others in disk
// order, each planned primary where the plan stays writable, else logical. The number added.
int AddFoundPartitions(BasicMBRData& table, const std::vector<rescue::FoundPartition>& found);
// Sector 0 has its signature (state MbrOnly) but describes nothing a disk holds: no slot holds a
// partition with a type that starts inside the disk after sector 0 (a boot image written over
// sector 0, entries of random bytes, or none at all).
bool HoldsNoUsableEntry(const BasicMBRData& table);
// Empties every slot and forgets the extended areas, lost chains and finds the load noted, as
// StartFreshTable does, but keeps the boot code, the disk identifier and the signature.
void ForgetUnusableEntries(BasicMBRData& table);
// Forgets what sector 0 held: no partitions, no boot code, the signature, `identifier` as the
// disk identifier, state MbrOnly, and no extended area, lost logical, damaged chain or sign
// noted. The next write puts a complete new sector 0.
void StartFreshTable(BasicMBRData& table, uint32_t identifier);

// --- no write into a recognised filesystem ---
// Notes the filesystem `found` recognised at `start` in Notes().filesystems (once per start).
void NoteFilesystem(BasicMBRData& table, uint64_t start, const FoundFilesystem& found);
// Whether the recognised filesystem `index` of Notes().filesystems is a remnant: it starts
// inside another recognised filesystem (after that one's first sector, up to its last) that is
// no remnant itself, where only stale bytes of an older layout survive in the live filesystem's
// blocks; unless a search found that one overwritten by it (Notes().outrankedFinds).
bool IsRemnant(const BasicMBRData& table, std::size_t index);
// Whether `slot` holds a find that a search ranked below another find the table holds
// (Notes().outrankedFinds): a remnant in that one's filesystem, or a filesystem it overwrote.
// The repair pass keeps the other rather than it.
bool IsOutrankedFind(const BasicMBRData& table, const MBRPart& slot);
// The recognised filesystem, remnants aside, whose sectors hold `sector`; nullptr for none, and
// for a sector the load read an EBR from (an EBR is no filesystem's data).
const RecognisedFilesystem* FilesystemHolding(const BasicMBRData& table, uint64_t sector);
// A sector the write of the current plan changes, and the filesystem it lands in.
struct WriteIntoFilesystem {
  uint64_t sector;
  RecognisedFilesystem filesystem;
};
// Every sector the write of the plan changes (sector 0, the EBR in the sector before each
// logical partition) that lands in a recognised filesystem (FilesystemHolding), in disk order.
// Reads nothing.
std::vector<WriteIntoFilesystem> WritesIntoFilesystems(const BasicMBRData& table);

// --- overlaps resolved by the filesystems (the first step of the repair pass) ---
// Every included partition that overlaps one starting behind it, and whose filesystem ends (by
// its own header) before that one, or before its EBR when it is logical, is shortened to end
// just there (or before an EBR the load read between the two; none where such an EBR lies
// inside the filesystem), with one line on standard error. Reads the disk only when
// partitions overlap.
// The number of partitions shortened.
int ShortenOverlapsByFilesystems(BasicMBRData& table);
// Reads the sectors of the area at `start` that the kinds' signatures lie in and, where one is
// present, its first sectors, and recognises the filesystem there (see
// rescue/filesystem_probe.h), noting it (NoteFilesystem). False, with `found` reset, when none
// is there or the read failed.
bool ProbeFilesystemAt(BasicMBRData& table, uint64_t start, FoundFilesystem* found);
