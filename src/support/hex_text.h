// Numbers as the messages and listings show them in hexadecimal.
#pragma once

#include <cstdint>
#include <string>

// `value` in upper-case hexadecimal digits, padded with zeros to at least `digits` of them, with
// no prefix: HexDigits(0xAA55, 4) is "AA55", HexDigits(7, 2) is "07".
std::string HexDigits(uint64_t value, int digits);
