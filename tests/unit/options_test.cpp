/*
 * Runs word lists through ParseOptions and checks the ProgramOptions that comes back. Two tables
 * drive this through Parse: one holds command lines that are accepted and the fields they set, the
 * other holds rejected ones and the exact message for each. A last test looks for every option's
 * spelling in the text PrintSynopsis writes.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Mode = ProgramOptions::Mode;

// Builds an argv as main would receive it, with a program name at index 0, so {"-l", "a.img"}
// gives a count of 3. The pointers borrow from the by-value words, which live until the return.
ProgramOptions Parse(std::vector<std::string> words) {
  // Inserted before any c_str() is taken, because growing the vector can move the strings and
  // leave earlier pointers dangling.
  words.insert(words.begin(), "tabmend");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// The rows fix the getopt_long conventions: unique prefixes such as --li count, a value may be
// attached or separate, options may follow devices, and -- makes the rest devices even when they
// look like options. Help ends the parse at once, so the --bogus after it goes unreported; the
// next test has the opposite order, where --bogus wins.
TEST(Options, ReadsTheCommandLineAsUtilLinuxProgramsDo) {
  struct Case {
    std::vector<std::string> words;
    Mode mode;
    std::vector<std::string> devices;
    std::string backupFile;
    bool noBackup;
    std::string restoreFile;
  } cases[] = {
      {{}, Mode::Repair, {}, "", false, ""},
      {{"disk.img"}, Mode::Repair, {"disk.img"}, "", false, ""},
      {{"a.img", "b.img"}, Mode::Repair, {"a.img", "b.img"}, "", false, ""},
      {{"-"}, Mode::Repair, {"-"}, "", false, ""},
      {{"0:"}, Mode::Repair, {"0:"}, "", false, ""},
      {{"-l", "a.img", "b.img"}, Mode::List, {"a.img", "b.img"}, "", false, ""},
      {{"a.img", "--list"}, Mode::List, {"a.img"}, "", false, ""},
      {{"--li", "a.img"}, Mode::List, {"a.img"}, "", false, ""},
      {{"-O", "b.bak", "a.img"}, Mode::Repair, {"a.img"}, "b.bak", false, ""},
      {{"-Ob.bak", "a.img"}, Mode::Repair, {"a.img"}, "b.bak", false, ""},
      {{"--backup-file=b.bak", "a.img"}, Mode::Repair, {"a.img"}, "b.bak", false, ""},
      {{"--backup-file", "b.bak", "a.img"}, Mode::Repair, {"a.img"}, "b.bak", false, ""},
      {{"--no-backup", "a.img"}, Mode::Repair, {"a.img"}, "", true, ""},
      {{"--restore", "b.bak", "a.img"}, Mode::Restore, {"a.img"}, "", false, "b.bak"},
      {{"--re", "b.bak", "a.img"}, Mode::Restore, {"a.img"}, "", false, "b.bak"},
      {{"--restore=b.bak", "-O", "c.bak", "a.img"}, Mode::Restore, {"a.img"}, "c.bak", false, "b.bak"},
      {{"--", "-l"}, Mode::Repair, {"-l"}, "", false, ""},
      {{"-l", "--", "--help"}, Mode::List, {"--help"}, "", false, ""},
      {{"-h"}, Mode::Help, {}, "", false, ""},
      {{"--help", "--bogus"}, Mode::Help, {}, "", false, ""},
      {{"-lh"}, Mode::Help, {}, "", false, ""},
      {{"-V"}, Mode::Version, {}, "", false, ""},
      {{"--version"}, Mode::Version, {}, "", false, ""},
  };
  for (const Case& c : cases) {
    const ProgramOptions options = Parse(c.words);
    const std::string what = ::testing::PrintToString(c.words);
    // Printing the parser's error beside the mode shows why a row expected to pass came back
    // Invalid.
    EXPECT_EQ(options.mode, c.mode) << what << ": " << options.error;
    EXPECT_EQ(options.devices, c.devices) << what;
    EXPECT_EQ(options.backupFile, c.backupFile) << what;
    EXPECT_EQ(options.noBackup, c.noBackup) << what;
    EXPECT_EQ(options.restoreFile, c.restoreFile) << what;
  }
}

TEST(Options, SaysWhatIsWrongWithACommandLine) {
  // Only the mode and message are compared, so the other fields of a rejected command line are
  // left open. A missing device is an error for -l, while the test above accepts an empty command
  // line as Repair.
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--bogus", "a.img"}, "unrecognized option '--bogus'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-lx", "a.img"}, "invalid option -- 'x'"},
      {{"--bogus", "-h"}, "unrecognized option '--bogus'"},
      {{"-O"}, "option requires an argument -- 'O'"},
      {{"--backup-file"}, "option '--backup-file' requires an argument"},
      {{"--backup-file="}, "option '--backup-file' needs a non-empty argument"},
      {{"--list=yes", "a.img"}, "option '--list' doesn't allow an argument"},
      {{"-O", "b.bak", "--no-backup", "a.img"}, "--backup-file and --no-backup cannot be used together"},
      {{"-l", "--restore", "b.bak", "a.img"}, "--list and --restore cannot be used together"},
      {{"-l"}, "--list needs at least one device"},
      {{"--restore", "b.bak"}, "--restore needs the backup file and exactly one device"},
      {{"--restore", "b.bak", "a.img", "c.img"}, "--restore needs the backup file and exactly one device"},
  };
  for (const Case& c : cases) {
    const ProgramOptions options = Parse(c.words);
    EXPECT_EQ(options.mode, Mode::Invalid) << ::testing::PrintToString(c.words);
    EXPECT_EQ(options.error, c.error) << ::testing::PrintToString(c.words);
  }
}

TEST(Options, TheSynopsisNamesEveryOption) {
  std::ostringstream synopsis;
  PrintSynopsis(synopsis);
  // Each string includes the spacing and the FILE placeholder, so changing either in the synopsis
  // fails here, while the descriptions around them can change freely.
  for (const char* option : {"-l, --list", "-O, --backup-file FILE", "--no-backup", "--restore FILE", "-h, --help",
                             "-V, --version"}) {
    EXPECT_NE(synopsis.str().find(option), std::string::npos) << option;
  }
}

}  // namespace
