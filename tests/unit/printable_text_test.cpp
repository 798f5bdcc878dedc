// Text from a disk or a backup on its way to the terminal.
#include "support/printable_text.h"

#include <gtest/gtest.h>

TEST(PrintableText, EscapesEveryControlByteAndLetsUtf8Pass) {
  struct Case {
    std::string from, to;
  } cases[] = {
      {"DATA 2024", "DATA 2024"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},  // é € 💾
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},   // U+009B, the C1 control sequence introducer
      {"\x9b" "31m", "\\x9b31m"},           // the same as a raw byte
      {"\xc3", "\\xc3"},                    // a sequence cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.from), c.to) << c.to;
}
