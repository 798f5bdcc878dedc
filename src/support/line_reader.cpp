#include "support/line_reader.h"

#include <cstdlib>
#include <iostream>

void EndOnInputLoss() {
  // The answer never came: the line is ended here, so that the shell's prompt starts on its own.
  std::cout << "\n";
  std::cout.flush();
  std::cerr.flush();
  std::exit(kInputEndedStatus);
}

std::string ReadLine() {
  std::cout.flush();
  std::string line;
  std::getline(std::cin, line);
  // getline sets eofbit when it ran into the end before a line end, even if it read characters.
  if (!std::cin.good()) EndOnInputLoss();
  // An answer typed on a Windows console, or piped from a file with CR LF line ends, ends in a
  // carriage return on every system; it is no part of the answer.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
