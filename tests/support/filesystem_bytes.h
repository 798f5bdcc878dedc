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

}  // namespace tabmend_test
