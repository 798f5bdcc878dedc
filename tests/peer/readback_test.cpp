// Images written by the program, read back by three independent readers: sfdisk, partx (which
// follows the kernel's own parser) and parted. Each must show exactly the planned partitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "mbr/basic_mbr.h"
#include "support/captured_output.h"
#include "e2e/program_run.h"
#include "support/damaged_disks.h"
#include "support/image_builder.h"
#include "support/write_guard.h"

using namespace tabmend_test;

namespace {

// One partition as a reader shows it. `type` is -1 where the reader does not show type codes.
struct Row {
  uint64_t start;
  uint64_t size;
  int type;
  bool boot;
  bool logical;
  bool operator<(const Row& o) const {
    return std::tie(start, size, type, boot, logical) < std::tie(o.start, o.size, o.type, o.boot, o.logical);
  }
  bool operator==(const Row& o) const { return !(*this < o) && !(o < *this); }
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.start << "+" << r.size << " type " << r.type << (r.boot ? " boot" : "")
             << (r.logical ? " logical" : " primary") << "}";
}

std::string Output(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("LC_ALL=C " + command + " 2>&1").c_str(), "r"), pclose);
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
  return text;
}

bool IsExtended(int type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::set<Row> FromSfdisk(const std::string& path) {
  std::set<Row> rows;
  const std::string text = Output("sfdisk --dump " + path);
  const std::regex line(R"(\S+?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)(, bootable)?)");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    rows.insert({std::stoull(m[2]), std::stoull(m[3]), std::stoi(m[4], nullptr, 16), m[5].matched, std::stoi(m[1]) >= 5});
  }
  return rows;
}

std::set<Row> FromPartx(const std::string& path) {
  std::set<Row> rows;
  std::istringstream text(Output("partx --show -g -o NR,START,SECTORS,TYPE,FLAGS " + path));
  int number = 0;
  uint64_t start = 0, size = 0;
  std::string type, flags;
  while (text >> number >> start >> size >> type >> flags) {
    rows.insert({start, size, std::stoi(type, nullptr, 16), std::stoi(flags, nullptr, 16) == 0x80, number >= 5});
  }
  return rows;
}

std::set<Row> FromParted(const std::string& path) {
  std::set<Row> rows;
  const std::string text = Output("parted -s " + path + " unit s print");
  const std::regex line(R"(\n\s*(\d+)\s+(\d+)s\s+\d+s\s+(\d+)s\s+(primary|extended|logical)([^\n]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    const std::string kind = m[4];
    const bool boot = std::regex_search(m[5].str(), std::regex(R"(\bboot\b)"));
    rows.insert({std::stoull(m[2]), std::stoull(m[3]), kind == "extended" ? 0x0F : -1, boot, kind == "logical"});
  }
  return rows;
}

// What the readers must show for a plan: every included partition, and the extended partition
// that spans the logical ones.
std::set<Row> Planned(const BasicMBRData& table, bool withTypes) {
  std::set<Row> rows;
  uint64_t first = UINT64_MAX, last = 0;
  for (const MBRPart& slot : table.partitions) {
    if (slot.inclusion == Omitted || slot.sectorCount == 0) continue;
    const bool logical = slot.inclusion == Logical;
    rows.insert({slot.startLBA, slot.sectorCount, withTypes ? slot.typeCode : -1, (slot.bootFlag & 0x80) != 0, logical});
    if (logical) {
      first = std::min<uint64_t>(first, slot.startLBA);
      last = std::max(last, slot.LastSector());
    }
  }
  if (last != 0) rows.insert({first - 1, last - first + 2, 0x0F, false, false});
  return rows;
}

// The rows only one of the two sets has, for a readable failure.
std::string Difference(const std::set<Row>& read, const std::set<Row>& planned) {
  std::ostringstream out;
  for (const Row& row : read) {
    if (planned.count(row) == 0) out << " read but not planned " << row;
  }
  for (const Row& row : planned) {
    if (read.count(row) == 0) out << " planned but not read " << row;
  }
  return out.str();
}

// The readers stop at different chain lengths: sfdisk shows the first 56 logical partitions,
// parted refuses a table of more than 60; partx, like the kernel, reads them all.
constexpr int kSfdiskLogicals = 56;
constexpr int kPartedLogicals = 60;

// `rows` with only the first `limit` logical partitions of the chain.
std::set<Row> FirstLogicals(const std::set<Row>& rows, int limit) {
  std::set<Row> shown;
  int logicals = 0;
  for (const Row& row : rows) {  // in ascending start order, which is the chain's order
    if (row.logical && ++logicals > limit) continue;
    shown.insert(row);
  }
  return shown;
}

std::set<Row> WithoutTypes(std::set<Row> rows) {
  std::set<Row> plain;
  for (Row row : rows) {
    if (!IsExtended(row.type)) row.type = -1;
    plain.insert(row);
  }
  return plain;
}

// Loads `path`, runs the first repair pass, lets `plan` change (or check) the table, writes it,
// and checks the three readers and, unless the image is too big to hold, the bytes inside every
// planned partition. What loading and the pass printed on standard error.
std::string WriteAndReadBack(const std::string& path, void (*plan)(BasicMBRData&), bool compareBytes = true) {
  const DiskImage before = compareBytes ? DiskImage::Load(path) : DiskImage(0);
  std::set<Row> expected;
  std::string warnings;
  {
    CapturedOutput io;
    BasicMBRData table;
    table.backup = {BackupChoice::Where::NamedFile, path + ".bak"};  // beside the image, not in HOME
    EXPECT_TRUE(table.LoadFromDevice(path));
    table.MakeTableValid();
    warnings = io.Stderr();
    EXPECT_TRUE(table.IsWritable()) << path;
    plan(table);
    EXPECT_TRUE(table.IsTableValid());
    expected = Planned(table, true);
    EXPECT_EQ(GuardedWrite(table), 1) << io.Stderr();
  }
  EXPECT_EQ(Difference(FromSfdisk(path), FirstLogicals(expected, kSfdiskLogicals)), "") << "sfdisk";
  // libblkid (partx) misses a logical that starts past sector 0xFFFFFFFF, and parted refuses a
  // table that holds one; the kernel and sfdisk read it.
  std::set<Row> within32Bits;
  for (const Row& row : expected) {
    if (row.start <= 0xFFFFFFFFull) within32Bits.insert(row);
  }
  EXPECT_EQ(Difference(FromPartx(path), within32Bits), "") << "partx";
  if (FirstLogicals(expected, kPartedLogicals) == expected && within32Bits == expected) {
    EXPECT_EQ(Difference(FromParted(path), WithoutTypes(expected)), "") << "parted";
  }

  if (compareBytes) {
    const DiskImage after = DiskImage::Load(path);
    for (const Row& row : expected) {
      if (IsExtended(row.type)) continue;
      EXPECT_EQ(std::memcmp(after.Sector(row.start), before.Sector(row.start), row.size * 512), 0) << row;
    }
  }
  return warnings;
}

// An image that sfdisk partitioned: a primary, an extended partition and three logicals.
std::string SfdiskImage(const std::string& dir) {
  const std::string path = dir + "/sfdisk.img";
  DiskImage image(131072);
  image.Pattern(2048, 20480).Pattern(26624, 8192).Pattern(36864, 8192).Pattern(47104, 8192);
  image.Save(path);
  const std::string script =
      "label: dos\nstart=2048,size=20480,type=83,bootable\nstart=24576,type=5\n"
      "start=26624,size=8192,type=83\nstart=36864,size=8192,type=7\nstart=47104,size=8192,type=c\n";
  const std::string result = Output("printf '" + std::regex_replace(script, std::regex("\n"), "\\n") + "' | sfdisk -q " + path);
  EXPECT_EQ(result, "");
  return path;
}

}  // namespace

TEST(PeerReadback, AnSfdiskImageLoadsIntoTheDocumentedSlots) {
  const std::string path = SfdiskImage(TempDir());
  CapturedOutput io;
  BasicMBRData table;
  ASSERT_TRUE(table.LoadFromDevice(path));
  EXPECT_EQ(table.state, MbrOnly);
  EXPECT_EQ(table.partitions[0].startLBA, 2048u);
  EXPECT_EQ(table.partitions[0].bootFlag, 0x80);
  EXPECT_EQ(table.partitions[1].sectorCount, 0u);
  const uint32_t starts[] = {26624, 36864, 47104};
  const uint8_t types[] = {0x83, 0x07, 0x0C};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table.partitions[4 + i].startLBA, starts[i]);
    EXPECT_EQ(table.partitions[4 + i].sectorCount, 8192u);
    EXPECT_EQ(table.partitions[4 + i].typeCode, types[i]);
    EXPECT_EQ(table.partitions[4 + i].inclusion, Logical);
  }
  EXPECT_EQ(table.partitions[7].sectorCount, 0u);
}

TEST(PeerReadback, TheLoadedPlanOfAnSfdiskImage) {
  WriteAndReadBack(SfdiskImage(TempDir()), [](BasicMBRData&) {});
}

TEST(PeerReadback, AChangedPlanWithAnOmittedLogicalAndTwoPrimaries) {
  WriteAndReadBack(SfdiskImage(TempDir()), [](BasicMBRData& table) {
    CapturedOutput quiet;
    table.SetInclusionwChecks(5, Omitted);  // the middle logical
    table.SetInclusionwChecks(6, Primary);
    table.partitions[6].SetType(0x07, false);
    table.partitions[0].bootFlag = 0;
    table.partitions[4].bootFlag = 0x80;
  });
}

TEST(PeerReadback, TheRepairedInterleavedTable) {
  const std::string path = TempDir() + "/interleaved.img";
  DiskImage image(20000);
  image.Pattern(2048, 14336);
  image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x83, 8192, 4096), PartitionEntry(0x05, 4096, 12288)});
  image.Chain(4096, {{4096, 4097, 4095}, {12288, 12289, 4095, 0x07}});
  image.Save(path);
  WriteAndReadBack(path, [](BasicMBRData& table) { EXPECT_EQ(table.partitions[5].inclusion, Primary); });
}

TEST(PeerReadback, TheLongestChain) {
  const std::string path = TempDir() + "/many.img";
  std::vector<ChainedPartition> logicals;
  for (uint32_t i = 0; i < 124; ++i) {
    logicals.push_back({4096 + 64 * i, 4096 + 64 * i + 2, 60, static_cast<uint8_t>(i % 2 ? 0x83 : 0x82)});
  }
  DiskImage image(16384);
  for (const ChainedPartition& p : logicals) image.Pattern(p.start, p.length);
  image.Mbr({PartitionEntry(0x0F, 4096, 64 * 124)});
  image.Chain(4096, logicals);
  image.Save(path);
  WriteAndReadBack(path, [](BasicMBRData&) {});
}

namespace {

// A sparse image of `sectors` sectors: `low` from sector 0 on, and single records far out.
void SaveSparse(const std::string& path, const DiskImage& low, uint64_t sectors,
                const std::vector<std::pair<uint64_t, DiskImage>>& far) {
  low.Save(path);
  std::filesystem::resize_file(path, sectors * 512);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& record : far) {
    file.seekp(static_cast<std::streamoff>(record.first * 512));
    file.write(reinterpret_cast<const char*>(record.second.Sector(0)), 512);
  }
}

// One EBR as a record of its own.
DiskImage EbrRecord(const Entry& logical, const Entry& link) {
  DiskImage record(1);
  record.Ebr(0, logical, link);
  return record;
}

int Kept(const BasicMBRData& table, PartInclusion inclusion) {
  int kept = 0;
  for (const MBRPart& slot : table.partitions) kept += slot.sectorCount != 0 && slot.inclusion == inclusion;
  return kept;
}

// 124 logical partitions, each 60 sectors behind its EBR, from sector 4096 on.
std::vector<ChainedPartition> LongChain() {
  std::vector<ChainedPartition> logicals;
  for (uint32_t i = 0; i < 124; ++i) logicals.push_back({4096 + 64 * i, 4096 + 64 * i + 2, 60});
  return logicals;
}

struct Fixture {
  const char* what;
  void (*make)(const std::string& path);
  void (*check)(BasicMBRData& table);  // after the first repair pass, before the write
  const char* warnings;                // what loading and the pass print on standard error
  bool huge;
};

const Fixture kFixtures[] = {
    {"a stray one-sector primary inside a 124-logical chain",
     [](const std::string& path) {
       DiskImage image(16384);
       image.Mbr({PartitionEntry(0x0F, 4096, 64 * 124), PartitionEntry(0x83, 4158 + 64 * 50, 1)});
       image.Chain(4096, LongChain());
       image.Save(path);
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(Kept(table, Logical), 124);
       EXPECT_EQ(table.partitions[1].inclusion, Omitted);  // its front sector is a logical's last
     },
     "", false},
    {"three primaries on a 1 GiB disk, the third among the logicals",
     [](const std::string& path) {
       // The third primary ends where the first logical ends, and two logicals follow it.
       DiskImage image(2097152);
       image.Mbr({PartitionEntry(0x83, 2048, 204800), PartitionEntry(0x07, 515744, 100000),
                  PartitionEntry(0x83, 206848, 204800), PartitionEntry(0x05, 415743, 402051)});
       image.Chain(415743, {{415743, 415744, 100000}, {615745, 615746, 100000}, {717793, 717794, 100000, 0x0C}});
       image.Save(path);
     },
     [](BasicMBRData& table) {
       // Its front sector is the first logical's last: it cannot be logical, and as a primary it
       // would sit inside the extended partition. All three logicals and two primaries stay.
       EXPECT_EQ(Kept(table, Primary) + Kept(table, Logical), 5);
       EXPECT_EQ(Kept(table, Logical), 3);
       EXPECT_EQ(table.partitions[0].inclusion, Primary);  // loaded primaries stay primary where they can
       EXPECT_EQ(table.partitions[2].inclusion, Primary);
     },
     "", false},
    {"a partition over a logical's EBR sector, in a later slot",
     [](const std::string& path) {
       // The third logical (slot 7) is one sector, the first logical's EBR sector 10001.
       DiskImage image(40000);
       image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x05, 9000, 21000)});
       image.Ebr(9000, PartitionEntry(0x83, 1002, 9998), PartitionEntry(0x05, 11001, 10000));
       image.Ebr(20001, PartitionEntry(0x07, 1, 9999), PartitionEntry(0x05, 1000, 2));
       image.Ebr(10000, PartitionEntry(0x0C, 1, 1), Entry{});
       image.Save(path);
     },
     // All four fit: the two that cannot both be logical become primaries beside the first.
     [](BasicMBRData& table) { EXPECT_EQ(Kept(table, Primary) + Kept(table, Logical), 4); }, nullptr, false},
    {"a zero-length entry in a damaged EBR beside a primary",
     [](const std::string& path) {
       DiskImage image(40000);
       image.Mbr({PartitionEntry(0x83, 2048, 2048, 0x80), PartitionEntry(0x05, 10001, 20000)});
       image.Chain(10001, {{10001, 10002, 4999}, {15001, 15002, 0}, {20001, 20002, 9999}});
       image.Save(path);
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(table.partitions[0].inclusion, Primary);
       EXPECT_EQ(Kept(table, Logical), 2);
     },
     "", false},
    {"a zero-length active entry and a zero-length 0xEE record",
     [](const std::string& path) {
       DiskImage image(40000);
       image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x83, 5000, 0, 0x80),
                  PartitionEntry(0x05, 10001, 20000), PartitionEntry(0x07, 6000, 1000, 0x80)});
       image.Chain(10001, {{10001, 10002, 4999}, {15001, 15002, 0, 0xEE}, {20001, 20002, 9999}});
       image.Save(path);
     },
     [](BasicMBRData& table) { EXPECT_EQ(Kept(table, Primary) + Kept(table, Logical), 4); }, "", false},
    {"a partition ending on the disk's sector count, one past its end",
     [](const std::string& path) {
       DiskImage image(20000);
       image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x83, 10000, 10001)});
       image.Save(path);
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(table.partitions[1].sectorCount, 10000u);  // cut at the disk's end, kept
       EXPECT_EQ(table.partitions[1].inclusion, Primary);
     },
     "\aWarning: partition #2 runs past the end of the disk (last sector 19999): its last sector 20000 becomes 19999. "
     "Its filesystem may need a check.\n",
     false},
    {"a primary covering sector 0",
     [](const std::string& path) {
       DiskImage image(20000);
       image.Mbr({PartitionEntry(0x83, 0, 2048), PartitionEntry(0x83, 4096, 2048)});
       image.Save(path);
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(table.partitions[0].inclusion, Omitted);
       EXPECT_NE(table.partitions[1].inclusion, Omitted);
     },
     "", false},
    {"status bytes readers refuse",
     [](const std::string& path) {
       DiskImage image(40000);
       image.Mbr({PartitionEntry(0x83, 2048, 2048, 0x81), PartitionEntry(0x83, 4096, 2048, 0x01),
                  PartitionEntry(0x05, 10001, 20000)});
       image.Chain(10001, {{10001, 10002, 4999, 0x83, 0x7F}});
       image.Save(path);
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(table.partitions[0].bootFlag, 0x80);
       EXPECT_EQ(table.partitions[1].bootFlag, 0x00);
       EXPECT_EQ(table.partitions[4].bootFlag, 0x00);
     },
     "Warning! Partition 1 has the status byte 0x81, which other tools refuse; it will be written as 0x80 (active).\n"
     "Warning! Partition 2 has the status byte 0x01, which other tools refuse; it will be written as 0x00 (not active).\n"
     "Warning! Partition 5 has the status byte 0x7F, which other tools refuse; it will be written as 0x00 (not active).\n",
     false},
    {"a logical starting past sector 2^32 - 1 behind its EBR, whose fields fit",
     [](const std::string& path) {
       DiskImage low(4096);
       low.Mbr({PartitionEntry(0x83, 2048, 2048, 0x80), PartitionEntry(0x05, 0xFFF00000u, 0x00200000u)});
       SaveSparse(path, low, 0x100100000ull,
                  {{0xFFF00000ull, EbrRecord(PartitionEntry(0x83, 2048, 0x1000), PartitionEntry(0x05, 0x100000, 0x10000))},
                   {0xFFF00000ull + 0x100000, EbrRecord(PartitionEntry(0x83, 1, 0x1000), Entry{})}});
     },
     [](BasicMBRData& table) {
       // Its EBR lies at 2^32: the link counts from the extended partition's start, its entry from
       // the EBR, and both fit 32 bits. Kept, not wrapped over the bootable primary.
       EXPECT_EQ(table.partitions[0].inclusion, Primary);
       EXPECT_EQ(Kept(table, Logical), 2);
       EXPECT_EQ(table.partitions[4].startLBA, 0xFFF00800u);
       EXPECT_EQ(table.partitions[5].startLBA, 0x100000001ull);
       EXPECT_EQ(table.partitions[5].inclusion, Logical);
     },
     "", true},
    {"logicals ending beyond 2^32 sectors on a disk over 2 TiB",
     [](const std::string& path) {
       DiskImage low(4096);
       low.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x05, 0xFFF00000u, 0x00200000u)});
       SaveSparse(path, low, 0x100100000ull,
                  {{0xFFF00000ull, EbrRecord(PartitionEntry(0x83, 1, 0x1000), PartitionEntry(0x05, 0xFF000, 0x10000))},
                   {0xFFF00000ull + 0xFF000, EbrRecord(PartitionEntry(0x83, 1, 0x10000), Entry{})}});
     },
     [](BasicMBRData& table) {
       // The second logical ends past sector 2^32 - 1, but its length, its link and the extended
       // partition's length all fit 32 bits: the readers read it.
       EXPECT_EQ(Kept(table, Primary) + Kept(table, Logical), 3);
       EXPECT_EQ(table.partitions[5].inclusion, Logical);
     },
     "", true},
    {"a logical of type 0xEE in a valid table",
     [](const std::string& path) {
       // Only sector 0's entries make a disk read as GPT: every reader takes this one for DOS.
       DiskImage image(40000);
       image.Mbr({PartitionEntry(0x83, 2048, 2048, 0x80), PartitionEntry(0x05, 10001, 20000)});
       image.Chain(10001, {{10001, 10002, 4999, 0xEE}, {20001, 20002, 9999}});
       image.Pattern(10002, 4999);
       image.Save(path);
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(table.partitions[4].typeCode, 0xEE);
       EXPECT_EQ(table.partitions[4].inclusion, Logical);
       EXPECT_EQ(Kept(table, Logical), 2);
     },
     "", false},
    {"a 1.5 TiB primary from 1 TiB on a 3 TiB disk, ending past sector 2^32 - 1",
     [](const std::string& path) {
       DiskImage low(4096);
       low.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x07, 0x80000000u, 0xC0000000u)});
       SaveSparse(path, low, 3ull << 31, {});
     },
     [](BasicMBRData& table) {
       EXPECT_EQ(table.partitions[1].inclusion, Primary);
       EXPECT_EQ(table.partitions[1].LastSector(), 0x80000000ull + 0xC0000000ull - 1);
     },
     "", true},
};

}  // namespace

TEST(PeerReadback, DamagedDisksAreRepairedIntoPlansEveryReaderReadsAsListed) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.what);
    const std::string path = TempDir() + "/fixture.img";
    fixture.make(path);
    const std::string warnings = WriteAndReadBack(path, fixture.check, !fixture.huge);
    if (fixture.warnings != nullptr) {
      EXPECT_EQ(warnings, fixture.warnings);
    }
    std::filesystem::remove(path);
  }
}

TEST(PeerReadback, TheChainIsWrittenAsSfdiskWritesIt) {
  // sfdisk, given logicals right behind their EBRs, writes the same layout as the program; the
  // records must then agree byte for byte, but for the link's type (0x05 from sfdisk, 0x0F here).
  const std::string dir = TempDir();
  const std::string path = dir + "/sfdisk-tight.img";
  DiskImage(131072).Save(path);
  const std::string script =
      "label: dos\\nstart=2048,size=20480,type=83,bootable\\nstart=26623,size=24579,type=f\\n"
      "start=26624,size=8192,type=83\\nstart=34817,size=8192,type=7\\nstart=43010,size=8192,type=c\\n";
  ASSERT_EQ(Output("printf '" + script + "' | sfdisk -q " + path), "");
  const DiskImage made = DiskImage::Load(path);
  {
    CapturedOutput io;
    BasicMBRData table;
    table.backup = {BackupChoice::Where::NamedFile, path + ".bak"};
    ASSERT_TRUE(table.LoadFromDevice(path));
    table.MakeTableValid();
    ASSERT_EQ(GuardedWrite(table), 1);
  }
  const DiskImage written = DiskImage::Load(path);
  for (uint64_t sector : {0ull, 26623ull, 34816ull, 43009ull}) {
    for (int offset = 0; offset < 512; ++offset) {
      const bool linkType = sector != 0 && offset == 446 + 16 + 4;
      if (linkType) {
        EXPECT_EQ(made.Sector(sector)[offset] == 0 ? 0 : 0x0F, written.Sector(sector)[offset]) << sector;
        continue;
      }
      EXPECT_EQ(made.Sector(sector)[offset], written.Sector(sector)[offset]) << "sector " << sector << " byte " << offset;
    }
  }
}

namespace {

// One partition with the number the system gives it: number, start, size, type, boot flag.
using Numbered = std::tuple<int, uint64_t, uint64_t, int, bool>;

// The rows of the table shown before the final question.
std::set<Numbered> FromPreview(const std::string& out) {
  std::set<Numbered> rows;
  const std::regex row(R"(\S*?(\d+) +(\*)? +(\d+) +(\d+) +(\d+) +\S+ \S+ +([0-9A-F]{2})( extended)?)");
  std::istringstream lines(out.substr(out.find("numbered as the system numbers it:")));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    rows.insert({std::stoi(m[1]), std::stoull(m[3]), std::stoull(m[5]), std::stoi(m[6], nullptr, 16), m[2].matched});
  }
  return rows;
}

std::set<Numbered> NumberedFromSfdisk(const std::string& path) {
  std::set<Numbered> rows;
  const std::string text = Output("sfdisk --dump " + path);
  const std::regex line(R"(\S+?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)(, bootable)?)");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    rows.insert({std::stoi(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoi(m[4], nullptr, 16), m[5].matched});
  }
  return rows;
}

std::set<Numbered> NumberedFromPartx(const std::string& path) {
  std::set<Numbered> rows;
  std::istringstream text(Output("partx --show -g -o NR,START,SECTORS,TYPE,FLAGS " + path));
  int number = 0;
  uint64_t start = 0, size = 0;
  std::string type, flags;
  while (text >> number >> start >> size >> type >> flags) {
    rows.insert({number, start, size, std::stoi(type, nullptr, 16), std::stoi(flags, nullptr, 16) == 0x80});
  }
  return rows;
}

}  // namespace

TEST(PeerReadback, ThePreviewBeforeTheFinalQuestionNumbersThePartitionsAsTheReadersDo) {
  DiskImage typical(20480);
  typical.Mbr({PartitionEntry(0x83, 2048, 2048, 0x80), PartitionEntry(0x05, 4096, 12288)});
  typical.Chain(4096, {{4096, 6144, 4096}, {10240, 12288, 4096, 0x07}});
  struct Case {
    const char* what;
    DiskImage image;
    const char* input;
    size_t rows;
  } cases[] = {
      {"a cloned disk with a primary amid the logicals", ClonedMixedDisk(), "Y\nw\nY\n", 6},
      // 6 made primary and 1 logical: the primary is number 1, the logicals 5 and 6 in disk order.
      {"a plan that renumbers every partition", typical, "r\n6\nl\n1\nw\nY\n", 4},
  };
  for (const Case& c : cases) {
    const std::string dir = TempDir() + "/preview";
    std::filesystem::create_directories(dir);
    c.image.Save(dir + "/disk.img");
    const ProgramRun run = RunTabmend({"disk.img"}, c.input, dir);
    ASSERT_EQ(run.status, 0) << c.what << run.err;
    const std::set<Numbered> shown = FromPreview(run.out);
    EXPECT_EQ(shown.size(), c.rows) << c.what << run.out;
    EXPECT_EQ(NumberedFromSfdisk(dir + "/disk.img"), shown) << c.what << run.out;
    EXPECT_EQ(NumberedFromPartx(dir + "/disk.img"), shown) << c.what << run.out;
    std::filesystem::remove_all(dir);
  }
}
