#include "mbr/load_failure.h"

#include <cstring>
#include <iomanip>
#include <iostream>
#include <vector>

#include "mbr/boot_record.h"

namespace {

// A format recognised by a few bytes at a fixed offset from the start of the disk.
struct KnownStart {
  uint32_t offset;
  const char* magic;
  uint32_t magicBytes;
  const char* name;
};

const KnownStart kKnownStarts[] = {
    {1080, "\x53\xEF", 2, "an ext2/ext3/ext4 filesystem"},
    {0, "XFSB", 4, "an XFS filesystem"},
    {3, "NTFS    ", 8, "an NTFS filesystem"},
    {3, "EXFAT   ", 8, "an exFAT filesystem"},
    {82, "FAT32   ", 8, "a FAT32 filesystem"},
    {54, "FAT1", 4, "a FAT filesystem"},
    {0, "LUKS\xBA\xBE", 6, "a LUKS encrypted volume"},
    {4086, "SWAPSPACE2", 10, "a swap area"},
};

constexpr uint32_t kProbedBytes = 8192;

void PrintByte(uint8_t value) {
  std::cerr << "0x" << std::hex << std::uppercase << std::setfill('0') << std::setw(2) << unsigned{value} << std::dec
            << std::nouppercase << std::setfill(' ');
}

}  // namespace

void ExplainUnreadableSector(DiskAccess& disk, uint64_t sector, int errorCode) {
  std::cerr << "tabmend: cannot read sector " << sector << " of " << disk.SystemPath() << ": ";
  if (errorCode != 0) std::cerr << disk.ErrorText(errorCode) << "\n";
  else if (sector == 0) std::cerr << "the disk holds less than one sector\n";
  else std::cerr << "the disk ends before it\n";
}

void ExplainMissingSignature(DiskAccess& disk, const uint8_t* record) {
  std::cerr << "tabmend: " << disk.SystemPath() << ": sector 0 has no MBR boot signature (bytes 510 and 511 hold ";
  PrintByte(record[boot_record::kSignatureOffset]);
  std::cerr << " ";
  PrintByte(record[boot_record::kSignatureOffset + 1]);
  std::cerr << ", not 0x55 0xAA)\n";

  std::vector<uint8_t> start(kProbedBytes, 0);
  if (!disk.SeekToSector(0) || disk.ReadBytes(start.data(), static_cast<int>(kProbedBytes)) == 0) return;
  for (const KnownStart& known : kKnownStarts) {
    if (std::memcmp(start.data() + known.offset, known.magic, known.magicBytes) != 0) continue;
    std::cerr << "tabmend: " << disk.SystemPath() << " starts like " << known.name
              << ", not like a partitioned disk\n";
    return;
  }
}
