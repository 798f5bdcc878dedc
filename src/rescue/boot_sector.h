// A filesystem's boot sector where sector 0's boot code should be. libblkid, and with it udev,
// lsblk and mounts by UUID, takes a sector 0 that looks like the boot sector of a FAT, exFAT or
// NTFS filesystem for a filesystem over the whole disk and ignores its partition table (the
// kernel and sfdisk still read the table). A pure function of the bytes it is given.
#pragma once

#include <cstdint>

// Bytes 0 to 439 of sector 0, where boot code lives and a filesystem keeps its boot sector's
// header.
constexpr int kBootSectorHeaderBytes = 440;

// "exFAT" or "NTFS" when `bootCode` (kBootSectorHeaderBytes bytes) holds that filesystem's name
// after the jump; "FAT" when it holds a FAT BIOS parameter block whose fields are sane (bytes per
// sector a power of two from 512 to 4096, sectors per cluster a power of two, reserved sectors
// and FATs present, a media byte of 0xF0 or 0xF8 and up), as readers take one with or without the
// jump in front; nullptr otherwise.
const char* FilesystemBootSectorIn(const uint8_t* bootCode);
