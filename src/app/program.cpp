#include "app/program.h"

#include <iostream>
#include <string>

#include "app/blank_disk_offer.h"
#include "app/cut_off_offer.h"
#include "app/exit_status.h"
#include "app/lost_partitions_offer.h"
#include "app/list_mode.h"
#include "app/options.h"
#include "app/repair_loop.h"
#include "app/restore_command.h"
#include "app/version.h"
#include "journal/backup_record.h"
#include "mbr/basic_mbr.h"
#include "support/line_reader.h"

namespace {

// Where the writes of this run keep their backups.
BackupChoice BackupChoiceOf(const ProgramOptions& options) {
  BackupChoice choice;
  if (options.noBackup) choice.where = BackupChoice::Where::None;
  else if (!options.backupFile.empty()) choice = {BackupChoice::Where::NamedFile, options.backupFile};
  return choice;
}

// The interactive repair of the one device named, or asked for when none is.
int Repair(const char* programName, const ProgramOptions& options, platform::Requests& requests) {
  BasicMBRData table(requests);
  table.backup = BackupChoiceOf(options);
  std::cout << "Tabmend " << kVersion << "\n";

  std::string device;
  if (options.devices.empty()) {
    std::cout << "Type device filename, or press <Enter> to exit: ";
    device = ReadLine();
    if (device.empty()) return exit_status::kSuccess;
  } else if (options.devices.size() == 1) {
    device = options.devices.front();
  } else {
    std::cerr << "Usage: " << programName << " device_filename\n";
    return exit_status::kRefused;
  }

  std::cout << "\nLoading MBR data from " << device << "\n";
  const bool loaded = table.LoadFromDevice(device);
  // A write cut off part-way may be why sector 0 holds what it holds: that comes before anything
  // else is asked, also of a disk the load could not make sense of.
  if (table.disk->IsOpen()) {
    // A backup named on the disk itself would be overwritten by the write it is to undo: said
    // before anything is asked.
    if (const std::string why = RefusalOfNamedPlace(*table.disk, table.backup); !why.empty()) {
      ReportRefusedPlace(table.backup.file, why);
      std::cerr << "Nothing was written to the disk.\n";
      return exit_status::kNothingWritten;
    }
    if (const int status = PutRightCutOffWrites(*table.disk, table.backup); status != kGoOnWithRepair) return status;
  }
  if (!loaded && !OfferMissingSignature(table) && !OfferSearchOfBlankDisk(table)) {
    std::cerr << "\nUnable to read MBR data from '" << device << "'! Exiting!\n\n";
    return exit_status::kRefused;
  }
  if (table.state == Protective || table.state == Hybrid) {
    std::cerr << "\nThis disk appears to be a GPT disk. Use GNU Parted or fdisk on it!\n"
              << "Exiting!\n\n";
    return exit_status::kRefused;
  }
  if (loaded) OfferSearchOfEmptyTable(table);
  return RunRepairLoop(table);
}

}  // namespace

int RunProgram(int argc, const char* const* argv, platform::Requests& requests) {
  // Before any disk is opened: a disk must never take the place of a closed standard stream.
  requests.EnsureStandardStreams();
  const ProgramOptions options = ParseOptions(argc, argv);
  switch (options.mode) {
    case ProgramOptions::Mode::Help:
      PrintSynopsis(std::cout);
      return exit_status::kSuccess;
    case ProgramOptions::Mode::Version:
      std::cout << "tabmend " << kVersion << "\n";
      return exit_status::kSuccess;
    case ProgramOptions::Mode::Invalid:
      std::cerr << "tabmend: " << options.error << "\n\n";
      PrintSynopsis(std::cerr);
      return exit_status::kRefused;
    case ProgramOptions::Mode::List:
      return ListDevices(options.devices, requests);
    case ProgramOptions::Mode::Restore:
      return RestoreFromBackup(options.restoreFile, options.devices.front(), BackupChoiceOf(options), requests);
    case ProgramOptions::Mode::Repair:
      break;
  }
  return Repair(argc > 0 ? argv[0] : "tabmend", options, requests);
}
