// Every exit status of the program, and the one rule that turns the outcome of a write into one.
#pragma once

#include <cstdint>

#include "journal/write_journal.h"
#include "support/line_reader.h"

namespace exit_status {

constexpr int kSuccess = 0;          // the work asked for is done: written, restored, listed, or nothing asked
constexpr int kRefused = 1;          // the usage line, every refusal, a "no" to a restore, a disk not listed
constexpr int kNothingWritten = 2;   // "Y", but nothing was written, or all of it was put back
constexpr int kLeftPartWritten = 3;  // "Y", a write failed and putting back failed too
constexpr int kInputEnded = kInputEndedStatus;  // standard input ended while an answer was awaited (5)

// The status a run ends with after a write whose outcome is `outcome`.
int OfWrite(WriteJournal::Result outcome);

// The same for the table's own results (WriteToDevice, EraseGptSignatures): 1 written, 0
// nothing written, anything else left part-written.
int OfTableWrite(int32_t result);

}  // namespace exit_status
