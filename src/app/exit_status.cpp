/*
 * Maps the outcome of a write to the program's exit status; the table's integer results are first
 * turned into journal outcomes, so one switch decides for both.
 */
#include "app/exit_status.h"

namespace exit_status {

int OfWrite(WriteJournal::Result outcome) {
  switch (outcome) {
    case WriteJournal::Written: return kSuccess;
    case WriteJournal::NothingWritten:
    case WriteJournal::Restored: return kNothingWritten;
    case WriteJournal::Damaged: return kLeftPartWritten;
  }
  return kLeftPartWritten;
}

int OfTableWrite(int32_t result) {
  if (result == 1) return OfWrite(WriteJournal::Written);
  return OfWrite(result == 0 ? WriteJournal::NothingWritten : WriteJournal::Damaged);
}

}  // namespace exit_status
