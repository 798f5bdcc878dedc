// Runs the program under test as a user would: a command line, a working folder and a script on
// standard input; standard output, standard error and the exit status come back separately.
#pragma once

#include <string>
#include <vector>

namespace tabmend_test {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

// The program is the native build unless TABMEND_PROGRAM names another command line (for
// instance "wine /path/tabmend.exe"); with TABMEND_CRLF=1 its CR LF line ends are read as LF.
// `args` follow the program's name; the run happens in `workDir`, with HOME set to
// `workDir`/home (made when missing), so that the backups of its writes stay in the test's folder.
// With `fileSizeLimitBlocks` set, writes at or past that many 512-byte blocks of any file fail
// (the shell's `ulimit -f`), which makes a chosen boot record unwritable.
ProgramRun RunTabmend(const std::vector<std::string>& args, const std::string& input, const std::string& workDir,
                      long fileSizeLimitBlocks = 0);

// Whether the program under test is the native build (some runs need Linux devices).
bool TestingNativeProgram();

// Runs a shell command line (for the tools that make fixtures and read disks back); its standard
// output and error together, and its exit status in `status` (-1 when it did not exit).
std::string RunShell(const std::string& command, int* status);

// `word` quoted for a shell command line.
std::string ShellQuoted(const std::string& word);

}  // namespace tabmend_test
