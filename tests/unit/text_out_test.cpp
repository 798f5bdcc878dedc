// The formatters the listings are built with give what the stream's field widths and fills gave.
#include "support/text_out.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>

// Expected texts come from the standard stream, so width is a minimum here too: 12345 at width 3
// stays whole.
TEST(TextOut, NumbersReadAsTheStreamWithWidthAndFillWritesThem) {
  struct Case {
    uint64_t value;
    int width;
    // Used for the decimal text only; the hex text is padded with zeros whatever the fill, so 31
    // at width 8 gives 0000001F.
    char fill;
  } cases[] = {{0, 0, ' '},  {0, 4, ' '},    {7, 1, ' '},   {128, 4, ' '},        {12345, 3, ' '},
               {31, 8, '0'}, {4095, 13, ' '}, {12345, 30, '0'}, {4294967295u, 13, ' '}, {std::numeric_limits<uint64_t>::max(), 13, ' '}};
  for (const Case& c : cases) {
    std::ostringstream stream;
    stream << std::setfill(c.fill) << std::setw(c.width) << c.value;
    // A separate stream, since hex and uppercase would stay set on a shared one.
    std::ostringstream hex;
    hex << std::uppercase << std::hex << std::setfill('0') << std::setw(c.width) << c.value;
    EXPECT_EQ(TextOut().Decimal(c.value, c.width, c.fill).Text(), stream.str()) << c.value;
    EXPECT_EQ(TextOut().Hex(c.value, c.width).Text(), hex.str()) << c.value;
  }
  // Left pads behind the text and Right in front: "1.5 KiB" has 7 characters, so width 10 puts
  // three spaces before it.
  EXPECT_EQ(TextOut().Left("sdb1", 6).Add('|').Right("1.5 KiB", 10).Add('|').Left("toolong", 3).Text(),
            "sdb1  |   1.5 KiB|toolong");
}
