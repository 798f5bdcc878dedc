/*
 * Loads each device into a table of its own and prints it, so that only the refusal status carries
 * over from one disk to the next. A GPT disk is turned away before the repair pass, while leftover
 * signatures only add a notice.
 */
#include "app/list_mode.h"

#include <iostream>

#include "app/exit_status.h"
#include "app/lost_partitions_offer.h"
#include "mbr/basic_mbr.h"
#include "mbr/table_rescue.h"

namespace {

bool ListDevice(const std::string& device, platform::Requests& requests) {
  BasicMBRData table(requests);
  std::cout << "\nLoading MBR data from " << device << "\n";
  if (!table.LoadFromDevice(device)) {
    std::cerr << "\nUnable to read MBR data from '" << device << "'!\n";
    return false;
  }
  if (table.state == Protective || table.state == Hybrid) {
    std::cerr << "\nThis disk appears to be a GPT disk. Use GNU Parted or fdisk on it!\n";
    return false;
  }
  if (table.DetectGptSignatures() > 0) {
    std::cout << "\nNOTICE: GPT signatures detected on the disk, but no 0xEE protective partition!\n";
  }
  // What the quick search at loading found is shown, not added: nothing is asked here.
  if (!table.Notes().lostLogicals.empty()) {
    ShowFoundPartitions(table.Notes().lostLogicals, table.sectorSize);
    std::cout << "The listing below leaves them out; tabmend " << device << " offers to add them.\n";
  }
  TellLeftOut(table.Notes().leftOutLogicals);
  table.MakeTableValid();
  table.PrintTable();
  // Flushing here keeps this listing ahead of the next device's messages on standard error.
  std::cout.flush();
  std::cerr.flush();
  return true;
}

}  // namespace

int ListDevices(const std::vector<std::string>& devices, platform::Requests& requests) {
  int status = exit_status::kSuccess;
  for (const std::string& device : devices) {
    // A refusal sticks but does not end the loop: listed, refused, listed gives 1.
    if (!ListDevice(device, requests)) status = exit_status::kRefused;
  }
  return status;
}
