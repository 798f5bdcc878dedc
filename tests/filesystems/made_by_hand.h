// Volumes of kinds no tool here can make, built from their formats' public descriptions into an
// image file: RAID members (mdadm needs the kernel's md driver to make one), a BitLocker volume
// and an HFS+ volume. Each holds what its format fixes and nothing of a real volume's content; a
// test uses one only once blkid identifies it as that kind.
#pragma once

#include <cstdint>
#include <string>

namespace tabmend_test {

enum class MdVersion { V090, V10, V11, V12 };

// A member of `bytes` bytes (a multiple of 64 KiB) of a two-disk RAID 1 named "tabmend:`name`",
// its superblock where `version` puts it, at byte `offset` of `image`. `uuidSeed` makes the
// array's UUID.
void PutMdMember(const std::string& image, uint64_t offset, uint64_t bytes, MdVersion version, int name,
                 uint8_t uuidSeed);

// A BitLocker volume as Windows Vista makes it: its boot sector with its size, and its first
// metadata block 1 MiB in.
void PutBitLocker(const std::string& image, uint64_t offset, uint64_t bytes);

// An HFS+ volume of 4 KiB blocks: its volume header, its backup 1 KiB before its end, and the
// allocation bitmap's first bits. `volumeId` is the 64-bit identifier blkid makes its UUID from.
void PutHfsPlus(const std::string& image, uint64_t offset, uint64_t bytes, uint64_t volumeId);

}  // namespace tabmend_test
