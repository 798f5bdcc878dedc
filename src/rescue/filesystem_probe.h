// Filesystem recognition: whether the bytes at the start of an area are the start of a
// filesystem, which one, and how far it reaches by its own header. The partition a filesystem
// lived in can be found again from that alone when no table describes it any more.
//
// A pure function of the bytes it is given: it reads nothing from a disk, prints nothing and
// never reads past the buffer. Each kind is recognised by more than its magic: the fields that
// make its size must be sane (block and sector sizes powers of two in range, counts non-zero,
// the structures they place inside the filesystem), and the filesystem must end inside the disk.
// A copy of a header that the filesystem keeps elsewhere (an ext2/3/4 backup superblock, a Btrfs
// superblock mirror, an XFS secondary superblock, FAT32's backup boot sector, NTFS's backup boot
// sector at the volume's end, exFAT's backup boot region where the bytes reach the FAT) is not
// the start of a filesystem and is not recognised.
//
// Each kind is one row of the probe's table (filesystem_probe.cpp): its kind, its name, its usual
// MBR type code, the offsets and bytes of its signature, the bytes it needs and its probe
// function. A kind's probe runs only where its signature is present; a new kind is one function
// and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rescue/signature_scan.h"

// Bytes of an area the probe needs to recognise every kind it knows: the Btrfs superblock at
// 64 KiB with its label, the ReiserFS superblock there, and the swap signature for pages of up
// to 64 KiB. With fewer bytes, a
// kind whose header lies beyond them is not recognised.
constexpr std::size_t kProbeBytes = 69632;
// The bytes that also hold a UDF volume's anchor (block 256, for blocks of up to 2 KiB): UDF is
// recognised only with them. ProbeBytesWanted says where they are needed.
constexpr std::size_t kLongProbeBytes = 256 * 2048 + 2048;
// The most ProbeBytesWanted asks for: an exFAT's FAT begins 1 MiB in, as its mkfs lays it out.
constexpr std::size_t kMostProbeBytes = 2 * 1024 * 1024;

enum class FilesystemKind {
  None, Ext2, Ext3, Ext4, Fat12, Fat16, Fat32, ExFat, Ntfs, Swap, Xfs, Btrfs,
  Luks1, Luks2, Lvm2, F2fs, Iso9660, Jfs, ReiserFs, Nilfs2, BitLocker,
  // RAID members by the place of their superblock; 1.0 and 0.90 sit at the member's end and are
  // found from there (rescue/end_anchored.h), never by the probe at an area's start.
  MdRaid11, MdRaid12, HfsPlus, MdRaid10, MdRaid090, Udf,
};

struct FoundFilesystem {
  FilesystemKind kind = FilesystemKind::None;
  // Sectors of the disk the filesystem spans by its own header, from its first sector; a last
  // part sector counts as a whole one. Where the header records no size (LUKS, BitLocker), all the sectors
  // up to the disk's end, and `sizeAssumed` is set.
  uint64_t sectors = 0;
  bool sizeAssumed = false;
  uint64_t headerSectors = 0;  // where the size is assumed: the sectors its header holds
  // The MBR type code a partition holding it usually has.
  uint8_t typeCode = 0;
  // From the header where it holds them (else empty), in the form blkid prints them: the label
  // without trailing blanks or zero bytes, the UUID or serial number.
  std::string label;
  std::string uuid;
  // Sectors from the filesystem's first sector to the bytes probed: 0 when they hold its first
  // header; more when they hold a copy it keeps further on (a FAT32 backup boot sector, an XFS
  // secondary superblock), the filesystem beginning that many sectors before them.
  uint64_t copyOffset = 0;
  // Whether structures beside the header, as far as the bytes reach, confirm that the filesystem
  // begins where the header says (the first FAT after the reserved sectors, the MFT's first
  // record, allocation group 0's headers, the exFAT backup boot region).
  bool confirmed = false;
  // For a copy: what repairs the filesystem's damaged first header from it ("xfs_repair").
  std::string repair;
};

// The name of the kind as blkid calls it ("ext4", "vfat", "exfat", "ntfs", "swap", "xfs",
// "btrfs", "crypto_LUKS", "LVM2_member", "f2fs", "iso9660", "jfs", "reiserfs", "nilfs2",
// "BitLocker", "linux_raid_member", "hfsplus", "udf"); "" for None.
const char* FilesystemName(FilesystemKind kind);
// The name shown to the user: blkid's name, with the variant where one name covers several
// ("vfat (FAT16)", "crypto_LUKS (LUKS2)") and the superblock's version for a RAID member
// ("linux_raid_member (1.2)").
std::string FilesystemDescription(FilesystemKind kind);

// Looks at the `count` bytes at `bytes`, the start of an area on a disk of `sectorSize`-byte
// sectors from which `sectorsToDiskEnd` sectors remain up to the disk's end (the area's own
// first sector included). True, with `found` filled, when a filesystem of a known kind starts
// there and ends inside the disk; false, with `found` reset, otherwise.
bool ProbeFilesystem(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                     FoundFilesystem* found);

// The same for a copy of a header that a filesystem keeps further on (an ext2/3/4 backup
// superblock, an XFS secondary superblock, FAT32's and NTFS's backup boot sectors, a Btrfs mirror,
// exFAT's backup boot region 12 sectors in where the bytes reach its FAT):
// true, with `found` filled and copyOffset saying how many sectors before the bytes the
// filesystem begins, when they hold one and the filesystem ends inside the disk.
bool ProbeFilesystemCopy(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                         FoundFilesystem* found);

// A copy of a first header that the bytes read at a usual position hold where ProbeFilesystemCopy
// does not look for it: FAT32's backup boot sector 6 sectors and exFAT's backup boot region 12
// sectors into a volume whose boot sector is not a start (sectors of 512 bytes or 4 KiB; exFAT's
// only where the bytes reach its FAT), an ext2/3/4 backup superblock at the start of its
// group's first block (with blocks of 4 KiB, group 1 begins 128 MiB after the filesystem, on a
// 1 MiB boundary where the filesystem starts on one). True, with `found` filled and `copyAt` the
// sectors from the bytes' start to the copy (found.copyOffset counting the filesystem's sectors
// before the copy), when they hold one and the filesystem ends inside the disk; false, with
// `found` and `copyAt` unchanged, otherwise.
bool ProbeCopyAtUsualPosition(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                              FoundFilesystem* found, uint64_t* copyAt);
// Whether the `count` bytes of sector `sector` hold a copy of a first header that a filesystem
// keeps in its last sector (NTFS's backup boot sector, of sectors of the disk's size): true, with
// `found` filled (its copyOffset the sectors before the copy) and `*start` its first sector, when
// the filesystem starts inside the disk. Nothing beside the sector is seen: the find is not
// confirmed.
bool ProbeFilesystemEnd(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sector,
                        FoundFilesystem* found, uint64_t* start);
// The signatures of those copies, at their offsets from a position (those 6 or 12 sectors of 4 KiB
// in for disks of such sectors only).
std::vector<rescue::Signature> CopySignatures();

// Either in one pass over the kinds: a first header where the bytes hold one, else a copy.
bool ProbeFilesystemHeader(const uint8_t* bytes, std::size_t count, uint32_t sectorSize, uint64_t sectorsToDiskEnd,
                           FoundFilesystem* found);

// The bytes the probe needs to recognise what the `count` bytes at `bytes` begin: kLongProbeBytes
// where they show a kind whose header lies beyond kProbeBytes (UDF's recognition sequence, or
// ISO 9660's, which a UDF volume may share); up to the first entries of its FAT where they show a
// FAT32 boot sector or its backup 6 sectors in, or an exFAT boot sector or its backup 12 sectors
// in (which the FAT's place tells apart), at most kMostProbeBytes; else kProbeBytes.
std::size_t ProbeBytesWanted(const uint8_t* bytes, std::size_t count);

// Every signature of every kind's row, each once: ProbeFilesystem recognises nothing in bytes
// where none of them is present.
std::vector<rescue::Signature> ProbeSignatures();
// The scan for ProbeSignatures at positions `sectorBytes` apart, made once for each sector size.
const rescue::SignatureScan& ProbeSignatureScan(uint32_t sectorBytes);
// The MBR type code a partition holding the kind usually has; 0 for None.
uint8_t UsualTypeCode(FilesystemKind kind);
