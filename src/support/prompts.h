// Yes/no questions, bounded number input and the check of hexadecimal input. Questions go to
// standard output, answers come from standard input; every one of them ends the process with
// status 5 when standard input can no longer deliver a complete line.
#pragma once

#include <cstdint>
#include <string>

// Writes "(Y/N): " and reads answers until one begins with y, Y, n or N; returns 'Y' or 'N'.
// Every refused answer is followed by "Your option? " before the question is repeated.
char AskYesNo();

// Writes `prompt` as it stands and reads a line of at most 254 characters (a longer line ends
// the process with status 5). A decimal number at its start, after blanks, within [low, high] is
// returned; one outside them prints "Value out of range\n" and asks again; no number at all gives
// `def`.
uint64_t AskNumber(uint64_t low, uint64_t high, uint64_t def, const std::string& prompt);

// True when `text`, without a leading "0x", holds at least one hexadecimal digit and nothing but
// hexadecimal digits, blanks and line ends.
bool IsHex(std::string text);

// Reads an unsigned decimal number at the start of `text` as "%I64u" formatted input does:
// white space skipped, an optional sign, then digits (a '-' negates modulo 2^64, a value beyond
// 64 bits saturates). False when no digit follows.
bool ScanUnsigned64(const std::string& text, uint64_t* value);

// Reads a hexadecimal number at the start of `text` as "%x" formatted input does: white space
// skipped, an optional sign, an optional "0x" or "0X", then hex digits (a value beyond 32 bits
// saturates). False when no digit follows.
bool ScanHex32(const std::string& text, uint32_t* value);
