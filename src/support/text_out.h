// Text put together in memory and written at once. The listings build their lines here with a
// few plain formatters, instead of a stream operation per field, and go out in one request.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

class TextOut {
 public:
  // Room for `expected` characters, so that adding them allocates once.
  explicit TextOut(std::size_t expected = 0) : buffer_(expected, '\0') {}

  TextOut& Add(const char* text) { return Add(text, std::strlen(text)); }
  TextOut& Add(const std::string& text) { return Add(text.data(), text.size()); }
  TextOut& Add(const char* text, std::size_t length) {
    std::memcpy(Room(length), text, length);
    used_ += length;
    return *this;
  }
  TextOut& Add(char c) {
    *Room(1) = c;
    ++used_;
    return *this;
  }
  // `text` left-aligned or right-aligned in `width` characters filled with blanks (never cut).
  TextOut& Left(const std::string& text, std::size_t width) {
    Add(text);
    return Fill(width > text.size() ? width - text.size() : 0, ' ');
  }
  TextOut& Right(const std::string& text, std::size_t width) {
    Fill(width > text.size() ? width - text.size() : 0, ' ');
    return Add(text);
  }
  // `value` in decimal, right-aligned in `width` characters filled with `fill` (no wider than
  // its digits when `width` is smaller).
  TextOut& Decimal(uint64_t value, int width = 0, char fill = ' ');
  // `value` in upper-case hexadecimal digits, zero-filled to at least `digits` of them.
  TextOut& Hex(uint64_t value, int digits);

  // Everything added since the last WriteTo.
  std::string Text() const { return std::string(buffer_.data(), used_); }
  // Writes everything added to `out` in one request, and starts empty again.
  void WriteTo(std::ostream& out);

 private:
  // Where the next `length` characters go: the buffer grows (at least doubling) when they do not
  // fit.
  char* Room(std::size_t length) {
    if (length > buffer_.size() - used_) Grow(length);
    return &buffer_[0] + used_;
  }
  void Grow(std::size_t length);
  // `count` characters `c`.
  TextOut& Fill(std::size_t count, char c) {
    std::memset(Room(count), c, count);
    used_ += count;
    return *this;
  }
  // Room for `length` characters right-aligned in `width`, the rest filled with `fill`: the end
  // of that room, for the caller to fill backwards.
  char* Aligned(std::size_t length, int width, char fill);

  std::string buffer_;     // its first used_ characters are the text; the rest is room
  std::size_t used_ = 0;
};
