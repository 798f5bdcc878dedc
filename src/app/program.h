// The program entry: banner, device name, loading, classification and the repair loop.
#pragma once

#include "disk/platform.h"

// Runs the whole program on the command line `argv` and returns its exit status: 0 for an empty
// device name and after a repair that wrote the table or wrote nothing at the user's wish, 1 for
// the usage line and every refusal, 2 and 3 after a final "Y" that did not end in a written
// table (exit_status.h names them all). (End of standard input ends the process with status 5
// from inside.)
int RunProgram(int argc, const char* const* argv, platform::Requests& requests = platform::System());
