// The suite's guard against writes into recognised filesystems: every test that writes a table,
// in process or by running the program, fails when the write changed a sector inside a
// filesystem the load or a search recognised, unless it declares that it expects such a write.
#pragma once

#include <cstdint>
#include <string>

#include "mbr/basic_mbr.h"

namespace tabmend_test {

// While one lives, the guards below let a write into a recognised filesystem pass: for the tests
// of a user's plan that lands in one, as the preview warns of it.
class WritesIntoFilesystemsExpected {
 public:
  WritesIntoFilesystemsExpected();
  ~WritesIntoFilesystemsExpected();
  WritesIntoFilesystemsExpected(const WritesIntoFilesystemsExpected&) = delete;
  WritesIntoFilesystemsExpected& operator=(const WritesIntoFilesystemsExpected&) = delete;
};

// table.WriteToDevice(), after failing the current test (without stopping it) for every sector
// of the plan's write that lands in a recognised filesystem (WritesIntoFilesystems).
int32_t GuardedWrite(BasicMBRData& table);

// Fails the current test (without stopping it) when a run's standard output `out` shows a write
// of a table ("Done writing data!", or its backup made) after a preview that warned of a sector
// inside a filesystem, with no preview in between.
void ExpectNoWriteIntoFilesystemsIn(const std::string& out);

}  // namespace tabmend_test
