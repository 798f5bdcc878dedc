// The one-letter command menu. Each command's letter, help line and action stand together in one
// table, so the help text and the dispatch cannot drift apart.
#include "app/command_menu.h"

#include <cctype>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>

#include "app/lost_partitions_offer.h"
#include "support/line_reader.h"
#include "support/prompts.h"

namespace {

constexpr int kQuit = -1;
constexpr int kKeepGoing = std::numeric_limits<int>::min();  // no result yet: read the next command
constexpr uint64_t kFirstPartitionNumber = 1;

// What one menu call remembers between its commands.
struct MenuSession {
  BasicMBRData& table;
  bool listedOnce = false;
};

// An action returns kKeepGoing, or the result with which the menu returns.
using Action = int (*)(MenuSession&);

struct Command {
  char letter;
  const char* help;
  Action action;
};

int AskSlot(const char* prompt) {
  return static_cast<int>(AskNumber(kFirstPartitionNumber, kSlotCount, kFirstPartitionNumber, prompt) - 1);
}

int ToggleActive(MenuSession& menu) {
  MBRPart& slot = menu.table.partitions[AskSlot("Toggle active flag for partition: ")];
  if (slot.inclusion != Omitted) slot.bootFlag ^= 0x80;
  return kKeepGoing;
}

int RecomputeAllChs(MenuSession& menu) {
  for (MBRPart& slot : menu.table.partitions) slot.RecomputeCHS();
  return kKeepGoing;
}

int SetLogical(MenuSession& menu) {
  menu.table.SetInclusionwChecks(AskSlot("Partition to set as logical: "), Logical);
  return kKeepGoing;
}

int FindLost(MenuSession& menu) {
  FindLostPartitions(menu.table);
  return kKeepGoing;
}

int Omit(MenuSession& menu) {
  menu.table.SetInclusionwChecks(AskSlot("Partition to omit: "), Omitted);
  // A find the user leaves out keeps nothing hidden either.
  OfferWhatLeftOutFindsHid(menu.table);
  return kKeepGoing;
}

int SetPrimary(MenuSession& menu) {
  menu.table.SetInclusionwChecks(AskSlot("Partition to set as primary: "), Primary);
  return kKeepGoing;
}

int Print(MenuSession& menu) {
  if (!menu.listedOnce) {
    std::cout << "\n** NOTE: Partition numbers do NOT indicate final primary/logical "
              << "status,\n** unlike in most MBR partitioning tools!\n\a"
              << "\n** Extended partitions are not displayed, but will be generated "
              << "as required.\n";
    menu.listedOnce = true;
  }
  menu.table.PrintTable();
  return kKeepGoing;
}

int Quit(MenuSession&) {
  std::cout << "This will abandon your changes. Are you sure? ";
  return AskYesNo() == 'Y' ? kQuit : kKeepGoing;
}

int Sort(MenuSession& menu) {
  menu.table.SortPartitions(0);
  return kKeepGoing;
}

// Asks until a code from 0x01 to 0xFF is typed; an answer that is no hex number keeps the last.
uint32_t AskTypeCode() {
  uint32_t code = 0;
  while (code < 0x01 || code > 0xFF) {
    std::cout << "Enter an MBR hex code: ";
    const std::string line = ReadLine();
    uint32_t typed = 0;
    if (IsHex(line) && ScanHex32(line, &typed)) code = typed;
  }
  return code;
}

int ChangeType(MenuSession& menu) {
  MBRPart& slot = menu.table.partitions[AskSlot("Partition to change type code: ")];
  if (slot.sectorCount == 0) return kKeepGoing;
  const uint8_t code = static_cast<uint8_t>(AskTypeCode());
  // A primary of type 0xEE would make the disk read as a GPT disk, and the table invisible.
  if (code == kProtectiveType && slot.Planned() == Primary) {
    std::cerr << "Partition #" << (&slot - menu.table.partitions) + 1 << " is primary, and type 0xEE in sector 0 "
              << "would make the disk read as a GPT disk. Aborting change!\n";
    return kKeepGoing;
  }
  slot.SetType(code, /*allowExtended=*/false);
  return kKeepGoing;
}

int Write(MenuSession& menu) {
  int planned = 0;
  for (const MBRPart& slot : menu.table.partitions) planned += slot.Planned() == Primary || slot.Planned() == Logical;
  return planned;
}

const Command kCommands[] = {
    {'a', "a\ttoggle the active/boot flag\n", ToggleActive},
    {'c', "c\trecompute all CHS values\n", RecomputeAllChs},
    {'f', "f\tfind lost logical partitions\n", FindLost},
    {'l', "l\tset partition as logical\n", SetLogical},
    {'o', "o\tomit partition\n", Omit},
    {'p', "p\tprint the MBR partition table\n", Print},
    {'q', "q\tquit without saving changes\n", Quit},
    {'r', "r\tset partition as primary\n", SetPrimary},
    {'s', "s\tsort MBR partitions\n", Sort},
    {'t', "t\tchange partition type code\n", ChangeType},
    {'w', "w\twrite the MBR partition table to disk and exit\n", Write},
};

void ShowHelp() {
  for (const Command& command : kCommands) std::cout << command.help;
}

const Command* FindCommand(char typed) {
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(typed)));
  for (const Command& command : kCommands) {
    if (command.letter == letter) return &command;
  }
  return nullptr;
}

}  // namespace

int RunCommandMenu(BasicMBRData& table, const std::string& prompt) {
  MenuSession menu{table};
  for (;;) {
    std::cout << prompt;
    const std::string line = ReadLine();
    if (line.empty()) continue;
    const Command* command = FindCommand(line[0]);
    if (command == nullptr) {
      ShowHelp();
      continue;
    }
    const int result = command->action(menu);
    if (result != kKeepGoing) return result;
  }
}
