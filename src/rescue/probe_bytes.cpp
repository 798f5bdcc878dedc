/*
 * Helpers for picking on-disk structures apart: reading fields of either byte order, size
 * arithmetic that avoids overflow, text forms of labels and UUIDs, and two checksums. They share
 * no changing state and can be called in any order. Le and Be do not check bounds, so a caller has
 * to ask Has first; Matches does that itself.
 */
#include "rescue/probe_bytes.h"

#include <cstring>
#include <limits>

namespace rescue {
namespace probe {

// Starts at the highest byte, so 34 12 reads as 0x1234. A width above 8 would push the top bytes
// out.
uint64_t Bytes::Le(uint64_t offset, int width) const {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes_[offset + i];
  return value;
}

// The same bytes 34 12 read as 0x3412 here.
uint64_t Bytes::Be(uint64_t offset, int width) const {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes_[offset + i];
  return value;
}

bool Bytes::Matches(uint64_t offset, const char* text, std::size_t length) const {
  return Has(offset, length) && std::memcmp(bytes_ + offset, text, length) == 0;
}

// Stops at the first zero byte of `text`; a pattern containing one needs the overload with a
// length.
bool Bytes::Matches(uint64_t offset, const char* text) const { return Matches(offset, text, std::strlen(text)); }

Bytes Bytes::From(uint64_t offset) const {
  // Past the end the view is empty; without this the subtraction below would wrap.
  if (offset >= count_) return Bytes(bytes_, 0);
  return Bytes(bytes_ + offset, count_ - static_cast<std::size_t>(offset));
}

// Clearing the lowest set bit leaves nothing of 8 (8 & 7) but 8 of 12 (12 & 11). Zero would pass
// that test, hence the first one.
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// 4096 gives 12; 0 and 1 both give 0.
int Log2(uint64_t powerOfTwo) {
  int log = 0;
  while (powerOfTwo > 1) {
    powerOfTwo >>= 1;
    ++log;
  }
  return log;
}

bool SectorsCovering(uint64_t bytes, uint32_t sectorSize, uint64_t* sectors) {
  // Rounding up by the remainder, not by adding sectorSize - 1 first, cannot overflow: 1025 bytes
  // in 512-byte sectors make 2 + 1.
  if (bytes == 0 || sectorSize == 0) return false;
  *sectors = bytes / sectorSize + (bytes % sectorSize != 0 ? 1 : 0);
  return true;
}

bool Times(uint64_t a, uint64_t b, uint64_t* product) {
  // Tested by division, before the product could wrap; `product` stays untouched on failure.
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return false;
  *product = a * b;
  return true;
}

// Ends at the first zero byte or the field's end, then drops trailing spaces, so a field of spaces
// gives "".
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
  // An all-zero field counts as no UUID.
  if (zero) return "";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Neither start value nor result is inverted here, so that is up to the caller, and a result can
// be passed back in to continue over more bytes.
uint32_t Crc32Le(uint32_t crc, const uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    // The subtraction gives a mask of all ones when the low bit is set, else zero, which applies
    // the polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

namespace {

// `bits` must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// One 64-byte block of MD5 into the state.
void Md5Block(const uint8_t* block, uint32_t state[4]) {
  static const uint32_t kSines[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int kShifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    // Built byte by byte, so the host's byte order does not matter.
    words[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
               uint32_t{block[4 * i + 3]} << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int word;
    // Each round uses all 16 words once in its own order: step 17 takes word (5 * 17 + 1) % 16 =
    // 6.
    if (round == 0) {
      f = (b & c) | (~b & d);
      word = i;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      word = (5 * i + 1) % 16;
    } else if (round == 2) {
      f = b ^ c ^ d;
      word = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      word = (7 * i) % 16;
    }
    // `b` must move to `c` before it is replaced, and `a` is overwritten last because the sum
    // still needs it.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSines[i] + words[word], kShifts[round * 4 + i % 4]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5(const uint8_t* bytes, std::size_t length, uint8_t digest[16]) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::size_t done = 0;
  for (; length - done >= 64; done += 64) Md5Block(bytes + done, state);
  // The rest, a 1 bit, zeros, and the length in bits: one block or two.
  uint8_t tail[128] = {};
  const std::size_t rest = length - done;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = bytes[done + i];
  tail[rest] = 0x80;
  // The 0x80 and the 8 length bytes need 9 bytes: 55 left over still fit in 64, 56 do not.
  const std::size_t tailBytes = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailBytes - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (std::size_t at = 0; at < tailBytes; at += 64) Md5Block(tail + at, state);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
}

}  // namespace probe
}  // namespace rescue
