// Runs the fuzz target once over every file of the folders it is given, as libFuzzer would replay
// them, in the differential mode: the target aborts on the first finding, and the name of the
// input that was running is printed.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string current;

void SayWhich(int) {
  std::fprintf(stderr, "fuzz_corpus_tests: finding on %s\n", current.c_str());
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TABMEND_FUZZ_DIFFERENTIAL", "1", 1);
  LLVMFuzzerInitialize(&argc, &argv);
  std::signal(SIGABRT, SayWhich);
  int inputs = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[a])) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      current = file.string();
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  std::fprintf(stdout, "%d inputs without a finding\n", inputs);
  return inputs > 0 ? 0 : 1;
}
