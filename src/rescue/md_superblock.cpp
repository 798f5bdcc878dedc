// MD superblocks, as the kernel's md driver lays them out: version 0.90 in the byte order of the
// machine that wrote it, 1.x little-endian.
#include "rescue/md_superblock.h"

#include "rescue/probe_bytes.h"

namespace rescue {
namespace {

using probe::Bytes;

constexpr uint64_t kMagic = 0xA92B4EFC;
constexpr uint64_t kReservedBytes = 65536;  // the 0.90 superblock's block at the member's end

// RAID levels the driver knows: linear (-1), multipath (-4), faulty (-5), container (-2 in
// mdadm's metadata) and 0, 1, 4, 5, 6, 10.
bool KnownLevel(int64_t level) {
  static const int64_t kLevels[] = {-5, -4, -2, -1, 0, 1, 4, 5, 6, 10};
  for (int64_t known : kLevels) {
    if (level == known) return true;
  }
  return false;
}

int64_t Signed32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The sum the md driver keeps of a superblock's 32-bit words, its own field left out, with the
// carries beyond 32 bits folded back in once.
uint32_t FoldedSum(const Bytes& sb, std::size_t bytes, std::size_t sumAt, bool little) {
  uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    if (i != sumAt) sum += little ? sb.Le(i, 4) : sb.Be(i, 4);
  }
  if (bytes - i == 2) sum += sb.Le(i, 2);
  return static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32));
}

// Version 0.90: 1024 32-bit words; the UUID in words 5, 13, 14 and 15.
bool ReadVersion090(const Bytes& sb, MdSuperblock* superblock) {
  if (!sb.Has(0, kMdSuperblockBytes)) return false;
  const bool little = sb.Le(0, 4) == kMagic;
  auto word = [&](int index) { return little ? sb.Le(index * 4, 4) : sb.Be(index * 4, 4); };
  if (word(1) != 0 || word(2) != 90) return false;
  const uint64_t sizeKiB = word(8);
  const uint64_t raidDisks = word(10);
  if (!KnownLevel(Signed32(word(7))) || sizeKiB == 0 || raidDisks == 0 || raidDisks > 27 || word(9) > 27) return false;
  if (word(38) != FoldedSum(sb, kMdSuperblockBytes, 38 * 4, little)) return false;
  const uint64_t data = sizeKiB * 1024;
  superblock->major = 0;
  superblock->superOffset = (data + kReservedBytes - 1) / kReservedBytes * kReservedBytes;
  superblock->memberBytes = superblock->superOffset + kReservedBytes;
  uint8_t uuid[16];
  for (int part = 0; part < 4; ++part) {
    const uint64_t value = word(part == 0 ? 5 : 12 + part);
    for (int i = 0; i < 4; ++i) uuid[part * 4 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
  superblock->uuid = probe::Uuid(uuid);
  superblock->label.clear();
  return true;
}

// Version 1: a 256-byte header and two bytes per device role; positions in 512-byte sectors.
bool ReadVersion1(const Bytes& sb, MdSuperblock* superblock) {
  if (!sb.Has(0, 256) || sb.Le(4, 4) != 1) return false;
  const uint64_t maxDevices = sb.Le(220, 4);
  const std::size_t bytes = 256 + 2 * static_cast<std::size_t>(maxDevices > 1920 ? 0 : maxDevices);
  if (maxDevices == 0 || maxDevices > (kMdSuperblockBytes - 256) / 2 || !sb.Has(0, bytes)) return false;
  if (sb.Le(216, 4) != FoldedSum(sb, bytes, 216, true)) return false;
  const uint64_t dataOffset = sb.Le(128, 8);
  const uint64_t dataSize = sb.Le(136, 8);
  const uint64_t superOffset = sb.Le(144, 8);
  const uint64_t raidDisks = sb.Le(92, 4);
  const uint64_t deviceNumber = sb.Le(160, 4);
  if (!KnownLevel(Signed32(sb.Le(72, 4))) || raidDisks == 0 || raidDisks > maxDevices || deviceNumber >= maxDevices) {
    return false;
  }
  // Sectors, kept clear of any overflow when they become bytes.
  constexpr uint64_t kMostSectors = uint64_t{1} << 50;
  if (dataSize == 0 || dataOffset >= kMostSectors || dataSize >= kMostSectors || superOffset >= kMostSectors) return false;
  uint64_t memberSectors;
  if (superOffset == 0 || superOffset == 8) {
    // 1.1 and 1.2: the data follows the superblock (and the bitmap and bad-block log behind it).
    if (dataOffset < superOffset + 8) return false;
    memberSectors = dataOffset + dataSize;
  } else {
    // 1.0: the data precedes the superblock, which lies 8 to 12 KiB before the member's end,
    // 4 KiB-aligned.
    if (superOffset % 8 != 0 || dataOffset + dataSize > superOffset) return false;
    memberSectors = superOffset + 16;
  }
  superblock->major = 1;
  superblock->superOffset = superOffset * 512;
  superblock->memberBytes = memberSectors * 512;
  superblock->uuid = probe::Uuid(sb.At(16));
  superblock->label = probe::Label(sb.At(32), 32);
  return true;
}

}  // namespace

std::vector<std::string> MdMagicBytes() {
  std::string little(4, '\0');
  std::string big(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    little[i] = static_cast<char>(kMagic >> (8 * i));
    big[3 - i] = little[i];
  }
  return {little, big};
}

bool ReadMdSuperblock(const uint8_t* bytes, std::size_t count, MdSuperblock* superblock) {
  if (bytes == nullptr) return false;
  const Bytes sb(bytes, count);
  if (!sb.Has(0, 8)) return false;
  *superblock = MdSuperblock();
  const bool magic = sb.Le(0, 4) == kMagic || sb.Be(0, 4) == kMagic;
  if (!magic) return false;
  const bool read = sb.Le(0, 4) == kMagic && sb.Le(4, 4) == 1 ? ReadVersion1(sb, superblock) : ReadVersion090(sb, superblock);
  if (!read) *superblock = MdSuperblock();
  return read;
}

}  // namespace rescue
