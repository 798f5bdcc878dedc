#include "support/text_out.h"

#include <charconv>

TextOut& TextOut::Decimal(uint64_t value, int width, char fill) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  const int length = static_cast<int>(end.ptr - digits);
  if (width > length) text_.append(static_cast<std::size_t>(width - length), fill);
  text_.append(digits, static_cast<std::size_t>(length));
  return *this;
}

TextOut& TextOut::Hex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[16];
  int length = 0;
  do {
    text[sizeof text - 1 - length++] = kDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  if (digits > length) text_.append(static_cast<std::size_t>(digits - length), '0');
  text_.append(text + sizeof text - length, static_cast<std::size_t>(length));
  return *this;
}

void TextOut::WriteTo(std::ostream& out) {
  out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.clear();
}
