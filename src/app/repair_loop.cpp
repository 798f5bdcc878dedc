#include "app/repair_loop.h"

#include <algorithm>
#include <iostream>

#include "app/command_menu.h"
#include "app/exit_status.h"
#include "app/lost_partitions_offer.h"
#include "app/write_preview.h"
#include "support/prompts.h"

namespace {

constexpr char kMenuPrompt[] = "\nMBR command (? for help): ";

// kSuccess unless an erasure the user agreed to failed; then the status of that failed write. The
// failure is told, and the run goes on: the table is a write of its own.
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
  // A failed erasure decides the status unless the table's write fares worse.
  const int erasure = OfferGptErasure(table);
  OfferLostLogicals(table);
  table.MakeTableValid();
  OfferWhatLeftOutFindsHid(table);
  for (;;) {
    const int planned = RunCommandMenu(table, kMenuPrompt);
    if (planned == 0) {
      std::cerr << "No partition is planned as primary or logical. Nothing was written to the disk.\n";
    }
    if (planned <= 0) return erasure;
    ShowWritePreview(table, loadedNumbers);
    if (ConfirmWrite()) break;
  }
  const int32_t written = table.WriteToDevice();
  // A disk that holds what it held at loading has nothing new for the system to read.
  if (written != 0) table.disk->SyncPartitionTable();
  return std::max(erasure, exit_status::OfTableWrite(written));
}
