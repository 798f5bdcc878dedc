// Why the loading found no table, or not all of it: the lines that follow the loading's own
// messages when sector 0 or an EBR cannot be read, or sector 0 carries no boot signature. Only a
// failed load pays for what is read here.
#pragma once

#include <cstdint>

#include "disk/disk_access.h"

// After a failed read of sector 0 or of an EBR: "tabmend: cannot read sector <sector> of <path>:
// <reason>\n" on standard error, the reason being the system's words for `errorCode`, or, when
// the system reported no error, that the disk ends before that sector.
void ExplainUnreadableSector(DiskAccess& disk, uint64_t sector, int errorCode);

// For a sector 0 (its first 512 bytes in `record`, `bytesRead` of them read) whose last two bytes
// are not 0x55 0xAA: one line on standard error that names the bytes found, or, for a disk too
// small to hold them, how many bytes it holds. (A filesystem that starts at sector 0 is named by
// the offer that follows, which recognises it by its whole header.)
void ExplainMissingSignature(DiskAccess& disk, const uint8_t* record, int32_t bytesRead);
