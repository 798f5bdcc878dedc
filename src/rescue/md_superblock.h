// The superblock of a Linux MD RAID member, version 0.90 or 1.x, read from its own bytes: where
// it says it sits in its member, where that member's data lies, and the array's UUID and name.
// Pure over the bytes given; the superblock's checksum must hold and its fields agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rescue {

struct MdSuperblock {
  int major = 0;                  // 0 (version 0.90) or 1
  // Bytes from the member's first byte to this superblock. Version 1 records it; version 0.90
  // sits in the last 64 KiB-aligned 64 KiB block of its member, which ends right behind it when
  // the member's recorded size fills it up to its superblock (as mdadm makes it).
  uint64_t superOffset = 0;
  // Bytes of the member from its first byte that the array uses: its data (and, for 0.90 and
  // 1.0, the superblock after it).
  uint64_t memberBytes = 0;
  std::string uuid;   // the array's, as blkid prints it
  std::string label;  // version 1's array name ("host:name"); "" for 0.90
};

// Bytes a superblock of either version takes.
constexpr std::size_t kMdSuperblockBytes = 4096;

// The first four bytes of every superblock ReadMdSuperblock takes: the magic little-endian (1.x,
// and 0.90 from a little-endian machine), then big-endian (0.90 from a big-endian one).
std::vector<std::string> MdMagicBytes();

// Whether the `count` bytes at `bytes` begin with an MD superblock whose checksum holds and whose
// fields are in range and agree; `superblock` is filled when they do.
bool ReadMdSuperblock(const uint8_t* bytes, std::size_t count, MdSuperblock* superblock);

}  // namespace rescue
