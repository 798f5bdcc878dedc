// The command line, read the way util-linux programs read theirs: short options that may be
// grouped (-lV) and take their value attached or as the next word (-Ofile, -O file), long options
// that may be abbreviated to any unique prefix and take their value after '=' or as the next word,
// operands anywhere, and "--" ending the options. Nothing here opens a disk or a file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct ProgramOptions {
  enum class Mode {
    Repair,   // the interactive repair of one device (asked for when none is given)
    List,     // print each device's table and warnings, write nothing
    Restore,  // put back the sectors saved in a backup file
    Help,     // the synopsis on standard output
    Version,  // "tabmend VERSION" on standard output
    Invalid,  // `error` says why; the synopsis goes to standard error
  };

  Mode mode = Mode::Repair;
  std::vector<std::string> devices;  // the operands, in order
  std::string backupFile;            // -O/--backup-file; empty for the default place
  bool noBackup = false;             // --no-backup
  std::string restoreFile;           // --restore FILE
  std::string error;                 // with Mode::Invalid: one line, no line end
};

// Reads `argv[1]` to `argv[argc - 1]`. Options are taken in order: -h or -V ends the reading
// (what follows is not looked at), an unknown option or a missing value makes the result Invalid.
// Combinations that make no sense (--list with --restore, --backup-file with --no-backup,
// --restore without exactly one device, --list without a device) are Invalid too. In Repair mode
// the device count is not judged here: the program's own usage line covers it.
ProgramOptions ParseOptions(int argc, const char* const* argv);

// Every option with a line of text, for --help and after a command-line error.
void PrintSynopsis(std::ostream& out);
