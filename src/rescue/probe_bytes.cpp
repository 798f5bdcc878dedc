#include "rescue/probe_bytes.h"

#include <cstring>
#include <limits>

namespace rescue {
namespace probe {

uint64_t Bytes::Le(uint64_t offset, int width) const {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes_[offset + i];
  return value;
}

uint64_t Bytes::Be(uint64_t offset, int width) const {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes_[offset + i];
  return value;
}

bool Bytes::Matches(uint64_t offset, const char* text, std::size_t length) const {
  return Has(offset, length) && std::memcmp(bytes_ + offset, text, length) == 0;
}

Bytes Bytes::From(uint64_t offset) const {
  if (offset >= count_) return Bytes(bytes_, 0);
  return Bytes(bytes_ + offset, count_ - static_cast<std::size_t>(offset));
}

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool SectorsCovering(uint64_t bytes, uint32_t sectorSize, uint64_t* sectors) {
  if (bytes == 0 || sectorSize == 0) return false;
  *sectors = bytes / sectorSize + (bytes % sectorSize != 0 ? 1 : 0);
  return true;
}

bool Times(uint64_t a, uint64_t b, uint64_t* product) {
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return false;
  *product = a * b;
  return true;
}

std::string Label(const uint8_t* field, std::size_t length) {
  std::size_t end = 0;
  while (end < length && field[end] != 0) ++end;
  while (end > 0 && field[end - 1] == ' ') --end;
  return std::string(reinterpret_cast<const char*>(field), end);
}

std::string Uuid(const uint8_t* bytes) {
  static const char kDigits[] = "0123456789abcdef";
  bool zero = true;
  for (int i = 0; i < 16; ++i) zero = zero && bytes[i] == 0;
  if (zero) return "";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

uint32_t Crc32Le(uint32_t crc, const uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

}  // namespace probe
}  // namespace rescue
