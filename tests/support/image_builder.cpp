/*
 * Lays boot records out byte by byte in one zero-filled vector, which Save writes to a file and
 * Load reads back. Mbr and Ebr both encode their entries through PutEntry, and Chain works out the
 * relative link values and leaves the writing to Ebr. The building methods return the image itself
 * so that calls can be strung together, and a later call overwrites what an earlier one put in the
 * same sector. Sector numbers are not checked against the vector's size, so the image must be
 * large enough, by its constructor or Append, before a sector is written.
 */
#include "support/image_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tabmend_test {
namespace {

// Packs head, sector and cylinder into the three CHS bytes. Sector 2048 lies in cylinder 0 with
// rest 2048, so head 32 and sector 33: bytes 0x20, 0x21, 0x00.
void ChsOf(uint64_t sector, uint8_t chs[3]) {
  const uint64_t perCylinder = 255 * 63;
  if (sector == 0) {
    chs[0] = chs[1] = chs[2] = 0;
  } else if (sector >= perCylinder * 1024) {
    // From sector 16450560 on, the cylinder no longer fits its 10 bits, so the highest address
    // stands in: head 254, sector 63, cylinder 1023.
    chs[0] = 0xFE;
    chs[1] = 0xFF;
    chs[2] = 0xFF;
  } else {
    const uint64_t cylinder = sector / perCylinder;
    const uint64_t rest = sector % perCylinder;
    chs[0] = static_cast<uint8_t>(rest / 63);
    // CHS sectors count from 1, and bits 6 and 7 hold the cylinder's top two bits. Cylinder 700
    // (0x2BC) puts 0x80 here and 0xBC in the next byte.
    chs[1] = static_cast<uint8_t>((rest % 63 + 1) | ((cylinder >> 8) << 6));
    chs[2] = static_cast<uint8_t>(cylinder);
  }
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Without a signature both bytes are zeroed, not left alone, so nothing written to the sector
// earlier can pass for one.
void PutSignature(uint8_t* record, bool signature) {
  record[510] = signature ? 0x55 : 0;
  record[511] = signature ? 0xAA : 0;
}

}  // namespace

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

Entry PartitionEntry(uint8_t type, uint32_t start, uint32_t length, uint8_t status) {
  Entry entry;
  entry.type = type;
  entry.start = start;
  entry.length = length;
  entry.status = status;
  return entry;
}

EntryFields EntryOf(const uint8_t* record, int index) {
  const uint8_t* entry = record + 446 + 16 * index;
  return {entry[4], Le32(entry + 8), Le32(entry + 12)};
}

std::ostream& operator<<(std::ostream& out, const EntryFields& entry) {
  return out << "{type 0x" << std::hex << int(entry.type) << std::dec << ", start " << entry.start << ", length "
             << entry.length << "}";
}

// Bytes 1 to 3 and 5 to 7 hold the first and last sector's CHS; a raw entry keeps the caller's,
// even when they contradict start and length.
void PutEntry(uint8_t* at, const Entry& entry) {
  at[0] = entry.status;
  if (entry.rawChs) {
    std::memcpy(at + 1, entry.startChs, 3);
    std::memcpy(at + 5, entry.endChs, 3);
  } else if (entry.length != 0) {
    ChsOf(entry.start, at + 1);
    // The sum is taken in 64 bits so that an entry ending past 32 bits does not wrap to a low
    // sector. Empty entries skip this: with start 0 and length 0 the last sector would underflow.
    ChsOf(uint64_t{entry.start} + entry.length - 1, at + 5);
  } else {
    std::memset(at + 1, 0, 3);
    std::memset(at + 5, 0, 3);
  }
  at[4] = entry.type;
  PutLe32(at + 8, entry.start);
  PutLe32(at + 12, entry.length);
}

DiskImage::DiskImage(uint64_t sectors, uint32_t sectorSize)
    : bytes_(sectors * sectorSize, 0), sectorSize_(sectorSize) {}

DiskImage& DiskImage::Mbr(const std::vector<Entry>& entries, uint32_t identifier, bool signature) {
  uint8_t* record = Sector(0);
  for (int i = 0; i < 440; ++i) record[i] = static_cast<uint8_t>(0xB0 + i % 7);
  PutLe32(record + 440, identifier);
  record[444] = 0;
  record[445] = 0;
  std::memset(record + 446, 0, 64);
  // Entries past the fourth are ignored, and slots not given stay zero from the memset.
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) PutEntry(record + 446 + 16 * i, entries[i]);
  PutSignature(record, signature);
  return *this;
}

DiskImage& DiskImage::Ebr(uint64_t sector, const Entry& logical, const Entry& link, bool signature) {
  uint8_t* record = Sector(sector);
  std::memset(record, 0, 512);
  PutEntry(record + 446, logical);
  PutEntry(record + 462, link);
  PutSignature(record, signature);
  return *this;
}

// The vector's order is the order of the links. For an extended start of 2048, a first EBR at 2048
// with its partition at 2049, and a second EBR at 3000 with 50 sectors from 3001, the first record
// gets logical start 1, link start 952 and link length 51.
DiskImage& DiskImage::Chain(uint64_t extendedStart, const std::vector<ChainedPartition>& logicals) {
  for (std::size_t i = 0; i < logicals.size(); ++i) {
    const ChainedPartition& part = logicals[i];
    Entry logical;
    logical.type = part.type;
    logical.status = part.status;
    logical.start = static_cast<uint32_t>(part.start - part.ebr);
    logical.length = part.length;
    // Stays all zero for the last logical, which ends the chain.
    Entry link;
    if (i + 1 < logicals.size()) {
      const ChainedPartition& next = logicals[i + 1];
      link.type = 0x05;
      link.start = static_cast<uint32_t>(next.ebr - extendedStart);
      link.length = static_cast<uint32_t>(next.start + next.length - next.ebr);
    }
    Ebr(part.ebr, logical, link);
  }
  return *this;
}

DiskImage& DiskImage::GptHeader(uint64_t sector) {
  std::memcpy(Sector(sector), "EFI PART", 8);
  return *this;
}

DiskImage& DiskImage::Pattern(uint64_t first, uint64_t count) {
  for (uint64_t s = first; s < first + count; ++s) {
    uint8_t* at = Sector(s);
    // As 131 is odd, two sectors differ in every byte unless their numbers are a multiple of 256
    // apart.
    for (uint32_t i = 0; i < sectorSize_; ++i) at[i] = static_cast<uint8_t>((s * 131 + i * 7 + 1) & 0xFF);
  }
  return *this;
}

DiskImage& DiskImage::Append(uint64_t bytes) {
  // Resizing can move the storage, so pointers taken from Sector before this call must not be used
  // after it.
  bytes_.resize(bytes_.size() + bytes, 0);
  return *this;
}

void DiskImage::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

DiskImage DiskImage::Load(const std::string& path, uint32_t sectorSize) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DiskImage image(0, sectorSize);
  image.bytes_ = std::move(data);
  return image;
}

std::string TempDir() {
  static std::string root;
  if (root.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tabmend-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    // Registered after `root` is constructed, so at exit the handler runs before the string it
    // reads is destroyed.
    std::atexit([] { std::system(("rm -rf '" + root + "'").c_str()); });
  }
  static int serial = 0;
  const std::string dir = root + "/" + std::to_string(++serial);
  if (mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
  return dir;
}

}  // namespace tabmend_test
