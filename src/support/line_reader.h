// The line reader behind every prompt that takes a whole line.
#pragma once

#include <string>

// Exit status of a run whose standard input ended while an answer was awaited.
constexpr int kInputEndedStatus = 5;

// Flushes standard output, then reads the next line of standard input and returns it without
// its line end and a carriage return before it (blanks at either end stay). When the read does
// not end at a line end (end of input, a last line without a line end, a stream error) the
// process ends at once with status 5.
std::string ReadLine();

// Ends the process with status 5, without a message: standard input can deliver no answer.
[[noreturn]] void EndOnInputLoss();
