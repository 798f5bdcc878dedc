// libFuzzer target: a whole run of the repair on a small disk made from the input, with the
// checks that no run may fail whatever the disk holds and whatever the user plans.
//
// Input layout:
//   byte 0      bit 0: 4096-byte sectors (a block device), else 512;
//               bit 1: a block device also for 512-byte sectors (else an image file);
//               bit 2: agree to erase GPT signatures when they are found
//   byte 1      disk size: 3 + (byte % 62) sectors
//   byte 2      number of menu changes (byte % 16), each 3 bytes: command, slot, value
//   the rest    records of 1 + 512 bytes: a sector number (modulo the disk size) and the first
//               512 bytes of that sector; a short last record fills what it has
// Every sector starts out filled with a pattern that names it, so that a change is visible.
//
// The run: load; for an MBR-only disk the GPT leftover offer, the first repair pass, the menu
// changes, and the write when some slot is planned primary or logical. It aborts when
//   - a write lands outside the disk, or is no whole number of sectors at a sector boundary;
//   - the GPT erasure writes anything but sector 1 or the last sector;
//   - the write does not put sector 0 first, or writes sector 0 again;
//   - a byte inside a partition planned primary or logical right before the write changed
//     (sector 0 excepted);
//   - a successful write does not read back as the plan that was written;
//   - anything reads standard input (ReadLine would end the process).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <tuple>
#include <vector>

#include "mbr/basic_mbr.h"
#include "support/fake_platform.h"

namespace {

using tabmend_test::DiskImage;
using tabmend_test::FakePlatform;

constexpr char kDiskPath[] = "fuzz.img";
constexpr uint64_t kMinSectors = 3;
constexpr uint64_t kSizeChoices = 62;
constexpr int kMaxChanges = 16;
constexpr int kRecordBytes = 512;

[[noreturn]] void Fail(const char* what, uint64_t a = 0, uint64_t b = 0) {
  std::fprintf(stderr, "fuzz_disk_image: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

// Swallows everything the program prints.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The fake system requests, watching every write as it happens: where it lands, and which phase
// of the run made it.
class WatchedPlatform : public FakePlatform {
 public:
  enum Phase { Loading, Erasing, Writing, Syncing };

  WatchedPlatform(uint64_t diskBytes, uint32_t sectorBytes) : diskBytes_(diskBytes), sectorBytes_(sectorBytes) {}

  Phase phase = Loading;
  int writesInPhase = 0;

  platform::Handle OpenForReading(const std::string& path) override {
    const platform::Handle handle = FakePlatform::OpenForReading(path);
    if (handle != platform::kNoHandle) positions_[handle] = 0;
    return handle;
  }
  platform::Handle OpenForReadWrite(const std::string& path, bool createMissing) override {
    if (path != kDiskPath) Fail("opened another file for writing");
    const platform::Handle handle = FakePlatform::OpenForReadWrite(path, createMissing);
    if (handle != platform::kNoHandle) positions_[handle] = 0;
    return handle;
  }
  bool Seek(platform::Handle handle, uint64_t byteOffset) override {
    const bool done = FakePlatform::Seek(handle, byteOffset);
    if (done) positions_[handle] = byteOffset;
    return done;
  }
  uint64_t Read(platform::Handle handle, void* buffer, uint64_t bytes) override {
    const uint64_t got = FakePlatform::Read(handle, buffer, bytes);
    positions_[handle] += got;
    return got;
  }
  uint64_t Write(platform::Handle handle, const void* buffer, uint64_t bytes) override {
    const uint64_t at = positions_[handle];
    if (at > diskBytes_ || bytes > diskBytes_ - at) Fail("write outside the disk", at, bytes);
    if (at % sectorBytes_ != 0 || bytes % sectorBytes_ != 0) Fail("write of a partial sector", at, bytes);
    const uint64_t sector = at / sectorBytes_;
    const uint64_t lastSector = diskBytes_ / sectorBytes_ - 1;
    switch (phase) {
      case Loading:
      case Syncing:
        Fail("write outside the erasure and the table write", at, bytes);
      case Erasing:
        if (bytes != sectorBytes_ || (sector != 1 && sector != lastSector)) Fail("erasure beyond its two sectors", sector, bytes);
        break;
      case Writing:
        if (writesInPhase == 0 && sector != 0) Fail("first record not written to sector 0", sector);
        if (writesInPhase != 0 && sector == 0) Fail("sector 0 written again", writesInPhase);
        break;
    }
    ++writesInPhase;
    const uint64_t put = FakePlatform::Write(handle, buffer, bytes);
    positions_[handle] += put;
    return put;
  }

 private:
  uint64_t diskBytes_;
  uint32_t sectorBytes_;
  std::map<platform::Handle, uint64_t> positions_;
};

// A partition as it is planned: what must read back after the write.
struct Planned {
  uint32_t start;
  uint32_t count;
  uint8_t type;
  uint8_t bootFlag;
  PartInclusion inclusion;
  bool operator<(const Planned& o) const {
    return std::tie(start, count, type, bootFlag, inclusion) < std::tie(o.start, o.count, o.type, o.bootFlag, o.inclusion);
  }
  bool operator==(const Planned& o) const {
    return std::tie(start, count, type, bootFlag, inclusion) == std::tie(o.start, o.count, o.type, o.bootFlag, o.inclusion);
  }
};

std::vector<Planned> PlannedPartitions(const BasicMBRData& table) {
  std::vector<Planned> plan;
  for (const MBRPart& slot : table.partitions) {
    if (slot.sectorCount == 0 || (slot.inclusion != Primary && slot.inclusion != Logical)) continue;
    plan.push_back({slot.startLBA, slot.sectorCount, slot.typeCode, slot.bootFlag, slot.inclusion});
  }
  std::sort(plan.begin(), plan.end());
  return plan;
}

// The partitions of a freshly loaded copy of `image`, as they would be planned.
std::vector<Planned> ReadBack(const DiskImage& image, bool blockDevice) {
  FakePlatform fake;
  fake.AddDisk(kDiskPath, image, blockDevice);
  BasicMBRData table(fake);
  if (!table.LoadFromDevice(kDiskPath)) Fail("written table does not load");
  return PlannedPartitions(table);
}

DiskImage MakeDisk(const uint8_t* data, size_t size, uint32_t sectorBytes, uint64_t sectors) {
  DiskImage image(sectors, sectorBytes);
  image.Pattern(0, sectors);
  for (size_t at = 0; at < size; at += 1 + kRecordBytes) {
    const uint64_t sector = data[at] % sectors;
    const size_t bytes = std::min<size_t>(kRecordBytes, size - at - 1);
    std::memcpy(image.Sector(sector), data + at + 1, bytes);
  }
  return image;
}

// One change a user can make from the menu before writing.
void ApplyChange(BasicMBRData& table, uint8_t command, uint8_t slotByte, uint8_t value) {
  const int slot = slotByte % kSlotCount;
  MBRPart& part = table.partitions[slot];
  switch (command % 8) {
    case 0:
    case 1:
    case 2:  // "l", "r", "o" (and the refused code 3)
      table.SetInclusionwChecks(slot, value % 4);
      break;
    case 3:  // "a"
      if (part.inclusion != Omitted) part.bootFlag ^= 0x80;
      break;
    case 4:  // "t"
      if (part.sectorCount != 0 && value != 0) part.SetType(value, /*allowExtended=*/false);
      break;
    case 5:  // "s"
      table.SortPartitions(0);
      break;
    case 6:  // "c"
      for (MBRPart& each : table.partitions) each.RecomputeCHS();
      break;
    case 7:  // "p"
      table.PrintTable();
      break;
  }
}

void CheckPartitionsUnchanged(const std::vector<Planned>& plan, const std::vector<uint8_t>& before,
                              const std::vector<uint8_t>& after, uint32_t sectorBytes) {
  if (before.size() != after.size()) Fail("disk size changed", before.size(), after.size());
  for (const Planned& part : plan) {
    // Sector 0 is the MBR's own, rewritten by every write, even under a partition that claims it.
    const uint64_t first = std::max<uint64_t>(part.start, 1) * sectorBytes;
    const uint64_t end = std::min<uint64_t>((uint64_t{part.start} + part.count) * sectorBytes, before.size());
    for (uint64_t at = first; at < end; ++at) {
      if (before[at] != after[at]) Fail("a byte inside a planned partition changed", part.start, at);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static NullBuffer sink;
  static std::istringstream noInput;
  std::cout.rdbuf(&sink);
  std::cerr.rdbuf(&sink);
  std::cin.rdbuf(noInput.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool bigSectors = (data[0] & 1) != 0;
  const bool blockDevice = bigSectors || (data[0] & 2) != 0;
  const bool eraseGpt = (data[0] & 4) != 0;
  const uint32_t sectorBytes = bigSectors ? 4096 : 512;
  const uint64_t sectors = kMinSectors + data[1] % kSizeChoices;
  const int changeCount = data[2] % kMaxChanges;
  data += 3;
  size -= 3;
  const size_t changeBytes = std::min<size_t>(size, static_cast<size_t>(changeCount) * 3);
  const uint8_t* changes = data;
  data += changeBytes;
  size -= changeBytes;

  WatchedPlatform fake(sectors * sectorBytes, sectorBytes);
  fake.AddDisk(kDiskPath, MakeDisk(data, size, sectorBytes, sectors), blockDevice);
  BasicMBRData table(fake);
  if (!table.LoadFromDevice(kDiskPath) || table.state != MbrOnly) return 0;

  if (table.DetectGptSignatures() > 0 && eraseGpt) {
    fake.phase = WatchedPlatform::Erasing;
    fake.writesInPhase = 0;
    table.EraseGptSignatures();
  }
  table.MakeTableValid();
  for (size_t i = 0; i + 2 < changeBytes; i += 3) ApplyChange(table, changes[i], changes[i + 1], changes[i + 2]);

  int planned = 0;
  for (const MBRPart& slot : table.partitions) planned += slot.inclusion == Primary || slot.inclusion == Logical;
  if (planned <= 0) return 0;

  const std::vector<Planned> plan = PlannedPartitions(table);
  const std::vector<uint8_t> before = fake.Disk(kDiskPath).Bytes();
  fake.phase = WatchedPlatform::Writing;
  fake.writesInPhase = 0;
  const int32_t written = table.WriteToDevice();
  fake.phase = WatchedPlatform::Syncing;
  table.disk->SyncPartitionTable();

  const DiskImage& after = fake.Disk(kDiskPath);
  CheckPartitionsUnchanged(plan, before, after.Bytes(), sectorBytes);
  if (written == 1 && ReadBack(after, blockDevice) != plan) Fail("the written table reads back as another plan");
  return 0;
}
