/*
 * Starts /bin/sh with three pipes for its standard streams; the shell moves into the test's
 * folder, sets HOME and replaces itself with the program. One poll loop then feeds the input and
 * collects both outputs side by side, so that a full pipe on one stream does not stall the others.
 * TABMEND_PROGRAM and TABMEND_CRLF are read from the environment at each call.
 */
#include "e2e/program_run.h"

#include "support/write_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tabmend_test {
namespace {

// Applies to each poll, so it bounds the time without activity on the pipes and starts anew after
// each piece read or written.
constexpr int kRunTimeoutMs = 120000;

// The words are split at blanks, with no quoting: "wine /path/tabmend.exe" gives two words, and a
// path with a blank in it would come apart.
std::vector<std::string> ProgramCommand() {
  const char* configured = std::getenv("TABMEND_PROGRAM");
  if (configured == nullptr || *configured == '\0') return {TABMEND_NATIVE_PROGRAM};
  std::vector<std::string> words;
  std::istringstream in(configured);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string WithoutCarriageReturns(const std::string& text) {
  const char* crlf = std::getenv("TABMEND_CRLF");
  if (crlf == nullptr || std::strcmp(crlf, "1") != 0) return text;
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

}  // namespace

bool TestingNativeProgram() {
  const char* configured = std::getenv("TABMEND_PROGRAM");
  return configured == nullptr || *configured == '\0';
}

ProgramRun RunTabmend(const std::vector<std::string>& args, const std::string& input, const std::string& workDir,
                      long fileSizeLimitBlocks) {
  std::vector<std::string> command = ProgramCommand();
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // These closes run after the three dup2 actions, in the order added; a child that kept inPipe[1]
  // would hold its own input open and never see its end.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  // The child starts in the test's folder, so image names can be given relative to it, and its
  // home folder (where backups go by default) is the folder's "home".
  std::string shell = "cd \"$0\" && mkdir -p home && HOME=\"$PWD/home\" && export HOME && ";
  // An ignored signal stays ignored across exec, so a write past the limit returns an error to the
  // program instead of killing it.
  if (fileSizeLimitBlocks > 0) shell += "trap '' XFSZ && ulimit -f " + std::to_string(fileSizeLimitBlocks) + " && ";
  shell += "exec \"$@\"";
  std::vector<char*> shellArgv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(shell.c_str()),
                                  const_cast<char*>(workDir.c_str())};
  // After -c and the script, workDir becomes $0 and the command "$@", so neither is parsed as
  // shell text.
  shellArgv.insert(shellArgv.end(), argv.begin(), argv.end());
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr, shellArgv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends: while it held a write end itself, read would never report
  // the end of output.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) throw std::runtime_error("posix_spawn failed");

  // A program that exits before reading all its input makes the write fail here instead of ending
  // the test process by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  ProgramRun run;
  std::string* sinks[2] = {&run.out, &run.err};
  int readFds[2] = {outPipe[0], errPipe[0]};
  while (readFds[0] >= 0 || readFds[1] >= 0) {
    pollfd fds[3];
    int count = 0;
    for (int fd : {readFds[0], readFds[1]}) fds[count++] = {fd, POLLIN, 0};
    // poll skips a negative descriptor and reports revents 0 for it, so finished streams keep
    // their places in fds.
    fds[count++] = {inFd, POLLOUT, 0};
    if (poll(fds, count, kRunTimeoutMs) <= 0) {
      kill(child, SIGKILL);  // a run that hangs fails instead of holding up the suite
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        readFds[i] = -1;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put <= 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  for (int fd : readFds) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A run killed at the timeout reports 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = WithoutCarriageReturns(run.out);
  run.err = WithoutCarriageReturns(run.err);
  ExpectNoWriteIntoFilesystemsIn(run.out);
  return run;
}

std::string RunShell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  // it's becomes 'it'\''s': the quotes are closed, an escaped quote follows, and they open again.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace tabmend_test
