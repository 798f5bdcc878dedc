/*
 * Points std::cin, std::cout and std::cerr at string buffers on construction and gives them back
 * on destruction.
 */
#include "support/captured_output.h"

namespace tabmend_test {

CapturedOutput::CapturedOutput(const std::string& input)
    : in_(input),
      oldIn_(std::cin.rdbuf(in_.rdbuf())),
      oldOut_(std::cout.rdbuf(out_.rdbuf())),
      oldErr_(std::cerr.rdbuf(err_.rdbuf())),
      oldOutFlags_(std::cout.flags()),
      oldInState_(std::cin.rdstate()) {
  std::cin.clear();
}

CapturedOutput::~CapturedOutput() {
  // The streams must let go of these buffers before the members holding them are destroyed.
  std::cin.rdbuf(oldIn_);
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
  std::cout.flags(oldOutFlags_);
  std::cout.fill(' ');
  std::cin.clear(oldInState_);
}

}  // namespace tabmend_test
