// Byte order of the host and of the on-disk little-endian integers.
#pragma once

#include <cstdint>

// True when the host stores integers least significant byte first.
bool HostIsLittleEndian();

// Reverses the first `count` bytes at `field` in place; a count of 0 or less changes nothing.
void ReverseBytes(void* field, int count);

// Little-endian loads and stores at explicit offsets, independent of the host's byte order.
uint16_t LoadLe16(const uint8_t* at);
uint32_t LoadLe32(const uint8_t* at);
void StoreLe16(uint8_t* at, uint16_t value);
void StoreLe32(uint8_t* at, uint32_t value);
