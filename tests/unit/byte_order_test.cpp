/*
 * Checks the byte-order helpers on single bytes as well as by round trip, since a store and load
 * wrong alike would still agree.
 */
#include "support/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ByteOrder, LittleEndianHelpersUseExplicitOffsets) {
  uint8_t bytes[4] = {};
  StoreLe32(bytes, 0x11223344);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
  EXPECT_EQ(LoadLe32(bytes), 0x11223344u);
  StoreLe16(bytes, 0xAA55);
  EXPECT_EQ(bytes[0], 0x55);
  EXPECT_EQ(bytes[1], 0xAA);
  EXPECT_EQ(LoadLe16(bytes), 0xAA55);
}

TEST(ByteOrder, HostOrderProbeMatchesMemoryLayout) {
  const uint32_t value = 1;
  uint8_t first = 0;
  // The byte at the lowest address is 1 only on a little-endian host.
  std::memcpy(&first, &value, 1);
  EXPECT_EQ(HostIsLittleEndian(), first == 1);
}

TEST(ByteOrder, ReverseBytesReversesTheFieldAndIgnoresCountsBelowOne) {
  uint8_t field[4] = {1, 2, 3, 4};
  ReverseBytes(field, 4);
  EXPECT_EQ(field[0], 4);
  EXPECT_EQ(field[3], 1);
  ReverseBytes(field, 0);
  ReverseBytes(field, -3);
  EXPECT_EQ(field[0], 4);
  // The field is 4, 3, 2, 1 here; a count of 2 swaps just the front pair.
  ReverseBytes(field, 2);
  EXPECT_EQ(field[0], 3);
  EXPECT_EQ(field[1], 4);
}
