/*
 * Both guards share one count: while a declaration object lives, neither reports anything.
 * GuardedWrite asks for the planned writes before the table is written, and the other guard reads
 * the text a run has already printed. Their failures are non-fatal, so the write still takes place
 * and its result reaches the caller.
 */
#include "support/write_guard.h"

#include <gtest/gtest.h>

#include "mbr/table_rescue.h"

namespace tabmend_test {
namespace {

// A count rather than a flag, so that declarations can nest: when an inner one ends, 2 becomes 1
// and the guards stay quiet.
int expected = 0;

// What the program prints: the preview's heading, its warning, and the signs of a write.
constexpr char kPreview[] = "\nThe disk will hold this table";
constexpr char kWarning[] = "Warning! The write changes sector ";
const char* const kWriteSigns[] = {"Done writing data!", "Backup of the sectors about to change: "};

}  // namespace

WritesIntoFilesystemsExpected::WritesIntoFilesystemsExpected() { ++expected; }
WritesIntoFilesystemsExpected::~WritesIntoFilesystemsExpected() { --expected; }

int32_t GuardedWrite(BasicMBRData& table) {
  if (expected == 0) {
    for (const WriteIntoFilesystem& write : WritesIntoFilesystems(table)) {
      ADD_FAILURE() << "the write changes sector " << write.sector << ", inside the " << write.filesystem.description
                    << " filesystem that starts at sector " << write.filesystem.start;
    }
  }
  return table.WriteToDevice();
}

void ExpectNoWriteIntoFilesystemsIn(const std::string& out) {
  if (expected > 0) return;
  for (const char* sign : kWriteSigns) {
    for (std::size_t at = out.find(sign); at != std::string::npos; at = out.find(sign, at + 1)) {
      const std::size_t preview = out.rfind(kPreview, at);
      if (preview == std::string::npos) continue;
      // The search runs forward from the nearest preview before the sign, so a warning found past
      // the sign belongs to something later and does not count.
      const std::size_t warning = out.find(kWarning, preview);
      if (warning == std::string::npos || warning > at) continue;
      ADD_FAILURE() << "the run wrote after a preview that warned: "
                    << out.substr(warning, out.find('\n', warning) - warning) << "\n"
                    << out;
      return;
    }
  }
}

}  // namespace tabmend_test
