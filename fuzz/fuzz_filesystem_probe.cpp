// libFuzzer target: filesystem recognition (rescue/filesystem_probe.h) on arbitrary bytes, with
// the promises no input may break.
//
// Input layout:
//   byte 0      bit 0: 4096-byte sectors, else 512;
//               bit 1: the area is the rest of the input exactly as long as it is (a short area);
//               else it is kProbeBytes long, zero-filled, the rest's first 32 KiB at its start and
//               anything beyond at 64 KiB, where the Btrfs superblock is
//   bytes 1-5   the sectors left up to the disk's end, little-endian
//   the rest    the area's bytes
// The run aborts when
//   - a recognised filesystem has no name or type code, spans no sector, or ends past the disk;
//   - an unrecognised area leaves anything in the result;
//   - the same bytes give another answer, or on a disk that ends where the filesystem ends;
//   - the same bytes on a disk one sector shorter give the same kind again, unless its header
//     records no size (then it reaches the disk's end, whichever that is);
//   - the result is a copy of a header (a copy is never a start);
//   - a recognised area shows none of ProbeSignatures() to the signature scan, which the
//     searches trust to skip every position where it sees none;
//   - a copy of a header that the bytes hold where ProbeCopyAtUsualPosition looks for it belongs to
//     a filesystem that starts before the copy's sector at the latest, and ends inside the disk;
//   - the same bytes read at the disk's middle sector as the last sector of what ends there
//     (ProbeFilesystemEnd) give a filesystem that starts after that sector or does not end at it;
//   - the same bytes read at the disk's middle sector by the probe of what is found from its end
//     (rescue/end_anchored.h) give a member that starts after that sector or ends past the disk,
//     another answer the second time, or, when not recognised, anything in the result;
// and the sanitizers catch every read past the area (it is a heap block of its exact length).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rescue/end_anchored.h"
#include "rescue/filesystem_probe.h"

namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kFrontBytes = 32768;
constexpr std::size_t kBackAt = 65536;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_filesystem_probe: %s\n", what);
  std::abort();
}

bool Same(const FoundFilesystem& a, const FoundFilesystem& b) {
  return a.kind == b.kind && a.sectors == b.sectors && a.typeCode == b.typeCode && a.label == b.label &&
         a.uuid == b.uuid && a.sizeAssumed == b.sizeAssumed && a.confirmed == b.confirmed &&
         a.copyOffset == b.copyOffset && a.headerSectors == b.headerSectors;
}

// The probe of a member found from its end, on the area read at the disk's middle sector.
void CheckFromTheEnd(const uint8_t* area, std::size_t count, uint32_t sectorSize, uint64_t diskSectors) {
  const uint64_t sector = diskSectors / 2;
  FoundFilesystem found;
  uint64_t start = 0;
  if (!rescue::ProbeFromEnd(area, count, sector, sectorSize, diskSectors, &found, &start)) {
    if (!Same(found, FoundFilesystem())) Fail("an unrecognised superblock left a result");
    return;
  }
  if (found.kind != FilesystemKind::MdRaid090 && found.kind != FilesystemKind::MdRaid10) Fail("not found from its end");
  if (found.typeCode == 0 || found.sectors == 0) Fail("a member with no type code or no sectors");
  if (start > sector || found.sectors > diskSectors - start) Fail("a member that starts after its superblock or ends past the disk");
  FoundFilesystem again;
  uint64_t startAgain = 0;
  if (!rescue::ProbeFromEnd(area, count, sector, sectorSize, diskSectors, &again, &startAgain) || !Same(found, again) ||
      startAgain != start) {
    Fail("another answer from the end");
  }
}

// A copy found in the bytes (ProbeCopyAtUsualPosition): of a filesystem that holds the copy.
void CheckCopyInside(const uint8_t* area, std::size_t count, uint32_t sectorSize, uint64_t sectorsLeft) {
  FoundFilesystem found;
  uint64_t copyAt = 0;
  if (!ProbeCopyAtUsualPosition(area, count, sectorSize, sectorsLeft, &found, &copyAt)) {
    if (!Same(found, FoundFilesystem()) || copyAt != 0) Fail("an unrecognised copy changed the result");
    return;
  }
  if (found.kind == FilesystemKind::None || found.typeCode == 0) Fail("a copy of no kind");
  if (found.copyOffset == 0 && copyAt == 0) Fail("a copy at the bytes' start taken for a start");
  if (found.sectors <= found.copyOffset || copyAt > sectorsLeft || found.sectors - found.copyOffset > sectorsLeft - copyAt) {
    Fail("a copy outside its filesystem, or a filesystem past the disk");
  }
}

// A filesystem found from a copy in its last sector, the disk's middle one: it ends there.
void CheckEnd(const uint8_t* area, std::size_t count, uint32_t sectorSize, uint64_t diskSectors) {
  const uint64_t sector = diskSectors / 2;
  FoundFilesystem found;
  uint64_t start = 0;
  if (!ProbeFilesystemEnd(area, count, sectorSize, sector, &found, &start)) {
    if (!Same(found, FoundFilesystem()) || start != 0) Fail("an unrecognised last sector left a result");
    return;
  }
  if (found.kind == FilesystemKind::None || found.typeCode == 0) Fail("an end of no kind");
  if (start > sector || found.copyOffset != sector - start || found.sectors != found.copyOffset + 1) {
    Fail("a filesystem found from its last sector that does not end there");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint32_t sectorSize = (data[0] & 1) ? 4096 : 512;
  uint64_t sectorsLeft = 0;
  for (int i = 5; i >= 1; --i) sectorsLeft = (sectorsLeft << 8) | data[i];
  const uint8_t* rest = data + kHeaderBytes;
  const std::size_t restBytes = size - kHeaderBytes;

  std::vector<uint8_t> area;
  if (data[0] & 2) {
    area.assign(rest, rest + restBytes);
  } else {
    area.assign(kProbeBytes, 0);
    const std::size_t front = restBytes < kFrontBytes ? restBytes : kFrontBytes;
    if (front > 0) std::memcpy(area.data(), rest, front);
    const std::size_t back = restBytes - front < kProbeBytes - kBackAt ? restBytes - front : kProbeBytes - kBackAt;
    if (back > 0) std::memcpy(area.data() + kBackAt, rest + front, back);
  }
  // An exact heap block, so that a read past the area is caught even for an empty one.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[area.size()]);
  if (!area.empty()) std::memcpy(exact.get(), area.data(), area.size());

  CheckFromTheEnd(exact.get(), area.size(), sectorSize, sectorsLeft);
  CheckCopyInside(exact.get(), area.size(), sectorSize, sectorsLeft);
  CheckEnd(exact.get(), area.size(), sectorSize, sectorsLeft);
  FoundFilesystem found;
  const bool recognised = ProbeFilesystem(exact.get(), area.size(), sectorSize, sectorsLeft, &found);
  if (!recognised) {
    if (!Same(found, FoundFilesystem())) Fail("an unrecognised area left a result");
    return 0;
  }
  if (found.kind == FilesystemKind::None || FilesystemName(found.kind)[0] == '\0') Fail("no kind");
  // One position is looked at: the spacing of positions does not matter.
  static const rescue::SignatureScan scan(ProbeSignatures(), 512, /*everywhere=*/false);
  if (!scan.AnyAt(exact.get(), area.size())) Fail("recognised where the signature scan sees no signature");
  if (found.typeCode == 0) Fail("no type code");
  if (found.sectors == 0 || found.sectors > sectorsLeft) Fail("the filesystem is empty or ends past the disk");
  if (found.copyOffset != 0) Fail("a copy of a header taken for a start");
  if (found.sizeAssumed && (found.sectors != sectorsLeft || found.headerSectors == 0 || found.headerSectors > sectorsLeft)) {
    Fail("an assumed size that stops before the disk's end, or a header outside it");
  }

  FoundFilesystem again;
  if (!ProbeFilesystem(exact.get(), area.size(), sectorSize, found.sectors, &again) || !Same(found, again)) {
    Fail("another answer on a disk that ends where the filesystem does");
  }
  FoundFilesystem shorter;
  if (!found.sizeAssumed && ProbeFilesystem(exact.get(), area.size(), sectorSize, found.sectors - 1, &shorter) &&
      shorter.kind == found.kind) {
    Fail("the same kind on a disk shorter than the filesystem");
  }
  return 0;
}
