// What the probes of src/rescue share to read a header: bytes read only inside their bounds, in
// the byte order a format stores them in, and the fields blkid prints made into text. Internal
// to the probes; pure over the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rescue {
namespace probe {

class Bytes {
 public:
  Bytes(const uint8_t* bytes, std::size_t count) : bytes_(bytes), count_(count) {}
  // Whether [offset, offset + length) lies inside the bytes; every read below needs it first.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= count_ && length <= count_ - offset; }
  std::size_t Count() const { return count_; }
  const uint8_t* At(uint64_t offset) const { return bytes_ + offset; }
  uint8_t U8(uint64_t offset) const { return bytes_[offset]; }
  uint64_t Le(uint64_t offset, int width) const;
  uint64_t Be(uint64_t offset, int width) const;
  // Whether the bytes at `offset` are `length` bytes of `text`.
  bool Matches(uint64_t offset, const char* text, std::size_t length) const;
  // Whether the bytes at `offset` are those of `text`, up to its terminating zero.
  bool Matches(uint64_t offset, const char* text) const;
  // Whether bytes 510 and 511 hold the boot signature 0x55 0xAA.
  bool BootSignature() const { return Has(510, 2) && bytes_[510] == 0x55 && bytes_[511] == 0xAA; }
  // A view of the bytes from `offset` on (none past the end).
  Bytes From(uint64_t offset) const;

 private:
  const uint8_t* bytes_;
  std::size_t count_;
};

bool IsPowerOfTwo(uint64_t value);
// The exponent of a power of two (0 for 0 and 1).
int Log2(uint64_t powerOfTwo);
// Disk sectors covering `bytes` bytes; false when that is 0.
bool SectorsCovering(uint64_t bytes, uint32_t sectorSize, uint64_t* sectors);
// `a` times `b`; false when it overflows.
bool Times(uint64_t a, uint64_t b, uint64_t* product);

// A label field: up to the first zero byte, trailing blanks dropped.
std::string Label(const uint8_t* field, std::size_t length);
// 16 bytes as a UUID, 8-4-4-4-12 lowercase digits in the order stored; "" when all zero.
std::string Uuid(const uint8_t* bytes);

// The CRC-32 (reflected, polynomial 0xEDB88320) of `length` bytes, from `crc` on, with neither
// the initial nor the final inversion: the kernel's crc32_le.
uint32_t Crc32Le(uint32_t crc, const uint8_t* bytes, std::size_t length);

// The MD5 digest of `length` bytes into `digest` (RFC 1321): HFS+ names its volume by one.
void Md5(const uint8_t* bytes, std::size_t length, uint8_t digest[16]);

}  // namespace probe
}  // namespace rescue
