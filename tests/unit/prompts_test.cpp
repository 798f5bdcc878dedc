/*
 * Runs the console prompts against scripted input: a CapturedOutput is built with the text to be
 * typed, the prompt reads it, and the answer, often with the exact text printed, is compared.
 * Input that ends early or a line that is too long ends the process, so those cases run under
 * EXPECT_EXIT, in a child process.
 */
#include "support/prompts.h"

#include <gtest/gtest.h>

#include "support/captured_output.h"
#include "support/line_reader.h"

using tabmend_test::CapturedOutput;

TEST(AskNumber, TakesANumberWithinBoundsOrTheDefault) {
  struct Case {
    const char* input;
    uint64_t answer;
    // Each refused line brings the prompt back: 129 gives one message, then the empty line takes
    // the default 1. Text without a leading number, such as abc, takes the default with no
    // message.
    int outOfRangeMessages;
  } cases[] = {
      {"\n", 1, 0},           {"abc\n", 1, 0},      {"  7\n", 7, 0},       {"7xyz\n", 7, 0},
      {"128\n", 128, 0},      {"0\n5\n", 5, 1},     {"129\n\n", 1, 1},     {"\t9\n", 9, 0},
      {"-1\n3\n", 3, 1},      {"99999999999999999999999\n2\n", 2, 1},       {"+4\n", 4, 0},
  };
  for (const Case& c : cases) {
    CapturedOutput io(c.input);
    EXPECT_EQ(AskNumber(1, 128, 1, "Pick: "), c.answer) << c.input;
    std::string expected;
    for (int i = 0; i < c.outOfRangeMessages; ++i) expected += "Pick: Value out of range\n";
    EXPECT_EQ(io.Stdout(), expected + "Pick: ") << c.input;
  }
}

TEST(AskNumber, EndsTheRunOnALineOf255CharactersOrMore) {
  const std::string longest(254, '1');
  {
    // 253 blanks and the 7 make 254 characters, which still fit; the case below has 256.
    CapturedOutput io(std::string(253, ' ') + "7\n");
    EXPECT_EQ(AskNumber(1, 128, 1, ""), 7u);
  }
  EXPECT_EXIT(
      {
        CapturedOutput io(std::string(255, ' ') + "7\n");
        AskNumber(1, 128, 1, "");
      },
      ::testing::ExitedWithCode(kInputEndedStatus), "");
}

TEST(AskYesNo, InsistsOnAnAnswerBeginningWithYOrN) {
  // Neither the empty line nor one starting with a blank is an answer, hence three prompts; a
  // lower-case answer comes back in upper case.
  CapturedOutput io("\n maybe\nnope\n");
  EXPECT_EQ(AskYesNo(), 'N');
  EXPECT_EQ(io.Stdout(), "(Y/N): Your option? (Y/N): Your option? (Y/N): ");
  CapturedOutput again("yes\n");
  EXPECT_EQ(AskYesNo(), 'Y');
}

TEST(ReadLine, EndsTheRunWithStatus5WhenInputEndsBeforeALineEnd) {
  EXPECT_EXIT(
      {
        CapturedOutput io("p");
        ReadLine();
      },
      ::testing::ExitedWithCode(kInputEndedStatus), "");
  EXPECT_EXIT(
      {
        CapturedOutput io("");
        AskYesNo();
      },
      ::testing::ExitedWithCode(kInputEndedStatus), "");
  CapturedOutput io("  keep blanks  \n");
  EXPECT_EQ(ReadLine(), "  keep blanks  ");
}

TEST(IsHex, AcceptsHexDigitsWithBlanksAndALowerCaseX) {
  struct Case {
    const char* text;
    bool hex;
  } cases[] = {
      {"83", true},   {"0x83", true},  {"ef", true},   {"8 3", true}, {"0C", true}, {"83\n", true},
      {"0X83", false}, {"0x", false},  {"", false},    {"   ", false}, {"g1", false}, {"-5", false},
      {" 0x83", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHex(c.text), c.hex) << '"' << c.text << '"';
}

// Reading stops at the first character that is no hex digit, so "8 3" gives 8 although IsHex
// accepts it; nine digits saturate at 0xFFFFFFFF.
TEST(ScanHex32, ReadsAsHexFormattedInputDoes) {
  struct Case {
    const char* text;
    bool read;
    uint32_t value;
  } cases[] = {
      {"83", true, 0x83},     {"0x83", true, 0x83}, {"  fe", true, 0xFE}, {"8 3", true, 8},
      {"100", true, 0x100},   {"0", true, 0},       {"   ", false, 0},    {"1ffffffff", true, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(ScanHex32(c.text, &value), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}
