/*
 * Shifts the byte count right by ten bits until at most 1024 is left, then rounds the last
 * remainder to tenths.
 */
#include "support/size_text.h"

std::string FormatSize(uint64_t blocks, uint32_t blockSize) {
  const uint64_t bytes = blocks * blockSize;
  if (bytes <= 1024) return std::to_string(bytes) + " bytes";

  static const char kPrefixes[] = " KMGTPEZ";
  uint64_t value = bytes;
  uint64_t previous = 0;
  int position = 0;
  do {
    previous = value;
    value >>= 10;
    ++position;
  } while (value > 1024 && position < 7);

  const uint64_t remainder = previous - value * 1024;  // 0 to 1023
  uint64_t tenths = (10 * remainder + 512) / 1024;     // rounded half up
  // 2047 bytes leave 1 and a remainder of 1023, so tenths is 10 and carries over: 2.0 KiB.
  if (tenths == 10) {
    ++value;
    tenths = 0;
  }
  std::string suffix = "  iB";
  suffix[1] = kPrefixes[position];
  return std::to_string(value) + "." + std::to_string(tenths) + suffix;
}
