#include "support/text_out.h"

#include <algorithm>

void TextOut::Grow(std::size_t length) {
  buffer_.resize(std::max(2 * buffer_.size(), used_ + length));
}

TextOut& TextOut::Aligned(const char* digits, std::size_t length, int width, char fill) {
  const std::size_t wanted = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (wanted > length) Fill(wanted - length, fill);
  return Add(digits, length);
}

TextOut& TextOut::Decimal(uint64_t value, int width, char fill) {
  char digits[20];  // 2^64 - 1 has 20
  std::size_t length = 0;
  do {
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return Aligned(digits + sizeof digits - length, length, width, fill);
}

TextOut& TextOut::Hex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[16];
  std::size_t length = 0;
  do {
    text[sizeof text - 1 - length++] = kDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  return Aligned(text + sizeof text - length, length, digits, '0');
}

void TextOut::WriteTo(std::ostream& out) {
  out.write(buffer_.data(), static_cast<std::streamsize>(used_));
  used_ = 0;
}
