// BasicMBRData: the table model of one disk. An image of sector 0, 128 partition slots (0 to 3
// the primary table, 4 to 127 the logical partitions), the disk's geometry, the open disk and
// its classification. The operations are split by concern, one source file each:
//   loading.cpp       LoadFromDevice, ReadMBRData, ReadLogicalChain, ReadDiskGeometry
//   load_failure.cpp  why a load found no table (load_failure.h)
//   rules.cpp         the validity rules and the three simple repairs
//   plan_view.cpp     the sorted view of the included slots the rules and flags answer from
//   planning.cpp      the can-be flags and the first repair pass
//   best_plan.cpp     the exact search for the plan that keeps the most partitions
//   repair_notes.cpp  what the repair pass says it changed (repair_notes.h)
//   overlap_trim.cpp  overlapping entries shortened to the filesystems they hold
//   listing.cpp       PrintTable
//   layout.cpp        the extended partition layout and slot sorting
//   writing.cpp       WriteToDevice and the boot records it writes
//   journal/         putting those records on the disk all together or not at all, with a backup
//   gpt_leftovers.cpp GPT header signatures left on the disk
//   lost_partitions.cpp the searches for lost logical partitions and a sector 0 without signature
//   filesystem_finds.cpp partitions found by their filesystems, and a fresh table for sector 0
//   app/command_menu.cpp RunCommandMenu
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/platform.h"
#include "mbr/mbr_part.h"
#include "mbr/plan_view.h"
#include "journal/write_journal.h"
#include "rescue/ebr_search.h"

struct FoundFilesystem;

constexpr int kSlotCount = 128;
constexpr int kPrimarySlots = 4;
constexpr uint16_t kBootSignature = 0xAA55;

enum MbrState { NotPresent = 0, Protective = 1, Hybrid = 2, MbrOnly = 3 };

class BasicMBRData {
 public:
  // Disks are reached through `requests`, the running system's unless a test passes its own.
  explicit BasicMBRData(platform::Requests& requests = platform::System());
  ~BasicMBRData();
  BasicMBRData(const BasicMBRData&) = delete;
  BasicMBRData& operator=(const BasicMBRData&) = delete;

  // --- loading ---
  // Opens `name` for reading (creating the DiskAccess on first use) and runs ReadMBRData.
  bool LoadFromDevice(const std::string& name);
  // Reads sector 0 and every logical chain; false when sector 0 cannot be read or has no
  // signature. Sets state.
  bool ReadMBRData();
  // Follows the EBR chain of the extended partition at `extendedStart`, filling slots from
  // `firstSlot`. The last slot filled, or minus the slot where a problem stopped the chain.
  int32_t ReadLogicalChain(uint64_t extendedStart, int32_t firstSlot);
  // Takes sector size, size and CHS geometry from disk.
  void ReadDiskGeometry();
  // Status bytes other than 0x00 and 0x80 become 0x80 when bit 7 is set, else 0x00, each with a
  // warning on standard error: readers ignore a table that holds one.
  void NormaliseStatusBytes();

  // --- validity rules and repairs ---
  // An empty slot (length 0) is no partition: it counts for no rule, whatever its inclusion.
  // What the plan uses `sector` for. Omitted slots count for nothing, and the answer does not
  // depend on the order of the slots: inside a primary, inside a logical, beyond the disk,
  // reserved (sector 0, or the EBR sector before a logical partition) or free.
  SectorUse SectorUsedBy(uint64_t sector) const;
  // Primaries, plus one for the extended partition when a slot is logical.
  int PrimaryEntriesNeeded() const;
  int CountLogicals() const;
  // The first sector of the first logical partition (0xFFFFFFFF without one), the last sector of
  // the last (0 without one).
  uint64_t FirstLogicalSector() const;
  uint64_t LastLogicalSector() const;
  // Prints every overlapping pair of included slots and the 0xEE notices; the number of pairs.
  int FindOverlaps() const;
  bool PrimariesOutsideLogicalSpan() const;
  // No partition, whatever its inclusion, ends at or past the disk's sector count.
  bool AllPartitionsOnDisk() const;
  // Every logical partition starts at sector 2 or later, behind a sector free for its EBR.
  bool LogicalsHaveEbrSpace() const;
  // The layout has a slot from 4 on for every logical partition: at most 124 of them.
  bool IncludedSlotsCanBeLaidOut() const;
  // Every value the written entries carry fits their 32-bit fields (a primary's start and length,
  // a logical's length and the link that covers its EBR and itself, the extended partition's
  // start and length), and no included partition covers sector 0, the MBR's own. A primary may
  // end past sector 0xFFFFFFFF.
  bool PlanFitsTheMbr() const;
  // All the rules above; prints what FindOverlaps prints.
  bool IsTableValid() const;
  // The same rules, printing nothing.
  bool IsWritable() const;
  // Changes one slot's inclusion only when the plan stays writable, and never makes a partition of
  // type 0xEE primary. 0 when the plan was already invalid, else 1; refusals are printed on
  // standard error.
  int SetInclusionwChecks(int slot, unsigned int newInclusion);
  // Cuts every partition that starts on the disk but runs past its end to end at the disk's last
  // sector, and empties every one that starts past the end; one warning on standard error each.
  // The number of partitions cut or emptied.
  int DeleteOversizedPartitions();
  void OmitSurplusPrimaries();
  void OmitOverlaps();

  // --- planning ---
  void UpdateCanBeFlags();
  void AssignInclusionsByFlags();
  void PromoteOmittedToPrimary();
  void ResolvePrimariesInLogicalSpan();
  // Takes the writable plan that keeps the most partitions (fewest changes from the `loaded`
  // inclusions among equals) when the plan cannot be written, or that one keeps more, or keeps
  // as many with fewer changes.
  void KeepTheMostPartitions(const PartInclusion* loaded);
  // The first repair pass; the plan is writable afterwards.
  void MakeTableValid();

  // --- overlaps resolved by the filesystems (the first step of the repair pass) ---
  // Every included partition that overlaps one starting behind it, and whose filesystem ends (by
  // its own header) before that one, or before its EBR when it is logical, is shortened to end
  // just there (or before an EBR the load read between the two; none where such an EBR lies
  // inside the filesystem), with one line on standard error. Reads the disk only when
  // partitions overlap.
  // The number of partitions shortened.
  int ShortenOverlapsByFilesystems();
  // Reads the first sectors of the area at `start` and recognises the filesystem there (see
  // rescue/filesystem_probe.h). False, with `found` reset, when none is there or the read failed.
  bool ProbeFilesystemAt(uint64_t start, FoundFilesystem* found);

  // --- listing ---
  void PrintTable();

  // --- layout ---
  int RemoveLogicalsFromFirstFour();
  int MovePrimariesToFirstFour();
  void SortPartitions(unsigned int firstSlot);
  int CreateExtendedPartition();

  // --- writing ---
  // Lays the plan out and puts sector 0 and the EBR chain on the disk, all of them or none (see
  // write_journal.h). 1 when every record was written and flushed; 0 when nothing was written
  // or everything written was put back; -1 when the disk was left part-written (the report on
  // standard error lists what each sector holds). "Done writing data!" follows only a 1.
  int32_t WriteToDevice();
  int32_t WriteMBRAndEBRs(DiskAccess& target);
  // Adds one record, in the disk's byte order, to the records to write. 1.
  int32_t WriteBootRecord(uint8_t image[512], DiskAccess& target, uint64_t sector);
  // Adds one EBR record for every slot from 4 on that is not omitted, `image` holding the EBR
  // template, to the records to write. 1.
  int32_t WriteChain(uint8_t image[512], DiskAccess& target, uint64_t extendedStart);
  int32_t RemoveExtendedEntries();
  // After the program itself wrote `sector` (erasing GPT leftovers), the loaded content it is
  // checked against before the table is written is what was written.
  void NoteSectorWritten(uint64_t sector, const uint8_t* bytes, std::size_t count);

  // --- GPT leftovers ---
  // 1 for a signature in sector 1, 2 for one in the last sector, their sum; -1 when the disk
  // cannot be read.
  int32_t DetectGptSignatures();
  // Zeroes the sectors that hold a signature, both or neither, with a backup (see
  // write_journal.h). 1 when erased (or none was found); 0 when nothing was written or all was
  // put back; -1 when the disk was left part-written. The journal prints every failure.
  int32_t EraseGptSignatures();

  // --- lost partitions ---
  // The empty slots from 4 on: how many found partitions the table can take.
  int FreeLogicalSlots() const;
  // Puts `found` into the next free slots from 4 on, in disk order, planned logical (as many as
  // there are free slots). The number added.
  int AddFoundLogicals(const std::vector<rescue::FoundPartition>& found);
  // The deep search over every sector from 1 on that no partition of the current plan holds
  // (see rescue::DeepSearch), over the whole disk when sector 0 had no signature (state
  // NotPresent); it takes from the same budget of EBRs as the load.
  rescue::DeepSearchResult SearchForLostPartitions(rescue::DeepScan scan);
  // Sector 0 had no signature (state NotPresent) but its entries describe partitions a disk can
  // hold: status 0x00 or 0x80, a type, inside the disk after sector 0, none overlapping another,
  // at least one non-empty.
  bool HasPlausibleEntries() const;
  // Loads the disk again as if sector 0 had its signature, which the next write puts back.
  bool LoadAssumingSignature();
  // What the quick search at loading found after a sign of loss (in disk order): logical
  // partitions no chain reaches. Empty on a disk that showed no sign.
  std::vector<rescue::FoundPartition> lostLogicals;
  // Whether a chain of the load ended on a problem: more may lie beyond what the quick search saw.
  bool ChainDamaged() const { return chainDamaged; }

  // --- partitions found by their filesystems ---
  // A find made by its filesystem alone that an EBR just before it describes (the sector before
  // it, a track, 1 MiB or the cylinder boundary before it) becomes that EBR's find: a logical
  // partition. At most four reads per such find.
  void PreferDescribingEbrs(std::vector<rescue::FoundPartition>& found);
  // Appends to the evidence of every find an EBR describes the filesystem at its start, where one
  // is there and fits it (one read per such find).
  void AddFilesystemEvidence(std::vector<rescue::FoundPartition>& found);
  // Adds what a search found: the finds an EBR describes as AddFoundLogicals adds them, then the
  // others in disk order, each planned primary where the plan stays writable, else logical. The
  // number added.
  int AddFoundPartitions(const std::vector<rescue::FoundPartition>& found);
  // Forgets what sector 0 held: no partitions, no boot code, the signature, `identifier` as the
  // disk identifier, state MbrOnly. The next write puts a complete new sector 0.
  void StartFreshTable(uint32_t identifier);

  // --- command menu ---
  // Reads one-letter commands until "q" is confirmed (-1) or "w" is given (the number of slots
  // planned primary or logical).
  int RunCommandMenu(const std::string& prompt);

  uint8_t bootCode[440] = {};
  uint32_t diskIdentifier = 0;
  uint16_t reservedWord = 0;
  MBRPart partitions[kSlotCount];
  uint16_t bootSignature = kBootSignature;
  uint32_t sectorSize = 512;
  uint64_t diskSectors = 0;
  uint32_t heads = 255;
  uint32_t sectorsPerTrack = 63;
  std::unique_ptr<DiskAccess> disk;
  MbrState state = MbrOnly;
  // Where the table write and the GPT erasure keep their backups (journal/backup_store.h).
  BackupChoice backup;

 private:
  // Sector 0 and every EBR as the load read them (first 512 bytes each).
  std::vector<SectorContent> loadedRecords;
  // The records of the write in progress, in the order built.
  std::vector<SectorContent> recordsToWrite;

  // The non-empty logical partitions of the chain from the EBR at `ebr` on (a loop, an unreadable
  // EBR or a bad signature ends the count).
  int CountLogicalsBeyond(uint64_t extendedStart, uint64_t ebr);
  // One warning on standard error when the chain from `ebr` on, past the last slot, holds
  // logical partitions.
  void WarnOfLogicalsBeyond(uint64_t extendedStart, uint64_t ebr);
  PlanView View() const;
  // `last`, or the sector before the first EBR the load read behind `filesystemLast` and up to
  // `last`; 0 when the load read one in [first, filesystemLast].
  uint64_t BeforeLoadedRecords(uint64_t first, uint64_t filesystemLast, uint64_t last) const;
  int FindOverlaps(const PlanView& view) const;
  bool PrimariesOutsideLogicalSpan(const PlanView& view) const;
  bool LogicalsHaveEbrSpace(const PlanView& view) const;
  bool IncludedSlotsCanBeLaidOut(const PlanView& view) const;
  bool PlanFitsTheMbr(const PlanView& view) const;
  bool RulesBesideOverlapsHold(const PlanView& view) const;

  // The EBRs one load and its searches may still read, and what the chain walks met more than
  // once: the first of each kind is told as it happens, the rest in one line at the end.
  struct ChainNotes {
    uint64_t ebrToEbr = 0;
    uint64_t beyond32Bits = 0;
    uint64_t loops = 0;
    bool budgetSpent = false;
  };
  rescue::ReadBudget ebrReads;
  ChainNotes chainNotes;
  // The extended partitions as loaded, and whether a chain ended on a problem.
  std::vector<rescue::SectorRange> loadedExtendedAreas;
  bool chainDamaged = false;
  // Where the links to EBRs that could not be read said their logical partitions end.
  std::vector<uint64_t> lostLogicalEnds;
  bool assumeSignature = false;
  // Whether an EBR may be read: false once the load's budget is spent (told once).
  bool TakeEbrRead();
  // Whether `sector` lies past the loaded extended partition that starts at `extendedStart`.
  bool LeavesExtendedArea(uint64_t extendedStart, uint64_t sector) const;
  // One line for each kind of chain problem that came more than once.
  void SummariseChainNotes() const;
  // Whether the loaded table shows a sign of lost logical partitions, and the quick search then.
  bool ShowsSignOfLoss() const;
  void SearchIfLost();
  rescue::KnownLayout SearchLayout() const;

  platform::Requests& requests;
};
