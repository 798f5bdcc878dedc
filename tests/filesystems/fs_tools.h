// What the tests on real filesystems share: a scratch folder, the mkfs tools and blkid run from
// the system folders, byte ranges of image files, and loop devices over part of an image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace tabmend_test {

// A fresh folder under /tmp, removed with everything in it at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

// Whether `tool` is found, the system folders included.
bool HasTool(const std::string& tool);
// Runs a shell command line with the system folders on the path: its output (standard output and
// error together) and, in `status`, its exit status.
std::string Tool(const std::string& command, int* status);
// The same, expecting status 0 (a test failure otherwise).
std::string Tool(const std::string& command);

// `count` bytes of `path` from byte `offset` (fewer at its end).
std::vector<uint8_t> FileBytes(const std::string& path, uint64_t offset, std::size_t count);
// Whether the two files hold the same bytes in [offset, offset + count).
bool SameBytes(const std::string& a, const std::string& b, uint64_t offset, uint64_t count);

// blkid's low-level view (`blkid -p -o export`) of `path`, at `offset` when given: its fields.
std::map<std::string, std::string> Blkid(const std::string& path, uint64_t offset = 0);

// A loop device over `count` bytes of `image` from byte `offset` (read-only unless `writable`),
// with `sectorSize`-byte sectors; detached at the end. Path() is empty when it could not be
// attached.
class LoopSlice {
 public:
  LoopSlice(const std::string& image, uint64_t offset, uint64_t count, uint32_t sectorSize = 512,
            bool writable = false);
  ~LoopSlice();
  LoopSlice(const LoopSlice&) = delete;
  LoopSlice& operator=(const LoopSlice&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Why loop devices cannot be used here ("" when they can): root and losetup are needed.
std::string WhyNoLoopDevices();
// Why a test on loop devices with `tools` cannot run here ("" when it can): WhyNoLoopDevices, or
// the first of `tools` that is missing.
std::string WhyNoLoopDevicesOrTools(std::initializer_list<const char*> tools);

}  // namespace tabmend_test
