#include "app/write_preview.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>

#include "disk/disk_in_use.h"
#include "mbr/table_rescue.h"
#include "support/hex_text.h"
#include "support/printable_text.h"
#include "support/size_text.h"
#include "support/text_out.h"

namespace {

constexpr int kFirstLogicalNumber = 5;

// One row of the preview: a partition of the laid-out table and its number.
struct Row {
  int number;
  const MBRPart* part;
  bool extended;
};

// What the system calls partition `number` of the disk: /dev/sdb2, /dev/nvme0n1p2, disk.img2; on
// Windows, where partitions have no such names, "#2".
std::string PartitionName(const std::string& device, int number) {
  if (device.empty() || device.compare(0, 4, "\\\\.\\") == 0) return "#" + std::to_string(number);
  const char last = device.back();
  const bool digit = last >= '0' && last <= '9';
  return device + (digit ? "p" : "") + std::to_string(number);
}

// The laid-out table's partitions in the system's numbering.
std::vector<Row> NumberAsWritten(const BasicMBRData& table) {
  std::vector<Row> rows;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const MBRPart& slot = table.partitions[i];
    if (slot.Planned() != Primary) continue;
    rows.push_back({i + 1, &slot, slot.typeCode == kExtendedLbaType});
  }
  int next = kFirstLogicalNumber;
  for (int i = kPrimarySlots; i < kSlotCount; ++i) {
    const MBRPart& slot = table.partitions[i];
    if (slot.Planned() == Logical) rows.push_back({next++, &slot, false});
  }
  return rows;
}

// The first slot planned primary whose type is 0xEE, counted from 1; 0 for none.
int ProtectivePrimaryNumber(const BasicMBRData& table) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (table.partitions[i].Planned() == Primary && !table.partitions[i].MayBePrimary()) return i + 1;
  }
  return 0;
}

// Why the layout refused the plan, for a reader: `refusal` as LayOutPlan answered it, `table` as
// it was before the layout.
std::string RefusalText(LayoutRefusal refusal, const BasicMBRData& table) {
  switch (refusal) {
    case LayoutRefusal::PlanInvalid:
      return "the plan breaks a rule the menu keeps (see \"p\")";
    case LayoutRefusal::ProtectivePrimary:
      return "partition " + std::to_string(ProtectivePrimaryNumber(table)) +
             " has type 0xEE, which in sector 0 would make the disk read as a GPT disk";
    case LayoutRefusal::NoFreePrimaryEntry:
    case LayoutRefusal::LogicalInPrimaryTable:
    case LayoutRefusal::None:
      break;
  }
  return "no free primary entry for the extended partition";
}

int LoadedNumberOf(const std::vector<LoadedNumber>& loaded, std::vector<bool>& used, uint64_t start) {
  for (std::size_t k = 0; k < loaded.size(); ++k) {
    if (used[k] || loaded[k].startLBA != start) continue;
    used[k] = true;
    return loaded[k].number;
  }
  return 0;
}

void PrintRows(const std::vector<Row>& rows, const std::string& device, uint32_t sectorSize) {
  std::size_t width = 6;
  for (const Row& row : rows) width = std::max(width, PartitionName(device, row.number).size());
  TextOut out(80 * (rows.size() + 1));
  out.Left("Device", width).Add(" Boot        Start          End      Sectors       Size  Id\n");
  for (const Row& row : rows) {
    const MBRPart& part = *row.part;
    out.Left(PartitionName(device, row.number), width).Add((part.bootFlag & 0x80) != 0 ? "  *   " : "      ");
    out.Decimal(part.startLBA, 12).Add(' ').Decimal(part.LastSector(), 12).Add(' ').Decimal(part.sectorCount, 12);
    out.Add(' ').Right(FormatSize(part.sectorCount, sectorSize), 10).Add("  ").Hex(part.typeCode, 2);
    out.Add(row.extended ? " extended\n" : "\n");
  }
  out.WriteTo(std::cout);
}

// Where the chain's records go: the sector in front of every logical partition.
void PrintEbrSectors(const std::vector<Row>& rows) {
  std::string sectors;
  for (const Row& row : rows) {
    if (row.part->Planned() != Logical) continue;
    sectors += (sectors.empty() ? "" : ", ") + std::to_string(row.part->startLBA - 1);
  }
  if (!sectors.empty()) std::cout << "The EBRs go in the sector before each logical partition: " << sectors << ".\n";
}

void PrintRenumbering(const std::vector<Row>& rows, const std::vector<LoadedNumber>& loaded, const std::string& device) {
  std::vector<bool> used(loaded.size(), false);
  for (const Row& row : rows) {
    if (row.extended) continue;
    const int before = LoadedNumberOf(loaded, used, row.part->startLBA);
    if (before == 0 || before == row.number) continue;
    std::cout << "The partition loaded as " << PartitionName(device, before) << " (from sector " << row.part->startLBA
              << ") will be " << PartitionName(device, row.number) << ".\n";
  }
}

// A filesystem's boot sector in sector 0 hides the table from libblkid, udev and lsblk.
void PrintBootCodeNote(const BasicMBRData& table) {
  const char* filesystem = table.BootCodeHoldsFilesystem();
  if (filesystem == nullptr) return;
  std::cout << "Sector 0 holds a filesystem's boot sector (" << filesystem << "), which makes readers take the whole "
            << "disk for a filesystem: its boot code area will be written as zeros, so that they see the table.\n";
}

void PrintBootNotes(const std::vector<Row>& rows, const std::string& device) {
  for (const Row& row : rows) {
    if (row.part->Planned() != Logical || (row.part->bootFlag & 0x80) == 0) continue;
    std::cout << "Note: " << PartitionName(device, row.number) << " carries the boot flag but is logical; "
              << "boot code that starts the active partition looks only at primary partitions.\n";
  }
}

// Not every reader counts a logical partition's start in 64 bits.
void PrintFarLogicalNotes(const std::vector<Row>& rows, const std::string& device) {
  for (const Row& row : rows) {
    if (row.part->Planned() != Logical || row.part->startLBA <= kLast32BitSector) continue;
    std::cout << "Note: " << PartitionName(device, row.number) << " starts past sector " << kLast32BitSector
              << "; the kernel and sfdisk read it, but partx and blkid do not see it and parted refuses the "
              << "table.\n";
  }
}

// One warning for every sector the write would change inside a filesystem the load or a search
// recognised: which sector, and the filesystem's start, kind and label.
void PrintWritesIntoFilesystems(const std::vector<WriteIntoFilesystem>& writes) {
  for (const WriteIntoFilesystem& write : writes) {
    const RecognisedFilesystem& filesystem = write.filesystem;
    std::cout << "Warning! The write changes sector " << write.sector << ", inside the " << filesystem.description
              << " filesystem" << (filesystem.label.empty() ? "" : " \"" + Printable(filesystem.label) + "\"")
              << " that starts at sector " << filesystem.start << " and ends at sector " << filesystem.LastSector()
              << ": that filesystem would be damaged.\n";
  }
  if (!writes.empty()) {
    std::cout << "Omit the logical partition behind each such sector (o), or make it primary (r), to leave the\n"
              << "filesystem whole.\n";
  }
}

}  // namespace

std::vector<LoadedNumber> NumberAsLoaded(const BasicMBRData& table) {
  std::vector<LoadedNumber> numbers;
  for (int i = 0; i < kPrimarySlots; ++i) {
    if (!table.partitions[i].IsEmpty()) numbers.push_back({table.partitions[i].startLBA, i + 1});
  }
  int next = kFirstLogicalNumber;
  for (int i = kPrimarySlots; i < kSlotCount; ++i) {
    if (!table.partitions[i].IsEmpty()) numbers.push_back({table.partitions[i].startLBA, next++});
  }
  return numbers;
}

void ShowWritePreview(BasicMBRData& table, const std::vector<LoadedNumber>& loaded) {
  const std::string device = table.disk ? table.disk->SystemPath() : std::string();
  // The writer lays the plan out the same way; here the layout is made on the table itself and
  // undone, its own complaints held back, so that what is shown is what will be written.
  const std::vector<WriteIntoFilesystem> intoFilesystems = WritesIntoFilesystems(table);
  MBRPart kept[kSlotCount];
  std::copy(table.partitions, table.partitions + kSlotCount, kept);
  std::streambuf* errors = std::cerr.rdbuf(nullptr);
  const LayoutRefusal refusal = table.LayOutPlan();
  const bool laidOut = refusal == LayoutRefusal::None;
  std::cerr.rdbuf(errors);
  std::cerr.clear();
  if (laidOut) {
    const std::vector<Row> rows = NumberAsWritten(table);
    std::cout << "\nThe disk will hold this table, numbered as the system numbers it:\n";
    PrintRows(rows, device, table.sectorSize);
    PrintEbrSectors(rows);
    PrintRenumbering(rows, loaded, device);
    PrintBootNotes(rows, device);
    PrintFarLogicalNotes(rows, device);
    PrintBootCodeNote(table);
    PrintWritesIntoFilesystems(intoFilesystems);
  }
  std::copy(kept, kept + kSlotCount, table.partitions);
  if (!laidOut) std::cout << "\nThe plan cannot be laid out: " << RefusalText(refusal, table) << ".\n";
  if (table.disk) WarnOfDiskInUse(*table.disk);
}
