/*
 * Runs system tools through the shell and reads image files for the filesystem tests. Commands
 * pass through RunShell behind one PATH prefix, so HasTool searches the same folders as the Tool
 * calls that follow it. The Tool form with a status leaves failure to its caller, which Blkid and
 * LoopSlice rely on; the other form records a test failure. FileBytes and SameBytes read the files
 * directly.
 */
#include "filesystems/fs_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/program_run.h"

namespace tabmend_test {

namespace {

// The mkfs tools, fsck, blkid and losetup live in the system folders.
const std::string kToolPath = "export PATH=$PATH:/sbin:/usr/sbin; ";

}  // namespace

Scratch::Scratch() {
  // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char pattern[] = "/tmp/tabmend-fs.XXXXXX";
  const char* made = mkdtemp(pattern);
  dir_ = made != nullptr ? made : "/tmp";
}

Scratch::~Scratch() {
  std::error_code ignored;
  // After a failed mkdtemp, dir_ is the shared /tmp, which must not be deleted. The error_code
  // overload reports a failed removal without throwing from the destructor.
  if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ignored);
}

bool HasTool(const std::string& tool) {
  int status = 0;
  RunShell(kToolPath + "command -v " + tool, &status);
  return status == 0;
}

std::string Tool(const std::string& command, int* status) { return RunShell(kToolPath + command, status); }

std::string Tool(const std::string& command) {
  int status = 0;
  const std::string out = Tool(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

std::vector<uint8_t> FileBytes(const std::string& path, uint64_t offset, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // gcount is what the last read delivered: fewer bytes at the file's end, and 0 when the file did
  // not open, which gives an empty vector.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool SameBytes(const std::string& a, const std::string& b, uint64_t offset, uint64_t count) {
  constexpr uint64_t kChunk = 1 << 20;
  for (uint64_t done = 0; done < count; done += kChunk) {
    const std::size_t part = static_cast<std::size_t>(std::min(kChunk, count - done));
    const std::vector<uint8_t> first = FileBytes(a, offset + done, part);
    // The size check makes a range running past the end of `a` unequal; without it, two files
    // ending early at the same point would match.
    if (first.size() != part || first != FileBytes(b, offset + done, part)) return false;
  }
  return true;
}

std::map<std::string, std::string> Blkid(const std::string& path, uint64_t offset) {
  std::map<std::string, std::string> fields;
  int status = 0;
  std::istringstream lines(
      Tool("blkid -p -o export " + (offset != 0 ? "-O " + std::to_string(offset) + " " : "") + ShellQuoted(path),
           &status));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    // Only the first '=' splits, so "LABEL=a=b" gives LABEL the value "a=b".
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

LoopSlice::LoopSlice(const std::string& image, uint64_t offset, uint64_t count, uint32_t sectorSize, bool writable) {
  int status = 0;
  std::string out = Tool(std::string("losetup --find --show ") + (writable ? "" : "--read-only ") + "--offset " + std::to_string(offset) + " --sizelimit " +
                             std::to_string(count) + " --sector-size " + std::to_string(sectorSize) + " " +
                             ShellQuoted(image),
                         &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The output may carry error text too, so it counts as a device path only after status 0 and
  // with "/dev/" at its very start.
  if (status == 0 && out.rfind("/dev/", 0) == 0) path_ = out;
}

LoopSlice::~LoopSlice() {
  int status = 0;
  if (!path_.empty()) Tool("losetup --detach " + path_, &status);
}

std::string WhyNoLoopDevices() {
  if (geteuid() != 0) return "needs root to attach loop devices";
  if (!HasTool("losetup")) return "losetup (util-linux) is missing";
  return "";
}

std::string WhyNoLoopDevicesOrTools(std::initializer_list<const char*> tools) {
  const std::string why = WhyNoLoopDevices();
  if (!why.empty()) return why;
  for (const char* tool : tools) {
    if (!HasTool(tool)) return std::string(tool) + " is missing";
  }
  return "";
}

}  // namespace tabmend_test
