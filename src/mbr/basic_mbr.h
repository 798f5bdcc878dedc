// BasicMBRData: the table model of one disk. An image of sector 0, 128 partition slots (0 to 3
// the primary table, 4 to 127 the logical partitions), the disk's geometry, the open disk and
// its classification. The operations are split by concern, one source file each:
//   loading.cpp       LoadFromDevice, ReadMBRData, ReadLogicalChain, ReadDiskGeometry, and what
//                     the load noticed (load_notes.h)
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
//   journal/          putting those records on the disk all together or not at all, with a backup
//   gpt_leftovers.cpp GPT header signatures left on the disk
// The table's side of the searches for lost partitions (found partitions into free slots, a
// sector 0 without signature, a fresh table, overlaps shortened by filesystems) is a unit of free
// functions over the table: table_rescue.h.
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

struct LoadNotes;

constexpr int kSlotCount = 128;
constexpr int kPrimarySlots = 4;
constexpr uint16_t kBootSignature = 0xAA55;

enum MbrState { NotPresent = 0, Protective = 1, Hybrid = 2, MbrOnly = 3 };

// Why CreateExtendedPartition refuses a plan, in the order it finds out. The two in the middle
// are guards: a plan that keeps the rules (at most three primaries beside logicals, at most 124
// logicals) never meets them.
enum class LayoutRefusal {
  None,                      // laid out: the table may be written
  PlanInvalid,               // the plan breaks a rule of IsTableValid
  NoFreePrimaryEntry,        // no entry of the primary table is left for the extended partition
  LogicalInPrimaryTable,     // a logical partition could not leave the primary table
  ProtectivePrimary,         // a primary of type 0xEE stands beside logical partitions: in sector 0
                             // it would make readers take the disk for a GPT disk
};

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
  // signature (unless the notes say to assume it). Sets state, and starts Notes() afresh with
  // what this load noticed; on a disk in state MbrOnly that showed a sign of lost logical
  // partitions the quick search runs (see table_rescue.h).
  bool ReadMBRData();
  // Follows the EBR chain of the extended partition at `extendedStart`, filling slots from
  // `firstSlot`. The last slot filled, or minus the slot where a problem stopped the chain.
  int32_t ReadLogicalChain(uint64_t extendedStart, int32_t firstSlot);
  // Takes sector size, size and CHS geometry from disk.
  void ReadDiskGeometry();
  // What the last load noticed beside the table (load_notes.h); the searches take from its
  // budget of EBRs.
  const LoadNotes& Notes() const { return *notes; }
  LoadNotes& Notes() { return *notes; }
  // Sector 0 and every EBR as the load read them (first 512 bytes each), in the order read.
  const std::vector<SectorContent>& LoadedRecords() const { return loadedRecords; }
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
  // No primary partition lies wholly between the first and the last logical partition (where it
  // would have to sit inside the extended partition).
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
  // end past sector 0xFFFFFFFF, a logical start past it.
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
  // Omits planned primaries from the last slot back until the primary table, with the extended
  // partition's entry when one is needed, has room for them.
  void OmitSurplusPrimaries();
  // Of every overlapping pair of included slots, omits the smaller (the later slot of two of
  // equal size). Prints nothing.
  void OmitOverlaps();
  // The sorted view of the included slots the rules answer from (plan_view.h).
  PlanView View() const;

  // --- planning ---
  // Sets every slot's canBeLogical and canBePrimary from the current plan: whether that slot
  // alone could take the role, the others staying as they are. An empty slot can be neither.
  void UpdateCanBeFlags();
  // From the last slot to the first, each slot becomes logical when it can, else primary when
  // it can, else omitted, seeing the roles set before it; a logical slot 0 is left omitted when
  // the primary table has room (PromoteOmittedToPrimary then takes it).
  void AssignInclusionsByFlags();
  // Makes omitted slots that can be primary primary, in slot order, while the primary table has
  // room.
  void PromoteOmittedToPrimary();
  // Every primary lying wholly between the first and the last logical partition becomes logical
  // when the sector before it is free for its EBR, else omitted.
  void ResolvePrimariesInLogicalSpan();
  // Takes the writable plan that keeps the most partitions (fewest changes from the `loaded`
  // inclusions among equals) when the plan cannot be written, or writes into a filesystem the
  // load or a search recognised, or that one keeps more, or keeps as many with fewer changes.
  // The plan taken makes no partition logical whose EBR would land in such a filesystem.
  void KeepTheMostPartitions(const PartInclusion* loaded);
  // The first repair pass; the plan is writable afterwards, and writes into no recognised
  // filesystem (see table_rescue.h) unless the user makes it so.
  void MakeTableValid();

  // --- listing ---
  // The disk's size and identifier and one row per non-empty slot (number, boot flag, first and
  // last sector, inclusion, the refreshed can-be flags, type code) on standard output.
  void PrintTable();

  // --- layout ---
  // Moves every non-primary partition out of slots 0 to 3 into a free slot from 4 on (a logical
  // one, when none is free, into a slot from 4 on holding no logical). The number moved; a
  // warning on standard error for one that finds no room.
  int RemoveLogicalsFromFirstFour();
  // Swaps every planned primary from slot 4 on into the first of slots 0 to 3 not planned
  // primary. The number moved.
  int MovePrimariesToFirstFour();
  // Sorts the slots from `firstSlot` on by first sector, empty slots last; nothing for a
  // `firstSlot` past the last slot.
  void SortPartitions(unsigned int firstSlot);
  // Lays the plan out for the writer: primaries in slots 0 to 3, logicals from slot 4 on in disk
  // order, and an extended partition of type 0x0F from the sector before the first logical to
  // the end of the last in a free primary entry. 1 when the table may be written, 0 when not
  // (LayOutPlan says why), with a line on standard error for a missing entry.
  int CreateExtendedPartition();
  // CreateExtendedPartition, answering why it refused: None when the table may be written.
  LayoutRefusal LayOutPlan();

  // --- writing ---
  // Lays the plan out and puts sector 0 and the EBR chain on the disk, all of them or none (see
  // write_journal.h). 1 when every record was written and flushed; 0 when nothing was written
  // or everything written was put back; -1 when the disk was left part-written (the report on
  // standard error lists what each sector holds). "Done writing data!" follows only a 1.
  int32_t WriteToDevice();
  // WriteToDevice's work on a disk open for writing: the layout, the records of sector 0 and the
  // chain, and the journal that writes them; the extended entry leaves the table afterwards.
  // The same 1, 0 or -1.
  int32_t WriteMBRAndEBRs(DiskAccess& target);
  // Adds one record, in the disk's byte order, to the records to write. 1.
  int32_t WriteBootRecord(uint8_t image[512], DiskAccess& target, uint64_t sector);
  // Adds one EBR record for every slot from 4 on that is not omitted, `image` holding the EBR
  // template, to the records to write. 1.
  int32_t WriteChain(uint8_t image[512], DiskAccess& target, uint64_t extendedStart);
  // Empties every non-empty slot of an extended type. The number emptied.
  int32_t RemoveExtendedEntries();
  // "FAT", "exFAT" or "NTFS" when sector 0's boot code area holds that filesystem's boot sector
  // (see rescue/boot_sector.h), which the writer then writes as zeros; nullptr otherwise.
  const char* BootCodeHoldsFilesystem() const;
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
  // Where the table write and the GPT erasure keep their backups (journal/backup_place.h).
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
  int FindOverlaps(const PlanView& view) const;
  bool PrimariesOutsideLogicalSpan(const PlanView& view) const;
  bool LogicalsHaveEbrSpace(const PlanView& view) const;
  bool IncludedSlotsCanBeLaidOut(const PlanView& view) const;
  bool PlanFitsTheMbr(const PlanView& view) const;
  bool RulesBesideOverlapsHold(const PlanView& view) const;

  // What the load noticed (load_notes.h); held apart so this header needs none of the searches.
  std::unique_ptr<LoadNotes> notes;
  // Whether an EBR may be read: false once the load's budget is spent (told once).
  bool TakeEbrRead();
  // Whether `sector` lies past the loaded extended partition that starts at `extendedStart`.
  bool LeavesExtendedArea(uint64_t extendedStart, uint64_t sector) const;
  // One line for each kind of chain problem that came more than once.
  void SummariseChainNotes() const;
  // Whether the sector before `slot`, where its EBR would go, lies in no recognised filesystem.
  bool EbrSectorIsFree(const MBRPart& slot) const;

  platform::Requests& requests;
};
