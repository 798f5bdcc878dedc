// The probe of UDF (ECMA-167 with the OSTA UDF rules), read at an area's start. Internal to the
// probe's table (filesystem_probe.cpp); pure over the bytes given.
//
// A UDF volume is recognised by its Volume Recognition Sequence at 32 KiB (BEA01, an NSR02 or
// NSR03, then TEA01, in descriptors of 2 KiB or of a sector where sectors are larger, ISO 9660's
// CD001 descriptors allowed before them) together with its Anchor Volume Descriptor Pointer at
// block 256, whose tag (identifier 2, checksum, CRC, its own block number as location) fixes the
// block size. The main Volume Descriptor Sequence it points to gives the label (the logical
// volume identifier), the UUID (made from the volume set identifier as blkid makes it) and the
// structures whose ends bound the volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rescue/filesystem_probe.h"
#include "rescue/probe_bytes.h"

namespace rescue {
namespace probe {

// The largest block size whose anchor the probe reads: its anchor ends the bytes the searches read.
constexpr uint64_t kUdfLargestBlock = 2048;
static_assert(256 * kUdfLargestBlock + kUdfLargestBlock == kLongProbeBytes, "the anchor ends the bytes searched");

// Udf when the bytes hold a UDF volume's recognition sequence and anchor; None otherwise. Its
// size: where an ISO 9660 primary descriptor of the same image records a size that holds every
// UDF structure, that one; else, where the Unallocated Space Descriptor records the free space,
// up to the last structure recorded and the anchor in the block behind it; else its recorded
// structures, with sizeAssumed set.
FilesystemKind Udf(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found);

// Whether the bytes hold UDF's part of a recognition sequence at 32 KiB (in 2 KiB descriptors).
bool UdfSequencePresent(const Bytes& area);

// blkid's UUID of a UDF volume from its volume set identifier, given as UTF-8: the first 16
// characters when they are hex digits, else the first 8 when they are, followed by the next 4
// bytes in hex, else the first 8 bytes in hex; lowercase; "" when it is shorter than 8 bytes.
std::string UdfUuid(const std::string& volumeSetIdentifier);

}  // namespace probe
}  // namespace rescue
