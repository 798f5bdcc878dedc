// --list: each device loaded in turn and shown the way the menu's "p" shows it, after the repair
// pass the menu would start from. Nothing is asked and nothing is written; the disks are only
// read.
#pragma once

#include <string>
#include <vector>

#include "disk/platform.h"

// Prints, for every device in order, "\nLoading MBR data from <device>\n", the loading's and the
// repair pass's warnings, a notice of GPT leftovers, and the listing. A device that cannot be
// loaded, or is a GPT disk, gets the reason on standard error and the next one is listed all
// the same. 0 when every device was listed, else 1.
int ListDevices(const std::vector<std::string>& devices, platform::Requests& requests);
