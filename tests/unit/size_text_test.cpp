/*
 * Pins the exact text that sizes and hex numbers are turned into, with the cases set at the edges
 * where a unit changes or a width is exceeded.
 */
#include "support/hex_text.h"
#include "support/size_text.h"

#include <gtest/gtest.h>

TEST(FormatSize, ShowsBytesThenOneDecimalWithBinaryPrefixes) {
  struct Case {
    // The size is blocks times blockSize in bytes. A unit is kept until its value reaches 1025:
    // 1049599 bytes still reads 1025.0 KiB, one byte more reads 1.0 MiB.
    uint64_t blocks;
    uint32_t blockSize;
    const char* text;
  } cases[] = {
      {0, 512, "0 bytes"},
      {1, 1, "1 bytes"},
      {1024, 1, "1024 bytes"},
      {1025, 1, "1.0 KiB"},
      {3, 512, "1.5 KiB"},
      {2048, 512, "1024.0 KiB"},
      {1049599, 1, "1025.0 KiB"},
      {1049600, 1, "1.0 MiB"},
      {2097152, 512, "1024.0 MiB"},
      {976773168, 512, "465.8 GiB"},
      {7814037168ull, 512, "3.6 TiB"},
      {UINT64_MAX, 1, "16.0 EiB"},
      {1024 + 256, 1, "1.3 KiB"},  // a quarter unit rounds up
      {1024 + 768, 1, "1.8 KiB"},
      {1ull << 62, 8, "0 bytes"},  // the product wraps at 2^64
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize(c.blocks, c.blockSize), c.text) << c.blocks << " x " << c.blockSize;
  }
}

TEST(HexText, PadsToTheDigitsAskedAndNeverCuts) {
  struct Case {
    // The digit count is a minimum: 7 at 2 gains a zero, while 0x1FF at 2 keeps its three digits.
    uint64_t value;
    int digits;
    const char* text;
  } cases[] = {{0, 2, "00"}, {7, 2, "07"}, {0xAA55, 4, "AA55"}, {0x1A2B3C4D, 8, "1A2B3C4D"}, {0x1FF, 2, "1FF"},
               {0xFFFFFFFFFFFFFFFFull, 0, "FFFFFFFFFFFFFFFF"}};
  for (const Case& c : cases) EXPECT_EQ(HexDigits(c.value, c.digits), c.text) << c.value;
}
