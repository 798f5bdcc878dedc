// Builds disk images for the tests: boot sectors with partition entries, EBR chains (with links,
// loops and bad signatures as a test needs them), GPT header signatures, any sector size.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tabmend_test {

// One 16-byte partition entry. CHS values are computed with 255 heads and 63 sectors per track
// unless `rawChs` is set.
struct Entry {
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint8_t status = 0;
  bool rawChs = false;
  uint8_t startChs[3] = {0, 0, 0};
  uint8_t endChs[3] = {0, 0, 0};
};

// An entry with the given type, first sector, length and status byte.
Entry PartitionEntry(uint8_t type, uint32_t start, uint32_t length, uint8_t status = 0);

// A logical partition of a chain: its EBR's sector and the partition's absolute start.
struct ChainedPartition {
  uint64_t ebr;
  uint32_t start;
  uint32_t length;
  uint8_t type = 0x83;
  uint8_t status = 0;
};

class DiskImage {
 public:
  explicit DiskImage(uint64_t sectors, uint32_t sectorSize = 512);

  uint64_t Sectors() const { return bytes_.size() / sectorSize_; }
  uint32_t SectorSize() const { return sectorSize_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint8_t* Sector(uint64_t sector) { return bytes_.data() + sector * sectorSize_; }
  const uint8_t* Sector(uint64_t sector) const { return bytes_.data() + sector * sectorSize_; }

  // Sector 0: boot code filled with a recognisable pattern, the identifier, up to four entries,
  // and the boot signature unless `signature` is false.
  DiskImage& Mbr(const std::vector<Entry>& entries, uint32_t identifier = 0x1A2B3C4D, bool signature = true);
  // An EBR at `sector`: entry 0 (start counted from `sector`) and entry 1 (start counted from the
  // extended partition), as given; the signature unless `signature` is false.
  DiskImage& Ebr(uint64_t sector, const Entry& logical, const Entry& link, bool signature = true);
  // A well-formed chain for the extended partition starting at `extendedStart`.
  DiskImage& Chain(uint64_t extendedStart, const std::vector<ChainedPartition>& logicals);
  // "EFI PART" at the start of `sector`.
  DiskImage& GptHeader(uint64_t sector);
  // Fills the sectors [first, first + count) with a pattern that names each sector, so that a
  // test can tell whether any byte in them changed.
  DiskImage& Pattern(uint64_t first, uint64_t count);
  // Appends `bytes` bytes of zeros (a partial trailing sector, for instance).
  DiskImage& Append(uint64_t bytes);

  void Save(const std::string& path) const;
  static DiskImage Load(const std::string& path, uint32_t sectorSize = 512);

 private:
  std::vector<uint8_t> bytes_;
  uint32_t sectorSize_;
};

// Encodes `entry` into 16 bytes at `at`.
void PutEntry(uint8_t* at, const Entry& entry);
// The little-endian 32-bit value at `at`.
uint32_t Le32(const uint8_t* at);

// The type, first sector and length of entry `index` (0 to 3) of a boot record.
struct EntryFields {
  uint8_t type;
  uint32_t start;
  uint32_t length;
  bool operator==(const EntryFields& other) const {
    return type == other.type && start == other.start && length == other.length;
  }
};
EntryFields EntryOf(const uint8_t* record, int index);
std::ostream& operator<<(std::ostream& out, const EntryFields& entry);

// A fresh, empty folder for one test, removed when the process ends.
std::string TempDir();

}  // namespace tabmend_test
