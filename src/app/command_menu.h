// The one-letter command menu of the repair session.
#pragma once

#include <string>

#include "mbr/basic_mbr.h"

// Shows `prompt` and reads one-letter commands for `table` until "q" is confirmed (-1) or "w" is
// given (the number of slots planned primary or logical). An unknown letter prints the help; an
// empty line asks again.
int RunCommandMenu(BasicMBRData& table, const std::string& prompt);
