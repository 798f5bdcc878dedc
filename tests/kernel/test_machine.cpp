/*
 * Boots a throwaway virtual machine with given disk images and turns its serial console into one
 * report per disk. BootWithDisks drives it: it checks the host's tools, picks a kernel, packs an
 * initramfs with busybox, the program under test, the virtio modules and one input script per
 * disk, and runs qemu on it. The guest answers only through console lines that start with "@@",
 * which the Read functions cut apart. Serial ties the steps together, because the same name marks
 * a disk's script, its qemu device and its report. Helpers that take `problem` report failure by
 * filling it, so it must be empty when they are called.
 */
#include "kernel/test_machine.h"

#include <glob.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "e2e/program_run.h"
#include "support/image_builder.h"

namespace tabmend_test {

std::ostream& operator<<(std::ostream& out, const KernelPartition& part) {
  return out << "{start " << part.start << ", size " << part.size << "}";
}

namespace {

// A boot with KVM takes about a second; one that has not ended in this time never will.
constexpr int kKvmProbeSeconds = 5;
// Limit for the boot that has the disks attached; the probe above boots with none.
constexpr int kKvmBootSeconds = 60;
// One boot with software emulation takes 6 to 10 seconds on an idle machine; this leaves room for
// a two-core machine busy with the other tests, and still ends a hung boot.
constexpr int kTcgBootSeconds = 240;

// The modules that give the kernel its virtio disks, found with their dependencies.
const char* const kBlockModules[] = {"virtio_pci", "virtio_blk"};

bool OnPath(const std::string& program) {
  int status = 0;
  RunShell("command -v " + ShellQuoted(program) + " >/dev/null", &status);
  return status == 0;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing log looks like a silent
  // console.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The module's name from its file name: kernel/drivers/block/virtio_blk.ko.xz gives virtio_blk.
std::string ModuleName(const std::string& path) {
  // The folder goes first, so a ".ko" in a folder name cannot cut the result short.
  const std::string base = BaseName(path);
  return base.substr(0, base.find(".ko"));
}

// Both paths carry the same version: a kernel loads only modules built for it, so neither may be
// changed alone.
struct Kernel {
  std::string image;    // /boot/vmlinuz-VERSION
  std::string modules;  // /lib/modules/VERSION
};

// The newest kernel in /boot that has its modules installed.
bool FindKernel(Kernel* kernel) {
  glob_t found;
  if (glob("/boot/vmlinuz-*", 0, nullptr, &found) != 0) return false;
  std::string best;
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    const std::string image = found.gl_pathv[i];
    const std::string version = image.substr(std::strlen("/boot/vmlinuz-"));
    // An image without a readable modules.dep is passed over even if it is the newest, since
    // BlockModuleOrder reads its dependencies from that file.
    if (access(("/lib/modules/" + version + "/modules.dep").c_str(), R_OK) != 0) continue;
    // strverscmp compares runs of digits as numbers, so 6.10 ranks above 6.9, which a plain string
    // comparison would reverse.
    if (best.empty() || strverscmp(version.c_str(), best.c_str()) > 0) best = version;
  }
  globfree(&found);
  if (best.empty()) return false;
  kernel->image = "/boot/vmlinuz-" + best;
  kernel->modules = "/lib/modules/" + best;
  return true;
}

// The module files (relative to the modules folder) that give the kernel virtio disks, each after
// the modules it needs, as modules.dep lists them; modules built into the kernel need no file.
std::vector<std::string> BlockModuleOrder(const std::string& modulesDir, std::string* problem) {
  // Both maps are filled from lines such as "a.ko: b.ko c.ko", where a.ko needs the two files
  // after the colon; the keys keep the path as written, relative to the modules folder.
  std::map<std::string, std::vector<std::string>> needs;  // module file -> files it needs
  std::map<std::string, std::string> fileOf;              // module name -> file
  std::ifstream dep(modulesDir + "/modules.dep");
  for (std::string line; std::getline(dep, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string file = line.substr(0, colon);
    std::istringstream rest(line.substr(colon + 1));
    for (std::string need; rest >> need;) needs[file].push_back(need);
    needs[file];
    fileOf[ModuleName(file)] = file;
  }
  // If modules.builtin cannot be opened the set stays empty, and each module must then be found in
  // modules.dep.
  std::set<std::string> builtIn;
  std::ifstream builtin(modulesDir + "/modules.builtin");
  for (std::string line; std::getline(builtin, line);) builtIn.insert(ModuleName(line));

  std::vector<std::string> order;
  std::set<std::string> placed;
  // Depth-first walk that appends a file only after everything it needs. If a.ko needs b.ko and
  // c.ko, and b.ko needs c.ko, then placing a.ko gives c, b, a.
  std::function<void(const std::string&)> place = [&](const std::string& file) {
    // Marking the file before visiting its needs keeps a shared dependency from being listed twice
    // and ends the recursion if the list has a cycle.
    if (!placed.insert(file).second) return;
    for (const std::string& need : needs[file]) place(need);
    order.push_back(file);
  };
  for (const char* name : kBlockModules) {
    // The built-in check comes before the lookup, so a built-in driver is not reported as missing.
    if (builtIn.count(name) != 0) continue;
    const auto file = fileOf.find(name);
    if (file == fileOf.end()) {
      *problem = std::string("the kernel has no module ") + name + " (" + modulesDir + ")";
      // An empty list is also the good result when both drivers are built in, so callers must look
      // at `problem` to tell the two apart.
      return {};
    }
    place(file->second);
  }
  return order;
}

// Copies a module into the initramfs as a plain .ko, which busybox's insmod loads.
bool CopyModule(const std::string& from, const std::string& to, std::string* problem) {
  // A plain .ko keeps this copy command; the branches below replace it for compressed files. In
  // each case `to` ends up uncompressed.
  std::string command = "cp " + ShellQuoted(from) + " " + ShellQuoted(to);
  if (EndsWith(from, ".ko.xz")) {
    command = "xz -dc " + ShellQuoted(from) + " > " + ShellQuoted(to);
  } else if (EndsWith(from, ".ko.zst")) {
    command = "zstd -qdc " + ShellQuoted(from) + " > " + ShellQuoted(to);
  } else if (EndsWith(from, ".ko.gz")) {
    command = "gzip -dc " + ShellQuoted(from) + " > " + ShellQuoted(to);
  }
  int status = 0;
  const std::string out = RunShell(command, &status);
  if (status != 0) *problem = "cannot unpack " + from + ": " + out;
  return status == 0;
}

// The shared libraries that `ldd` names for a program; none for a static program.
std::vector<std::string> LibrariesOf(const std::string& program, std::string* problem) {
  int status = 0;
  const std::string out = RunShell("ldd " + ShellQuoted(program), &status);
  // This test must come before the status check: ldd exits with an error for a program that is not
  // dynamic, and that would otherwise be taken for a failure.
  if (out.find("not a dynamic executable") != std::string::npos || out.find("statically linked") != std::string::npos) {
    return {};
  }
  if (status != 0) {
    *problem = "ldd " + program + " failed: " + out;
    return {};
  }
  std::vector<std::string> libraries;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)";
    // the vDSO has no file.
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    // Requiring a slash in the third word leaves out "libx.so => not found". The vDSO line matches
    // neither branch, as its first word is a bare name.
    if (word.size() >= 3 && word[1] == "=>" && StartsWith(word[2], "/")) {
      libraries.push_back(word[2]);
    } else if (!word.empty() && StartsWith(word[0], "/")) {
      libraries.push_back(word[0]);
    }
  }
  return libraries;
}

// Puts a program and the libraries it loads into the initramfs tree at `root`.
bool InstallProgram(const std::string& root, const std::string& program, const std::string& as, std::string* problem) {
  std::vector<std::string> files = LibrariesOf(program, problem);
  // An empty library list is normal for a static program, so success is judged by `problem`; text
  // left there by an earlier step would make this fail.
  if (!problem->empty()) return false;
  int status = 0;
  // With -L the file behind a symbolic link is copied, not the link, whose target would not exist
  // inside the initramfs.
  std::string out = RunShell("cp -L " + ShellQuoted(program) + " " + ShellQuoted(root + as), &status);
  for (const std::string& library : files) {
    if (status != 0) break;
    // Each library keeps its absolute path below `root`, which becomes / in the guest, so the
    // loader finds it where the host had it.
    const std::string target = root + library;
    out = RunShell(
        "mkdir -p " + ShellQuoted(target.substr(0, target.rfind('/'))) + " && cp -L " + ShellQuoted(library) + " " + ShellQuoted(target),
        &status);
  }
  if (status != 0) *problem = "cannot copy " + program + " into the initramfs: " + out;
  return status == 0;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Disk 0 is "d0", disk 1 is "d1". BuildInitramfs, RunMachine and ReadReports must all use this
// name, or a report would be matched to no disk.
std::string Serial(size_t index) { return "d" + std::to_string(index); }

// Builds the initramfs for `disks` in `dir`; its path, or "" with `problem` set.
std::string BuildInitramfs(const std::string& dir, const Kernel& kernel, const std::vector<GuestDisk>& disks,
                           std::string* problem) {
  const std::string root = dir + "/root";
  int status = 0;
  // The guest's init script goes to /init, the path the kernel executes from an initramfs, and
  // needs the execute bit for that.
  std::string out = RunShell("mkdir -p " + ShellQuoted(root + "/bin") + " " + ShellQuoted(root + "/modules") + " " +
                              ShellQuoted(root + "/scripts") + " && cp " + ShellQuoted(TABMEND_GUEST_INIT) + " " +
                              ShellQuoted(root + "/init") + " && chmod 755 " + ShellQuoted(root + "/init"),
                          &status);
  if (status != 0) {
    *problem = "cannot lay out the initramfs: " + out;
    return "";
  }
  if (!InstallProgram(root, "/bin/busybox", "/bin/busybox", problem)) return "";
  if (!InstallProgram(root, TABMEND_NATIVE_PROGRAM, "/bin/tabmend", problem)) return "";

  const std::vector<std::string> modules = BlockModuleOrder(kernel.modules, problem);
  if (!problem->empty()) return "";
  std::string order;
  for (const std::string& module : modules) {
    // The name is rebuilt without the compression suffix, since CopyModule unpacks:
    // virtio_blk.ko.xz is stored as virtio_blk.ko.
    const std::string name = ModuleName(module) + ".ko";
    if (!CopyModule(kernel.modules + "/" + module, root + "/modules/" + name, problem)) return "";
    // The order file lists one name per line, dependencies first. insmod does not resolve
    // dependencies itself, so this order has to be kept.
    order += name + "\n";
  }
  WriteFile(root + "/modules/order", order);

  for (size_t i = 0; i < disks.size(); ++i) {
    // A disk with empty input gets no script file at all, rather than an empty one.
    if (!disks[i].input.empty()) WriteFile(root + "/scripts/" + Serial(i), disks[i].input);
  }
  const std::string initramfs = dir + "/initramfs.cpio";
  // The cd makes the archive's paths relative to the tree. The kernel unpacks the newc format, and
  // -R 0:0 makes root the owner of every file. The archive is written beside `root`, so find does
  // not pick it up.
  out = RunShell("cd " + ShellQuoted(root) + " && find . | cpio -o -H newc -R 0:0 --quiet > " + ShellQuoted(initramfs), &status);
  if (status != 0) {
    *problem = "cpio failed: " + out;
    return "";
  }
  return initramfs;
}

struct Boot {
  int status = -1;  // qemu's exit status; 124 when the timeout ended it
  double seconds = 0;
  std::string console;
};

// Runs qemu to its end or to the time limit. With -k 10, a qemu that ignores the first signal is
// killed ten seconds later, so the call can last that much longer than `timeoutSeconds`.
Boot RunMachine(const Kernel& kernel, const std::string& initramfs, const std::vector<GuestDisk>& disks, bool kvm,
                int timeoutSeconds, const std::string& log) {
  std::string command = "timeout -k 10 " + std::to_string(timeoutSeconds) +
                        " qemu-system-x86_64 -nographic -no-reboot -nic none -m 256 " +
                        (kvm ? "-accel kvm -cpu host" : "-accel tcg") + " -kernel " + ShellQuoted(kernel.image) +
                        " -initrd " + ShellQuoted(initramfs) + " -append " +
                        ShellQuoted("console=ttyS0 panic=-1 loglevel=1 tabmend_disks=" + std::to_string(disks.size()));
  for (size_t i = 0; i < disks.size(); ++i) {
    const std::string id = Serial(i);
    const std::string size = std::to_string(disks[i].sectorSize);
    // if=none only defines the drive; the -device option attaches it. The serial lets the guest
    // tell the disks apart without relying on the order in which they appear.
    command += " -drive " + ShellQuoted("file=" + disks[i].image + ",format=raw,if=none,id=" + id) + " -device " +
               ShellQuoted("virtio-blk-pci,drive=" + id + ",serial=" + id + ",logical_block_size=" + size +
                     ",physical_block_size=" + size);
  }
  // With -nographic the guest's serial port is qemu's standard output, so the log file receives
  // the console.
  command += " </dev/null >" + ShellQuoted(log);
  Boot boot;
  const auto start = std::chrono::steady_clock::now();
  const std::string out = RunShell(command, &boot.status);
  boot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (char c : ReadFile(log) + out) {
    // The serial console ends lines with "\r\n"; the marks searched for later are written with a
    // bare "\n" on both sides and would not match otherwise.
    if (c != '\r') boot.console += c;
  }
  return boot;
}

// Exit status 0 is not enough, because a panic under -no-reboot also ends qemu normally; the done
// mark shows that init reached its end.
bool Finished(const Boot& boot) { return boot.status == 0 && boot.console.find("\n@@ done\n") != std::string::npos; }

// Whether a boot with KVM works here; asked once per process.
bool KvmWorks(const Kernel& kernel, const std::string& initramfs, const std::string& dir) {
  // The initializer runs on the first call only, so later calls return the same answer whatever
  // arguments they pass.
  static const bool works = [&] {
    if (access("/dev/kvm", R_OK | W_OK) != 0) return false;
    // The probe boots the real initramfs with no disks. Any failure, a timeout included, counts as
    // no KVM, and the caller falls back to software emulation.
    return Finished(RunMachine(kernel, initramfs, {}, true, kKvmProbeSeconds, dir + "/kvm-probe.log"));
  }();
  return works;
}

// Reads "@@ view" and "@@ part" lines into the report's sizes and `view`.
void ReadViewLines(const std::string& text, DiskReport* report, KernelView* view) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string mark, what;
    words >> mark >> what;
    // Console lines without the mark, such as stray kernel messages, are skipped.
    if (mark != "@@") continue;
    if (what == "view") {
      // The sizes are shared by both views of a disk, so a "view" line after the run replaces the
      // values read before it.
      words >> report->logicalBlockSize >> report->size;
    } else if (what == "part") {
      int number = 0;
      KernelPartition part{0, 0};
      // A line cut off before its third number adds nothing, so the view holds no half-read
      // partition. For "@@ part 1 2048 4096" the entry 1 becomes start 2048, size 4096.
      if (words >> number >> part.start >> part.size) (*view)[number] = part;
    } else if (what == "status") {
      // The status line is accepted on either side of the program's output, since both parts are
      // read by this function.
      words >> report->status;
    }
  }
}

// One disk's part of the console, from "@@ disk" to "@@ end".
void ReadDiskReport(const std::string& text, DiskReport* report) {
  report->seen = true;
  const std::string outMark = "\n@@ stdout\n", errMark = "\n@@ stderr\n", afterMark = "\n@@ after\n";
  const size_t out = text.find(outMark);
  // Without a stdout mark the whole text is the view before the run, and `ran` is not set.
  if (out == std::string::npos) {
    ReadViewLines(text, report, &report->before);
    return;
  }
  // Only the text before the stdout mark and from the after mark on is parsed for views, so what
  // the program itself prints is not read as partitions.
  ReadViewLines(text.substr(0, out), report, &report->before);
  const size_t err = text.find(errMark, out + outMark.size() - 1);
  const size_t after = err == std::string::npos ? std::string::npos : text.find(afterMark, err + errMark.size() - 1);
  // The later marks are missing when the machine stopped in the middle of the run; the report then
  // keeps its first view but is not marked as ran.
  if (after == std::string::npos) return;
  report->ran = true;
  report->out = text.substr(out + outMark.size(), err - out - outMark.size());
  report->err = text.substr(err + errMark.size(), after - err - errMark.size());
  ReadViewLines(text.substr(after), report, &report->after);
}

// Needs run->disks already sized to the number of disks, because reports are matched by index
// through Serial. A disk with no section on the console is left untouched.
void ReadReports(MachineRun* run) {
  const std::string& console = run->console;
  const std::string diskMark = "\n@@ disk ";
  for (size_t at = console.find(diskMark); at != std::string::npos;) {
    // Starting one character further on skips the mark just found, so each section ends where the
    // next disk begins.
    const size_t next = console.find(diskMark, at + 1);
    const std::string text = console.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::istringstream head(text.substr(diskMark.size()));
    std::string serial;
    head >> serial;
    const size_t end = text.find("\n@@ end\n");
    for (size_t i = 0; i < run->disks.size(); ++i) {
      if (serial == Serial(i)) {
        // end + 1 keeps the newline before "@@ end", so the last line stays complete. A section
        // with no end mark is still read, up to the next disk or the end of the console.
        ReadDiskReport(text.substr(0, end == std::string::npos ? text.size() : end + 1), &run->disks[i]);
      }
    }
    at = next;
  }
}

}  // namespace

// Returns the first thing the host lacks, or "" when a machine can be started.
std::string MachineUnavailable() {
  Kernel kernel;
  if (!FindKernel(&kernel)) return "no kernel in /boot with its modules in /lib/modules (package linux-image-amd64)";
  // Checked apart from FindKernel, which needs only the image's name and readable modules; the
  // image itself may be closed to ordinary users.
  if (access(kernel.image.c_str(), R_OK) != 0) return "cannot read " + kernel.image;
  if (!OnPath("qemu-system-x86_64")) return "qemu-system-x86_64 is missing (package qemu-system-x86)";
  if (access("/bin/busybox", X_OK) != 0) return "/bin/busybox is missing (package busybox-static)";
  if (!OnPath("cpio")) return "cpio is missing (package cpio)";
  return "";
}

MachineRun BootWithDisks(const std::vector<GuestDisk>& disks) {
  MachineRun run;
  // Sized before any early return, so callers can index one report per disk even when `problem` is
  // set.
  run.disks.resize(disks.size());
  run.problem = MachineUnavailable();
  if (!run.problem.empty()) return run;
  if (disks.size() > 20) {
    run.problem = "at most 20 disks per machine";
    return run;
  }
  Kernel kernel;
  // The result needs no check here, as MachineUnavailable has just found a kernel in the same way.
  FindKernel(&kernel);
  const std::string dir = TempDir();
  const std::string initramfs = BuildInitramfs(dir, kernel, disks, &run.problem);
  if (!run.problem.empty()) return run;

  const bool kvm = KvmWorks(kernel, initramfs, dir);
  run.accelerator = kvm ? "kvm" : "tcg";
  const Boot boot =
      RunMachine(kernel, initramfs, disks, kvm, kvm ? kKvmBootSeconds : kTcgBootSeconds, dir + "/console.log");
  run.seconds = boot.seconds;
  run.console = boot.console;
  // timeout exits with 124 when its first signal ended qemu, and with 137, which is 128 plus
  // signal 9, when it had to kill it.
  if (boot.status == 124 || boot.status == 137) {
    run.problem = "the machine did not power off within " + std::to_string(kvm ? kKvmBootSeconds : kTcgBootSeconds) +
                  " s (" + run.accelerator + ")";
  } else if (!Finished(boot)) {
    run.problem = "the machine stopped before its init had finished (qemu status " + std::to_string(boot.status) + ")";
  }
  // Runs even after a failure, so the disks handled before a hang or crash still have their
  // reports beside `problem`.
  ReadReports(&run);
  return run;
}

}  // namespace tabmend_test
