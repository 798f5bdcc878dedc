/*
 * Turns a backup of disk sectors into one block of bytes and back, checking everything before a
 * caller relies on it. The layout is a fixed header, the device name, an optional path, one record
 * per sector with its old and new copy, and an end of state and checksum. Encoding appends these
 * in order and makes the end last, since the checksum covers all that precedes it. Decoding goes
 * from the magic to the version, the lengths and the end, and only then reads the fields. The
 * functions share no changing state and touch no file themselves.
 */
#include "journal/backup_file.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

constexpr char kMagic[8] = {'T', 'A', 'B', 'M', 'E', 'N', 'D', 'B'};
// Fields are placed by offset instead of copying a struct, so compiler padding and the machine's
// byte order never reach the format. Changing an offset makes existing backups unreadable.
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kHeaderLengthOffset = 12;
constexpr std::size_t kKindOffset = 16;
constexpr std::size_t kSectorBytesOffset = 20;
constexpr std::size_t kDiskBytesOffset = 24;
constexpr std::size_t kCreatedOffset = 32;
constexpr std::size_t kVolumeOffset = 40;
constexpr std::size_t kFileOffset = 48;
constexpr std::size_t kDeviceOffset = 56;
constexpr std::size_t kSequenceOffset = 64;
constexpr std::size_t kIdentityKnownOffset = 72;
constexpr std::size_t kDiskIdentifierOffset = 76;
constexpr std::size_t kSectorCountOffset = 80;
constexpr std::size_t kNameLengthOffset = 84;
constexpr std::size_t kNameOffset = 86;
constexpr uint32_t kSmallestSector = 512;
constexpr uint32_t kLargestSector = 65536;

// Writes the lowest byte first: 0x1234 in 2 bytes becomes 34 12. Higher bytes that do not fit are
// dropped, and the caller must have sized `out` already.
void Put(std::vector<uint8_t>& out, std::size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of Put. Nothing is checked against the size of `in`, so each caller must first know
// that `at + bytes` lies within it.
uint64_t Get(const std::vector<uint8_t>& in, std::size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[at + i]) << (8 * i);
  return value;
}

// The CRC-32 of every byte value, for the reflected polynomial 0xEDB88320.
struct CrcTable {
  uint32_t of[256];
  constexpr CrcTable() : of() {
    for (uint32_t value = 0; value < 256; ++value) {
      uint32_t crc = value;
      // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
      // the polynomial is applied without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      of[value] = crc;
    }
  }
};
constexpr CrcTable kCrcTable;

// CRC-32 (that of zlib and PNG), a byte at a time through the table.
uint32_t Crc32(const uint8_t* bytes, std::size_t count, uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kCrcTable.of[(crc ^ bytes[i]) & 0xFFu];
  return ~crc;
}

bool HasMagic(const std::vector<uint8_t>& file) {
  return file.size() >= sizeof kMagic && std::memcmp(file.data(), kMagic, sizeof kMagic) == 0;
}

// Zero is no state, so an end filled with zeros is refused whatever its checksum.
bool KnownState(uint64_t state) { return state >= 1 && state <= 3; }

// Whether the last eight bytes hold a known state and the checksum of everything before them.
bool EndIsSound(const std::vector<uint8_t>& file) {
  if (file.size() < kBackupEndBytes) return false;
  const std::size_t crcAt = file.size() - 4;
  return KnownState(Get(file, crcAt - 4, 4)) && Crc32(file.data(), crcAt) == Get(file, crcAt, 4);
}

}  // namespace

// The checksum runs over the body and then the four state bytes, so a changed state needs a new
// checksum too. For the same body, a new state changes nothing but these eight bytes.
std::vector<uint8_t> EncodeBackupEnd(const std::vector<uint8_t>& body, BackupState state) {
  std::vector<uint8_t> end(kBackupEndBytes, 0);
  Put(end, 0, static_cast<uint32_t>(state), 4);
  const uint32_t crc = Crc32(end.data(), 4, Crc32(body.data(), body.size()));
  Put(end, 4, crc, 4);
  return end;
}

std::vector<uint8_t> EncodeBackup(const BackupContents& c) {
  const std::size_t pathAt = kNameOffset + c.deviceName.size();
  // Without a path the header ends right after the name, and its length alone tells the decoder
  // so. With a 10-byte name, `pathAt` is 96; a 20-byte path then makes a header of 118 bytes.
  const std::size_t headerBytes = pathAt + (c.ownPath.empty() ? 0 : 2 + c.ownPath.size());
  std::vector<uint8_t> out(headerBytes, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  // The current format is written whatever `c.version` holds.
  Put(out, kVersionOffset, kBackupVersion, 4);
  Put(out, kHeaderLengthOffset, headerBytes, 4);
  Put(out, kKindOffset, static_cast<uint32_t>(c.kind), 4);
  Put(out, kSectorBytesOffset, c.sectorBytes, 4);
  Put(out, kDiskBytesOffset, c.diskBytes, 8);
  Put(out, kCreatedOffset, c.createdUtc, 8);
  Put(out, kVolumeOffset, c.identity.volume, 8);
  Put(out, kFileOffset, c.identity.file, 8);
  Put(out, kDeviceOffset, c.identity.device, 8);
  Put(out, kSequenceOffset, c.identity.sequence, 8);
  Put(out, kIdentityKnownOffset, c.identityKnown ? 1 : 0, 4);
  Put(out, kDiskIdentifierOffset, c.diskIdentifier, 4);
  Put(out, kSectorCountOffset, c.sectors.size(), 4);
  Put(out, kNameLengthOffset, c.deviceName.size(), 2);
  std::memcpy(out.data() + kNameOffset, c.deviceName.data(), c.deviceName.size());
  if (!c.ownPath.empty()) {
    Put(out, pathAt, c.ownPath.size(), 2);
    std::memcpy(out.data() + pathAt + 2, c.ownPath.data(), c.ownPath.size());
  }
  for (const BackupSector& s : c.sectors) {
    const std::size_t at = out.size();
    out.resize(at + 8, 0);
    Put(out, at, s.sector, 8);
    // Each copy is exactly one sector: a shorter one is padded with zeros, as it is written.
    for (const std::vector<uint8_t>* copy : {&s.oldBytes, &s.newBytes}) {
      // An offset, not a pointer, is kept because the resize may move the buffer.
      const std::size_t from = out.size();
      out.resize(from + c.sectorBytes, 0);
      std::memcpy(out.data() + from, copy->data(), std::min<std::size_t>(copy->size(), c.sectorBytes));
    }
  }
  const std::vector<uint8_t> end = EncodeBackupEnd(out, c.state);
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Tells from the head alone how long the whole file should be, or 0 when the head cannot say. A
// 96-byte header with two 512-byte sectors gives 96 + 2 * (8 + 1024) + 8 = 2168.
uint64_t BackupBytesListed(const std::vector<uint8_t>& head) {
  if (!HasMagic(head) || head.size() < kNameOffset) return 0;
  const uint32_t version = BackupVersionOf(head);
  if (version == 0 || version > kBackupVersion) return 0;
  const uint64_t headerBytes = Get(head, kHeaderLengthOffset, 4);
  const uint64_t sectorBytes = Get(head, kSectorBytesOffset, 4);
  const uint64_t count = Get(head, kSectorCountOffset, 4);
  if (headerBytes < kNameOffset + Get(head, kNameLengthOffset, 2) || sectorBytes > kLargestSector) return 0;
  return headerBytes + count * (8 + 2 * sectorBytes) + kBackupEndBytes;
}

uint32_t BackupVersionOf(const std::vector<uint8_t>& file) {
  if (!HasMagic(file) || file.size() < kVersionOffset + 4) return 0;
  return static_cast<uint32_t>(Get(file, kVersionOffset, 4));
}

BackupFault DecodeBackup(const std::vector<uint8_t>& file, BackupContents* c) {
  if (!HasMagic(file)) return BackupFault::NotABackup;
  if (file.size() < kHeaderLengthOffset + 4) return BackupFault::Truncated;
  const uint32_t version = BackupVersionOf(file);
  if (version == 0) return BackupFault::Damaged;
  // Asked before any later field is read, because a newer format may arrange them differently.
  if (version > kBackupVersion) return BackupFault::NewerVersion;
  if (file.size() < kNameOffset) return BackupFault::Truncated;

  const uint64_t headerBytes = Get(file, kHeaderLengthOffset, 4);
  const uint64_t nameBytes = Get(file, kNameLengthOffset, 2);
  const uint64_t sectorBytes = Get(file, kSectorBytesOffset, 4);
  const uint64_t count = Get(file, kSectorCountOffset, 4);
  // A power of two shares no bit with the number below it: 512 & 511 is 0, while 1536 & 1535 is
  // 1024.
  const bool sectorSizeSound = sectorBytes >= kSmallestSector && sectorBytes <= kLargestSector &&
                               (sectorBytes & (sectorBytes - 1)) == 0;
  if (headerBytes < kNameOffset + nameBytes || !sectorSizeSound) return BackupFault::Damaged;
  // At most 2^32 records of at most 128 KiB each: no overflow in 64 bits.
  const uint64_t expected = headerBytes + count * (8 + 2 * sectorBytes) + kBackupEndBytes;
  // The length is compared before the checksum, so a file cut short is reported as such and not as
  // damaged. Once the length matches exactly, the reads in the record loop below cannot pass the
  // end.
  if (file.size() < expected) return BackupFault::Truncated;
  if (file.size() > expected || !EndIsSound(file)) return BackupFault::Damaged;

  // From here on `c` is being overwritten, and a fault found later leaves it partly filled: its
  // contents count only when None is returned.
  c->version = version;
  const uint64_t kind = Get(file, kKindOffset, 4);
  if (kind < 1 || kind > 3) return BackupFault::Damaged;
  c->kind = static_cast<BackupKind>(kind);
  c->sectorBytes = static_cast<uint32_t>(sectorBytes);
  c->diskBytes = Get(file, kDiskBytesOffset, 8);
  c->createdUtc = Get(file, kCreatedOffset, 8);
  // A fresh identity clears what an earlier use of `c` left in fields the format does not store,
  // such as `deviceBytes`.
  c->identity = platform::FileIdentity{};
  c->identity.volume = Get(file, kVolumeOffset, 8);
  c->identity.file = Get(file, kFileOffset, 8);
  c->identity.device = Get(file, kDeviceOffset, 8);
  c->identity.sequence = Get(file, kSequenceOffset, 8);
  c->identityKnown = Get(file, kIdentityKnownOffset, 4) == 1;
  c->diskIdentifier = static_cast<uint32_t>(Get(file, kDiskIdentifierOffset, 4));
  c->deviceName.assign(reinterpret_cast<const char*>(file.data()) + kNameOffset, nameBytes);
  c->ownPath.clear();
  const uint64_t pathAt = kNameOffset + nameBytes;
  // The first test must come first, as it proves that the path's length field lies within the
  // header before the second reads it.
  if (headerBytes >= pathAt + 2 && headerBytes >= pathAt + 2 + Get(file, pathAt, 2)) {
    c->ownPath.assign(reinterpret_cast<const char*>(file.data()) + pathAt + 2, Get(file, pathAt, 2));
  }
  c->sectors.clear();
  std::set<uint64_t> seen;
  // The division drops a partial sector at the end: 1048576 bytes of 512-byte sectors give 2048,
  // so 2047 is the highest number accepted.
  const uint64_t diskSectors = c->diskBytes / sectorBytes;
  std::size_t at = headerBytes;
  for (uint64_t i = 0; i < count; ++i) {
    BackupSector s;
    s.sector = Get(file, at, 8);
    at += 8;
    // A sector beyond the disk, or one listed twice, was never written by this program.
    if (s.sector >= diskSectors || !seen.insert(s.sector).second) return BackupFault::Damaged;
    s.oldBytes.assign(file.begin() + at, file.begin() + at + sectorBytes);
    at += sectorBytes;
    s.newBytes.assign(file.begin() + at, file.begin() + at + sectorBytes);
    at += sectorBytes;
    c->sectors.push_back(std::move(s));
  }
  // EndIsSound has already limited this value to the known states, so the cast needs no further
  // check.
  c->state = static_cast<BackupState>(Get(file, file.size() - kBackupEndBytes, 4));
  return BackupFault::None;
}

// Asks only for the magic and a sound end, not the version or the lengths; `state` is left alone
// on failure.
bool DecodeBackupState(const std::vector<uint8_t>& file, BackupState* state) {
  if (!HasMagic(file) || !EndIsSound(file)) return false;
  *state = static_cast<BackupState>(Get(file, file.size() - kBackupEndBytes, 4));
  return true;
}

// `file` is read for NewerVersion only, to name the format found.
std::string DescribeBackupFault(BackupFault fault, const std::vector<uint8_t>& file) {
  switch (fault) {
    case BackupFault::None: return "it is sound";
    case BackupFault::NotABackup: return "it is not a backup file of tabmend";
    case BackupFault::NewerVersion:
      return "it was written by a later version of tabmend (format " + std::to_string(BackupVersionOf(file)) +
             "; this one reads format " + std::to_string(kBackupVersion) + " and older)";
    case BackupFault::Truncated: return "it is cut short: it ends before the sectors it lists";
    case BackupFault::Damaged: return "it is damaged: its contents do not match its checksum or its length";
    case BackupFault::TooLarge:
      return "it is larger than any backup of tabmend can be";
  }
  return "it cannot be read";
}
