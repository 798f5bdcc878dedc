// libFuzzer target: a whole run of the repair on a disk made from the input, with the checks that
// no run may fail whatever the disk holds and whatever the user plans.
//
// Input layout:
//   byte 0      bit 0: 4096-byte sectors (a block device), else 512;
//               bit 1: a block device also for 512-byte sectors (else an image file);
//               bit 2: agree to erase GPT signatures when they are found;
//               bit 3: a huge disk (below), else a small one;
//               bits 4 to 7: the n-th write fails (0: none)
//   small disk  byte 1: 3 + (byte % 62) sectors, held in a FakePlatform image
//   huge disk   bytes 1 to 5: 3 + that little-endian number of sectors (up to 2^40), held
//               sparsely: only the sectors the input gives or the run writes are stored
//   then        one byte: bits 0 to 3 the number of menu changes, each 3 bytes: command, slot,
//               value; bits 4 to 7: the n-th seek fails (0: none)
//   the rest    records: a sector number (1 byte for a small disk, 4 for a huge one, modulo the
//               disk size) and the first 512 bytes of that sector; a short last record fills
//               what it has. A sector number of 0xFF (small) or with bit 31 set (huge) makes a
//               chain record instead: first EBR (1 or 4 bytes), count (1 byte), stride and
//               length (1 or 2 bytes each) and type (1 byte), for a well-formed chain of that
//               many EBRs, each followed by its logical partition, the links counted from the
//               first EBR
// Every sector starts out filled with a pattern that names it, so that a change is visible.
//
// The run: load (with the quick search for lost logical partitions where the load shows a sign of
// loss); every placed record judged as an EBR on its own; for an MBR-only disk the GPT leftover
// offer, the found partitions taken as the user's "Y" takes them, the first repair pass, on a
// small disk the deep search of every sector outside the plan (its finds are not taken), the
// menu changes, and the write when some slot is planned primary or logical. It aborts when
//   - a record taken for an EBR, or a partition a search found, lies outside the disk, does not
//     start after its EBR, or overlaps a known partition (loaded, or planned for the deep
//     search) or another found one; a search writes anything;
//   - a write lands outside the disk, or is no whole number of sectors at a sector boundary;
//   - the GPT erasure writes anything but sector 1 or the last sector;
//   - the write does not put sector 0 first, or writes sector 0 again;
//   - a write lands inside a partition planned primary or logical right before the write, or a
//     byte inside one changed (sector 0 excepted: it is the MBR's own, even under a partition
//     that claims it);
//   - a successful write does not read back as the plan that was written;
//   - anything reads standard input (ReadLine would end the process);
//   - the first repair pass leaves a plan that cannot be written, or keeps fewer partitions than
//     the best plan found by trying every plan (tables of up to 7 partitions).
// In the differential mode (environment variable TABMEND_FUZZ_DIFFERENTIAL set) a copy of the
// slots goes through the straightforward rules and pass of the test tree beside the table, and
// the run aborts at the first slot whose inclusion, flags, extent or listing row differ, after
// the pass and after every menu change.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <tuple>
#include <vector>

#include "mbr/basic_mbr.h"
#include "mbr/table_rescue.h"
#include "support/fake_platform.h"
#include "support/reference_plan.h"

namespace {

using tabmend_test::DiskImage;
using tabmend_test::FakePlatform;

constexpr char kDiskPath[] = "fuzz.img";
constexpr uint64_t kMinSectors = 3;
constexpr uint64_t kSmallSizeChoices = 62;
constexpr int kMaxChanges = 16;
constexpr int kRecordBytes = 512;
constexpr int kMostPartitionsTriedInFull = 7;

bool differential = false;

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

// The byte the pattern puts at `offset` of `sector`.
uint8_t PatternByte(uint64_t sector, uint64_t offset) { return static_cast<uint8_t>((sector * 131 + offset * 7 + 1) & 0xFF); }

// A partition as it is planned: what must read back after the write, and what must not change.
struct Planned {
  uint64_t start;
  uint32_t count;
  uint8_t type;
  uint8_t bootFlag;
  PartInclusion inclusion;
  auto Key() const { return std::tie(start, count, type, bootFlag, inclusion); }
  bool operator<(const Planned& o) const { return Key() < o.Key(); }
  bool operator==(const Planned& o) const { return Key() == o.Key(); }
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

// Watches every write as it happens: where it lands, and which phase of the run made it.
class WriteWatch {
 public:
  enum Phase { Loading, Erasing, Writing, Syncing };

  WriteWatch(uint64_t sectors, uint32_t sectorBytes) : sectors_(sectors), sectorBytes_(sectorBytes) {}

  void Enter(Phase phase, std::vector<Planned> plan = {}) {
    phase_ = phase;
    writes_ = 0;
    plan_ = std::move(plan);
  }

  void Check(uint64_t at, uint64_t bytes) {
    const uint64_t diskBytes = sectors_ * sectorBytes_;
    if (at > diskBytes || bytes > diskBytes - at) Fail("write outside the disk", at, bytes);
    if (at % sectorBytes_ != 0 || bytes % sectorBytes_ != 0) Fail("write of a partial sector", at, bytes);
    const uint64_t sector = at / sectorBytes_;
    const uint64_t end = sector + bytes / sectorBytes_;
    switch (phase_) {
      case Loading:
      case Syncing:
        Fail("write outside the erasure and the table write", at, bytes);
      case Erasing:
        if (bytes != sectorBytes_ || (sector != 1 && sector != sectors_ - 1)) Fail("erasure beyond its two sectors", sector, bytes);
        break;
      case Writing:
        // Records and, after a failure, the sectors put back: never inside a kept partition.
        for (const Planned& part : plan_) {
          const uint64_t first = std::max<uint64_t>(part.start, 1);
          const uint64_t last = uint64_t{part.start} + part.count;
          if (sector < last && first < end) Fail("write inside a planned partition", sector, part.start);
        }
        break;
    }
    ++writes_;
  }

 private:
  uint64_t sectors_;
  uint32_t sectorBytes_;
  Phase phase_ = Loading;
  int writes_ = 0;
  std::vector<Planned> plan_;
};

// A small disk: the test suite's fake, held whole in memory.
class WatchedFake : public FakePlatform {
 public:
  explicit WatchedFake(WriteWatch& watch) : watch_(watch) {}

  platform::Handle OpenForReading(const std::string& path) override { return Track(FakePlatform::OpenForReading(path)); }
  platform::Handle OpenForReadWrite(const std::string& path, bool createMissing) override {
    if (path != kDiskPath) Fail("opened another file for writing");
    return Track(FakePlatform::OpenForReadWrite(path, createMissing));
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
    watch_.Check(positions_[handle], bytes);
    const uint64_t put = FakePlatform::Write(handle, buffer, bytes);
    positions_[handle] += put;
    return put;
  }
  uint64_t ReadAt(platform::Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override {
    const uint64_t got = FakePlatform::ReadAt(handle, byteOffset, buffer, bytes);
    positions_[handle] = byteOffset + got;
    return got;
  }
  uint64_t WriteAt(platform::Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override {
    watch_.Check(byteOffset, bytes);
    const uint64_t put = FakePlatform::WriteAt(handle, byteOffset, buffer, bytes);
    positions_[handle] = byteOffset + put;
    return put;
  }

 private:
  platform::Handle Track(platform::Handle handle) {
    if (handle != platform::kNoHandle) positions_[handle] = 0;
    return handle;
  }

  WriteWatch& watch_;
  std::map<platform::Handle, uint64_t> positions_;
};

// The sectors of a huge disk that differ from the pattern, by sector number.
using SparseSectors = std::map<uint64_t, std::vector<uint8_t>>;

// A huge disk: one device or image file whose sectors read as the pattern unless stored.
class SparseDisk : public platform::Requests {
 public:
  SparseDisk(SparseSectors& sectors, uint64_t count, uint32_t sectorBytes, bool blockDevice, WriteWatch* watch)
      : sectors_(sectors), count_(count), sectorBytes_(sectorBytes), blockDevice_(blockDevice), watch_(watch) {}

  int failWriteNumber = 0;  // the n-th write (counting from 1) transfers nothing
  int failSeekNumber = 0;   // the n-th seek fails

  platform::Handle OpenForReading(const std::string& path) override { return Open(path); }
  platform::Handle OpenForReadWrite(const std::string& path, bool) override {
    if (path != kDiskPath) Fail("opened another file for writing");
    return Open(path);
  }
  void Close(platform::Handle handle) override { positions_.erase(handle); }
  bool Seek(platform::Handle handle, uint64_t byteOffset) override {
    if (++seeks_ == failSeekNumber || byteOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      errno = EINVAL;
      return false;
    }
    positions_.at(handle) = byteOffset;
    return true;
  }
  uint64_t Read(platform::Handle handle, void* buffer, uint64_t bytes) override {
    uint64_t& at = positions_.at(handle);
    const uint64_t size = count_ * sectorBytes_;
    const uint64_t got = at >= size ? 0 : std::min(bytes, size - at);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t done = 0; done < got;) {
      const uint64_t sector = (at + done) / sectorBytes_;
      const uint64_t offset = (at + done) % sectorBytes_;
      const uint64_t piece = std::min<uint64_t>(got - done, sectorBytes_ - offset);
      const auto stored = sectors_.find(sector);
      for (uint64_t i = 0; i < piece; ++i) {
        out[done + i] = stored != sectors_.end() ? stored->second[offset + i] : PatternByte(sector, offset + i);
      }
      done += piece;
    }
    at += got;
    return got;
  }
  uint64_t Write(platform::Handle handle, const void* buffer, uint64_t bytes) override {
    uint64_t& at = positions_.at(handle);
    if (watch_ != nullptr) watch_->Check(at, bytes);
    if (++writes_ == failWriteNumber) {
      errno = EIO;
      return 0;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (uint64_t i = 0; i < bytes; ++i) {
      std::vector<uint8_t>& sector = Stored((at + i) / sectorBytes_);
      sector[(at + i) % sectorBytes_] = in[i];
    }
    at += bytes;
    return bytes;
  }
  // A positioned transfer counts as no seek: the n-th seek is the n-th the program asked for.
  uint64_t ReadAt(platform::Handle handle, uint64_t byteOffset, void* buffer, uint64_t bytes) override {
    if (byteOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
    positions_.at(handle) = byteOffset;
    return Read(handle, buffer, bytes);
  }
  uint64_t WriteAt(platform::Handle handle, uint64_t byteOffset, const void* buffer, uint64_t bytes) override {
    if (byteOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
    positions_.at(handle) = byteOffset;
    return Write(handle, buffer, bytes);
  }
  bool SectorBytes(platform::Handle, uint32_t* bytes) override {
    if (!blockDevice_) return false;
    *bytes = sectorBytes_;
    return true;
  }
  bool DeviceBytes(platform::Handle, uint64_t* bytes) override {
    if (!blockDevice_) return false;
    *bytes = count_ * sectorBytes_;
    return true;
  }
  bool FileBytes(platform::Handle, uint64_t* bytes) override {
    *bytes = count_ * sectorBytes_;
    return true;
  }
  bool UpdatePartitionTable(platform::Handle) override { return blockDevice_; }
  void EnsureStandardStreams() override {}
  std::string Locate(const std::string& path) override { return path; }
  bool Flush(platform::Handle handle) override { return positions_.count(handle) != 0; }
  platform::FileKind KindOf(platform::Handle) override {
    return blockDevice_ ? platform::FileKind::Disk : platform::FileKind::ImageFile;
  }
  bool Identify(platform::Handle, platform::FileIdentity* identity) override {
    identity->file = 1;
    return true;
  }
  platform::LockOutcome LockExclusive(platform::Handle) override { return platform::LockOutcome::Locked; }
  void HoldSignals() override {}
  void ReleaseSignals() override {}
  void CatchInterrupts() override {}
  bool InterruptRequested() override { return false; }
  void ReleaseInterrupts() override {}
  bool OutputIsTerminal() override { return false; }
  std::string ErrorText(int code) override { return std::strerror(code); }
  std::string HomeFolder() override { return std::string(); }
  std::string UnambiguousPath(const std::string&) override { return std::string(); }
  platform::Handle CreateNew(const std::string&) override {
    errno = EACCES;
    return platform::kNoHandle;
  }
  bool ListFolder(const std::string&, std::vector<std::string>*) override { return false; }
  bool FlushFolder(const std::string&) override { return true; }
  bool RemoveFile(const std::string&) override { return false; }
  bool LinkFile(const std::string&, const std::string&) override { return false; }
  bool StoredOn(const platform::FileIdentity&, const platform::FileIdentity&) override { return false; }
  std::string UserHomeFolder() override { return std::string(); }
  bool OwnershipOf(const std::string&, platform::Ownership*) override { return false; }
  std::string AbsolutePath(const std::string& path) override { return path; }
  bool MakeFolder(const std::string&) override { return false; }
  std::string InUseBy(platform::Handle, const std::string&) override { return std::string(); }

 private:
  platform::Handle Open(const std::string& path) {
    if (path != kDiskPath) {
      errno = ENOENT;
      return platform::kNoHandle;
    }
    positions_[next_] = 0;
    return next_++;
  }
  std::vector<uint8_t>& Stored(uint64_t sector) {
    std::vector<uint8_t>& bytes = sectors_[sector];
    if (bytes.empty()) {
      bytes.resize(sectorBytes_);
      for (uint32_t i = 0; i < sectorBytes_; ++i) bytes[i] = PatternByte(sector, i);
    }
    return bytes;
  }

  SparseSectors& sectors_;
  uint64_t count_;
  uint32_t sectorBytes_;
  bool blockDevice_;
  WriteWatch* watch_;
  std::map<platform::Handle, uint64_t> positions_;
  platform::Handle next_ = 3;
  int seeks_ = 0;
  int writes_ = 0;
};

// The disk the input describes, behind the system requests the run uses.
struct Disk {
  uint64_t sectors = 0;
  uint32_t sectorBytes = 512;
  bool blockDevice = false;
  bool huge = false;
  std::unique_ptr<WriteWatch> watch;
  std::unique_ptr<WatchedFake> fake;  // small disks
  SparseSectors stored;               // huge disks
  std::unique_ptr<SparseDisk> sparse;

  platform::Requests& Requests() { return huge ? static_cast<platform::Requests&>(*sparse) : *fake; }
};

uint64_t LittleEndian(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}

void PutLe32(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Places the records of the input through `put` (sector, bytes, count): plain records, and chain
// records turned into the EBRs of their chain.
template <typename Put>
void PlaceRecords(const uint8_t* data, size_t size, bool huge, uint64_t sectors, Put put) {
  const size_t numberBytes = huge ? 4 : 1;
  const size_t fieldBytes = huge ? 2 : 1;
  const size_t chainBytes = numberBytes + 1 + 2 * fieldBytes + 1;
  for (size_t at = 0; at + numberBytes < size;) {
    const uint64_t number = LittleEndian(data + at, numberBytes);
    const bool chain = huge ? (number & 0x80000000u) != 0 : number == 0xFF;
    const uint8_t* body = data + at + numberBytes;
    if (!chain) {
      const size_t bytes = std::min<size_t>(kRecordBytes, size - at - numberBytes);
      put(number % sectors, body, bytes);
      at += numberBytes + kRecordBytes;
      continue;
    }
    if (size - at - numberBytes < chainBytes) break;
    const uint64_t first = LittleEndian(body, numberBytes);
    const uint64_t count = body[numberBytes];
    const uint64_t stride = std::max<uint64_t>(LittleEndian(body + numberBytes + 1, fieldBytes), 1);
    const uint64_t length = LittleEndian(body + numberBytes + 1 + fieldBytes, fieldBytes);
    const uint8_t type = body[numberBytes + 1 + 2 * fieldBytes];
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t ebr[kRecordBytes] = {};
      uint8_t* logical = ebr + 446;
      uint8_t* link = ebr + 462;
      logical[4] = type;
      PutLe32(logical + 8, 1);
      PutLe32(logical + 12, length);
      if (i + 1 < count) {
        link[4] = 0x05;
        PutLe32(link + 8, (i + 1) * stride);
        PutLe32(link + 12, length + 1);
      }
      ebr[510] = 0x55;
      ebr[511] = 0xAA;
      put((first + i * stride) % sectors, ebr, sizeof ebr);
    }
    at += numberBytes + chainBytes;
  }
}

// The loaded partitions' sectors, as the searches are told of them.
std::vector<rescue::SectorRange> LoadedRanges(const BasicMBRData& table) {
  std::vector<rescue::SectorRange> ranges;
  for (const MBRPart& slot : table.partitions) {
    if (!slot.IsEmpty()) ranges.push_back({slot.startLBA, slot.LastSector()});
  }
  return ranges;
}

bool OverlapsAny(const std::vector<rescue::SectorRange>& ranges, uint64_t first, uint64_t last) {
  for (const rescue::SectorRange& range : ranges) {
    if (first <= range.last && range.first <= last) return true;
  }
  return false;
}

void CheckFound(const rescue::FoundPartition& part, uint64_t sectors, const std::vector<rescue::SectorRange>& known) {
  if (part.length == 0 || part.start <= part.ebrSector || part.LastSector() >= sectors) {
    Fail("a found partition lies outside the disk or before its EBR", part.start, part.length);
  }
  if (part.LastSector() > 0xFFFFFFFFull) Fail("a found partition beyond 32-bit entries", part.start, part.length);
  if (OverlapsAny(known, part.start, part.LastSector())) Fail("a found partition overlaps a known one", part.start);
}

// Every record of the input judged as an EBR, with the loaded partitions known; and what the
// quick search found.
void CheckTheSearch(const BasicMBRData& table, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& records) {
  std::vector<rescue::SectorRange> known = LoadedRanges(table);
  for (const auto& record : records) {
    uint8_t bytes[kRecordBytes] = {};
    std::memcpy(bytes, record.second.data(), std::min<size_t>(record.second.size(), kRecordBytes));
    const rescue::EbrCandidate candidate = rescue::JudgeEbrCandidate(bytes, record.first, table.diskSectors, 0, known);
    if (candidate.verdict == rescue::EbrVerdict::Accepted) CheckFound(candidate.partition, table.diskSectors, known);
  }
  if (table.Notes().lostLogicals.size() > static_cast<size_t>(FreeLogicalSlots(table))) Fail("more found than free slots");
  for (const rescue::FoundPartition& part : table.Notes().lostLogicals) {
    CheckFound(part, table.diskSectors, known);
    known.push_back({part.start, part.LastSector()});
  }
}

// The deep search of every sector outside the plan (small disks only): what it finds overlaps no
// planned partition, no find lies inside another or starts where another does, at most as many
// as the table has free slots; and it only reads.
void CheckTheDeepSearch(BasicMBRData& table) {
  std::vector<rescue::SectorRange> planned;
  for (const MBRPart& slot : table.partitions) {
    if (slot.Planned() != Omitted) planned.push_back({slot.startLBA, slot.LastSector()});
  }
  const rescue::DeepSearchResult result = SearchForLostPartitions(table, rescue::DeepScan::EverySector);
  if (result.found.size() > static_cast<size_t>(FreeLogicalSlots(table))) Fail("more found than free slots");
  for (size_t i = 0; i < result.found.size(); ++i) {
    const rescue::FoundPartition& part = result.found[i];
    CheckFound(part, table.diskSectors, planned);
    for (size_t j = 0; j < result.found.size(); ++j) {
      const rescue::FoundPartition& other = result.found[j];
      if (j != i && other.start <= part.start && part.LastSector() <= other.LastSector()) {
        Fail("a found partition lies inside another find", part.start, other.start);
      }
    }
  }
}

// The partitions of a freshly loaded copy of the written disk, as they would be planned.
std::vector<Planned> ReadBack(Disk& disk) {
  std::unique_ptr<platform::Requests> requests;
  SparseSectors copy;
  if (disk.huge) {
    copy = disk.stored;
    requests = std::make_unique<SparseDisk>(copy, disk.sectors, disk.sectorBytes, disk.blockDevice, nullptr);
  } else {
    auto fake = std::make_unique<FakePlatform>();
    fake->AddDisk(kDiskPath, disk.fake->Disk(kDiskPath), disk.blockDevice);
    requests = std::move(fake);
  }
  BasicMBRData table(*requests);
  if (!table.LoadFromDevice(kDiskPath)) Fail("written table does not load");
  return PlannedPartitions(table);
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

// The pass ends with a plan that can be written, keeping as many partitions as any plan does.
void CheckThePass(const BasicMBRData& table, const MBRPart* loaded) {
  if (!table.IsWritable()) Fail("the first repair pass left a plan that cannot be written");
  if (!WritesIntoFilesystems(table).empty()) Fail("the first repair pass left a plan that writes into a recognised filesystem");
  const int best = tabmend_test::reference::MostKeptByTryingEveryPlan(loaded, kSlotCount, table.diskSectors,
                                                                      kMostPartitionsTriedInFull);
  int kept = 0;
  for (const MBRPart& slot : table.partitions) kept += slot.sectorCount != 0 && slot.inclusion != Omitted;
  if (kept < best) Fail("the first repair pass keeps fewer partitions than the best plan", kept, best);
}

// The table against the reference copy of its slots, slot by slot.
void CompareWithReference(const BasicMBRData& table, const MBRPart* reference, int step) {
  for (int i = 0; i < kSlotCount; ++i) {
    const MBRPart& a = table.partitions[i];
    const MBRPart& b = reference[i];
    if (a.inclusion != b.inclusion) Fail("inclusion differs from the reference (slot, step)", i, step);
    if (a.canBeLogical != b.canBeLogical || a.canBePrimary != b.canBePrimary) Fail("flags differ from the reference (slot, step)", i, step);
    if (a.startLBA != b.startLBA || a.sectorCount != b.sectorCount || a.bootFlag != b.bootFlag || a.typeCode != b.typeCode) {
      Fail("extent differs from the reference (slot, step)", i, step);
    }
  }
}

// The rows of the listing: the table's own, and those the reference flags give.
void CompareListings(BasicMBRData& table, MBRPart* reference, int step) {
  std::ostringstream printed;
  std::streambuf* saved = std::cout.rdbuf(printed.rdbuf());
  table.PrintTable();
  tabmend_test::reference::UpdateCanBeFlags(reference, kSlotCount, table.diskSectors);
  std::ostringstream rows;
  std::cout.rdbuf(rows.rdbuf());
  for (int i = 0; i < kSlotCount; ++i) {
    if (reference[i].sectorCount == 0) continue;
    std::cout << std::setfill(' ') << std::setw(4) << i + 1 << "      ";
    reference[i].ShowPartitionLine();
  }
  std::cout.rdbuf(saved);
  const std::string listing = printed.str();
  const std::string expected = rows.str();
  if (listing.size() < expected.size() || listing.compare(listing.size() - expected.size(), expected.size(), expected) != 0) {
    size_t row = 0;
    const std::string tail = listing.substr(listing.size() - std::min(listing.size(), expected.size()));
    for (size_t k = 0; k < expected.size() && k < tail.size() && tail[k] == expected[k]; ++k) row += expected[k] == '\n';
    Fail("listing differs from the reference (row, step)", row, step);
  }
  CompareWithReference(table, reference, step);
}

// The reference's version of one menu change.
void ApplyToReference(MBRPart* reference, uint64_t diskSectors, uint8_t command, uint8_t slotByte, uint8_t value) {
  const int slot = slotByte % kSlotCount;
  MBRPart& part = reference[slot];
  switch (command % 8) {
    case 0:
    case 1:
    case 2:
      tabmend_test::reference::SetInclusionwChecks(reference, kSlotCount, diskSectors, slot, value % 4);
      break;
    case 3:
      if (part.inclusion != Omitted) part.bootFlag ^= 0x80;
      break;
    case 4:
      if (part.sectorCount != 0 && value != 0) part.SetType(value, /*allowExtended=*/false);
      break;
    case 5:
      std::sort(reference, reference + kSlotCount);
      break;
    case 6:
      for (int i = 0; i < kSlotCount; ++i) reference[i].RecomputeCHS();
      break;
    case 7:
      break;  // the listing is compared by the caller
  }
}

void CheckBytesUnchanged(const std::vector<Planned>& plan, const std::vector<uint8_t>& before,
                         const std::vector<uint8_t>& after, uint32_t sectorBytes) {
  if (before.size() != after.size()) Fail("disk size changed", before.size(), after.size());
  for (const Planned& part : plan) {
    const uint64_t first = std::max<uint64_t>(part.start, 1) * sectorBytes;
    const uint64_t end = std::min<uint64_t>((uint64_t{part.start} + part.count) * sectorBytes, before.size());
    if (first < end && std::memcmp(before.data() + first, after.data() + first, end - first) != 0) {
      Fail("a byte inside a planned partition changed", part.start);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  differential = std::getenv("TABMEND_FUZZ_DIFFERENTIAL") != nullptr;
  static NullBuffer sink;
  static std::istringstream noInput;
  std::cout.rdbuf(&sink);
  std::cerr.rdbuf(&sink);
  std::cin.rdbuf(noInput.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Disk disk;
  const uint8_t flags = data[0];
  disk.sectorBytes = (flags & 1) != 0 ? 4096 : 512;
  disk.blockDevice = (flags & 1) != 0 || (flags & 2) != 0;
  const bool eraseGpt = (flags & 4) != 0;
  disk.huge = (flags & 8) != 0;
  const int failWrite = flags >> 4;
  const size_t sizeBytes = disk.huge ? 5 : 1;
  if (size < 2 + sizeBytes) return 0;
  uint64_t sizeValue = 0;
  for (size_t i = 0; i < sizeBytes; ++i) sizeValue |= uint64_t{data[1 + i]} << (8 * i);
  disk.sectors = kMinSectors + (disk.huge ? sizeValue : sizeValue % kSmallSizeChoices);
  const int changeCount = data[1 + sizeBytes] % kMaxChanges;
  const int failSeek = data[1 + sizeBytes] >> 4;
  data += 2 + sizeBytes;
  size -= 2 + sizeBytes;
  const size_t changeBytes = std::min<size_t>(size, static_cast<size_t>(changeCount) * 3);
  const uint8_t* changes = data;
  data += changeBytes;
  size -= changeBytes;

  disk.watch = std::make_unique<WriteWatch>(disk.sectors, disk.sectorBytes);
  // The first records placed, as placed, to be judged as EBRs on their own.
  constexpr size_t kRecordsJudged = 64;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> placed;
  auto note = [&](uint64_t sector, const uint8_t* bytes, size_t count) {
    if (placed.size() < kRecordsJudged) placed.push_back({sector, std::vector<uint8_t>(bytes, bytes + count)});
  };
  if (disk.huge) {
    PlaceRecords(data, size, /*huge=*/true, disk.sectors, [&](uint64_t sector, const uint8_t* bytes, size_t count) {
      note(sector, bytes, count);
      std::vector<uint8_t>& stored = disk.stored[sector];
      stored.resize(disk.sectorBytes);
      for (uint32_t i = 0; i < disk.sectorBytes; ++i) stored[i] = PatternByte(sector, i);
      std::memcpy(stored.data(), bytes, count);
    });
    disk.sparse = std::make_unique<SparseDisk>(disk.stored, disk.sectors, disk.sectorBytes, disk.blockDevice, disk.watch.get());
    disk.sparse->failWriteNumber = failWrite;
    disk.sparse->failSeekNumber = failSeek;
  } else {
    DiskImage image(disk.sectors, disk.sectorBytes);
    image.Pattern(0, disk.sectors);
    PlaceRecords(data, size, /*huge=*/false, disk.sectors, [&](uint64_t sector, const uint8_t* bytes, size_t count) {
      note(sector, bytes, count);
      std::memcpy(image.Sector(sector), bytes, count);
    });
    disk.fake = std::make_unique<WatchedFake>(*disk.watch);
    disk.fake->AddDisk(kDiskPath, image, disk.blockDevice);
    disk.fake->failWriteNumber = failWrite;
    disk.fake->failSeekNumber = failSeek;
  }

  BasicMBRData table(disk.Requests());
  // The writes are what is watched here; the backup file has tests of its own.
  table.backup.where = BackupChoice::Where::None;
  if (!table.LoadFromDevice(kDiskPath) || table.state != MbrOnly) return 0;
  CheckTheSearch(table, placed);

  if (table.DetectGptSignatures() > 0 && eraseGpt) {
    disk.watch->Enter(WriteWatch::Erasing);
    table.EraseGptSignatures();
  }
  AddFoundLogicals(table, table.Notes().lostLogicals);
  // The pass begins by cutting damaged partitions before what was found inside them and by
  // shortening overlapping entries to their filesystems, which the reference and the brute force
  // do not do: they start from the table so cut and shortened (a second call changes nothing).
  CutDamagedPartitionsBeforeFinds(table);
  ShortenOverlapsByFilesystems(table);
  std::vector<MBRPart> loaded(table.partitions, table.partitions + kSlotCount);
  table.MakeTableValid();
  CheckThePass(table, loaded.data());
  if (!disk.huge) {
    disk.watch->Enter(WriteWatch::Loading);  // no write may come from a search
    CheckTheDeepSearch(table);
  }
  std::vector<MBRPart> reference = loaded;
  if (differential) {
    tabmend_test::reference::MakeTableValid(reference.data(), kSlotCount, table.diskSectors);
    CompareWithReference(table, reference.data(), 0);
    CompareListings(table, reference.data(), 0);
  }
  for (size_t i = 0; i + 2 < changeBytes; i += 3) {
    ApplyChange(table, changes[i], changes[i + 1], changes[i + 2]);
    if (!differential) continue;
    const int step = static_cast<int>(i / 3) + 1;
    ApplyToReference(reference.data(), table.diskSectors, changes[i], changes[i + 1], changes[i + 2]);
    if (changes[i] % 8 == 7) CompareListings(table, reference.data(), step);
    else CompareWithReference(table, reference.data(), step);
  }

  int planned = 0;
  for (const MBRPart& slot : table.partitions) planned += slot.inclusion == Primary || slot.inclusion == Logical;
  if (planned <= 0) return 0;

  const std::vector<Planned> plan = PlannedPartitions(table);
  std::vector<uint8_t> before;
  if (!disk.huge) before = disk.fake->Disk(kDiskPath).Bytes();
  disk.watch->Enter(WriteWatch::Writing, plan);
  const int32_t written = table.WriteToDevice();
  disk.watch->Enter(WriteWatch::Syncing);
  table.disk->SyncPartitionTable();

  if (!disk.huge) CheckBytesUnchanged(plan, before, disk.fake->Disk(kDiskPath).Bytes(), disk.sectorBytes);
  if (written == 1 && ReadBack(disk) != plan) Fail("the written table reads back as another plan");
  // A write that did not complete put every sector back.
  if (written == 0 && !disk.huge && disk.fake->Disk(kDiskPath).Bytes() != before) Fail("a failed write changed the disk");
  return 0;
}
