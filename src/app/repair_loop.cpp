#include "app/repair_loop.h"

#include <iostream>

#include "app/command_menu.h"
#include "app/exit_status.h"
#include "app/lost_partitions_offer.h"
#include "app/write_preview.h"
#include "support/prompts.h"

namespace {

constexpr char kMenuPrompt[] = "\nMBR command (? for help): ";

// kSuccess unless an erasure the user agreed to failed.
int OfferGptErasure(BasicMBRData& table) {
  if (table.DetectGptSignatures() <= 0) return exit_status::kSuccess;
  std::cout << "\nNOTICE: GPT signatures detected on the disk, but no 0xEE protective "
            << "partition!\nThe GPT signatures are probably left over from a previous "
            << "partition table.\nDo you want to delete them (if you answer 'Y', this "
            << "will happen\nimmediately)? ";
  if (AskYesNo() != 'Y') return exit_status::kSuccess;
  std::cout << "Erasing GPT data!\n";
  const int32_t erased = table.EraseGptSignatures();
  if (erased != 1) std::cerr << "GPT signature erasure failed!\n";
  return exit_status::OfTableWrite(erased);
}

bool ConfirmWrite() {
  std::cout << "\nFinal checks complete. About to write MBR data. THIS WILL OVERWRITE "
            << "EXISTING\nPARTITIONS!!\n\nDo you want to proceed? ";
  return AskYesNo() == 'Y';
}

}  // namespace

int RunRepairLoop(BasicMBRData& table) {
  const std::vector<LoadedNumber> loadedNumbers = NumberAsLoaded(table);
  if (const int erasure = OfferGptErasure(table); erasure != exit_status::kSuccess) return erasure;
  OfferLostLogicals(table);
  table.MakeTableValid();
  for (;;) {
    if (RunCommandMenu(table, kMenuPrompt) <= 0) return exit_status::kSuccess;
    ShowWritePreview(table, loadedNumbers);
    if (ConfirmWrite()) break;
  }
  const int32_t written = table.WriteToDevice();
  // A disk that holds what it held at loading has nothing new for the system to read.
  if (written != 0) table.disk->SyncPartitionTable();
  return exit_status::OfTableWrite(written);
}
