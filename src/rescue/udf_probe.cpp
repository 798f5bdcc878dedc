// Every field is read at its explicit offset (ECMA-167 part 3 for the descriptors, part 2 for the
// recognition sequence), little-endian, and only where the bytes given reach it.
#include "rescue/udf_probe.h"

#include <algorithm>
#include <string>

namespace rescue {
namespace probe {
namespace {

constexpr uint64_t kSequenceStart = 32768;
constexpr uint64_t kAnchorBlock = 256;
constexpr int kMostSequenceDescriptors = 64;  // the recognition sequence and the VDS alike
constexpr uint64_t kTagBytes = 16;

// The descriptor tags the probe reads.
enum Tag : uint64_t {
  kPrimaryVolume = 1,
  kAnchor = 2,
  kPartition = 5,
  kLogicalVolume = 6,
  kUnallocatedSpace = 7,
  kTerminating = 8,
};

// CRC-ITU-T (polynomial 0x1021, from 0, not reflected): the CRC of a descriptor tag.
uint32_t DescriptorCrc(const uint8_t* bytes, std::size_t length) {
  uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= uint32_t{bytes[i]} << 8;
    for (int bit = 0; bit < 8; ++bit) crc = ((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF;
  }
  return crc;
}

// Whether `d` (at least a tag's bytes, at most the block) begins with a valid tag of a descriptor
// of version 2 or 3 recorded at `block`: its checksum over the other tag bytes, its CRC over the
// bytes it names where they lie inside the block, and its location. Its identifier into `id`.
bool ValidTag(const Bytes& d, uint64_t block, uint64_t blockBytes, uint64_t* id) {
  if (!d.Has(0, kTagBytes)) return false;
  const uint64_t version = d.Le(2, 2);
  if (version != 2 && version != 3) return false;
  uint32_t sum = 0;
  for (uint64_t i = 0; i < kTagBytes; ++i) {
    if (i != 4) sum += d.U8(i);
  }
  if ((sum & 0xFF) != d.U8(4) || d.Le(12, 4) != block) return false;
  const uint64_t crcLength = d.Le(10, 2);
  if (kTagBytes + crcLength > blockBytes || !d.Has(kTagBytes, crcLength)) return false;
  if (DescriptorCrc(d.At(kTagBytes), static_cast<std::size_t>(crcLength)) != d.Le(8, 2)) return false;
  *id = d.Le(0, 2);
  return true;
}

void AppendUtf8(uint32_t unit, std::string* text) {
  if (unit < 0x80) {
    *text += static_cast<char>(unit);
  } else if (unit < 0x800) {
    *text += static_cast<char>(0xC0 | unit >> 6);
    *text += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    *text += static_cast<char>(0xE0 | unit >> 12);
    *text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

// A dstring of `length` bytes as UTF-8: its last byte the bytes used, the first of them the
// compression (8: one byte a character, Latin-1; 16: two, big-endian UCS-2). "" for another.
std::string DString(const uint8_t* field, std::size_t length) {
  const std::size_t used = std::min<std::size_t>(field[length - 1], length - 1);
  std::string text;
  if (used < 2) return text;
  const int width = field[0] == 8 ? 1 : field[0] == 16 ? 2 : 0;
  if (width == 0) return text;
  for (std::size_t i = 1; i + width <= used; i += width) {
    const uint32_t unit = width == 1 ? field[i] : uint32_t{field[i]} << 8 | field[i + 1];
    if (unit == 0) break;
    AppendUtf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, &text);
  }
  return text;
}

// An extent_ad's end, in blocks: its location plus the blocks its byte length covers.
uint64_t ExtentEnd(const Bytes& d, uint64_t at, uint64_t blockBytes) {
  const uint64_t length = d.Le(at, 4);
  return length == 0 ? 0 : d.Le(at + 4, 4) + (length + blockBytes - 1) / blockBytes;
}

// What the recognition sequence shows: UDF's part of it, and the bytes an ISO 9660 primary
// volume descriptor in it says the image spans (0 for none).
struct Recognition {
  bool udf = false;
  uint64_t isoBytes = 0;
};

uint64_t IsoVolumeBytes(const Bytes& d) {
  if (d.U8(0) != 1 || !d.Has(0, 132)) return 0;
  const uint64_t blocks = d.Le(80, 4);
  const uint64_t blockSize = d.Le(128, 2);
  if (blocks != d.Be(84, 4) || blockSize != d.Be(130, 2) || !IsPowerOfTwo(blockSize)) return 0;
  return blocks * blockSize;
}

// BEA01, then NSR02 or NSR03, then TEA01; ISO 9660's and El Torito's descriptors may come first.
Recognition ReadRecognition(const Bytes& area, uint64_t blockBytes) {
  Recognition seen;
  const uint64_t step = std::max<uint64_t>(2048, blockBytes);
  bool begun = false, nsr = false;
  for (int i = 0; i < kMostSequenceDescriptors; ++i) {
    const uint64_t at = kSequenceStart + i * step;
    if (!area.Has(at, 7) || area.U8(at + 6) != 1) break;
    const Bytes d = area.From(at);
    if (d.Matches(1, "CD001", 5)) {
      if (!begun && seen.isoBytes == 0) seen.isoBytes = IsoVolumeBytes(d);
    } else if (d.Matches(1, "BOOT2", 5) || d.Matches(1, "CDW02", 5)) {
      continue;
    } else if (d.Matches(1, "BEA01", 5)) {
      begun = true;
    } else if (begun && (d.Matches(1, "NSR02", 5) || d.Matches(1, "NSR03", 5))) {
      nsr = true;
    } else if (d.Matches(1, "TEA01", 5)) {
      seen.udf = begun && nsr;
      break;
    } else {
      break;
    }
  }
  return seen;
}

// What the main volume descriptor sequence records.
struct Volume {
  uint64_t end = 0;  // the blocks its structures reach
  bool freeSpaceRecorded = false;
  std::string label;
  std::string setIdentifier;
};

// Reads the sequence of `blocks` blocks at `first` as far as the bytes reach, up to its
// terminating descriptor. False where a descriptor contradicts the block size.
bool ReadSequence(const Bytes& area, uint64_t first, uint64_t blocks, uint64_t blockBytes, Volume* volume) {
  for (uint64_t block = first; block < first + std::min<uint64_t>(blocks, kMostSequenceDescriptors); ++block) {
    if (!area.Has(block * blockBytes, blockBytes)) return true;
    const Bytes d(area.At(block * blockBytes), static_cast<std::size_t>(blockBytes));
    uint64_t id = 0;
    if (!ValidTag(d, block, blockBytes, &id) || id == kTerminating) return true;
    if (id == kPrimaryVolume) {
      volume->setIdentifier = DString(d.At(72), 128);
    } else if (id == kLogicalVolume) {
      if (d.Le(212, 4) != blockBytes) return false;
      volume->label = DString(d.At(84), 128);
      volume->end = std::max(volume->end, ExtentEnd(d, 432, blockBytes));
    } else if (id == kPartition) {
      volume->end = std::max(volume->end, d.Le(188, 4) + d.Le(192, 4));
    } else if (id == kUnallocatedSpace) {
      const uint64_t extents = std::min<uint64_t>(d.Le(20, 4), (blockBytes - 24) / 8);
      for (uint64_t i = 0; i < extents; ++i) volume->end = std::max(volume->end, ExtentEnd(d, 24 + 8 * i, blockBytes));
      volume->freeSpaceRecorded = extents > 0;
    }
  }
  return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string UdfUuid(const std::string& identifier) {
  if (identifier.size() < 8) return "";
  const auto hexDigits = [&](std::size_t first, std::size_t count) {
    if (identifier.size() < first + count) return false;
    return std::all_of(identifier.begin() + first, identifier.begin() + first + count, IsHexDigit);
  };
  const auto lower = [&](std::size_t count) {
    std::string text = identifier.substr(0, count);
    for (char& c : text) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  const auto hexOf = [&](std::size_t first, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) {
      const uint8_t byte = i < identifier.size() ? static_cast<uint8_t>(identifier[i]) : 0;
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
    }
    return text;
  };
  if (!hexDigits(0, 8)) return hexOf(0, 8);
  return hexDigits(8, 8) ? lower(16) : lower(8) + hexOf(8, 4);
}

namespace {

// The block size whose anchor at block 256 names that block; 0 for none.
uint64_t AnchorBlockBytes(const Bytes& area) {
  for (uint64_t size = 512; size <= kUdfLargestBlock; size *= 2) {
    uint64_t id = 0;
    if (area.Has(kAnchorBlock * size, size) &&
        ValidTag(Bytes(area.At(kAnchorBlock * size), static_cast<std::size_t>(size)), kAnchorBlock, size, &id) &&
        id == kAnchor) {
      return size;
    }
  }
  return 0;
}

}  // namespace

bool UdfSequencePresent(const Bytes& area) { return ReadRecognition(area, 2048).udf; }

FilesystemKind Udf(const Bytes& area, uint32_t sectorSize, FoundFilesystem* found) {
  const uint64_t blockBytes = AnchorBlockBytes(area);
  if (blockBytes == 0) return FilesystemKind::None;
  // The recognition sequence in descriptors of 2 KiB, or of a block where blocks are larger.
  const Recognition recognition = ReadRecognition(area, blockBytes);
  if (!recognition.udf) return FilesystemKind::None;
  const Bytes anchor = area.From(kAnchorBlock * blockBytes);
  const uint64_t mainBytes = anchor.Le(16, 4);
  const uint64_t mainFirst = anchor.Le(20, 4);
  if (mainBytes < blockBytes) return FilesystemKind::None;
  Volume volume;
  volume.end = std::max({kAnchorBlock + 1, ExtentEnd(anchor, 16, blockBytes), ExtentEnd(anchor, 24, blockBytes)});
  if (!ReadSequence(area, mainFirst, mainBytes / blockBytes, blockBytes, &volume)) return FilesystemKind::None;

  // The last anchor lies in the volume's last block, behind every structure recorded.
  const uint64_t recordedBytes = (volume.end + 1) * blockBytes;
  uint64_t bytes = recordedBytes;
  if (recognition.isoBytes >= recordedBytes) {
    bytes = recognition.isoBytes;
  } else if (!volume.freeSpaceRecorded) {
    bytes = volume.end * blockBytes;
    found->sizeAssumed = true;
  }
  if (!SectorsCovering(bytes, sectorSize, &found->sectors)) return FilesystemKind::None;
  found->label = volume.label;
  found->uuid = UdfUuid(volume.setIdentifier);
  found->confirmed = true;
  return FilesystemKind::Udf;
}

}  // namespace probe
}  // namespace rescue
