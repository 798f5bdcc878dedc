/*
 * Asks on standard output and parses whole lines from ReadLine, which ends the process when input
 * runs out, so the retry loops cannot spin on a closed input. The scanners touch no stream: they
 * read a number at the start of a string and ignore what follows it.
 */
#include "support/prompts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <limits>

#include "support/line_reader.h"

namespace {

constexpr std::size_t kNumberLineCapacity = 255;  // 254 characters and the terminating zero

// The cast matters because isspace is undefined for negative char values other than EOF.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Position after white space and an optional sign; `negative` tells which sign was seen.
std::size_t SkipBlanksAndSign(const std::string& text, bool* negative) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  *negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    *negative = text[at] == '-';
    ++at;
  }
  return at;
}

// Reads one line for AskNumber: at most 254 characters before the line end, or the run ends.
std::string ReadNumberLine() {
  std::string line = ReadLine();
  if (line.size() >= kNumberLineCapacity) EndOnInputLoss();
  return line;
}

}  // namespace

// `value` is written only on success.
bool ScanUnsigned64(const std::string& text, uint64_t* value) {
  bool negative = false;
  std::size_t at = SkipBlanksAndSign(text, &negative);
  uint64_t result = 0;
  bool sawDigit = false;
  bool saturated = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    sawDigit = true;
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tests before multiplying whether the next step would pass 2^64 - 1. The flag stays set, so
    // the wrapped `result` of later digits does not matter; it is replaced after the loop, before
    // the sign is applied.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) saturated = true;
    result = result * 10 + digit;
  }
  if (!sawDigit) return false;
  if (saturated) result = std::numeric_limits<uint64_t>::max();
  *value = negative ? 0 - result : result;
  return true;
}

bool ScanHex32(const std::string& text, uint32_t* value) {
  bool negative = false;
  std::size_t at = SkipBlanksAndSign(text, &negative);
  // The prefix is skipped only when a hex digit follows; "0xg" is read as the number 0 ending at
  // the x.
  if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
      at + 2 < text.size() && HexDigitValue(text[at + 2]) >= 0) {
    at += 2;
  }
  constexpr uint64_t kCeiling = uint64_t{std::numeric_limits<uint32_t>::max()};
  uint64_t result = 0;
  bool sawDigit = false;
  for (; at < text.size() && HexDigitValue(text[at]) >= 0; ++at) {
    sawDigit = true;
    // Clamping at each digit keeps `result` below 2^32, so the next multiplication by 16 cannot
    // overflow 64 bits.
    result = std::min(result * 16 + static_cast<uint64_t>(HexDigitValue(text[at])), kCeiling);
  }
  if (!sawDigit) return false;
  const uint32_t narrowed = static_cast<uint32_t>(result);
  *value = negative ? 0u - narrowed : narrowed;
  return true;
}

char AskYesNo() {
  for (;;) {
    std::cout << "(Y/N): ";
    const std::string line = ReadLine();
    // An empty line becomes a zero character and is refused; a leading blank is refused too, as
    // only the first character counts.
    const char answer = static_cast<char>(std::toupper(static_cast<unsigned char>(line.empty() ? '\0' : line[0])));
    if (answer == 'Y' || answer == 'N') return answer;
    std::cout << "Your option? ";
  }
}

uint64_t AskNumber(uint64_t low, uint64_t high, uint64_t def, const std::string& prompt) {
  for (;;) {
    std::cout << prompt;
    uint64_t number = 0;
    // `def` is returned without a range check. "12abc" counts as 12, and "-1" becomes 2^64 - 1,
    // which then meets the range test.
    if (!ScanUnsigned64(ReadNumberLine(), &number)) return def;
    if (number >= low && number <= high) return number;
    std::cout << "Value out of range\n";
  }
}

// Takes a copy because it strips the prefix; only a lower-case "0x" at the very start is stripped,
// so "0X1F" fails at the X.
bool IsHex(std::string text) {
  if (text.compare(0, 2, "0x") == 0) text.erase(0, 2);
  if (text.empty()) return false;
  bool sawDigit = false;
  for (char c : text) {
    if (HexDigitValue(c) >= 0) {
      sawDigit = true;
    } else if (c != ' ' && c != '\n') {
      return false;
    }
  }
  return sawDigit;
}
