// Images written by the program, read back by three independent readers: sfdisk, partx (which
// follows the kernel's own parser) and parted. Each must show exactly the planned partitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "mbr/basic_mbr.h"
#include "support/captured_output.h"
#include "support/image_builder.h"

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

// Loads `path`, lets `plan` change the loaded table, writes it, and checks the three readers and
// the bytes inside every planned partition.
void WriteAndReadBack(const std::string& path, void (*plan)(BasicMBRData&)) {
  const DiskImage before = DiskImage::Load(path);
  std::set<Row> expected;
  {
    CapturedOutput io;
    BasicMBRData table;
    ASSERT_TRUE(table.LoadFromDevice(path));
    table.MakeTableValid();
    plan(table);
    ASSERT_TRUE(table.IsTableValid());
    expected = Planned(table, true);
    ASSERT_EQ(table.WriteToDevice(), 1) << io.Stderr();
  }
  EXPECT_EQ(Difference(FromSfdisk(path), FirstLogicals(expected, kSfdiskLogicals)), "") << "sfdisk";
  EXPECT_EQ(Difference(FromPartx(path), expected), "") << "partx";
  if (FirstLogicals(expected, kPartedLogicals) == expected) {
    EXPECT_EQ(Difference(FromParted(path), WithoutTypes(expected)), "") << "parted";
  }

  const DiskImage after = DiskImage::Load(path);
  for (const Row& row : expected) {
    if (IsExtended(row.type)) continue;
    EXPECT_EQ(std::memcmp(after.Sector(row.start), before.Sector(row.start), row.size * 512), 0) << row;
  }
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
