/*
 * Grows the buffer and formats numbers straight into it. Decimal and Hex count their digits first,
 * have Aligned reserve and fill the field, then write backwards from the end pointer it returns;
 * used_ has already moved past the field by then. WriteTo resets used_ but keeps the buffer's size
 * for the next text.
 */
#include "support/text_out.h"

#include <algorithm>

void TextOut::Grow(std::size_t length) {
  buffer_.resize(std::max(2 * buffer_.size(), used_ + length));
}

namespace {

// "00" to "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Must agree exactly with the digits Decimal writes: 12345 goes to 123 and then 1, which gives 1 +
// 2 + 2 = 5.
std::size_t DecimalDigits(uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 100; value /= 100) digits += 2;
  return digits + (value >= 10 ? 1 : 0);
}

// Fields up to this width are filled with one fixed-size fill, which compilers write inline.
constexpr std::size_t kShortField = 24;

}  // namespace

char* TextOut::Aligned(std::size_t length, int width, char fill) {
  const std::size_t wanted = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t total = wanted > length ? wanted : length;
  // The room is at least kShortField even for a single digit, since the fixed-size fill below
  // writes 24 bytes whatever the field's width; only total of them count as text.
  char* at = Room(total > kShortField ? total : kShortField);
  if (total <= kShortField) std::memset(at, fill, kShortField);  // the digits go over the rest
  else std::memset(at, fill, total - length);
  used_ += total;
  return at + total;
}

TextOut& TextOut::Decimal(uint64_t value, int width, char fill) {
  char* digit = Aligned(DecimalDigits(value), width, fill);
  for (; value >= 100; value /= 100) {
    const char* pair = kDigitPairs + 2 * (value % 100);
    *--digit = pair[1];
    *--digit = pair[0];
  }
  if (value >= 10) {
    *--digit = kDigitPairs[2 * value + 1];
    *--digit = kDigitPairs[2 * value];
  } else {
    *--digit = static_cast<char>('0' + value);
  }
  return *this;
}

TextOut& TextOut::Hex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::size_t length = 1;
  for (uint64_t rest = value; rest >= 16; rest >>= 4) ++length;
  char* digit = Aligned(length, digits, '0');
  do {
    *--digit = kDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  return *this;
}

void TextOut::WriteTo(std::ostream& out) {
  out.write(buffer_.data(), static_cast<std::streamsize>(used_));
  used_ = 0;
}
