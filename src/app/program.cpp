#include "app/program.h"

#include <iostream>
#include <string>

#include "app/repair_loop.h"
#include "mbr/basic_mbr.h"
#include "support/line_reader.h"

namespace {

constexpr char kVersion[] = "1.0.6";
constexpr int kSuccess = 0;
constexpr int kRefused = 1;

}  // namespace

int RunProgram(int argc, const char* const* argv, platform::Requests& requests) {
  // Before any disk is opened: a disk must never take the place of a closed standard stream.
  requests.EnsureStandardStreams();
  BasicMBRData table(requests);
  std::cout << "Tabmend " << kVersion << "\n";

  std::string device;
  if (argc == 1) {
    std::cout << "Type device filename, or press <Enter> to exit: ";
    device = ReadLine();
    if (device.empty()) return kSuccess;
  } else if (argc == 2) {
    device = argv[1];
  } else {
    std::cerr << "Usage: " << argv[0] << " device_filename\n";
    return kRefused;
  }

  std::cout << "\nLoading MBR data from " << device << "\n";
  if (!table.LoadFromDevice(device)) {
    std::cerr << "\nUnable to read MBR data from '" << device << "'! Exiting!\n\n";
    return kRefused;
  }
  if (table.state == Protective || table.state == Hybrid) {
    std::cerr << "\nThis disk appears to be a GPT disk. Use GNU Parted or fdisk on it!\n"
              << "Exiting!\n\n";
    return kRefused;
  }
  return RunRepairLoop(table);
}
