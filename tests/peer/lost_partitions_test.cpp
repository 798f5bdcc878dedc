// Lost logical partitions found again on disks that sfdisk and fdisk partitioned and that dd,
// sfdisk and wipefs then damaged as users do. After the answers, the disk must read back with
// sfdisk and partx with every surviving partition at its old start and size, and no byte inside
// any of them changed.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "e2e/program_run.h"
#include "mbr/table_rescue.h"
#include "support/image_builder.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

constexpr uint64_t kSectors = 131072;  // 64 MiB

// One partition as a reader shows it; extended partitions are left out: the program makes its own.
struct Row {
  uint64_t start;
  uint64_t size;
  int type;
  bool operator<(const Row& o) const { return std::tie(start, size, type) < std::tie(o.start, o.size, o.type); }
  bool operator==(const Row& o) const { return !(*this < o) && !(o < *this); }
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.start << "+" << r.size << " type " << std::hex << r.type << std::dec << "}";
}

bool IsExtended(int type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Runs the program on a pseudo-terminal (see the script's own words).
const std::string kPtyRunner = TABMEND_TEST_SOURCE_DIR "/support/run_on_pty.py";

// `text` with every backslash followed by n turned into a line end.
std::string Unescaped(std::string text) { return std::regex_replace(text, std::regex("\\\\n"), "\n"); }

std::string Shell(const std::string& command) {
  int status = 0;
  const std::string output = RunShell("LC_ALL=C " + command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

std::set<Row> FromSfdisk(const std::string& path) {
  std::set<Row> rows;
  int status = 0;
  const std::string text = RunShell("LC_ALL=C sfdisk --dump " + ShellQuoted(path) + " 2>&1", &status);
  const std::regex line(R"(: start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    const int type = std::stoi((*it)[3], nullptr, 16);
    if (!IsExtended(type)) rows.insert({std::stoull((*it)[1]), std::stoull((*it)[2]), type});
  }
  return rows;
}

std::set<Row> FromPartx(const std::string& path) {
  std::set<Row> rows;
  int status = 0;
  std::istringstream text(RunShell("LC_ALL=C partx --show -g -o START,SECTORS,TYPE " + ShellQuoted(path), &status));
  uint64_t start = 0, size = 0;
  std::string type;
  while (text >> start >> size >> type) {
    const int code = std::stoi(type, nullptr, 16);
    if (!IsExtended(code)) rows.insert({start, size, code});
  }
  return rows;
}

// The ways a disk is partitioned: sfdisk with 1 MiB alignment, fdisk in DOS mode on cylinder
// boundaries, and sfdisk with every EBR right behind the logical before it.
enum class Layout { Aligned, Cylinders, RightBehind };

// Makes the disk at `path`: every sector filled with a pattern first, so that a changed byte shows.
void MakeDisk(const std::string& path, Layout layout) {
  DiskImage image(kSectors);
  image.Pattern(1, kSectors - 1);
  image.Save(path);
  const std::string disk = ShellQuoted(path);
  switch (layout) {
    case Layout::Aligned:
      Shell("printf 'label: dos\\nstart=2048,size=20480,type=83\\nstart=24576,type=5\\n"
            "start=26624,size=8192,type=83\\nstart=36864,size=8192,type=7\\nstart=47104,size=8192,type=c\\n"
            "start=57344,size=8192,type=83\\n' | sfdisk -q " + disk);
      break;
    case Layout::Cylinders:
      Shell("printf 'o\\nn\\np\\n1\\n\\n+7M\\nn\\ne\\n2\\n\\n\\nn\\nl\\n\\n+7M\\nn\\nl\\n\\n+7M\\nn\\nl\\n\\n+7M\\nw\\n' | "
            "fdisk -c=dos -u=cylinders " + disk + " >/dev/null 2>&1; sfdisk --dump " + disk + " >/dev/null");
      break;
    case Layout::RightBehind:
      Shell("printf 'label: dos\\nstart=2048,size=8192,type=83\\nstart=10240,size=40000,type=5\\n"
            "start=10241,size=1000,type=83\\nstart=11242,size=1000,type=7\\nstart=12243,size=1000,type=83\\n"
            "start=13244,size=1000,type=c\\n' | sfdisk -q " + disk);
      break;
  }
}

// The EBRs of the disk's chain, in chain order (the sector before each logical's own EBR entry
// start is not needed: sfdisk and fdisk are asked where they put them).
std::vector<uint64_t> EbrsOf(Layout layout) {
  switch (layout) {
    case Layout::Aligned: return {24576, 34816, 45056, 55296};
    case Layout::Cylinders: return {32130, 64260, 96390};
    case Layout::RightBehind: return {10240, 11241, 12242, 13243};
  }
  return {};
}

struct Case {
  const char* what;
  Layout layout;
  // The damage, a shell command line with $D for the disk and $E1, $E2 for the first two EBRs.
  const char* damage;
  const char* input;
  const char* notice;  // a line the program must print
  int lostLogical;     // the logical (counted from 1) whose EBR is gone for good; 0 for none
};

const Case kCases[] = {
    {"a zeroed link in an sfdisk chain", Layout::Aligned,
     "dd if=/dev/zero of=$D bs=1 seek=$(($E1 * 512 + 462)) count=16 conv=notrunc status=none",
     "Y\nw\nY\n", "NOTICE: 3 logical partitions were found that no EBR chain reaches:\n", 0},
    {"a zeroed link in a chain on cylinder boundaries", Layout::Cylinders,
     "dd if=/dev/zero of=$D bs=1 seek=$(($E1 * 512 + 462)) count=16 conv=notrunc status=none",
     "Y\nw\nY\n", "NOTICE: 2 logical partitions were found that no EBR chain reaches:\n", 0},
    {"a zeroed link in a chain whose EBRs sit right behind each logical", Layout::RightBehind,
     "dd if=/dev/zero of=$D bs=1 seek=$(($E2 * 512 + 462)) count=16 conv=notrunc status=none",
     "Y\nw\nY\n", "NOTICE: 2 logical partitions were found that no EBR chain reaches:\n", 0},
    {"the extended entry deleted by sfdisk", Layout::Aligned, "sfdisk -q --delete $D 2",
     "Y\nw\nY\n", "NOTICE: 4 logical partitions were found that no EBR chain reaches:\n", 0},
    {"the extended entry's 16 bytes zeroed", Layout::Cylinders,
     "dd if=/dev/zero of=$D bs=1 seek=462 count=16 conv=notrunc status=none",
     "Y\nw\nY\n", "NOTICE: 3 logical partitions were found that no EBR chain reaches:\n", 0},
    // The link to the overwritten EBR says where its partition ends: the search goes on behind.
    {"an EBR in the middle overwritten", Layout::Aligned,
     "dd if=$D of=$D bs=512 skip=30000 seek=$E2 count=1 conv=notrunc status=none",
     "Y\nw\nY\n", "NOTICE: 2 logical partitions were found that no EBR chain reaches:\n", 2},
    {"an EBR on a cylinder boundary overwritten", Layout::Cylinders,
     "dd if=$D of=$D bs=512 skip=40000 seek=$E2 count=1 conv=notrunc status=none",
     "Y\nw\nY\n", "NOTICE: 1 logical partition was found that no EBR chain reaches:\n", 2},
    // Without that length only f finds them: these EBRs lie at no usual position, so it takes the
    // search of every sector.
    {"an EBR overwritten and the length of the link to it zeroed, found by f", Layout::RightBehind,
     "dd if=$D of=$D bs=512 skip=30000 seek=$E2 count=1 conv=notrunc status=none && "
     "dd if=/dev/zero of=$D bs=1 seek=$(($E1 * 512 + 474)) count=4 conv=notrunc status=none",
     "f\nY\nY\nw\nY\n", "NOTICE: 2 logical partitions were found that no EBR chain reaches:\n", 2},
};

std::string WithEbrs(std::string command, const std::string& disk, const std::vector<uint64_t>& ebrs) {
  command = std::regex_replace(command, std::regex(R"(\$D)"), disk);
  command = std::regex_replace(command, std::regex(R"(\$E1)"), std::to_string(ebrs[0]));
  return std::regex_replace(command, std::regex(R"(\$E2)"), std::to_string(ebrs[1]));
}

// The logical partitions of `rows` in disk order, after the primaries.
std::vector<Row> Logicals(const std::set<Row>& rows, uint64_t firstLogical) {
  std::vector<Row> logicals;
  for (const Row& row : rows) {
    if (row.start >= firstLogical) logicals.push_back(row);
  }
  return logicals;
}

}  // namespace

TEST(LostPartitions, EverySurvivingLogicalIsFoundAgainAndWrittenBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = TempDir();
    const std::string path = dir + "/disk.img";
    MakeDisk(path, c.layout);
    std::set<Row> expected = FromSfdisk(path);
    const std::vector<uint64_t> ebrs = EbrsOf(c.layout);
    if (c.lostLogical != 0) {
      const std::vector<Row> logicals = Logicals(expected, ebrs[0]);
      expected.erase(logicals[c.lostLogical - 1]);
    }
    const DiskImage before = DiskImage::Load(path);
    Shell(WithEbrs(c.damage, ShellQuoted(path), ebrs) + " 2>&1");
    EXPECT_NE(FromSfdisk(path), expected);

    const ProgramRun run = RunTabmend({"disk.img"}, c.input, dir);
    EXPECT_NE(run.out.find(c.notice), std::string::npos) << run.out;
    if (c.lostLogical != 0) {  // the chain ended on the overwritten EBR: the hint comes before the menu
      EXPECT_NE(run.out.find("\nA chain of logical partitions is damaged; the command f searches the disk for "
                             "logical\npartitions behind it.\n\nMBR command"),
                std::string::npos)
          << run.out;
    }
    EXPECT_NE(run.out.find("Done writing data!\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;

    EXPECT_EQ(FromSfdisk(path), expected);
    EXPECT_EQ(FromPartx(path), expected);
    const DiskImage after = DiskImage::Load(path);
    for (const Row& row : expected) {
      EXPECT_EQ(std::memcmp(after.Sector(row.start), before.Sector(row.start), row.size * 512), 0) << row;
    }
  }
}

TEST(LostPartitions, NoLeavesTheDiskAsItWas) {
  const std::string dir = TempDir();
  const std::string path = dir + "/disk.img";
  MakeDisk(path, Layout::Aligned);
  Shell("dd if=/dev/zero of=" + ShellQuoted(path) + " bs=1 seek=$((24576 * 512 + 462)) count=16 conv=notrunc status=none 2>&1");
  const DiskImage damaged = DiskImage::Load(path);
  const ProgramRun run = RunTabmend({"disk.img"}, "N\np\nq\nY\n", dir);
  EXPECT_NE(run.out.find("Do you want to add them to the table as logical partitions? (Y/N): \n"), std::string::npos);
  // The listing holds the loaded logical only.
  EXPECT_NE(run.out.find("   5                 26624        34815   logical"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("   6   "), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(DiskImage::Load(path).Bytes(), damaged.Bytes());
}

TEST(LostPartitions, ListingShowsWhatWasFoundAndAsksNothing) {
  const std::string dir = TempDir();
  const std::string path = dir + "/disk.img";
  MakeDisk(path, Layout::Aligned);
  Shell("dd if=/dev/zero of=" + ShellQuoted(path) + " bs=1 seek=$((24576 * 512 + 462)) count=16 conv=notrunc status=none 2>&1");
  const DiskImage damaged = DiskImage::Load(path);
  const ProgramRun run = RunTabmend({"--list", "disk.img"}, "", dir);
  EXPECT_NE(run.out.find("NOTICE: 3 logical partitions were found that no EBR chain reaches:\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("The listing below leaves them out; tabmend disk.img offers to add them.\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Do you want"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("   6   "), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(DiskImage::Load(path).Bytes(), damaged.Bytes());
}

TEST(LostPartitions, NothingIsOfferedOnAHealthyDiskNorForImplausibleOrStaleRecords) {
  struct Negative {
    const char* what;
    const char* damage;  // $D the disk
  } negatives[] = {
      {"a healthy sfdisk disk", "true"},
      // The chain ends at the first EBR; the next EBR has the signature but a status byte 0x33.
      {"a record with the signature and implausible entries",
       "dd if=/dev/zero of=$D bs=1 seek=$((24576 * 512 + 462)) count=16 conv=notrunc status=none && "
       "printf '\\063' | dd of=$D bs=1 seek=$((34816 * 512 + 446)) conv=notrunc status=none"},
      // The chain ends at the first EBR, and a primary now covers the second logical's start: its
      // EBR is stale and describes sectors of a kept partition.
      {"a stale EBR over a kept partition",
       "dd if=/dev/zero of=$D bs=1 seek=$((24576 * 512 + 462)) count=16 conv=notrunc status=none && "
       "printf 'label: dos\\nstart=2048,size=20480,type=83\\nstart=24576,size=10240,type=5\\n"
       "start=34816,size=30720,type=83\\n' | sfdisk -q --no-reread --no-tell-kernel $D"},
  };
  for (const Negative& n : negatives) {
    SCOPED_TRACE(n.what);
    const std::string dir = TempDir();
    const std::string path = dir + "/disk.img";
    MakeDisk(path, Layout::Aligned);
    Shell(std::regex_replace(std::string(n.damage), std::regex(R"(\$D)"), ShellQuoted(path)) + " 2>&1");
    const DiskImage damaged = DiskImage::Load(path);
    const ProgramRun run = RunTabmend({"disk.img"}, "q\nY\n", dir);
    EXPECT_EQ(run.out.find("NOTICE"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(DiskImage::Load(path).Bytes(), damaged.Bytes());
  }
}

TEST(LostPartitions, ADiskAfterWipefsComesBackWhole) {
  const std::string dir = TempDir();
  const std::string path = dir + "/disk.img";
  MakeDisk(path, Layout::Aligned);
  const std::set<Row> expected = FromSfdisk(path);
  const DiskImage before = DiskImage::Load(path);
  Shell("wipefs -q -a -f " + ShellQuoted(path));
  ASSERT_EQ(DiskImage::Load(path).Sector(0)[510], 0) << "wipefs left the signature";

  const ProgramRun run = RunTabmend({"disk.img"}, "Y\nw\nY\n", dir);
  EXPECT_NE(run.out.find("\nSector 0 has no boot signature (0x55AA), but its entries describe these partitions:\n"
                         "Number  Boot  Start Sector   End Sector        Size   Code\n"
                         "   1                  2048        22527    10.0 MiB   0x83\n"
                         "   2                 24576       131071    52.0 MiB   0x05\n"
                         "Do you want to use them (the signature is written back with the table)? (Y/N): "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FromSfdisk(path), expected);
  EXPECT_EQ(FromPartx(path), expected);
  const DiskImage after = DiskImage::Load(path);
  EXPECT_EQ(after.Sector(0)[510], 0x55);
  EXPECT_EQ(after.Sector(0)[511], 0xAA);
  EXPECT_EQ(std::memcmp(after.Sector(0), before.Sector(0), 440), 0);  // the boot code stays
  for (const Row& row : expected) {
    EXPECT_EQ(std::memcmp(after.Sector(row.start), before.Sector(row.start), row.size * 512), 0) << row;
  }
}

TEST(LostPartitions, ASectorZeroWithoutSignatureAndWithoutPlausibleEntriesIsRefusedUnlessSearched) {
  const std::string blankQuestion =
      "\nSector 0 holds no partition table (no boot signature, no entries a disk can hold).\n"
      "Do you want to search the disk for partitions? (Y/N): ";
  for (const char* answer : {"Y\n", "N\n"}) {
    const std::string dir = TempDir();
    const std::string path = dir + "/disk.img";
    MakeDisk(path, Layout::Aligned);
    // Sector 0 overwritten by a sector of data: no signature, entries of pattern bytes.
    Shell("dd if=" + ShellQuoted(path) + " of=" + ShellQuoted(path) + " bs=512 skip=3000 count=1 conv=notrunc status=none 2>&1");
    const DiskImage damaged = DiskImage::Load(path);
    const ProgramRun run = RunTabmend({"disk.img"}, answer, dir);
    if (answer[0] == 'N') {
      EXPECT_EQ(run.out, "Tabmend 1.0.6\n\nLoading MBR data from disk.img\n" + blankQuestion);
      EXPECT_TRUE(std::regex_match(run.err, std::regex("tabmend: disk.img: sector 0 has no MBR boot signature \\(bytes 510 "
                                                       "and 511 hold 0x.. 0x.., not 0x55 0xAA\\)\n"
                                                       "\nUnable to read MBR data from 'disk.img'! Exiting!\n\n")))
          << run.err;
      EXPECT_EQ(run.status, 1);
    } else {
      // The search finds the logicals by their EBRs; the session then waits for a command.
      EXPECT_NE(run.out.find(blankQuestion + "Searching the disk for partitions"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\nFound 4 partitions:\n"), std::string::npos) << run.out;
      EXPECT_EQ(run.status, 5);
    }
    EXPECT_EQ(DiskImage::Load(path).Bytes(), damaged.Bytes());
  }
  // N to plausible entries: the refusal as before.
  const std::string dir = TempDir();
  const std::string path = dir + "/disk.img";
  MakeDisk(path, Layout::Aligned);
  Shell("wipefs -q -a -f " + ShellQuoted(path));
  const DiskImage wiped = DiskImage::Load(path);
  const ProgramRun run = RunTabmend({"disk.img"}, "N\n", dir);
  EXPECT_EQ(run.err,
            "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x00 0x00, not 0x55 0xAA)\n"
            "\nUnable to read MBR data from 'disk.img'! Exiting!\n\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(DiskImage::Load(path).Bytes(), wiped.Bytes());
}

TEST(LostPartitions, FindSearchesTheUsualPositionsThenOnRequestEverySector) {
  const std::string dir = TempDir();
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  image.Ebr(8192, PartitionEntry(0x83, 2048, 4096), Entry());  // at a 1 MiB boundary
  image.Ebr(20001, PartitionEntry(0x07, 10, 1000), Entry());   // at no usual position
  image.Save(dir + "/disk.img");
  // The quick search at loading probes behind the primary, not as far as 8192: nothing is
  // offered, but the free space behind the primary is a sign, and the hint names f.
  const ProgramRun run = RunTabmend({"disk.img"}, "f\nN\nY\nY\np\nq\nY\n", dir);
  const std::string header = "  Start Sector   End Sector        Size   Code   Found by\n";
  EXPECT_EQ(run.out.substr(0, run.out.find("\nMBR command")),
            "Tabmend 1.0.6\n\nLoading MBR data from disk.img\n"
            "\nFree space on the disk may still hold lost partitions; the command f searches it.\n");
  const std::string f = run.out.substr(run.out.find("\nMBR command (? for help): Searching"));
  EXPECT_EQ(f.substr(0, f.find("\nMBR command", 1)),
            "\nMBR command (? for help): Searching the usual positions outside the partitions for lost logical "
            "partitions...\n"
            "\nNOTICE: 1 logical partition was found that no EBR chain reaches:\n" + header +
                "         10240        14335     2.0 MiB   0x83   EBR at sector 8192\n"
                "Do you want to add it to the table as logical partitions? (Y/N): \n"
                "Search every sector outside the partitions? This reads all of them and can take long; Ctrl-C "
                "stops it. (Y/N): \n"
                "NOTICE: 2 logical partitions were found that no EBR chain reaches:\n" + header +
                "         10240        14335     2.0 MiB   0x83   EBR at sector 8192\n"
                "         20011        21010   500.0 KiB   0x07   EBR at sector 20001\n"
                "Do you want to add them to the table as logical partitions? (Y/N): ");
  EXPECT_NE(run.out.find("   5                 10240        14335   logical"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("   6                 20011        21010   logical"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(LostPartitions, CtrlCStopsTheSearchOfEverySectorSaysWhereAndKeepsWhatItFound) {
  if (!TestingNativeProgram()) GTEST_SKIP() << "sends a signal to the native program";
  int found = 0;
  if (RunShell("command -v python3", &found).empty()) GTEST_SKIP() << "python3 runs the program on a terminal";
  // 64 GiB of holes: reading every sector takes far longer than the two seconds before a progress
  // line would show, and Ctrl-C comes well before the end.
  struct Case {
    const char* what;
    bool terminal;
  } cases[] = {{"output to a file", false}, {"on a terminal", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = TempDir();
    const std::string path = dir + "/disk.img";
    DiskImage image(8192);
    image.Mbr({PartitionEntry(0x83, 2048, 2048)});
    image.Ebr(7777, PartitionEntry(0x07, 10, 100), Entry());
    image.Save(path);
    Shell("truncate -s 64G " + ShellQuoted(path));
    const std::string input = "f\nY\nY\np\nq\nY\n";
    std::string out;
    int status = 0;
    if (c.terminal) {
      // Ctrl-C once the progress line is there, after the question.
      out = RunShell("cd " + ShellQuoted(dir) + " && python3 " + ShellQuoted(kPtyRunner) + " " +
                         ShellQuoted(Unescaped(input)) + " 'Search every sector' " +
                         ShellQuoted("\rSearched ") + " -- " +
                         ShellQuoted(TABMEND_NATIVE_PROGRAM) + " disk.img",
                     &status);
      EXPECT_EQ(status, 0) << out;
      // The progress line is blanked (with the "^C" a terminal echoes) and the line saying where
      // the search stopped takes its place.
      EXPECT_TRUE(std::regex_search(out, std::regex("\rSearched [^\r\n]*\r +\rThe search was stopped at [0-9]+% "
                                                    "\\(sector [0-9]+ of 134217728\\): 1 partition found up to "
                                                    "there\\.\n")))
          << out;
    } else {
      // Ctrl-C a second into the search of every sector.
      const std::string result = RunShell(
          "cd " + ShellQuoted(dir) + " || exit 1; printf '" + input + "' | " + ShellQuoted(TABMEND_NATIVE_PROGRAM) +
              " disk.img >out 2>err & pid=$!; " +
              "for i in $(seq 1200); do grep -q 'Search every sector' out && break; sleep 0.05; done; sleep 1; "
              "kill -INT $pid; wait $pid; echo status=$?",
          &status);
      EXPECT_NE(result.find("status=0"), std::string::npos) << result;
      out = Shell("cat " + ShellQuoted(dir + "/out"));
      EXPECT_EQ(Shell("cat " + ShellQuoted(dir + "/err")), "");
      // No progress line in a file: no carriage returns piling up.
      EXPECT_EQ(out.find('\r'), std::string::npos) << out;
      EXPECT_EQ(out.find("Searched "), std::string::npos) << out;
      EXPECT_TRUE(std::regex_search(out, std::regex("\\(Y/N\\): The search was stopped at [0-9]+% \\(sector [0-9]+ of "
                                                    "134217728\\): 1 partition found up to there\\.\n")))
          << out;
    }
    EXPECT_NE(out.find("No lost logical partition found at the usual positions.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("          7787         7886    50.0 KiB   0x07   EBR at sector 7777\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   5                  7787         7886   logical"), std::string::npos) << out;
    Shell("rm -f " + ShellQuoted(path));
  }
}

// Healthy disks as sfdisk, fdisk (on 1 MiB and on cylinder boundaries) and parted make them, their
// partitions filling the disk: no sign of loss, so the load reads sector 0 and the EBRs and
// nothing more, and the session says nothing before the menu.
TEST(LostPartitions, HealthyDisksThatSfdiskFdiskAndPartedMakeShowNoSign) {
  struct Tool {
    const char* what;
    const char* make;  // $D the disk
    int ebrs;
  } tools[] = {
      {"sfdisk",
       "printf 'label: dos\\np1 : start=2048,size=20480,type=83\\np2 : start=24576,type=5\\n"
       "p5 : size=8192,type=83\\np6 : size=8192,type=7\\np7 : type=83\\n' | sfdisk -q $D",
       3},
      {"fdisk",
       "printf 'o\\nn\\np\\n1\\n\\n+10M\\nn\\ne\\n2\\n\\n\\nn\\n\\n+7M\\nn\\n\\n+7M\\nn\\n\\n\\nw\\n' | "
       "fdisk $D >/dev/null",
       3},
      {"fdisk on cylinders",
       "printf 'o\\nn\\np\\n1\\n\\n+7M\\nn\\ne\\n2\\n\\n\\nn\\nl\\n\\n+7M\\nn\\nl\\n\\n+7M\\nn\\nl\\n\\n\\nw\\n' | "
       "fdisk -c=dos -u=cylinders $D >/dev/null 2>&1",
       3},
      {"parted",
       "parted -s $D mklabel msdos mkpart primary 1MiB 11MiB mkpart extended 12MiB 100% "
       "mkpart logical 13MiB 20MiB mkpart logical 21MiB 30MiB mkpart logical 31MiB 100%",
       3},
      {"parted, primaries only",
       "parted -s $D mklabel msdos mkpart primary 1MiB 20MiB mkpart primary 20MiB 40MiB mkpart primary 40MiB 100%", 0},
  };
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.what);
    const std::string dir = TempDir();
    const std::string path = dir + "/disk.img";
    Shell("truncate -s 64M " + ShellQuoted(path));
    Shell(std::regex_replace(std::string(tool.make), std::regex(R"(\$D)"), ShellQuoted(path)));
    const DiskImage made = DiskImage::Load(path);
    LoadedTable t(made);
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(t.fake.transferRequests, 1 + tool.ebrs);
    EXPECT_FALSE(ShowsSignOfLoss(t.table));
    EXPECT_TRUE(RoomsShowingSigns(t.table, {}).empty());

    const ProgramRun run = RunTabmend({"disk.img"}, "q\nY\n", dir);
    EXPECT_EQ(run.out.substr(0, run.out.find("\nMBR command")), "Tabmend 1.0.6\n\nLoading MBR data from disk.img\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(DiskImage::Load(path).Bytes(), made.Bytes());
  }
}
