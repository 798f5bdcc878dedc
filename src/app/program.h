// The program entry: banner, device name, loading, classification and the repair loop.
#pragma once

#include "disk/platform.h"

// Runs the whole program on the command line `argv` and returns its exit status: 0 after the
// repair loop and for an empty device name, 1 for the usage line and every refusal. (End of
// standard input ends the process with status 5 from inside.)
int RunProgram(int argc, const char* const* argv, platform::Requests& requests = platform::System());
