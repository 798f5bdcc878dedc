/*
 * Recognises a filesystem's boot sector by the name at a fixed offset or, failing that, by FAT
 * parameter fields that must all be plausible together.
 */
#include "rescue/boot_sector.h"

#include <cstring>

namespace {

constexpr int kNameOffset = 3;  // the OEM name after the three-byte jump
constexpr int kBytesPerSectorOffset = 11;
constexpr int kSectorsPerClusterOffset = 13;
constexpr int kReservedSectorsOffset = 14;
constexpr int kFatCountOffset = 16;
constexpr int kMediaOffset = 21;

// The mask clears the lowest set bit: 512 leaves 0, 768 leaves 512. Zero would also leave 0, so it
// is ruled out first.
bool IsPowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

// Built byte by byte, so host byte order and alignment do not matter: 0x00, 0x02 gives 512.
unsigned Little16(const uint8_t* at) { return at[0] | (at[1] << 8); }

bool HoldsName(const uint8_t* bootCode, const char* name) {
  // The terminator is not compared, but the name's padding spaces are.
  return std::memcmp(bootCode + kNameOffset, name, std::strlen(name)) == 0;
}

bool HoldsFatParameterBlock(const uint8_t* bootCode) {
  const unsigned bytesPerSector = Little16(bootCode + kBytesPerSectorOffset);
  const uint8_t media = bootCode[kMediaOffset];
  return IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
         IsPowerOfTwo(bootCode[kSectorsPerClusterOffset]) && Little16(bootCode + kReservedSectorsOffset) != 0 &&
         bootCode[kFatCountOffset] != 0 && (media == 0xF0 || media >= 0xF8);
}

}  // namespace

const char* FilesystemBootSectorIn(const uint8_t* bootCode) {
  if (HoldsName(bootCode, "EXFAT   ")) return "exFAT";
  if (HoldsName(bootCode, "NTFS    ")) return "NTFS";
  if (HoldsFatParameterBlock(bootCode)) return "FAT";
  return nullptr;
}
