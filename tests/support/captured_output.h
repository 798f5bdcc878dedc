// Redirects standard input, output and error of the C++ streams for one test.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace tabmend_test {

class CapturedOutput {
 public:
  // `input` becomes what std::cin reads.
  explicit CapturedOutput(const std::string& input = "");
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string Stdout() const { return out_.str(); }
  std::string Stderr() const { return err_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::streambuf* oldIn_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
  std::ios_base::fmtflags oldOutFlags_;
  std::ios_base::iostate oldInState_;
};

}  // namespace tabmend_test
