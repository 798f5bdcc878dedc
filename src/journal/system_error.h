// How every message of the write and of the backups names a failure of the system.
#pragma once

#include <ostream>

#include "disk/platform.h"

// Whether the words for a transfer that came up short start a sentence of their own.
enum class ShortTransferWords { InSentence, Capitalised };

// Prints "Error <code> (<the system's words>)" to `out`; for code 0, a transfer that came up short
// without a failure, "a short transfer" ("A short transfer" with Capitalised).
void PrintSystemError(std::ostream& out, platform::Requests& system, int code,
                      ShortTransferWords words = ShortTransferWords::InSentence);
