// The Linux kernel as the reader of record: every scenario's disk is attached to one booted
// machine (test_machine.h), the native program repairs and writes it there, and the kernel's
// partitions right after "Disk synchronization succeeded!" must be exactly what the program's
// last listing promised: the listed primaries as partitions 1 to 4 beside the extended
// partition's stub, the listed logicals from 5 on in disk order, nothing else. After the machine
// has stopped, the image must hold every byte of the fixture's partitions as before, and GPT
// leftovers must be gone in whole sectors.
//
// Each TEST below names one row of kScenarios; the first test to run boots the machine once for
// the rows of every test that is to run (filters and DISABLED_ prefixes included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>

#include "kernel/test_machine.h"
#include "support/damaged_disks.h"
#include "support/image_builder.h"
#include "support/write_guard.h"

using namespace tabmend_test;

namespace {

const std::string kSyncSucceeded =
    "Disk synchronization succeeded! The computer should now use the new\npartition table.\n";

// Sectors [start, start + count) of the disk, in its own sector size, and the type code of the
// partition there.
struct Span {
  uint64_t start;
  uint64_t count;
  uint8_t type;
  uint64_t Last() const { return start + count - 1; }
};

// Part of a disk image: `image` holds the sectors from `first` on. The rest of the disk is a hole
// of zeros, so that a disk of over 2 TiB costs only the pieces that hold something.
struct Piece {
  uint64_t first;
  DiskImage image;
};

struct Fixture {
  uint32_t sectorSize;
  uint64_t sectors;
  std::vector<Piece> pieces;
  std::vector<Span> partitions;  // every partition on it: the kernel reads them at boot, no byte in them changes
  std::vector<Span> kept;        // those the repaired plan must keep
  std::vector<uint64_t> gptSectors;
  std::vector<Span> lost;        // partitions no table reaches: the kernel does not read them at boot,
                                 // the plan keeps them once found, no byte in them changes
};

struct Scenario {
  const char* test;  // the name of the TEST that checks it, without DISABLED_
  std::function<Fixture()> make;
  std::string input;
  bool kernelReadsItAsLoaded;  // false: the kernel refuses the table as it is on the disk
  bool warnsOnLoad;            // standard error may carry warnings about the loaded table
};

// A primary amid the logicals, in the extended partition's span, and GPT headers left in
// sector 1 and the last sector; in device sectors, so the same for both sector sizes.
Fixture DamagedTable(uint32_t sectorSize) {
  const uint64_t sectors = 8192;
  DiskImage image(sectors, sectorSize);
  const std::vector<Span> parts = {{64, 256, 0x83},   {401, 399, 0x83},  {801, 399, 0x07},
                                   {1400, 600, 0x0C}, {2401, 799, 0x83}, {3201, 799, 0x82}};
  for (const Span& part : parts) image.Pattern(part.start, part.count);
  image.Mbr({PartitionEntry(0x83, 64, 256, 0x80), PartitionEntry(0x05, 400, 3600), PartitionEntry(0x0C, 1400, 600)});
  image.Chain(400, {{400, 401, 399}, {800, 801, 399, 0x07}, {2400, 2401, 799}, {3200, 3201, 799, 0x82}});
  image.GptHeader(1).GptHeader(sectors - 1);
  return {sectorSize, sectors, {{0, std::move(image)}}, parts, parts, {1, sectors - 1}, {}};
}

// A primary and an extended partition with the longest chain the program holds: 124 logicals.
Fixture LongChain() {
  const uint64_t sectors = 20480;
  DiskImage image(sectors);
  std::vector<Span> parts = {{1024, 1024, 0x83}};
  std::vector<ChainedPartition> chain;
  for (uint32_t i = 0; i < 124; ++i) {
    const uint32_t ebr = 2048 + 128 * i;
    const uint8_t type = i % 2 == 0 ? 0x83 : 0x07;
    chain.push_back({ebr, ebr + 64, 64, type});
    parts.push_back({ebr + 64, 64, type});
  }
  for (const Span& part : parts) image.Pattern(part.start, part.count);
  image.Mbr({PartitionEntry(0x83, 1024, 1024), PartitionEntry(0x05, 2048, 124 * 128)});
  image.Chain(2048, chain);
  return {512, sectors, {{0, std::move(image)}}, parts, parts, {}, {}};
}

// A sparse disk of 2 TiB and 64 MiB: a bootable primary low on the disk, a primary, two logicals
// ending just below 2^32 sectors, a primary that crosses 2^32 (its start and length fit their
// fields: the kernel reads it), a logical whose start lies past 2^32 (its EBR below it: the kernel
// reads it, and its start truncated to 32 bits, 4096, would fall on the bootable primary), and GPT
// headers in sector 1 and in the last sector, past 2^32.
Fixture HugeDisk() {
  const uint64_t sectors = (uint64_t{1} << 32) + (uint64_t{1} << 17);
  const uint64_t high = 0xFFFE0000;  // where the second piece begins
  DiskImage low(8192);
  low.Pattern(4096, 2048);
  low.Mbr({PartitionEntry(0x83, 4096, 2048, 0x80), PartitionEntry(0x07, 0xFFFE0000, 0x1000),
           PartitionEntry(0x05, 0xFFFF0000, 0x10000), PartitionEntry(0x0C, 0xFFFFF800, 0x1000)});
  low.GptHeader(1);
  DiskImage up(0x22000);  // to sector 0x1_0000_2000
  const std::vector<Span> parts = {{4096, 2048, 0x83},         {0xFFFE0000, 0x1000, 0x07}, {0xFFFF0001, 0x7FFF, 0x83},
                                   {0xFFFF8001, 0x6FFF, 0x07}, {0xFFFFF800, 0x1000, 0x0C}, {0x100001000, 0x800, 0x8E}};
  for (size_t i = 1; i < parts.size(); ++i) up.Pattern(parts[i].start - high, parts[i].count);
  // Sectors counted from the second piece; the entries' own values are those of the disk.
  up.Chain(0xFFFF0000 - high,
           {{0xFFFF0000 - high, 0xFFFF0001 - high, 0x7FFF}, {0xFFFF8000 - high, 0xFFFF8001 - high, 0x6FFF, 0x07}});
  Entry link = PartitionEntry(0x05, 0xFFFFF000 - 0xFFFF0000, 0x2800);
  up.Ebr(0xFFFF8000 - high, PartitionEntry(0x07, 1, 0x6FFF), link);
  up.Ebr(0xFFFFF000 - high, PartitionEntry(0x8E, 0x2000, 0x800), Entry{});
  DiskImage last(1);
  last.GptHeader(0);
  std::vector<Piece> pieces;
  pieces.push_back({0, std::move(low)});
  pieces.push_back({high, std::move(up)});
  pieces.push_back({sectors - 1, std::move(last)});
  // Every one: the logical past 2^32 too, whose entry counts from its EBR and whose link, from the
  // rewritten extended partition's start, fits 32 bits.
  return {512, sectors, std::move(pieces), parts, parts, {1, sectors - 1}, {}};
}

// A logical partition of type 0xEE: only sector 0's entries make a disk read as GPT, so the kernel
// reads it as any logical, and so it must read the table written back.
Fixture ProtectiveTypeLogical() {
  const uint64_t sectors = 8192;
  DiskImage image(sectors);
  const std::vector<Span> parts = {{64, 256, 0x83}, {1001, 999, 0xEE}, {2001, 999, 0x07}};
  for (const Span& part : parts) image.Pattern(part.start, part.count);
  image.Mbr({PartitionEntry(0x83, 64, 256, 0x80), PartitionEntry(0x05, 1000, 2000)});
  image.Chain(1000, {{1000, 1001, 999, 0xEE}, {2000, 2001, 999, 0x07}});
  return {512, sectors, {{0, std::move(image)}}, parts, parts, {}, {}};
}

// Status bytes 0x81 and 0x01 in sector 0: the kernel ignores a table that holds one.
Fixture OddStatusBytes() {
  const uint64_t sectors = 8192;
  DiskImage image(sectors);
  const std::vector<Span> parts = {{64, 256, 0x83}, {400, 400, 0x07}, {1001, 999, 0x83}, {2001, 999, 0x07}};
  for (const Span& part : parts) image.Pattern(part.start, part.count);
  image.Mbr(
      {PartitionEntry(0x83, 64, 256, 0x81), PartitionEntry(0x07, 400, 400, 0x01), PartitionEntry(0x05, 1000, 2000)});
  image.Chain(1000, {{1000, 1001, 999}, {2000, 2001, 999, 0x07}});
  return {512, sectors, {{0, std::move(image)}}, parts, parts, {}, {}};
}

// A 1 MiB-aligned chain of four logicals on 4096-byte sectors whose first link was zeroed: the
// kernel reads the first logical only, the other three are found behind it.
Fixture ZeroedLink() {
  const uint64_t sectors = 16384;
  DiskImage image(sectors, 4096);
  const std::vector<Span> visible = {{256, 2560, 0x83}, {3328, 1024, 0x83}};
  const std::vector<Span> lost = {{4608, 1024, 0x07}, {5888, 1024, 0x0C}, {7168, 1024, 0x83}};
  for (const std::vector<Span>* parts : {&visible, &lost}) {
    for (const Span& part : *parts) image.Pattern(part.start, part.count);
  }
  image.Mbr({PartitionEntry(0x83, 256, 2560), PartitionEntry(0x05, 3072, 13312)});
  image.Chain(3072, {{3072, 3328, 1024}, {4352, 4608, 1024, 0x07}, {5632, 5888, 1024, 0x0C}, {6912, 7168, 1024}});
  std::memset(image.Sector(3072) + 462, 0, 16);
  std::vector<Span> kept = visible;
  kept.insert(kept.end(), lost.begin(), lost.end());
  return {4096, sectors, {{0, std::move(image)}}, visible, kept, {}, lost};
}

// Sector 0 after `wipefs -a`: the entries of a primary and an extended partition with two
// logicals, without the signature. The kernel reads nothing at boot.
Fixture WipedSignature() {
  const uint64_t sectors = 16384;
  DiskImage image(sectors);
  const std::vector<Span> parts = {{2048, 4096, 0x83}, {8192, 2048, 0x83}, {12288, 2048, 0x07}};
  for (const Span& part : parts) image.Pattern(part.start, part.count);
  image.Mbr({PartitionEntry(0x83, 2048, 4096, 0x80), PartitionEntry(0x05, 6144, 10240)}, 0x1A2B3C4D, /*signature=*/false);
  image.Chain(6144, {{6144, 8192, 2048}, {10240, 12288, 2048, 0x07}});
  return {512, sectors, {{0, std::move(image)}}, {}, parts, {}, parts};
}

// A disk cloned onto a smaller one (support/damaged_disks.h): the kernel cuts the last logical at
// the disk's end, as the program does; the Windows partition amid the logicals stays primary.
Fixture ClonedMixed() {
  DiskImage image = ClonedMixedDisk();
  const uint64_t sectors = image.Sectors();
  const std::vector<Span> parts = {
      {2048, 20480, 0x83}, {26624, 18432, 0x83}, {47104, 20480, 0x07}, {71680, 18432, 0x83}, {94208, 20480, 0x83}};
  return {512, sectors, {{0, std::move(image)}}, parts, parts, {1}, {}};
}

const char kEraseListWrite[] = "Y\np\nw\nY\n";
const char kListWrite[] = "p\nw\nY\n";

const Scenario kScenarios[] = {
    {"ADamagedTableWith512ByteSectorsIsRepairedAsListed", [] { return DamagedTable(512); }, kEraseListWrite, true,
     false},
    {"ADamagedTableWith4096ByteSectorsIsRepairedAsListed", [] { return DamagedTable(4096); }, kEraseListWrite, true,
     false},
    {"A124LogicalChainIsReadWholeBeforeAndAfterARewrite", LongChain, kListWrite, true, false},
    {"ADiskOver2TiBWithPartitionsNearThe32BitLimits", HugeDisk, kEraseListWrite, true, true},
    {"AStatusByteTheKernelRefusesIsWrittenAsOneItReads", OddStatusBytes, kListWrite, false, true},
    {"ALogicalOfTypeEeIsReadAndWrittenAsAnyLogical", ProtectiveTypeLogical, kListWrite, true, false},
    {"LogicalsBehindAZeroedLinkAreFoundAndWrittenOn4096ByteSectors", ZeroedLink, kEraseListWrite, true, false},
    {"ASectorZeroWithoutItsSignatureIsUsedAndSigned", WipedSignature, kEraseListWrite, false, true},
    {"ADiskClonedOntoASmallerOneKeepsEveryPartitionWithOneChange", ClonedMixed, kEraseListWrite, true, true},
};

void SaveSparse(const Fixture& fixture, const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(fixture.sectors * fixture.sectorSize)), 0);
  for (const Piece& piece : fixture.pieces) {
    const std::vector<uint8_t>& bytes = piece.image.Bytes();
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(piece.first * fixture.sectorSize)),
              static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

std::vector<uint8_t> ReadSectors(const std::string& path, uint64_t first, uint64_t count, uint32_t sectorSize) {
  std::vector<uint8_t> bytes(count * sectorSize);
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(first * sectorSize));
  if (fd >= 0) close(fd);
  if (got != static_cast<ssize_t>(bytes.size())) bytes.clear();
  return bytes;
}

// One scenario's disk, before the boot and as the machine reported it.
struct ScenarioRun {
  const Scenario* scenario;
  Fixture fixture;
  std::string image;
  std::vector<std::vector<uint8_t>> partitionBytes;  // of fixture.partitions, before the boot
  const MachineRun* machine;
  const DiskReport* disk;
  std::vector<std::vector<uint8_t>> lostBytes;  // of fixture.lost, before the boot
};

std::string Plain(const std::string& name) {
  return name.rfind("DISABLED_", 0) == 0 ? name.substr(std::strlen("DISABLED_")) : name;
}

// Boots once, at the first call, with the disks of every scenario whose test is to run.
const std::vector<ScenarioRun>& Runs() {
  static MachineRun machine;
  static std::vector<ScenarioRun> runs;
  static bool booted = false;
  if (booted) return runs;
  booted = true;
  machine.problem = MachineUnavailable();
  if (!machine.problem.empty()) return runs;

  const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
  const std::string dir = TempDir();
  std::vector<GuestDisk> disks;
  for (const Scenario& scenario : kScenarios) {
    bool wanted = false;
    for (int i = 0; i < suite->total_test_count(); ++i) {
      const testing::TestInfo* test = suite->GetTestInfo(i);
      wanted = wanted || (test->should_run() && Plain(test->name()) == scenario.test);
    }
    if (!wanted) continue;
    ScenarioRun run{&scenario, scenario.make(), dir + "/" + scenario.test + ".img", {}, &machine, nullptr, {}};
    SaveSparse(run.fixture, run.image);
    for (const Span& part : run.fixture.partitions) {
      run.partitionBytes.push_back(ReadSectors(run.image, part.start, part.count, run.fixture.sectorSize));
    }
    for (const Span& part : run.fixture.lost) {
      run.lostBytes.push_back(ReadSectors(run.image, part.start, part.count, run.fixture.sectorSize));
    }
    disks.push_back({run.image, run.fixture.sectorSize, scenario.input});
    runs.push_back(std::move(run));
  }
  machine = BootWithDisks(disks);
  // All the machine printed, for a reader who wants to see the kernel's views: CTest runs the
  // program in the build tree's tests folder.
  std::ofstream("kernel-console.log") << machine.console;
  for (size_t i = 0; i < runs.size(); ++i) runs[i].disk = &machine.disks[i];
  return runs;
}

const ScenarioRun* RunOfThisTest() {
  const std::string name = Plain(testing::UnitTest::GetInstance()->current_test_info()->name());
  for (const ScenarioRun& run : Runs()) {
    if (name == run.scenario->test) return &run;
  }
  return nullptr;
}

// A row of the program's listing.
struct Listed {
  bool boot;
  uint64_t start;
  uint64_t last;
  std::string status;  // primary, logical or omitted
  int type;
  bool Kept() const { return status != "omitted"; }
};

// The rows of the last listing in the program's standard output.
std::vector<Listed> LastListing(const std::string& out) {
  const std::string head = "Number  Boot  Start Sector   End Sector   Status   Logical  Primary   Code\n";
  std::vector<Listed> rows;
  const size_t at = out.rfind(head);
  if (at == std::string::npos) return rows;
  std::istringstream lines(out.substr(at + head.size()));
  const std::regex row(R"(^ *\d+      ([* ])  +(\d+) +(\d+)   (primary|logical|omitted) .*0x([0-9A-F]{2})$)");
  std::smatch m;
  for (std::string line; std::getline(lines, line) && std::regex_match(line, m, row);) {
    rows.push_back({m[1] == "*", std::stoull(m[2]), std::stoull(m[3]), m[4], std::stoi(m[5], nullptr, 16)});
  }
  return rows;
}

// A row of the table shown before the final question, in the disk's sectors.
struct Previewed {
  int number;
  uint64_t start;
  uint64_t count;
  bool extended;
};

std::vector<Previewed> Preview(const std::string& out) {
  std::vector<Previewed> rows;
  const std::string head = "numbered as the system numbers it:\n";
  const size_t at = out.rfind(head);
  if (at == std::string::npos) return rows;
  std::istringstream lines(out.substr(at + head.size()));
  const std::regex row(R"(\S*?(\d+) +\*? +(\d+) +\d+ +(\d+) +\S+ \S+ +[0-9A-F]{2}( extended)?)");
  std::string line;
  std::getline(lines, line);  // the heading
  std::smatch m;
  while (std::getline(lines, line) && std::regex_match(line, m, row)) {
    rows.push_back({std::stoi(m[1]), std::stoull(m[2]), std::stoull(m[3]), m[4].matched});
  }
  return rows;
}

// Where the kernel's numbering after the write differs from the preview's, one line each.
std::string PreviewDifferences(const KernelView& kernel, const std::vector<Previewed>& preview, uint32_t sectorSize) {
  const uint64_t unit = sectorSize / 512;
  std::ostringstream text;
  if (kernel.size() != preview.size()) text << "the kernel has " << kernel.size() << " partitions, the preview " << preview.size() << "\n";
  for (const Previewed& row : preview) {
    const auto seen = kernel.find(row.number);
    // Of the extended partition the kernel shows only its first sector or two.
    const bool same = seen != kernel.end() && seen->second.start == row.start * unit &&
                      (row.extended || seen->second.size == row.count * unit);
    if (!same) text << "partition " << row.number << " from sector " << row.start << " is not where the preview put it\n";
  }
  return text.str();
}

// The kernel's view split as the listing makes its promise: partitions 1 to 4 as a sorted list
// (the primaries and the extended partition's stub, in whichever entries the layout put them),
// and the logicals by number.
struct ViewByKind {
  std::vector<KernelPartition> primaryTable;
  KernelView logicals;
};

ViewByKind Split(const KernelView& view) {
  ViewByKind split;
  for (const auto& [number, part] : view) {
    if (number <= 4) {
      split.primaryTable.push_back(part);
    } else {
      split.logicals[number] = part;
    }
  }
  std::sort(split.primaryTable.begin(), split.primaryTable.end());
  return split;
}

// What the kernel must show for the listed plan. It counts in 512-byte units; of the extended
// partition it shows only the first sector or two, which it keeps for a boot loader.
ViewByKind Promised(const std::vector<Listed>& listing, uint32_t sectorSize) {
  const uint64_t unit = sectorSize / 512;
  ViewByKind view;
  std::vector<Listed> logicals;
  for (const Listed& row : listing) {
    if (row.status == "primary") view.primaryTable.push_back({row.start * unit, (row.last - row.start + 1) * unit});
    if (row.status == "logical") logicals.push_back(row);
  }
  std::sort(logicals.begin(), logicals.end(), [](const Listed& a, const Listed& b) { return a.start < b.start; });
  if (!logicals.empty()) view.primaryTable.push_back({(logicals[0].start - 1) * unit, std::max<uint64_t>(unit, 2)});
  for (size_t i = 0; i < logicals.size(); ++i) {
    view.logicals[static_cast<int>(5 + i)] = {logicals[i].start * unit,
                                              (logicals[i].last - logicals[i].start + 1) * unit};
  }
  std::sort(view.primaryTable.begin(), view.primaryTable.end());
  return view;
}

// Where the kernel's view differs from the promised one, one line each; "" when it does not.
std::string Differences(const ViewByKind& kernel, const ViewByKind& promised) {
  std::ostringstream text;
  std::vector<KernelPartition> missing, extra;
  std::set_difference(promised.primaryTable.begin(), promised.primaryTable.end(), kernel.primaryTable.begin(),
                      kernel.primaryTable.end(), std::back_inserter(missing));
  std::set_difference(kernel.primaryTable.begin(), kernel.primaryTable.end(), promised.primaryTable.begin(),
                      promised.primaryTable.end(), std::back_inserter(extra));
  for (const KernelPartition& part : missing) text << "partitions 1 to 4 lack " << part << "\n";
  for (const KernelPartition& part : extra) text << "partitions 1 to 4 have an unlisted " << part << "\n";
  std::set<int> numbers;
  for (const auto& [number, part] : kernel.logicals) numbers.insert(number);
  for (const auto& [number, part] : promised.logicals) numbers.insert(number);
  for (int number : numbers) {
    const auto seen = kernel.logicals.find(number), listed = promised.logicals.find(number);
    if (seen != kernel.logicals.end() && listed != promised.logicals.end() && seen->second == listed->second) continue;
    text << "partition " << number << ": the kernel has ";
    if (seen == kernel.logicals.end()) {
      text << "none";
    } else {
      text << seen->second;
    }
    text << ", the listing promised ";
    if (listed == promised.logicals.end()) {
      text << "none";
    } else {
      text << listed->second;
    }
    text << "\n";
  }
  return text.str();
}

bool AllZero(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string Tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Every check of one scenario, on the run of the current test.
void CheckThisScenario() {
  const ScenarioRun* run = RunOfThisTest();
  if (run == nullptr) {
    const std::string problem = MachineUnavailable();
    if (!problem.empty()) GTEST_SKIP() << problem;
    FAIL() << "no row of kScenarios for this test";
  }
  const MachineRun& machine = *run->machine;
  const Fixture& fixture = run->fixture;
  const DiskReport& disk = *run->disk;
  const uint64_t unit = fixture.sectorSize / 512;
  ASSERT_EQ(machine.problem, "") << "console (last lines):\n" << Tail(machine.console, 60);
  std::cout << "[ machine  ] " << machine.accelerator << ", " << machine.seconds << " s\n";
  ASSERT_TRUE(disk.seen) << machine.console;

  // The device as the kernel sees it, and as the program saw it.
  EXPECT_EQ(disk.logicalBlockSize, fixture.sectorSize);
  EXPECT_EQ(disk.size, fixture.sectors * unit);
  std::vector<KernelPartition> loaded;
  for (const auto& [number, part] : disk.before) loaded.push_back(part);
  if (run->scenario->kernelReadsItAsLoaded) {
    for (const Span& part : fixture.partitions) {
      const KernelPartition expected{part.start * unit, part.count * unit};
      EXPECT_NE(std::find(loaded.begin(), loaded.end(), expected), loaded.end())
          << "the kernel did not read the fixture's partition " << expected << " at boot";
    }
  } else {
    EXPECT_TRUE(disk.before.empty()) << "the kernel read the table it should refuse:\n"
                                     << Differences(Split(disk.before), ViewByKind{});
  }

  ASSERT_TRUE(disk.ran) << machine.console;
  const std::string& out = disk.out;
  ExpectNoWriteIntoFilesystemsIn(out);
  EXPECT_EQ(disk.status, 0) << disk.err;
  if (!run->scenario->warnsOnLoad) {
    EXPECT_EQ(disk.err, "");
  }
  EXPECT_NE(out.find("\nDisk size is " + std::to_string(fixture.sectors) + " sectors ("), std::string::npos) << out;
  EXPECT_NE(out.find("Done writing data!\n" + kSyncSucceeded), std::string::npos) << out << disk.err;

  // What the listing promised is what the kernel shows, at once.
  const std::vector<Listed> listing = LastListing(out);
  ASSERT_FALSE(listing.empty()) << out;
  for (const Span& part : fixture.kept) {
    const bool listedKept = std::any_of(listing.begin(), listing.end(), [&](const Listed& row) {
      return row.start == part.start && row.last == part.Last() && row.type == part.type && row.Kept();
    });
    EXPECT_TRUE(listedKept) << "the plan does not keep the partition of type 0x" << std::hex << int(part.type)
                            << std::dec << " in sectors " << part.start << " to " << part.Last() << "\n"
                            << out;
  }
  const std::string differences = Differences(Split(disk.after), Promised(listing, fixture.sectorSize));
  EXPECT_TRUE(differences.empty()) << "the kernel's view after the write differs from the last listing:\n"
                                   << differences << out;
  // And the numbers shown before the final question are the kernel's.
  const std::vector<Previewed> preview = Preview(out);
  EXPECT_FALSE(preview.empty()) << out;
  const std::string renumbered = PreviewDifferences(disk.after, preview, fixture.sectorSize);
  EXPECT_TRUE(renumbered.empty()) << "the kernel numbers the partitions otherwise than the preview:\n"
                                  << renumbered << out;

  // The image after the machine has stopped.
  for (uint64_t sector : fixture.gptSectors) {
    EXPECT_TRUE(AllZero(ReadSectors(run->image, sector, 1, fixture.sectorSize)))
        << "GPT leftover in sector " << sector << " not erased in full";
  }
  for (size_t i = 0; i < fixture.partitions.size(); ++i) {
    const Span& part = fixture.partitions[i];
    EXPECT_TRUE(ReadSectors(run->image, part.start, part.count, fixture.sectorSize) == run->partitionBytes[i])
        << "bytes changed inside sectors " << part.start << " to " << part.Last();
  }
  for (size_t i = 0; i < fixture.lost.size(); ++i) {
    const Span& part = fixture.lost[i];
    EXPECT_TRUE(ReadSectors(run->image, part.start, part.count, fixture.sectorSize) == run->lostBytes[i])
        << "bytes changed inside the found partition in sectors " << part.start << " to " << part.Last();
  }
  const std::vector<uint8_t> sector0 = ReadSectors(run->image, 0, 1, fixture.sectorSize);
  ASSERT_FALSE(sector0.empty());
  for (int entry = 0; entry < 4; ++entry) {
    const EntryFields fields = EntryOf(sector0.data(), entry);
    const uint8_t status = sector0[446 + 16 * entry];
    const auto row = std::find_if(listing.begin(), listing.end(), [&](const Listed& r) {
      return r.start == fields.start && r.last - r.start + 1 == fields.length;
    });
    const bool boot = row != listing.end() && row->boot;
    EXPECT_EQ(status, boot ? 0x80 : 0x00) << "status byte of entry " << entry << " " << fields;
  }
}

}  // namespace

TEST(KernelReads, ADamagedTableWith512ByteSectorsIsRepairedAsListed) { CheckThisScenario(); }
TEST(KernelReads, ADamagedTableWith4096ByteSectorsIsRepairedAsListed) { CheckThisScenario(); }
TEST(KernelReads, A124LogicalChainIsReadWholeBeforeAndAfterARewrite) { CheckThisScenario(); }
TEST(KernelReads, ADiskOver2TiBWithPartitionsNearThe32BitLimits) { CheckThisScenario(); }
TEST(KernelReads, AStatusByteTheKernelRefusesIsWrittenAsOneItReads) { CheckThisScenario(); }
TEST(KernelReads, ALogicalOfTypeEeIsReadAndWrittenAsAnyLogical) { CheckThisScenario(); }
TEST(KernelReads, LogicalsBehindAZeroedLinkAreFoundAndWrittenOn4096ByteSectors) { CheckThisScenario(); }
TEST(KernelReads, ASectorZeroWithoutItsSignatureIsUsedAndSigned) { CheckThisScenario(); }
TEST(KernelReads, ADiskClonedOntoASmallerOneKeepsEveryPartitionWithOneChange) {
  CheckThisScenario();
  const ScenarioRun* run = RunOfThisTest();
  if (run == nullptr || !run->disk->ran) return;
  // One change, and only one.
  const std::string& out = run->disk->out;
  const std::size_t change = out.find("\nThe repair pass made partition 5 primary (loaded as logical).\n\nMBR");
  EXPECT_NE(change, std::string::npos) << out;
  EXPECT_EQ(out.find("The repair pass "), change + 1) << out;
}
