/*
 * Builds volume headers field by field in zeroed buffers, then writes them over an existing image.
 * Field positions are relative to the buffer, and the volume's own offset in the image is added
 * only in WriteAt calls. RAID and BitLocker fields are little-endian, HFS+ fields big-endian. The
 * RAID checksums must come after every other field.
 */
#include "filesystems/made_by_hand.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tabmend_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Lowest byte first: 0x1234 with width 2 becomes 34 12. The caller keeps at + width inside the
// buffer and width at most 8, as neither is checked.
void PutLe(Bytes& bytes, std::size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutBe(Bytes& bytes, std::size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

void PutText(Bytes& bytes, std::size_t at, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) bytes[at + i] = static_cast<uint8_t>(text[i]);
}

void WriteAt(const std::string& image, uint64_t offset, const Bytes& bytes) {
  // Opening for both reading and writing keeps the image's other bytes, where writing alone would
  // truncate it. The file must already exist.
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write into " + image);
}

// The md driver's sum of 32-bit little-endian words, folded once.
uint32_t MdSum(const Bytes& sb, std::size_t length) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    sum += uint64_t{sb[i]} | uint64_t{sb[i + 1]} << 8 | uint64_t{sb[i + 2]} << 16 | uint64_t{sb[i + 3]} << 24;
  }
  // Adds the carries above 32 bits back in: the words 0xFFFFFFFF and 2 sum to 0x100000001, which
  // folds to 1 + 1 = 2.
  return static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32));
}

constexpr uint64_t kMdMagic = 0xA92B4EFC;

// The superblock, in units of 512-byte sectors. `superOffset` must name the sector, counted from
// the member's start, where the caller writes the result.
Bytes Version1(uint64_t memberSectors, uint64_t superOffset, uint64_t dataOffset, uint64_t dataSize, int name,
               uint8_t seed) {
  Bytes sb(4096, 0);
  PutLe(sb, 0, kMdMagic, 4);
  PutLe(sb, 4, 1, 4);
  for (int i = 0; i < 16; ++i) sb[16 + i] = static_cast<uint8_t>(seed * 17 + i * 29 + 1);
  PutText(sb, 32, "tabmend:" + std::to_string(name));
  PutLe(sb, 64, 1767225600, 8);  // created
  PutLe(sb, 72, 1, 4);           // RAID 1
  PutLe(sb, 80, dataSize, 8);
  PutLe(sb, 92, 2, 4);  // two disks
  PutLe(sb, 128, dataOffset, 8);
  PutLe(sb, 136, dataSize, 8);
  PutLe(sb, 144, superOffset, 8);
  PutLe(sb, 152, ~uint64_t{0}, 8);  // recovered
  for (int i = 0; i < 16; ++i) sb[168 + i] = static_cast<uint8_t>(seed * 7 + i * 13 + 3);
  PutLe(sb, 192, 1767225600, 8);
  PutLe(sb, 200, 1, 8);              // events
  PutLe(sb, 208, ~uint64_t{0}, 8);  // in sync
  PutLe(sb, 220, 2, 4);              // two device roles
  PutLe(sb, 256, 0, 2);
  PutLe(sb, 258, 1, 2);
  // Covers the 256-byte header and two 2-byte roles, 260 bytes in all, while the checksum field
  // itself is still zero. A field changed after this line would break the sum, and more roles need
  // a longer length.
  PutLe(sb, 216, MdSum(sb, 256 + 2 * 2), 4);
  (void)memberSectors;
  return sb;
}

Bytes Version090(uint64_t sizeKiB, uint8_t seed) {
  Bytes sb(4096, 0);
  // Positions here count 32-bit words, so word 32 is byte 128.
  auto word = [&](int index, uint64_t value) { PutLe(sb, index * 4, value, 4); };
  word(0, kMdMagic);
  word(2, 90);
  word(4, 0);
  // The array's UUID is split: its first word is here, the other three are words 13 to 15.
  word(5, 0x01020304u * seed + 0x11);
  word(6, 1767225600);
  word(7, 1);  // RAID 1
  word(8, sizeKiB);
  word(9, 2);
  word(10, 2);
  word(13, 0x0A0B0C0Du * seed + 0x22);
  word(14, 0x10203040u * seed + 0x33);
  word(15, 0x55667788u + seed);
  word(32, 1767225600);
  word(33, 1);  // clean
  word(34, 2);
  word(35, 2);
  word(39, 1);  // events
  for (int disk = 0; disk < 2; ++disk) {
    // Each disk's descriptor takes 32 words: disk 0 starts at word 128, disk 1 at word 160.
    word(128 + 32 * disk, disk);
    word(128 + 32 * disk + 3, disk);
    word(128 + 32 * disk + 4, 6);  // active, in sync
  }
  // The descriptor of the member itself, whose number and role stay zero, so it is disk 0.
  word(992 + 4, 6);
  word(38, MdSum(sb, 4096));
  return sb;
}

}  // namespace

void PutMdMember(const std::string& image, uint64_t offset, uint64_t bytes, MdVersion version, int name,
                 uint8_t uuidSeed) {
  const uint64_t sectors = bytes / 512;
  switch (version) {
    case MdVersion::V090: {
      // The last whole 64 KiB block of the member: for 16 MiB, byte 16711680. The data is all that
      // precedes it, 16320 KiB. Below 64 KiB the subtraction would wrap.
      const uint64_t at = (bytes & ~uint64_t{65535}) - 65536;
      WriteAt(image, offset + at, Version090(at / 1024, uuidSeed));
      break;
    }
    case MdVersion::V10: {
      // At least 8 KiB before the end, rounded down to a 4 KiB boundary: 16 MiB has 32768 sectors,
      // so the superblock is at sector 32752 and the data size is 32744.
      const uint64_t at = (sectors - 16) & ~uint64_t{7};
      WriteAt(image, offset + at * 512, Version1(sectors, at, 0, at - 8, name, uuidSeed));
      break;
    }
    case MdVersion::V11:
      // Data starts 1 MiB in, at sector 2048, so a smaller member would make the size wrap; 16 MiB
      // leaves 30720 sectors.
      WriteAt(image, offset, Version1(sectors, 0, 2048, sectors - 2048, name, uuidSeed));
      break;
    case MdVersion::V12:
      // Byte 4096 is sector 8, and the two must change together.
      WriteAt(image, offset + 4096, Version1(sectors, 8, 2048, sectors - 2048, name, uuidSeed));
      break;
  }
}

void PutBitLocker(const std::string& image, uint64_t offset, uint64_t bytes) {
  constexpr uint64_t kMetadata = 1024 * 1024;
  Bytes boot(512, 0);
  // The '-' ends the hex escape \x90; a hex digit there would be read as part of it.
  PutText(boot, 0, "\xEB\x52\x90-FVE-FS-");
  PutLe(boot, 11, 512, 2);
  boot[13] = 8;  // sectors per cluster
  boot[21] = 0xF8;
  PutLe(boot, 24, 63, 2);
  PutLe(boot, 26, 255, 2);
  PutLe(boot, 36, 0x00800080, 4);
  PutLe(boot, 40, bytes / 512 - 1, 8);  // the last sector holds the boot sector's backup
  PutLe(boot, 48, 4, 8);
  PutLe(boot, 56, kMetadata, 8);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  WriteAt(image, offset, boot);
  WriteAt(image, offset + bytes - 512, boot);
  Bytes metadata(64, 0);
  PutText(metadata, 0, "-FVE-FS-");
  PutLe(metadata, 8, 64, 2);
  PutLe(metadata, 10, 1, 2);
  WriteAt(image, offset + kMetadata, metadata);
}

void PutHfsPlus(const std::string& image, uint64_t offset, uint64_t bytes, uint64_t volumeId) {
  constexpr uint64_t kBlock = 4096;
  const uint64_t blocks = bytes / kBlock;
  Bytes header(512, 0);
  PutText(header, 0, "H+");
  PutBe(header, 2, 4, 2);
  PutBe(header, 4, 0x100, 4);  // unmounted cleanly
  PutText(header, 8, "10.0");
  PutBe(header, 32, 1, 4);  // files
  PutBe(header, 36, 1, 4);  // folders
  PutBe(header, 40, kBlock, 4);
  PutBe(header, 44, blocks, 4);
  PutBe(header, 48, blocks - 16, 4);
  PutBe(header, 56, kBlock, 4);
  PutBe(header, 60, kBlock, 4);
  PutBe(header, 64, 16, 4);  // next catalog id
  // The identifier fills the last 8 bytes of the 32-byte Finder information, which starts at byte
  // 80.
  PutBe(header, 80 + 24, volumeId, 8);
  // The allocation bitmap in block 1, the extents overflow file in 2-5, the catalog in 6-9.
  const struct {
    std::size_t at;
    uint64_t start;
    uint64_t count;
  } forks[] = {{112, 1, 1}, {192, 2, 4}, {272, 6, 4}};
  // Each fork gets its length in bytes, clump size, block count and one extent holding all its
  // blocks: the fork at 192 is 16384 bytes long, in 4 blocks from block 2. Its other extents stay
  // zero.
  for (const auto& fork : forks) {
    PutBe(header, fork.at, fork.count * kBlock, 8);
    PutBe(header, fork.at + 8, kBlock, 4);
    PutBe(header, fork.at + 12, fork.count, 4);
    PutBe(header, fork.at + 16, fork.start, 4);
    PutBe(header, fork.at + 20, fork.count, 4);
  }
  WriteAt(image, offset + 1024, header);
  WriteAt(image, offset + bytes - 1024, header);
  // The highest bit stands for the lowest block, so FF C0 marks ten blocks: block 0 with the
  // header, and the forks' blocks 1 to 9. Moving a fork means changing these bits, and the
  // bitmap's own place is block 1.
  WriteAt(image, offset + kBlock, Bytes{0xFF, 0xC0});  // blocks 0 to 9 in use
}

}  // namespace tabmend_test
