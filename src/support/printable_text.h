// Text that came from a disk or a file, made safe to print: nothing read from outside may move
// the cursor, change colours or retitle the terminal.
#pragma once

#include <string>

// `text` with every control byte written as \xHH (lower-case hexadecimal): C0 (0x00 to 0x1F),
// DEL (0x7F), the C1 range (U+0080 to U+009F, and the raw bytes 0x80 to 0x9F outside UTF-8),
// and any byte that is not part of well-formed UTF-8. Well-formed UTF-8 text passes unchanged.
std::string Printable(const std::string& text);
