// The layout of a boot record (the MBR in sector 0, and every EBR), as read and as written.
// All multi-byte integers on disk are little-endian.
#pragma once

#include <cstdint>

namespace boot_record {

constexpr int kBytes = 512;               // every record is this long, whatever the sector size
constexpr int kBootCodeBytes = 440;       // bytes 0 to 439
constexpr int kIdentifierOffset = 440;    // disk identifier, 4 bytes
constexpr int kReservedOffset = 444;      // reserved word, 2 bytes
constexpr int kFirstEntryOffset = 446;    // four 16-byte partition entries
constexpr int kEntryBytes = 16;
constexpr int kEntryStartOffset = 8;      // first sector, within an entry
constexpr int kEntryLengthOffset = 12;    // length in sectors, within an entry
constexpr int kSignatureOffset = 510;     // 0xAA55

inline uint8_t* Entry(uint8_t* record, int index) { return record + kFirstEntryOffset + index * kEntryBytes; }

}  // namespace boot_record
