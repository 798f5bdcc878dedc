/*
 * Converts integers to and from little-endian bytes by shifting, so the loads and stores never
 * consult the host's order; HostIsLittleEndian finds that order by looking at the first byte of a
 * 1 in memory.
 */
#include "support/byte_order.h"

#include <algorithm>
#include <cstring>

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

void ReverseBytes(void* field, int count) {
  if (count <= 0) return;
  auto* bytes = static_cast<uint8_t*>(field);
  std::reverse(bytes, bytes + count);
}

uint16_t LoadLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t LoadLe32(const uint8_t* at) {
  // Widened before shifting: a top byte of 0x80 or more would otherwise overflow int.
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

void StoreLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void StoreLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
