// The two costly steps of a run, on in-memory disks: loading the longest chain the table holds,
// and the first repair pass on the plan that keeps it busiest.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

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

// With --write-chain-image PATH or --write-repair-image PATH the program saves the long-chain
// disk, or the one that needs the repair pass, instead (bench/vs_sfdisk.sh times whole processes
// on them); otherwise it runs the benchmarks.
int main(int argc, char** argv) {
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
