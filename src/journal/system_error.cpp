/*
 * Prints a failure as a phrase without end punctuation, so that the caller's message can continue
 * after it.
 */
#include "journal/system_error.h"

void PrintSystemError(std::ostream& out, platform::Requests& system, int code, ShortTransferWords words) {
  if (code == 0) {
    out << (words == ShortTransferWords::Capitalised ? "A short transfer" : "a short transfer");
    return;
  }
  out << "Error " << code << " (" << system.ErrorText(code) << ")";
}
