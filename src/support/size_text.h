// The size text with binary prefixes shown in the listing.
#pragma once

#include <cstdint>
#include <string>

// `blocks` blocks of `blockSize` bytes as text: "N bytes" up to 1024 bytes, otherwise the value
// with one decimal place and a binary prefix ("1.5 KiB", "465.8 GiB"). The product wraps at 2^64.
std::string FormatSize(uint64_t blocks, uint32_t blockSize);
