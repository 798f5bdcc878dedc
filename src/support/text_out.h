// Text put together in memory and written at once. The listings build their lines here with a
// few plain formatters, instead of a stream operation per field, and go out in one request.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class TextOut {
 public:
  // Room for `expected` characters, so that adding them allocates once.
  explicit TextOut(std::size_t expected = 0) { text_.reserve(expected); }

  TextOut& Add(const char* text) {
    text_ += text;
    return *this;
  }
  TextOut& Add(const std::string& text) {
    text_ += text;
    return *this;
  }
  TextOut& Add(char c) {
    text_ += c;
    return *this;
  }
  // `text` left-aligned or right-aligned in `width` characters filled with blanks (never cut).
  TextOut& Left(const std::string& text, std::size_t width) {
    text_ += text;
    if (width > text.size()) text_.append(width - text.size(), ' ');
    return *this;
  }
  TextOut& Right(const std::string& text, std::size_t width) {
    if (width > text.size()) text_.append(width - text.size(), ' ');
    text_ += text;
    return *this;
  }
  // `value` in decimal, right-aligned in `width` characters filled with `fill` (no wider than
  // its digits when `width` is smaller).
  TextOut& Decimal(uint64_t value, int width = 0, char fill = ' ');
  // `value` in upper-case hexadecimal digits, zero-filled to at least `digits` of them.
  TextOut& Hex(uint64_t value, int digits);

  const std::string& Text() const { return text_; }
  // Writes everything added to `out` in one request, and starts empty again.
  void WriteTo(std::ostream& out);

 private:
  std::string text_;
};
