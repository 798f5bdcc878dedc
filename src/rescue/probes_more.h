// The probes of the kinds recognised beside the first ones (RAID members, encrypted volumes and
// the less common Linux and Mac filesystems), each read at an area's start. Internal to the
// probe's table (filesystem_probe.cpp): each returns the kind the bytes show, None for none, with
// `found`'s size, label and UUID filled; pure over the bytes given.
#pragma once

#include <cstdint>

#include "rescue/filesystem_probe.h"
#include "rescue/probe_bytes.h"

namespace rescue {
namespace probe {

// A Linux MD RAID member whose superblock is at its start (1.1) or 4 KiB in (1.2).
FilesystemKind MdRaidAtStart(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);
// A BitLocker volume: its boot sector, as Windows Vista and 7 on write it. Vista's records the
// volume's size; from 7 on it records none, and `found` holds the sectors up to its last metadata
// block with sizeAssumed set.
FilesystemKind BitLocker(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);
// JFS: the superblock at 32 KiB.
FilesystemKind Jfs(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);
// ReiserFS 3.5, 3.6 and its journal-relocated form: the superblock at 64 KiB.
FilesystemKind ReiserFs(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);
// NILFS2: the superblock at 1 KiB, with its CRC.
FilesystemKind Nilfs2(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);
// HFS+ and HFSX: the volume header at 1 KiB.
FilesystemKind HfsPlus(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);

}  // namespace probe
}  // namespace rescue
