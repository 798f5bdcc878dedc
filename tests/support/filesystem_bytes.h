// Filesystem headers written into a test image by hand: the few fields their recognition checks.
#pragma once

#include <cstdint>

#include "support/image_builder.h"

namespace tabmend_test {

// An ext2 filesystem of `blocks` 1 KiB blocks at `start`: the superblock fields its recognition
// checks, nothing more; its UUID all `uuidByte` (0: none).
inline void PutExt2(DiskImage& image, uint64_t start, uint32_t blocks, uint8_t uuidByte = 0) {
  uint8_t* super = image.Sector(start) + 1024;
  const uint32_t blocksPerGroup = 8192;
  const uint32_t groups = (blocks - 1 + blocksPerGroup - 1) / blocksPerGroup;
  auto put32 = [&](int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) super[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put32(0, 16 * groups);  // inodes
  put32(4, blocks);
  put32(20, 1);  // first data block
  put32(24, 0);  // 1 KiB blocks
  put32(32, blocksPerGroup);
  put32(40, 16);  // inodes per group
  put32(76, 1);   // revision
  super[0x38] = 0x53;
  super[0x39] = 0xEF;
  super[90] = super[91] = 0;  // block group 0
  super[0x78] = 'o';
  for (int i = 0; i < 16; ++i) super[0x68 + i] = uuidByte;
}

// A backup of the superblock of the ext2 PutExt2 made at `start`, in block group `group` (1 KiB
// blocks, 8192 a group): the superblock copied to the group's first block and naming the group;
// its UUID all `uuidByte` when that is not the filesystem's own.
inline void PutExt2Backup(DiskImage& image, uint64_t start, uint32_t group, int uuidByte = -1) {
  const uint8_t* super = image.Sector(start) + 1024;
  uint8_t* backup = image.Sector(start + 2 + uint64_t{group} * 16384);
  for (int i = 0; i < 1024; ++i) backup[i] = super[i];
  backup[90] = static_cast<uint8_t>(group);
  backup[91] = static_cast<uint8_t>(group >> 8);
  if (uuidByte >= 0) {
    for (int i = 0; i < 16; ++i) backup[0x68 + i] = static_cast<uint8_t>(uuidByte);
  }
}

// Sets sparse_super in the ext2 PutExt2 made at `start`: backups then only in groups 1 and the
// powers of 3, 5 and 7.
inline void SetExt2SparseSuper(DiskImage& image, uint64_t start) { image.Sector(start)[1024 + 0x64] |= 0x01; }

}  // namespace tabmend_test
