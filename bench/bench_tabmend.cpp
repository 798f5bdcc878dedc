// The two costly steps of a run, on in-memory disks: loading the longest chain the table holds,
// and the first repair pass on the plan that keeps it busiest.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <cstring>
#include <vector>

#include "mbr/basic_mbr.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"

using namespace tabmend_test;

namespace {

constexpr int kLogicals = kSlotCount - kPrimarySlots;  // 124, as many as the table holds
constexpr uint32_t kPartitionSectors = 2048;
constexpr uint32_t kChainPartitionSectors = 64;  // small, so that the saved image is small too
constexpr uint32_t kExtendedStart = 2048;

// Output of the program is not what is measured.
class QuietStreams {
 public:
  QuietStreams() : out_(std::cout.rdbuf(sink_.rdbuf())), err_(std::cerr.rdbuf(sink_.rdbuf())) {}
  ~QuietStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }

 private:
  std::ostringstream sink_;
  std::streambuf* out_;
  std::streambuf* err_;
};

// An extended partition holding 124 logical partitions, each right behind its EBR.
DiskImage LongChainDisk() {
  const uint64_t step = kChainPartitionSectors + 1;
  DiskImage image(kExtendedStart + step * kLogicals + 1);
  image.Mbr({PartitionEntry(0x05, kExtendedStart, static_cast<uint32_t>(step * kLogicals))});
  for (int i = 0; i < kLogicals; ++i) {
    const uint64_t ebr = kExtendedStart + step * i;
    Entry link;
    if (i + 1 < kLogicals) link = PartitionEntry(0x05, static_cast<uint32_t>(step * (i + 1)), static_cast<uint32_t>(step));
    image.Ebr(ebr, PartitionEntry(0x83, 1, kChainPartitionSectors), link);
  }
  return image;
}

void BM_LoadLongChain(benchmark::State& state) {
  QuietStreams quiet;
  FakePlatform fake;
  fake.AddDisk("chain.img", LongChainDisk(), /*blockDevice=*/true);
  for (auto _ : state) {
    BasicMBRData table(fake);
    if (!table.LoadFromDevice("chain.img") || table.partitions[kSlotCount - 1].sectorCount == 0) {
      state.SkipWithError("the chain did not load in full");
      break;
    }
    benchmark::DoNotOptimize(table.partitions);
  }
}
BENCHMARK(BM_LoadLongChain);

// 128 partitions, each with a free sector in front of it, all planned primary: invalid (far too
// many primaries), and every one of them can be logical, so the pass walks all 128 slots with
// the logical span growing behind it and the whole primary list to scan for every slot.
void MakeWorstPlan(BasicMBRData& table) {
  for (int i = 0; i < kSlotCount; ++i) {
    MBRPart& slot = table.partitions[i];
    slot.Empty();
    slot.SetStart(2 + static_cast<uint64_t>(i) * (kPartitionSectors + 1));
    slot.SetLength(kPartitionSectors);
    slot.typeCode = 0x83;
    slot.inclusion = Primary;
  }
}

void BM_RepairWorstPlan(benchmark::State& state) {
  QuietStreams quiet;
  FakePlatform fake;
  fake.AddDisk("plan.img", DiskImage(2 + uint64_t{kSlotCount} * (kPartitionSectors + 1)), /*blockDevice=*/true);
  BasicMBRData table(fake);
  table.LoadFromDevice("plan.img");
  for (auto _ : state) {
    state.PauseTiming();
    MakeWorstPlan(table);
    state.ResumeTiming();
    table.MakeTableValid();
    benchmark::DoNotOptimize(table.partitions);
  }
  if (!table.IsTableValid()) state.SkipWithError("the pass left the plan invalid");
}
BENCHMARK(BM_RepairWorstPlan)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The long chain with one more primary partition that runs past the end of the disk: the load
// is the same, and the plan needs the repair pass before the menu comes up.
DiskImage LongChainDiskNeedingRepair() {
  constexpr uint32_t kRoomBehind = 1024;
  DiskImage image = LongChainDisk();
  const uint32_t chainEnd = static_cast<uint32_t>(image.Sectors());
  image.Append(uint64_t{kRoomBehind} * image.SectorSize());
  image.Mbr({PartitionEntry(0x05, kExtendedStart, static_cast<uint32_t>((kChainPartitionSectors + 1) * kLogicals)),
             PartitionEntry(0x83, chainEnd + 1, 2 * kRoomBehind)});
  return image;
}

}  // namespace

namespace {

// Crafted disks that would make an unbounded chain walk or search read, keep and print without
// end. Each EBR sits at its own sector from kExtendedStart on.
enum class Crafted { EbrToEbr, Beyond32Bits, Orphans };

constexpr uint32_t kCraftedEbrs = 1000000;
constexpr uint32_t kCraftedOrphans = 100000;

// The record of EBR number `i` of a crafted disk.
DiskImage CraftedEbr(Crafted kind, uint32_t i, uint32_t count) {
  DiskImage record(1);
  const bool last = i + 1 == count;
  switch (kind) {
    case Crafted::EbrToEbr:  // entry 0 points to the next EBR, counted from the extended start
      record.Ebr(0, PartitionEntry(0x05, last ? 0 : i + 1, 1), Entry());
      break;
    case Crafted::Beyond32Bits:  // a logical that starts past 2^32, and a link to the next EBR
      record.Ebr(0, PartitionEntry(0x83, 0xFFFFFFFFu, 1), last ? Entry() : PartitionEntry(0x05, i + 1, 1));
      break;
    case Crafted::Orphans:  // a one-sector logical right behind, and the next EBR right behind it
      record.Ebr(0, PartitionEntry(0x83, 1, 1), last ? Entry() : PartitionEntry(0x05, 2, 2));
      break;
  }
  return record;
}

uint32_t CraftedCount(Crafted kind) { return kind == Crafted::Orphans ? kCraftedOrphans : kCraftedEbrs; }
uint64_t CraftedStride(Crafted kind) { return kind == Crafted::Orphans ? 2 : 1; }

// Sector 0 of a crafted disk: an extended partition over the EBRs, or, for the orphans, only a
// primary in front of them.
DiskImage CraftedMbr(Crafted kind) {
  DiskImage mbr(1);
  const uint32_t span = static_cast<uint32_t>(CraftedCount(kind) * CraftedStride(kind));
  if (kind == Crafted::Orphans) mbr.Mbr({PartitionEntry(0x83, 2048, kExtendedStart - 2048 + 1024)});
  else mbr.Mbr({PartitionEntry(0x05, kExtendedStart, span)});
  return mbr;
}

uint64_t CraftedSectors(Crafted kind) { return kExtendedStart + 4096 + uint64_t{CraftedCount(kind)} * CraftedStride(kind); }

// Writes the crafted disk to `path` as a file of its full size; sectors without a record are holes.
bool SaveCrafted(Crafted kind, const std::string& path) {
  const uint64_t ebrStart = kind == Crafted::Orphans ? kExtendedStart + 2048 : kExtendedStart;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(CraftedMbr(kind).Sector(0)), 512);
  std::vector<char> block;
  for (uint32_t i = 0; i < CraftedCount(kind); ++i) {
    const DiskImage record = CraftedEbr(kind, i, CraftedCount(kind));
    block.assign(static_cast<size_t>(512 * CraftedStride(kind)), 0);
    std::memcpy(block.data(), record.Sector(0), 512);
    if (i == 0) file.seekp(static_cast<std::streamoff>(ebrStart * 512));
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  file.seekp(static_cast<std::streamoff>(CraftedSectors(kind) * 512 - 1));
  file.put(0);
  return static_cast<bool>(file);
}

// The same disks in memory, with a tenth of the EBRs, for the in-process benchmark.
DiskImage CraftedInMemory(Crafted kind) {
  const uint32_t count = CraftedCount(kind) / 10;
  const uint64_t ebrStart = kind == Crafted::Orphans ? kExtendedStart + 2048 : kExtendedStart;
  DiskImage image(ebrStart + uint64_t{count} * CraftedStride(kind) + 4096);
  std::memcpy(image.Sector(0), CraftedMbr(kind).Sector(0), 512);
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(image.Sector(ebrStart + i * CraftedStride(kind)), CraftedEbr(kind, i, count).Sector(0), 512);
  }
  return image;
}

void BM_LoadCraftedDisk(benchmark::State& state) {
  QuietStreams quiet;
  FakePlatform fake;
  fake.AddDisk("crafted.img", CraftedInMemory(static_cast<Crafted>(state.range(0))), /*blockDevice=*/true);
  for (auto _ : state) {
    BasicMBRData table(fake);
    table.LoadFromDevice("crafted.img");
    benchmark::DoNotOptimize(table.partitions);
  }
}
BENCHMARK(BM_LoadCraftedDisk)
    ->Arg(static_cast<int>(Crafted::EbrToEbr))
    ->Arg(static_cast<int>(Crafted::Beyond32Bits))
    ->Arg(static_cast<int>(Crafted::Orphans))
    ->Unit(benchmark::kMillisecond);

}  // namespace

// With --write-chain-image PATH or --write-repair-image PATH the program saves the long-chain
// disk, or the one that needs the repair pass, instead (bench/vs_sfdisk.sh times whole processes
// on them); with --write-crafted-image KIND PATH one of the crafted disks of
// bench/crafted_chains.sh (KIND: ebr-to-ebr, beyond-32-bits, orphans); otherwise it runs the
// benchmarks.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-crafted-image") {
    const std::string kind = argv[2];
    if (kind == "ebr-to-ebr") return SaveCrafted(Crafted::EbrToEbr, argv[3]) ? 0 : 1;
    if (kind == "beyond-32-bits") return SaveCrafted(Crafted::Beyond32Bits, argv[3]) ? 0 : 1;
    if (kind == "orphans") return SaveCrafted(Crafted::Orphans, argv[3]) ? 0 : 1;
    return 2;
  }
  if (argc == 3 && std::string(argv[1]) == "--write-chain-image") {
    LongChainDisk().Save(argv[2]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--write-repair-image") {
    LongChainDiskNeedingRepair().Save(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
