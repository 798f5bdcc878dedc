// Whole runs of the program: a command line, a script on standard input, and the expected
// standard output, standard error, exit status and image bytes. The same scenarios run against
// every build of the program (see program_run.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "e2e/program_run.h"
#include "journal/backup_file.h"
#include "journal/backup_place.h"
#include "support/damaged_disks.h"
#include "support/image_builder.h"

using namespace tabmend_test;

namespace {

// Expected at the start of standard output in a session and with the short usage message, but not
// with -h, -V, -l or --restore, whose cases leave it out.
const std::string kBanner = "Tabmend 1.0.6\n";
const std::string kDevicePrompt = "Type device filename, or press <Enter> to exit: ";
const std::string kMenu = "\nMBR command (? for help): ";
// Goes with the first listing of a session; a second p leaves it out, and a No at the final
// question brings it back for the next listing.
const std::string kNote =
    "\n** NOTE: Partition numbers do NOT indicate final primary/logical status,\n"
    "** unlike in most MBR partitioning tools!\n\a"
    "\n** Extended partitions are not displayed, but will be generated as required.\n";
const std::string kHelp =
    "a\ttoggle the active/boot flag\n"
    "c\trecompute all CHS values\n"
    "f\tfind lost logical partitions\n"
    "l\tset partition as logical\n"
    "o\tomit partition\n"
    "p\tprint the MBR partition table\n"
    "q\tquit without saving changes\n"
    "r\tset partition as primary\n"
    "s\tsort MBR partitions\n"
    "t\tchange partition type code\n"
    "w\twrite the MBR partition table to disk and exit\n";
const std::string kConfirm =
    "\nFinal checks complete. About to write MBR data. THIS WILL OVERWRITE EXISTING\n"
    "PARTITIONS!!\n\nDo you want to proceed? (Y/N): ";
const std::string kQuitQuestion = "This will abandon your changes. Are you sure? (Y/N): ";
const std::string kDone = "Done writing data!\n";
// Expected in one scenario only, AFailedEbrIsReportedAndEverySectorWrittenIsPutBack, where a gap
// of about 3 MiB lies between the logicals. The typical disk shows no hint, although its last 4096
// sectors are free.
const std::string kFreeSpaceHint = "\nFree space on the disk may still hold lost partitions; the command f searches it.\n";
const std::string kGptOffer =
    "\nNOTICE: GPT signatures detected on the disk, but no 0xEE protective partition!\n"
    "The GPT signatures are probably left over from a previous partition table.\n"
    "Do you want to delete them (if you answer 'Y', this will happen\nimmediately)? (Y/N): ";
const std::string kListingHead =
    "MBR partitions:\n\n"
    "                                                   Can Be   Can Be\n"
    "Number  Boot  Start Sector   End Sector   Status   Logical  Primary   Code\n";

// The line a write prints once its backup is made, as Workspace::Run leaves it.
const std::string kBackup = "Backup of the sectors about to change: BACKUP\n";

// `out` with the path of each backup line that names a default backup of disk.img replaced by
// BACKUP.
std::string MaskedBackupPaths(const std::string& out) {
  static const std::regex line("Backup of the sectors about to change: [^\n]*[/\\\\]tabmend-disk\\.img-"
                               "[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.bak\n");
  return std::regex_replace(out, line, kBackup);
}

std::string Loading(const std::string& name) { return "\nLoading MBR data from " + name + "\n"; }

// The system's words after "tabmend: cannot open PATH: " differ between systems (Linux's for a
// missing file, Windows'); they are replaced by "REASON".
std::string MaskReasons(const std::string& text) {
  // The lazy match ends the path at the first colon followed by a blank: "cannot open missing.img:
  // No such file or directory" becomes "cannot open missing.img: REASON". A path that itself
  // contains such a pair would be cut there.
  return std::regex_replace(text, std::regex("(tabmend: cannot open [^\n]*?: )[^\n]*"), "$1REASON");
}

// The disk of a typical run: a bootable primary and an extended partition with two logicals,
// every partition filled with a pattern.
DiskImage TypicalDisk() {
  DiskImage image(20480);
  image.Mbr({PartitionEntry(0x83, 2048, 2048, 0x80), PartitionEntry(0x05, 4096, 12288)});
  // Each item gives the EBR's sector, the logical's first sector, its count and, for the second,
  // its type. The EBRs start out 2048 sectors in front of their logicals, at 4096 and 10240; a
  // write puts them directly in front, at 6143 and 12287, so the old and the new table share no
  // EBR sector.
  image.Chain(4096, {{4096, 6144, 4096}, {10240, 12288, 4096, 0x07}});
  image.Pattern(2048, 2048).Pattern(6144, 4096).Pattern(12288, 4096);
  return image;
}

// The last sector is start plus count minus 1: 6144 + 4096 - 1 = 10239. Logicals are numbered from
// 5 when loaded, and the extended partition in the second slot has no line, which is why 1 is
// followed by 5.
const std::string kTypicalListing =
    "\nDisk size is 20480 sectors (10.0 MiB)\nMBR disk identifier: 0x1A2B3C4D\n" + kListingHead +
    "   1      *           2048         4095   primary     Y        Y      0x83\n"
    "   5                  6144        10239   logical     Y        Y      0x83\n"
    "   6                 12288        16383   logical     Y        Y      0x07\n";

// What "w" shows of the typical disk before the final question.
const std::string kTypicalPreview =
    "\nThe disk will hold this table, numbered as the system numbers it:\n"
    "Device    Boot        Start          End      Sectors       Size  Id\n"
    "disk.img1  *           2048         4095         2048 1024.0 KiB  83\n"
    "disk.img2              6143        16383        10241    5.0 MiB  0F extended\n"
    "disk.img5              6144        10239         4096    2.0 MiB  83\n"
    "disk.img6             12288        16383         4096    2.0 MiB  07\n"
    "The EBRs go in the sector before each logical partition: 6143, 12287.\n";

// A test's own folder with its image in it.
struct Workspace {
  // The copy kept in original is what Unchanged and SameSectors compare the file with, so a test
  // that prepares its disk by hand must finish doing so before it builds the Workspace.
  explicit Workspace(const DiskImage& image) : dir(TempDir()), original(image) { image.Save(Path()); }
  std::string Path() const { return dir + "/disk.img"; }
  DiskImage Image() const { return DiskImage::Load(Path()); }
  ProgramRun Run(const std::string& input, long fileSizeLimitBlocks = 0) const {
    // The image is named without its folder because RunTabmend starts the program inside dir; the
    // expected texts can then say disk.img whatever the temporary folder is called.
    ProgramRun run = RunTabmend({"disk.img"}, input, dir, fileSizeLimitBlocks);
    run.out = MaskedBackupPaths(run.out);
    return run;
  }
  bool Unchanged() const { return Image().Bytes() == original.Bytes(); }
  // Whether the sectors [first, first + count) hold what they held before the run.
  bool SameSectors(uint64_t first, uint64_t count) const {
    const DiskImage now = Image();
    return std::memcmp(now.Sector(first), original.Sector(first), count * 512) == 0;
  }

  std::string dir;
  DiskImage original;
};

void ExpectTypicalDiskWritten(const Workspace& w) {
  const DiskImage image = w.Image();
  EXPECT_EQ(EntryOf(image.Sector(0), 0), (EntryFields{0x83, 2048, 2048}));
  EXPECT_EQ(image.Sector(0)[446], 0x80);
  // The extended entry starts at the first EBR and ends with the last logical: 6143 + 10241 - 1 =
  // 16383. As loaded it had type 0x05 and began at 4096 with 12288 sectors.
  EXPECT_EQ(EntryOf(image.Sector(0), 1), (EntryFields{0x0F, 6143, 10241}));
  EXPECT_EQ(EntryOf(image.Sector(0), 2), (EntryFields{0, 0, 0}));
  EXPECT_EQ(EntryOf(image.Sector(6143), 0), (EntryFields{0x83, 1, 4096}));
  // An EBR's first entry counts from the EBR itself (6143 + 1 = 6144), its second from the start
  // of the extended partition: 6143 + 6144 = 12287, the next EBR. The 4097 sectors are that EBR
  // and its 4096 sectors of data. An all-zero second entry ends the chain.
  EXPECT_EQ(EntryOf(image.Sector(6143), 1), (EntryFields{0x0F, 6144, 4097}));
  EXPECT_EQ(EntryOf(image.Sector(12287), 0), (EntryFields{0x07, 1, 4096}));
  EXPECT_EQ(EntryOf(image.Sector(12287), 1), (EntryFields{0, 0, 0}));
  // The three data ranges must be the same byte for byte. The sectors of the loaded EBRs, 4096 and
  // 10240, lie outside them and are not checked here.
  EXPECT_TRUE(w.SameSectors(2048, 2048));
  EXPECT_TRUE(w.SameSectors(6144, 4096));
  EXPECT_TRUE(w.SameSectors(12288, 4096));
}

}  // namespace

// A blank line is an answer and ends the run with status 0; input that ends without a line gives
// status 5 at the same prompt, as the end-of-input scenario checks.
TEST(Entry, AnEmptyAnswerAtTheDevicePromptEndsTheRun) {
  const ProgramRun run = RunTabmend({}, "\n", TempDir());
  EXPECT_EQ(run.out, kBanner + kDevicePrompt);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Entry, TheDevicePromptTakesTheNameAsTyped) {
  Workspace w(TypicalDisk());
  // Answers come through a pipe and are not echoed, so in the expected output a prompt is followed
  // directly by whatever the program prints next. The session scenarios below rely on this too.
  const ProgramRun run = RunTabmend({}, "disk.img\nq\nY\n", w.dir);
  EXPECT_EQ(run.out, kBanner + kDevicePrompt + Loading("disk.img") + kMenu + kQuitQuestion);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Entry, AnyOtherWordCountPrintsTheUsage) {
  const ProgramRun run = RunTabmend({"a.img", "b.img"}, "", TempDir());
  EXPECT_EQ(run.out, kBanner);
  EXPECT_TRUE(std::regex_match(run.err, std::regex("Usage: .*tabmend(\\.exe)? device_filename\n"))) << run.err;
  EXPECT_EQ(run.status, 1);
}

TEST(Entry, TheCommandLineIsReadAsUtilLinuxReadsIt) {
  Workspace w(TypicalDisk());
  // The synopsis is taken from this run and serves as the expected text of the cases below. What
  // is checked of its wording is the beginning and the six options; elsewhere it only has to be
  // the same text.
  const ProgramRun help = RunTabmend({"--help"}, "", w.dir);
  const std::string synopsis = help.out;
  for (const char* option : {"-l, --list", "-h, --help", "-V, --version", "-O, --backup-file", "--no-backup", "--restore"}) {
    EXPECT_NE(synopsis.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(synopsis.rfind("Usage:\n tabmend [options] [device_filename]\n", 0), 0u) << synopsis;
  const std::string listing = Loading("disk.img") + kTypicalListing;
  // Cases worth knowing when the option reader changes: -h ends the reading before the unknown
  // --bogus is reached, -lV prints the version and no listing, --he and --li stand for the one
  // option they begin, and after -- the word -h is a file name. With -l, an image that cannot be
  // opened does not stop the next one from being listed, but the status becomes 1.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;  // "SYNOPSIS" stands for the synopsis itself
    int status;
  } cases[] = {
      {{"-h"}, synopsis, "", 0},
      {{"--he"}, synopsis, "", 0},
      {{"disk.img", "-h", "--bogus"}, synopsis, "", 0},
      {{"-V"}, "tabmend 1.0.6\n", "", 0},
      {{"--version"}, "tabmend 1.0.6\n", "", 0},
      {{"-lV", "disk.img"}, "tabmend 1.0.6\n", "", 0},
      {{"--bogus", "disk.img"}, "", "tabmend: unrecognized option '--bogus'\n\nSYNOPSIS", 1},
      {{"-x"}, "", "tabmend: invalid option -- 'x'\n\nSYNOPSIS", 1},
      {{"--list=disk.img"}, "", "tabmend: option '--list' doesn't allow an argument\n\nSYNOPSIS", 1},
      {{"-l"}, "", "tabmend: --list needs at least one device\n\nSYNOPSIS", 1},
      {{"-l", "disk.img"}, listing, "", 0},
      {{"disk.img", "--list"}, listing, "", 0},
      {{"--li", "disk.img", "disk.img"}, listing + listing, "", 0},
      {{"-l", "missing.img", "disk.img"}, Loading("missing.img") + listing,
       "Problem opening missing.img for reading!\ntabmend: cannot open missing.img: REASON\n"
       "\nUnable to read MBR data from 'missing.img'!\n",
       1},
      {{"--", "-h"}, kBanner + Loading("-h"),
       "Problem opening -h for reading!\ntabmend: cannot open -h: REASON\n"
       "\nUnable to read MBR data from '-h'! Exiting!\n\n",
       1},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& arg : c.args) words += arg + " ";
    const ProgramRun run = RunTabmend(c.args, "", w.dir);
    std::string err = c.err;
    const std::string::size_type mark = err.find("SYNOPSIS");
    if (mark != std::string::npos) err.replace(mark, 8, synopsis);
    EXPECT_EQ(run.out, c.out) << words;
    EXPECT_EQ(MaskReasons(run.err), err) << words;
    EXPECT_EQ(run.status, c.status) << words;
  }
  EXPECT_TRUE(w.Unchanged());
}

TEST(Entry, RefusesDisksItCannotRepair) {
  // A sector 0 that holds no table is refused after the offer of a search, answered N.
  const std::string blankQuestion =
      "\nSector 0 holds no partition table (no boot signature, no entries a disk can hold).\n"
      "Do you want to search the disk for partitions? (Y/N): ";
  // Only the sector 0 that holds no table leads to a question. The image of no sectors fails at
  // reading, and the two with a 0xEE entry are refused as GPT disks, the hybrid one although it
  // also holds an ordinary 0x07 partition.
  struct Case {
    const char* what;
    DiskImage image;
    std::string err;
    std::string question = "";
  } cases[] = {
      {"zeroed", DiskImage(64),
       "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x00 0x00, not 0x55 0xAA)\n"
       "\nUnable to read MBR data from 'disk.img'! Exiting!\n\n",
       blankQuestion},
      {"empty", DiskImage(0),
       "Problem reading disk in BasicMBRData::ReadMBRData()!\n"
       "tabmend: cannot read sector 0 of disk.img: the disk holds less than one sector\n"
       "\nUnable to read MBR data from 'disk.img'! Exiting!\n\n"},
      {"protective", DiskImage(64).Mbr({PartitionEntry(0xEE, 1, 63)}),
       "\nThis disk appears to be a GPT disk. Use GNU Parted or fdisk on it!\nExiting!\n\n"},
      {"hybrid", DiskImage(4096).Mbr({PartitionEntry(0xEE, 1, 2047), PartitionEntry(0x07, 2048, 2048)}),
       "\nThis disk appears to be a GPT disk. Use GNU Parted or fdisk on it!\nExiting!\n\n"},
  };
  for (const Case& c : cases) {
    Workspace w(c.image);
    // Input is given just where a question is expected; a stray question in another case would
    // meet the end of input and show up in the output.
    const ProgramRun run = w.Run(c.question.empty() ? "" : "N\n");
    EXPECT_EQ(run.out, kBanner + Loading("disk.img") + c.question) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(w.Unchanged()) << c.what;
  }
}

TEST(Entry, AMissingImageIsReportedWithItsPath) {
  const ProgramRun run = RunTabmend({"missing.img"}, "", TempDir());
  EXPECT_EQ(run.out, kBanner + Loading("missing.img"));
  EXPECT_EQ(MaskReasons(run.err), "Problem opening missing.img for reading!\ntabmend: cannot open missing.img: REASON\n"
                                  "\nUnable to read MBR data from 'missing.img'! Exiting!\n\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Entry, AFailedOpenNamesThePathAndTheSystemsReason) {
  if (!TestingNativeProgram()) GTEST_SKIP() << "the system's words are Linux's here";
  const std::string dir = TempDir() + "/opens";
  int status = 0;
  // The modes matter for the second half: 711 and 755 let another user pass through the two
  // folders, and 600 leaves locked.img readable by its owner alone, so that the refusal comes from
  // the file and not from the way to it.
  RunShell("mkdir -p " + dir + "/folder && chmod 711 " + TempDir() + " && chmod 755 " + dir + " && : > " + dir + "/locked.img && chmod 600 " + dir +
               "/locked.img",
           &status);
  ASSERT_EQ(status, 0);
  struct Case {
    const char* name;
    std::string reason;
  } cases[] = {
      {"missing.img", "tabmend: cannot open missing.img: No such file or directory\n"},
      {"folder", "tabmend: cannot open folder: Is a directory\n"},
      {"9:", "tabmend: cannot open \\\\.\\physicaldrive9: the machine has no disk with drive number 9\n"},
      {"Z:\\tmp\\disk.img",
       "tabmend: cannot open \\\\.\\physicaldriveZ: No such file or directory\n"
       "tabmend: 'Z:\\tmp\\disk.img' was read as drive number 'Z' (a colon among the first four characters names a "
       "drive); to open an image file by that name, give its path as '" + dir + "/Z:\\tmp\\disk.img'\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunTabmend({c.name}, "", dir);
    // Standard error first names the path that was opened and at its end the name as typed. The
    // two differ only for the drive forms: 9: opens \\.\physicaldrive9, while the loading line and
    // the last line still say 9:.
    std::string path = c.name;
    if (path == "9:") path = "\\\\.\\physicaldrive9";
    if (path[1] == ':' && path[0] == 'Z') path = "\\\\.\\physicaldriveZ";
    EXPECT_EQ(run.out, kBanner + Loading(c.name)) << c.name;
    EXPECT_EQ(run.err, "Problem opening " + path + " for reading!\n" + c.reason + "\nUnable to read MBR data from '" +
                           c.name + "'! Exiting!\n\n")
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
  }

  // Root reads every file: the refusal needs another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as user nobody";
  // Redirections are taken from left to right: standard error goes to the pipe first, then
  // standard output to /dev/null, so RunShell returns the error text alone. In the other order
  // both would go to /dev/null. Dropping the groups matters as well, since a group of root's could
  // still grant access.
  const std::string asNobody = "(cd " + dir + " && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                               ShellQuoted(TABMEND_NATIVE_PROGRAM) + " locked.img </dev/null 2>&1 >/dev/null)";
  const std::string err = RunShell(asNobody, &status);
  EXPECT_EQ(err, "Problem opening locked.img for reading!\ntabmend: cannot open locked.img: Permission denied\n"
                 "\nUnable to read MBR data from 'locked.img'! Exiting!\n\n");
  EXPECT_EQ(status, 1);
}

TEST(Entry, AnImageNameReadAsADriveNumberIsNamedByAPathThatOpensIt) {
  if (!TestingNativeProgram()) GTEST_SKIP() << "the path's form is Linux's here";
  const std::string dir = TempDir() + "/colons";
  int status = 0;
  RunShell("mkdir -p " + dir, &status);
  TypicalDisk().Save(dir + "/a:b.img");
  // The colon of ./a:b.img is its fourth character, so the part before it, ./a, is read as a drive
  // number. In the full path the colon comes far later, and the same file opens.
  const ProgramRun refused = RunTabmend({"./a:b.img"}, "", dir);
  EXPECT_EQ(refused.status, 1);
  const std::string hint = "give its path as '" + dir + "/a:b.img'\n";
  ASSERT_NE(refused.err.find("tabmend: './a:b.img' was read as drive number './a' (a colon among the first four "
                             "characters names a drive); to open an image file by that name, " + hint),
            std::string::npos)
      << refused.err;
  // The form the hint names opens the image.
  const ProgramRun opened = RunTabmend({dir + "/a:b.img"}, "q\nY\n", dir);
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, kBanner + Loading(dir + "/a:b.img") + kMenu + kQuitQuestion);
}

TEST(Entry, ASectorZeroWithoutSignatureIsNamedAsSuch) {
  // Only the magic of an ext4 superblock: no filesystem the search would take, so sector 0 holds
  // no table and the search is offered before the refusal.
  DiskImage image(64);
  // An ext superblock begins at byte 1024, the start of sector 2, and keeps its magic 0xEF53 at
  // offset 56, low byte first.
  image.Sector(2)[56] = 0x53;
  image.Sector(2)[57] = 0xEF;
  // A value other than zero here shows that the message quotes the bytes it found: 0x12 0x00.
  image.Sector(0)[510] = 0x12;
  Workspace w(image);
  const ProgramRun run = w.Run("N\n");
  EXPECT_EQ(run.err,
            "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x12 0x00, not 0x55 0xAA)\n"
            "\nUnable to read MBR data from 'disk.img'! Exiting!\n\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") +
                         "\nSector 0 holds no partition table (no boot signature, no entries a disk can hold).\n"
                         "Do you want to search the disk for partitions? (Y/N): ");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Entry, AnImageTooSmallForASectorIsSaidToBeSo) {
  // It holds no bytes 510 and 511 to name: how many it holds is said instead.
  const std::string dir = TempDir();
  int status = 0;
  RunShell("head -c 100 /dev/zero > " + ShellQuoted(dir + "/small.img"), &status);
  // 100 bytes are an incomplete sector. No search is offered, unlike for the zeroed image of 64
  // sectors, so the run needs no input and ends with status 1 rather than 5.
  const ProgramRun run = RunTabmend({"small.img"}, "", dir);
  EXPECT_EQ(run.err,
            "tabmend: small.img: sector 0 has no MBR boot signature (the disk holds only 100 bytes, less than one "
            "512-byte sector)\n"
            "\nUnable to read MBR data from 'small.img'! Exiting!\n\n");
  EXPECT_EQ(run.out, kBanner + Loading("small.img"));
  EXPECT_EQ(run.status, 1);
}

TEST(Session, TypicalRunListsWritesAndAsksForTheReread) {
  Workspace w(TypicalDisk());
  const ProgramRun run = w.Run("p\nw\nY\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + kNote + kTypicalListing + kMenu + kTypicalPreview + kConfirm + kBackup +
                         kDone);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  ExpectTypicalDiskWritten(w);
}

TEST(Session, ANoAtTheFinalQuestionReturnsToTheMenuWithTheNoteAgain) {
  Workspace w(TypicalDisk());
  // P and write act like p and w. The N drops nothing of the plan: the second write shows the same
  // preview, and the Y then writes the table.
  const ProgramRun run = w.Run("p\np\nw\nN\nP\nwrite\nY\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + kNote + kTypicalListing + kMenu + kTypicalListing + kMenu +
                         kTypicalPreview + kConfirm + kMenu + kNote + kTypicalListing + kMenu + kTypicalPreview + kConfirm + kBackup +
                         kDone);
  EXPECT_EQ(run.status, 0);
  ExpectTypicalDiskWritten(w);
}

TEST(Session, CarriageReturnsBeforeTheLineEndAreDropped) {
  // Answers from a file with CR LF line ends, at the menu, the number prompts and the questions.
  Workspace w(TypicalDisk());
  const ProgramRun run = w.Run("p\r\nw\r\nY\r\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + kNote + kTypicalListing + kMenu + kTypicalPreview + kConfirm + kBackup +
                         kDone);
  EXPECT_EQ(run.err, "");
  ExpectTypicalDiskWritten(w);

  Workspace typed(TypicalDisk());
  // A CR left on 5 or 8e would spoil the number or the code and bring its prompt again; each
  // prompt is expected once. The change is abandoned with q, so only the output can tell.
  const ProgramRun changes = typed.Run("t\r\n5\r\n8e\r\nq\r\nY\r\n");
  EXPECT_EQ(changes.out, kBanner + Loading("disk.img") + kMenu + "Partition to change type code: " +
                             "Enter an MBR hex code: " + kMenu + kQuitQuestion);
  EXPECT_EQ(changes.status, 0);
}

TEST(Session, QuitAsksFirstAndWritesNothing) {
  Workspace w(TypicalDisk());
  const ProgramRun run = w.Run("q\nn\nq\nyes\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + kQuitQuestion + kMenu + kQuitQuestion);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Session, WriteWithNothingPlannedEndsAtOnceSayingSo) {
  Workspace w(TypicalDisk());
  // With all three partitions omitted, w ends the program without a preview, a question or a
  // backup. Status 0 goes together with the line on standard error.
  const ProgramRun run = w.Run("o\n5\no\n6\no\n1\nw\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + "Partition to omit: " + kMenu + "Partition to omit: " +
                         kMenu + "Partition to omit: " + kMenu);
  // Silence would read as a success.
  EXPECT_EQ(run.err, "No partition is planned as primary or logical. Nothing was written to the disk.\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Session, HelpForUnknownCommandsAndNothingForAnEmptyLine) {
  Workspace w(TypicalDisk());
  // A p with a blank in front is not the command p: it gets the help, as do ?, h and 9. The empty
  // line gives only the menu again, hence two menus in a row before the quit question.
  const ProgramRun run = w.Run("?\n p\nh\n9\n\nq\nY\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + kHelp + kMenu + kHelp + kMenu + kHelp + kMenu + kHelp +
                         kMenu + kMenu + kQuitQuestion);
  EXPECT_EQ(run.status, 0);
}

TEST(Session, InclusionChangesAreKeptOnlyWhenLegal) {
  Workspace w(TypicalDisk());
  // 6 becomes primary and 1 logical; an out-of-range number is asked again.
  const ProgramRun run = w.Run("r\n6\nl\n1\no\n200\n9\np\nw\nY\n");
  EXPECT_EQ(run.err, "");
  // The answer 200 is refused and asked again, and 9 names an empty slot, so omitting it changes
  // nothing in the listing.
  const std::string listing =
      "\nDisk size is 20480 sectors (10.0 MiB)\nMBR disk identifier: 0x1A2B3C4D\n" + kListingHead +
      "   1      *           2048         4095   logical     Y        Y      0x83\n"
      "   5                  6144        10239   logical     Y        Y      0x83\n"
      "   6                 12288        16383   primary     Y        Y      0x07\n";
  // The primary goes to the first primary entry; the logicals are numbered in disk order.
  const std::string preview =
      "\nThe disk will hold this table, numbered as the system numbers it:\n"
      "Device    Boot        Start          End      Sectors       Size  Id\n"
      "disk.img1             12288        16383         4096    2.0 MiB  07\n"
      "disk.img2              2047        10239         8193    4.0 MiB  0F extended\n"
      "disk.img5  *           2048         4095         2048 1024.0 KiB  83\n"
      "disk.img6              6144        10239         4096    2.0 MiB  83\n"
      "The EBRs go in the sector before each logical partition: 2047, 6143.\n"
      "The partition loaded as disk.img6 (from sector 12288) will be disk.img1.\n"
      "The partition loaded as disk.img1 (from sector 2048) will be disk.img5.\n"
      "The partition loaded as disk.img5 (from sector 6144) will be disk.img6.\n"
      "Note: disk.img5 carries the boot flag but is logical; boot code that starts the active partition looks only "
      "at primary partitions.\n";
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + "Partition to set as primary: " + kMenu +
                         "Partition to set as logical: " + kMenu + "Partition to omit: " + "Value out of range\n" +
                         "Partition to omit: " + kMenu + kNote + listing + kMenu + preview + kConfirm + kBackup + kDone);
  const DiskImage image = w.Image();
  EXPECT_EQ(EntryOf(image.Sector(0), 0), (EntryFields{0x07, 12288, 4096}));
  // Partition 1 starts at 2048 and needs its EBR at 2047, so the extended partition runs from
  // there to the end of partition 5: 2047 + 8193 - 1 = 10239. Partition 6 at 12288 lies beyond it
  // and can be primary.
  EXPECT_EQ(EntryOf(image.Sector(0), 1), (EntryFields{0x0F, 2047, 8193}));
  EXPECT_EQ(EntryOf(image.Sector(2047), 0), (EntryFields{0x83, 1, 2048}));
  EXPECT_EQ(EntryOf(image.Sector(2047), 1), (EntryFields{0x0F, 4096, 4097}));
  EXPECT_EQ(EntryOf(image.Sector(6143), 0), (EntryFields{0x83, 1, 4096}));
}

TEST(Session, IllegalInclusionChangesAreRefused) {
  Workspace w(TypicalDisk());
  // With 1 made logical, 5 as a primary would sit inside the logical span; an empty slot is no
  // partition, so setting it logical changes nothing that matters, and it has no type code.
  const ProgramRun run = w.Run("l\n1\nr\n5\nl\n9\nt\n9\nq\nY\n");
  // One message for four commands. Logicals 1 and 6 would span sectors 2047 to 16383, with
  // partition 5 at 6144 to 10239 in between, so r 5 is refused. Setting slot 9 logical passes
  // without a word, and t on slot 9 returns to the menu without asking for a code.
  EXPECT_EQ(run.err, "Specified change is not legal! Aborting change!\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + "Partition to set as logical: " + kMenu +
                         "Partition to set as primary: " + kMenu + "Partition to set as logical: " + kMenu +
                         "Partition to change type code: " + kMenu + kQuitQuestion);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Session, ToggleSortRecomputeAndTypeChange) {
  DiskImage image = TypicalDisk();
  // A primary in slot 3 that lies before the first one on disk, with stale CHS values.
  Entry early = PartitionEntry(0x0C, 100, 1000);
  early.rawChs = true;
  // Entries are 16 bytes long, so 446 + 48 is the fourth one: the program loads it as partition 4,
  // and the preview names it so.
  image.Sector(0)[446 + 48] = 0;
  PutEntry(image.Sector(0) + 446 + 48, early);
  Workspace w(image);
  // The hex prompt asks again for 0X83, 100, 0, blanks and zz; it takes 5 but leaves the type.
  const ProgramRun run = w.Run("a\n\na\n3\nt\n6\n0X83\n100\n0\n   \nzz\n5\nt\n6\n8e\ns\nc\np\nw\nY\n");
  // The empty answer to the first a stands for partition 1, whose boot flag goes off; number 3 is
  // an empty slot and nothing shows of its toggle. The hex prompt comes six times for the first t,
  // five refusals and then 5, and once for the second.
  EXPECT_EQ(run.err, "");
  // After s the numbers run from 1 to 4 in disk order, logicals included. Partition 1 at sector
  // 100 cannot be logical: partition 2, a primary, lies between it and the other logicals.
  const std::string listing =
      "\nDisk size is 20480 sectors (10.0 MiB)\nMBR disk identifier: 0x1A2B3C4D\n" + kListingHead +
      "   1                   100         1099   primary              Y      0x0C\n"
      "   2                  2048         4095   primary     Y        Y      0x83\n"
      "   3                  6144        10239   logical     Y        Y      0x83\n"
      "   4                 12288        16383   logical     Y        Y      0x8E\n";
  const std::string hexPrompt = "Enter an MBR hex code: ";
  const std::string preview =
      "\nThe disk will hold this table, numbered as the system numbers it:\n"
      "Device    Boot        Start          End      Sectors       Size  Id\n"
      "disk.img1               100         1099         1000  500.0 KiB  0C\n"
      "disk.img2              2048         4095         2048 1024.0 KiB  83\n"
      "disk.img3              6143        16383        10241    5.0 MiB  0F extended\n"
      "disk.img5              6144        10239         4096    2.0 MiB  83\n"
      "disk.img6             12288        16383         4096    2.0 MiB  8E\n"
      "The EBRs go in the sector before each logical partition: 6143, 12287.\n"
      "The partition loaded as disk.img4 (from sector 100) will be disk.img1.\n"
      "The partition loaded as disk.img1 (from sector 2048) will be disk.img2.\n";
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + "Toggle active flag for partition: " + kMenu +
                         "Toggle active flag for partition: " + kMenu + "Partition to change type code: " +
                         hexPrompt + hexPrompt + hexPrompt + hexPrompt + hexPrompt + hexPrompt + kMenu +
                         "Partition to change type code: " + hexPrompt + kMenu + kMenu + kMenu + kNote + listing + kMenu + preview + kConfirm + kBackup + kDone);
  const DiskImage after = w.Image();
  const uint8_t* mbr = after.Sector(0);
  EXPECT_EQ(EntryOf(mbr, 0), (EntryFields{0x0C, 100, 1000}));
  EXPECT_EQ(mbr[446], 0x00);  // toggled off
  // With 63 sectors to a track, sector 100 is 1 * 63 + 37: head 1 and, as sectors count from 1,
  // sector 38, which is 0x26. The cylinder is 0.
  EXPECT_EQ(mbr[446 + 1], 0x01);  // fresh CHS: head 1, sector 38
  EXPECT_EQ(mbr[446 + 2], 0x26);
  EXPECT_EQ(EntryOf(mbr, 1), (EntryFields{0x83, 2048, 2048}));
  EXPECT_EQ(EntryOf(mbr, 2), (EntryFields{0x0F, 6143, 10241}));
  EXPECT_EQ(EntryOf(after.Sector(12287), 0), (EntryFields{0x8E, 1, 4096}));
}

TEST(Session, GptLeftoversAreOfferedAndErasedAtOnce) {
  struct Case {
    bool primary;
    bool backup;
    const char* answer;
  } cases[] = {{true, false, "Y"}, {false, true, "Y"}, {true, true, "Y"}, {true, true, "N"}};
  for (const Case& c : cases) {
    DiskImage image = TypicalDisk();
    if (c.primary) image.GptHeader(1);
    // The last of 20480 sectors is 20479, the place of a GPT's backup header.
    if (c.backup) image.GptHeader(20479);
    Workspace w(image);
    // The session is left with q and no w is given; whatever is gone afterwards went at the answer
    // to the offer.
    const ProgramRun run = w.Run(std::string(c.answer) + "\nq\nY\n");
    const bool erase = c.answer[0] == 'Y';
    EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kGptOffer + (erase ? "Erasing GPT data!\n" + kBackup : "") + kMenu +
                           kQuitQuestion);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const DiskImage after = w.Image();
    // E is the first byte of a GPT header's signature. Zero is expected after an erasure and also
    // where no header was put, so only a header kept by the answer N leaves an E.
    EXPECT_EQ(after.Sector(1)[0], erase || !c.primary ? 0 : 'E');
    EXPECT_EQ(after.Sector(20479)[0], erase || !c.backup ? 0 : 'E');
    EXPECT_TRUE(w.SameSectors(0, 1));
    // This covers sectors 2 to 20478; together with the check of sector 0, nothing may differ
    // apart from the two header sectors.
    EXPECT_TRUE(w.SameSectors(2, 20477));
  }
}

TEST(Session, EndOfInputAtAnyPromptEndsWithStatus5AndWritesNothing) {
  // Each input stops one answer short of the prompt named in what. Status 5 sets this end apart
  // from a confirmed quit (0), a disk that cannot be loaded (1) and a failed write (2). A final
  // question left unanswered counts as a no.
  struct Case {
    const char* what;
    const char* input;
    bool gpt;
  } cases[] = {
      {"menu", "p\n", false},
      {"menu, last line without a line end", "p", false},
      {"quit question", "q\n", false},
      {"partition number", "a\n", false},
      {"hex code", "t\n5\n", false},
      {"final question", "w\n", false},
      {"final question after a no", "w\nN\n", false},
      {"GPT offer", "", true},
  };
  for (const Case& c : cases) {
    DiskImage image = TypicalDisk();
    if (c.gpt) image.GptHeader(1);
    Workspace w(image);
    const ProgramRun run = w.Run(c.input);
    EXPECT_EQ(run.status, 5) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_TRUE(w.Unchanged()) << c.what;
  }
  const ProgramRun atDevicePrompt = RunTabmend({}, "", TempDir());
  EXPECT_EQ(atDevicePrompt.status, 5);
  EXPECT_EQ(atDevicePrompt.out, kBanner + kDevicePrompt + "\n");  // the shell's prompt starts on a line of its own
}

TEST(Session, GptLeftoversErasedStayErasedWhenInputEnds) {
  DiskImage image = TypicalDisk();
  image.GptHeader(1);
  Workspace w(image);
  const ProgramRun run = w.Run("Y\np\n");
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(w.Image().Sector(1)[0], 0);
  EXPECT_TRUE(w.SameSectors(0, 1));
}

TEST(Session, TheRepairPassMendsAnInterleavedTable) {
  DiskImage image(20000);
  // The pattern goes first, as it also covers sectors 4096 and 12288, where Chain then puts the
  // EBRs.
  image.Pattern(2048, 14336);
  // The primary at 8192 to 12287 lies inside the extended partition's 4096 to 16383 and between
  // its two logicals, 4097 to 8191 and 12289 to 16383. No single extended partition can hold both
  // logicals without covering it.
  image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x83, 8192, 4096), PartitionEntry(0x05, 4096, 12288)});
  image.Chain(4096, {{4096, 4097, 4095}, {12288, 12289, 4095, 0x07}});
  Workspace w(image);
  const ProgramRun run = w.Run("p\nw\nY\n");
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("   6                 12289        16383   primary"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("   5                  4097         8191   logical"), std::string::npos) << run.out;
  const DiskImage after = w.Image();
  EXPECT_EQ(EntryOf(after.Sector(0), 0), (EntryFields{0x83, 2048, 2048}));
  EXPECT_EQ(EntryOf(after.Sector(0), 1), (EntryFields{0x83, 8192, 4096}));
  // The second logical has become the third primary, now with an absolute start, and the extended
  // partition shrinks to 4096 to 8191: the EBR and 4095 sectors of data. Three primaries and one
  // extended entry fill all four slots.
  EXPECT_EQ(EntryOf(after.Sector(0), 2), (EntryFields{0x07, 12289, 4095}));
  EXPECT_EQ(EntryOf(after.Sector(0), 3), (EntryFields{0x0F, 4096, 4096}));
  EXPECT_EQ(EntryOf(after.Sector(4096), 0), (EntryFields{0x83, 1, 4095}));
  EXPECT_TRUE(w.SameSectors(2048, 2048));
  EXPECT_TRUE(w.SameSectors(4097, 4095));
  EXPECT_TRUE(w.SameSectors(8192, 4096));
  EXPECT_TRUE(w.SameSectors(12289, 4095));
}

TEST(Session, AFailedEbrIsReportedAndEverySectorWrittenIsPutBack) {
  if (!TestingNativeProgram()) GTEST_SKIP() << "needs the shell's file size limit on the native program";
  DiskImage image(20480);
  image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x05, 4096, 12288)});
  // The first logical starts at 4097, directly behind its EBR, so the new EBR goes to 4096 again,
  // below the limit; the second goes to 12287, above it.
  image.Chain(4096, {{4096, 4097, 2000}, {10240, 12288, 4096}});
  image.Pattern(2048, 2048).Pattern(4097, 2000).Pattern(12288, 4096);
  Workspace w(image);
  // Writes below sector 8192 succeed: the first EBR (4096), not the second (12287). The first
  // is put back, and sector 0 is never reached.
  const ProgramRun run = w.Run("w\nY\n", 8192);
  // 8192 blocks of 512 bytes are 4 MiB, and sector 12287 lies just under 6 MiB. The error's number
  // is left open: \1 only demands that both lines name the same one.
  EXPECT_TRUE(std::regex_match(run.err, std::regex("Error ([0-9]+) when saving MBR!\n"
                                                   "The partition table was not written: Error \\1 \\([^)]+\\) at sector 12287\\.\n"
                                                   "Every sector written was put back: the disk holds the table it was "
                                                   "loaded with\\.\n")))
      << run.err;
  // No "Done writing data!", and no re-read of a table that did not change.
  const std::string preview =
      "\nThe disk will hold this table, numbered as the system numbers it:\n"
      "Device    Boot        Start          End      Sectors       Size  Id\n"
      "disk.img1              2048         4095         2048 1024.0 KiB  83\n"
      "disk.img2              4096        16383        12288    6.0 MiB  0F extended\n"
      "disk.img5              4097         6096         2000 1000.0 KiB  83\n"
      "disk.img6             12288        16383         4096    2.0 MiB  83\n"
      "The EBRs go in the sector before each logical partition: 4096, 12287.\n";
  // The 3 MiB between the logicals show a sign of loss: the hint names f before the menu.
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kFreeSpaceHint + kMenu + preview + kConfirm + kBackup);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Session, TypeEeIsRefusedForAPrimaryAndKeptForALogical) {
  Workspace w(TypicalDisk());
  // In sector 0 an entry of type 0xEE makes every reader take the disk for a GPT disk; in an EBR
  // it is a logical partition like any other, and one cannot then be made primary.
  const ProgramRun run = w.Run("t\n1\nee\nt\n5\nee\nr\n5\np\nw\nY\n");
  EXPECT_EQ(run.err,
            "Partition #1 is primary, and type 0xEE in sector 0 would make the disk read as a GPT disk. Aborting "
            "change!\n"
            "Partition #5 has type 0xEE, which in sector 0 would make the disk read as a GPT disk; it can only be "
            "logical. Aborting change!\n");
  const std::string hexPrompt = "Enter an MBR hex code: ";
  // Expected three times: when partition 5 is refused as a primary, before the preview, and
  // between the final answer and the backup line.
  const std::string notice = "\nWarning: 0xEE partition doesn't start on sector 1. This can cause problems\nin some OSes.\n";
  const std::string listing =
      "\nDisk size is 20480 sectors (10.0 MiB)\nMBR disk identifier: 0x1A2B3C4D\n" + kListingHead +
      "   1      *           2048         4095   primary     Y        Y      0x83\n"
      "   5                  6144        10239   logical     Y               0xEE\n"
      "   6                 12288        16383   logical     Y        Y      0x07\n";
  const std::string preview =
      "\nThe disk will hold this table, numbered as the system numbers it:\n"
      "Device    Boot        Start          End      Sectors       Size  Id\n"
      "disk.img1  *           2048         4095         2048 1024.0 KiB  83\n"
      "disk.img2              6143        16383        10241    5.0 MiB  0F extended\n"
      "disk.img5              6144        10239         4096    2.0 MiB  EE\n"
      "disk.img6             12288        16383         4096    2.0 MiB  07\n"
      "The EBRs go in the sector before each logical partition: 6143, 12287.\n";
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kMenu + "Partition to change type code: " + hexPrompt + kMenu +
                         "Partition to change type code: " + hexPrompt + kMenu + "Partition to set as primary: " +
                         notice + kMenu + kNote + listing + kMenu + notice + preview + kConfirm + notice + kBackup + kDone);
  EXPECT_EQ(run.status, 0);
  const DiskImage image = w.Image();
  EXPECT_EQ(EntryOf(image.Sector(0), 0), (EntryFields{0x83, 2048, 2048}));
  EXPECT_EQ(EntryOf(image.Sector(6143), 0), (EntryFields{0xEE, 1, 4096}));
}

namespace {

// The path a run printed for its backup.
std::string BackupPathOf(const ProgramRun& run) {
  // Needs the output of RunTabmend itself: Workspace::Run has already replaced the path with
  // BACKUP. The first backup line counts, and a run without one gives an empty string, which the
  // tests check for before they pass the path on.
  static const std::regex line("Backup of the sectors about to change: ([^\n]*)\n");
  std::smatch found;
  return std::regex_search(run.out, found, line) ? found[1].str() : std::string();
}

}  // namespace

TEST(Backups, AWriteIsUndoneWithRestoreAndTheRestoreToo) {
  Workspace w(TypicalDisk());
  const ProgramRun write = RunTabmend({"disk.img"}, "w\nY\n", w.dir);
  ASSERT_EQ(write.status, 0) << write.err;
  const std::string backup = BackupPathOf(write);
  ASSERT_FALSE(backup.empty()) << write.out;
  const DiskImage written = w.Image();

  const ProgramRun restore = RunTabmend({"--restore", backup, "disk.img"}, "", w.dir);
  EXPECT_EQ(restore.err, "");
  EXPECT_EQ(restore.status, 0);
  // The three sectors are the two new EBRs, 6143 and 12287, and sector 0. Only the backup line is
  // masked; the path in the second line stays and must be the file given on the command line.
  EXPECT_EQ(MaskedBackupPaths(restore.out), kBackup + "Restored 3 sectors of disk.img from " + backup + ".\n");
  EXPECT_TRUE(w.Unchanged());

  // The restore kept a backup of its own: undoing it brings the written table back.
  const std::string undo = BackupPathOf(restore);
  ASSERT_FALSE(undo.empty());
  EXPECT_NE(undo, backup);
  const ProgramRun again = RunTabmend({"--restore", undo, "disk.img", "--no-backup"}, "", w.dir);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Restored 3 sectors of disk.img from " + undo + ".\n");
  EXPECT_TRUE(w.Image().Bytes() == written.Bytes());

  // Once more: nothing to restore, the disk holds those old bytes already.
  const ProgramRun twice = RunTabmend({"--restore", undo, "disk.img"}, "", w.dir);
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.out, "Nothing to restore: every sector " + undo + " lists holds what it held before the write.\n");
  EXPECT_TRUE(w.Image().Bytes() == written.Bytes());
}

TEST(Backups, NoBackupWritesWithoutOneAndRefusedBackupsWriteNothing) {
  Workspace w(TypicalDisk());
  const ProgramRun write = RunTabmend({"--no-backup", "disk.img"}, "w\nY\n", w.dir);
  EXPECT_EQ(write.out, kBanner + Loading("disk.img") + kMenu + kTypicalPreview + kConfirm + kDone);
  EXPECT_EQ(write.status, 0);
  ExpectTypicalDiskWritten(w);

  const DiskImage written = w.Image();
  // The reason tells a foreign file from a damaged one: the third content begins with the letters
  // of a backup file but ends after 9 bytes, so it is called cut short.
  struct Case {
    const char* what;
    std::string content;
    std::string reason;
  } cases[] = {
      {"a text file", "label: dos\n", "it is not a backup file of tabmend"},
      {"an empty file", "", "it is not a backup file of tabmend"},
      {"a cut header", "TABMENDB\x01", "it is cut short: it ends before the sectors it lists"},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, destroyed at the end of the statement, so the file is complete
    // and closed before the program opens it. Each case overwrites the content of the one before.
    std::ofstream(w.dir + "/bad.bak", std::ios::binary) << c.content;
    const ProgramRun restore = RunTabmend({"--restore", "bad.bak", "disk.img"}, "Y\n", w.dir);
    EXPECT_EQ(restore.status, 1) << c.what;
    EXPECT_EQ(restore.out, "") << c.what;
    EXPECT_EQ(restore.err, "Unable to use the backup bad.bak: " + c.reason + ".\nNothing was written to the disk.\n") << c.what;
    EXPECT_TRUE(w.Image().Bytes() == written.Bytes()) << c.what;
  }
}

TEST(Backups, TheBackupCannotBeTheDiskItself) {
  Workspace w(TypicalDisk());
  // A backup written over disk.img would destroy the sectors it is meant to keep. The answers w
  // and Y play no part, as the run stops after the loading line, before the first menu.
  const ProgramRun run = RunTabmend({"-O", "disk.img", "disk.img"}, "w\nY\n", w.dir);
  EXPECT_EQ(run.err,
            "Unable to write the backup disk.img: it is the disk being written.\n"
            "Choose another file for the backup with -O FILE, or write without one with --no-backup.\n"
            "Nothing was written to the disk.\n");
  // Refused before anything is asked.
  EXPECT_EQ(run.out, kBanner + Loading("disk.img"));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(w.Unchanged());
}

// Makes of the complete write that left `backup` one cut off after its EBRs, before sector 0: the
// backup is set back to "began", marked unfinished again in the run's home folder, and sector 0 is
// put back as it was loaded.
void CutOffBeforeSectorZero(const Workspace& w, const std::string& backup) {
  const char* home = std::getenv("HOME");
  // A copy, because setenv may invalidate the pointer that getenv returned.
  const std::string kept = home == nullptr ? "" : home;
  // MarkUnfinished runs in the test's own process, not in the program, and the mark has to land in
  // the home folder that RunTabmend gave the program.
  setenv("HOME", (w.dir + "/home").c_str(), 1);
  EXPECT_TRUE(MarkUnfinished(platform::System(), backup));
  // A HOME that was not set is unset again; leaving it as an empty string would not be the same.
  if (home == nullptr) unsetenv("HOME");
  else setenv("HOME", kept.c_str(), 1);
  std::ifstream in(backup, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The ending is encoded from the bytes in front of it and the state, so the old one is cut off
  // first and a new one made over the same body. It must come out kBackupEndBytes long, as
  // std::copy puts it over the last bytes of the file held in memory.
  const std::vector<uint8_t> body(file.begin(), file.end() - kBackupEndBytes);
  const std::vector<uint8_t> end = EncodeBackupEnd(body, BackupState::Began);
  std::copy(end.begin(), end.end(), file.end() - kBackupEndBytes);
  std::ofstream(backup, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  DiskImage cut = w.Image();
  // Only sector 0 goes back; the EBRs at 6143 and 12287 stay as the write left them. The old
  // sector 0 still leads to the old EBR at 4096.
  std::copy(w.original.Sector(0), w.original.Sector(0) + 512, cut.Sector(0));
  cut.Save(w.Path());
}

// What follows a put-back of the typical disk's cut-off write.
const std::string kAfterPutBack =
    "Run tabmend disk.img again to repair it from there (--restore of the backup above undoes this).\n";

// What the next run says of the typical disk's write cut off before sector 0, and its question.
std::string TypicalCutOffQuestion(const std::string& backup) {
  // The sectors are listed in the order in which the write takes them, sector 0 last. No final
  // question follows a Y here: the put-back is done and the program ends.
  return "\nA write to disk.img was cut off part-way (its backup is " + backup +
         "):\n"
         "  sector 6143: written\n"
         "  sector 12287: written\n"
         "  sector 0: not written\n"
         "The disk holds neither what it held before that write nor what the write was to put there.\n"
         "Do you want to put back what it held before (if you answer 'Y', this will happen\n"
         "immediately)? (Y/N): ";
}

TEST(Backups, AWriteCutOffPartWayIsPutRightAtTheNextRun) {
  if (!TestingNativeProgram()) GTEST_SKIP() << "the backup is looked for in the native program's home folder";
  Workspace w(TypicalDisk());
  const ProgramRun write = RunTabmend({"disk.img"}, "w\nY\n", w.dir);
  ASSERT_EQ(write.status, 0) << write.err;
  const std::string backup = BackupPathOf(write);
  // Makes sure the backup lies in the run's own home folder, where the next run looks for it; the
  // stop here keeps CutOffBeforeSectorZero from working on a wrong path.
  ASSERT_EQ(backup.rfind(w.dir + "/home/tabmend-disk.img-", 0), 0u) << backup;
  CutOffBeforeSectorZero(w, backup);

  // One answer is enough: after the put-back the program ends with status 0 and no menu, leaving
  // the repair to another run.
  const ProgramRun run = w.Run("Y\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + TypicalCutOffQuestion(backup) + kBackup +
                         "The disk holds what it held before the write that was cut off.\n" + kAfterPutBack);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(w.Unchanged());

  // Nothing is left to put right.
  const ProgramRun next = w.Run("q\nY\n");
  EXPECT_EQ(next.out, kBanner + Loading("disk.img") + kMenu + kQuitQuestion);
}

// The write that signed a sector 0 which had lost its signature, cut off before sector 0: the
// next run asks about the cut-off write first, before it offers to use the unsigned entries.
TEST(Backups, ACutOffWriteIsAskedAboutBeforeAnUnsignedSectorZeroIsOffered) {
  if (!TestingNativeProgram()) GTEST_SKIP() << "the backup is looked for in the native program's home folder";
  // The entries and EBRs are those of the typical disk; only the signature is missing, so the
  // first run needs an extra Y before its w to use them.
  DiskImage unsigned_ = TypicalDisk();
  unsigned_.Sector(0)[510] = 0;
  unsigned_.Sector(0)[511] = 0;
  Workspace w(unsigned_);
  const ProgramRun write = RunTabmend({"disk.img"}, "Y\nw\nY\n", w.dir);
  ASSERT_EQ(write.status, 0) << write.err;
  const std::string backup = BackupPathOf(write);
  ASSERT_FALSE(backup.empty()) << write.out;
  CutOffBeforeSectorZero(w, backup);

  const ProgramRun run = w.Run("Y\n");
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + TypicalCutOffQuestion(backup) + kBackup +
                         "The disk holds what it held before the write that was cut off.\n" + kAfterPutBack);
  // The helper put the unsigned sector 0 back, so the signature message comes again on standard
  // error, but the offer to use the entries does not. Unchanged at the end then means that the
  // signature is missing as before.
  EXPECT_EQ(run.err,
            "tabmend: disk.img: sector 0 has no MBR boot signature (bytes 510 and 511 hold 0x00 0x00, not 0x55 0xAA)\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(w.Unchanged());
}

TEST(Session, AClonedMixedDiskIsMendedWithOneChangeAndItsCutPartitionKept) {
  Workspace w(ClonedMixedDisk());
  const ProgramRun run = w.Run("Y\np\nw\nY\n");
  // The pass cuts the last logical at the disk's end and makes one change: the logical in front
  // of the Windows partition primary, which keeps that one primary (and bootable).
  EXPECT_EQ(run.err,
            "\aWarning: partition #7 runs past the end of the disk (last sector 114687): its last sector 131071 "
            "becomes 114687. Its filesystem may need a check.\n");
  // Partition 5 (26624 to 45055) lies in front of the primary 3 (47104 to 67583), logicals 6 and 7
  // behind it. One extended partition for all three logicals would cover partition 3, so 5 becomes
  // primary. Partition 7 keeps its start and is cut from 36864 to 20480 sectors.
  const std::string listing =
      "\nDisk size is 114688 sectors (56.0 MiB)\nMBR disk identifier: 0x1A2B3C4D\n" + kListingHead +
      "   1                  2048        22527   primary              Y      0x83\n"
      "   3      *          47104        67583   primary     Y        Y      0x07\n"
      "   5                 26624        45055   primary              Y      0x83\n"
      "   6                 71680        90111   logical     Y               0x83\n"
      "   7                 94208       114687   logical     Y               0x83\n";
  const std::string preview =
      "\nThe disk will hold this table, numbered as the system numbers it:\n"
      "Device    Boot        Start          End      Sectors       Size  Id\n"
      "disk.img1              2048        22527        20480   10.0 MiB  83\n"
      "disk.img2             26624        45055        18432    9.0 MiB  83\n"
      "disk.img3  *          47104        67583        20480   10.0 MiB  07\n"
      "disk.img4             71679       114687        43009   21.0 MiB  0F extended\n"
      "disk.img5             71680        90111        18432    9.0 MiB  83\n"
      "disk.img6             94208       114687        20480   10.0 MiB  83\n"
      "The EBRs go in the sector before each logical partition: 71679, 94207.\n"
      "The partition loaded as disk.img5 (from sector 26624) will be disk.img2.\n"
      "The partition loaded as disk.img6 (from sector 71680) will be disk.img5.\n"
      "The partition loaded as disk.img7 (from sector 94208) will be disk.img6.\n";
  // Two backup lines: one for the GPT sectors erased at once, one for the table written at the
  // end.
  EXPECT_EQ(run.out, kBanner + Loading("disk.img") + kGptOffer + "Erasing GPT data!\n" + kBackup +
                         "The repair pass made partition 5 primary (loaded as logical).\n" + kMenu + kNote + listing +
                         kMenu + preview + kConfirm + kBackup + kDone);
  EXPECT_EQ(run.status, 0);
  const DiskImage after = w.Image();
  EXPECT_EQ(EntryOf(after.Sector(0), 0), (EntryFields{0x83, 2048, 20480}));
  EXPECT_EQ(EntryOf(after.Sector(0), 1), (EntryFields{0x83, 26624, 18432}));
  EXPECT_EQ(EntryOf(after.Sector(0), 2), (EntryFields{0x07, 47104, 20480}));
  EXPECT_EQ(after.Sector(0)[446 + 32], 0x80);
  // 71679 + 43009 - 1 = 114687, the disk's last sector, so the extended partition ends where the
  // cut logical does.
  EXPECT_EQ(EntryOf(after.Sector(0), 3), (EntryFields{0x0F, 71679, 43009}));
  EXPECT_EQ(EntryOf(after.Sector(94207), 0), (EntryFields{0x83, 1, 20480}));
  // Only the first pair spells out its type; the others take it from there. The ranges are the
  // five partitions as they end up, so the cut one is compared up to the last sector of the disk.
  for (const auto& [first, count] : {std::pair<uint64_t, uint64_t>{2048, 20480}, {26624, 18432}, {47104, 20480},
                                     {71680, 18432}, {94208, 20480}}) {
    EXPECT_TRUE(w.SameSectors(first, count)) << first;
  }
}
