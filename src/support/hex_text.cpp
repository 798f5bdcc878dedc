/*
 * Builds the digits from the lowest nibble up, then pads in front.
 */
#include "support/hex_text.h"

std::string HexDigits(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Runs once even for 0, giving "0".
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  return text;
}
