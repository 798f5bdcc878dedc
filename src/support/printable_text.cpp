/*
 * Copies text byte by byte or sequence by sequence, escaping what a terminal could act on.
 * Printable passes plain ASCII itself and asks SequenceAt how many bytes from a high byte on may
 * be copied whole.
 */
#include "support/printable_text.h"

#include <cstdint>

namespace {

void AppendEscaped(std::string& out, uint8_t byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of two or more bytes at `at` (no overlong form,
// no surrogate, nothing past U+10FFFF), or 0.
std::size_t SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  std::size_t length = 0;
  uint32_t lowest = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only points past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, lowest = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, lowest = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, lowest = 0x10000;
  if (length == 0 || at + length > text.size()) return 0;
  // Keeps the lead's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  uint32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    point = point << 6 | (byte(i) & 0x3F);
  }
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  // The C1 controls are controls in UTF-8 too.
  if (point >= 0x80 && point <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[at++];
      continue;
    }
    const std::size_t length = byte >= 0x80 ? SequenceAt(text, at) : 0;
    // Only one byte is escaped before scanning resumes, so a valid character after a broken lead
    // survives; C2 9B becomes \xc2\x9b in two rounds.
    if (length == 0) {
      AppendEscaped(out, byte);
      ++at;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
  return out;
}
