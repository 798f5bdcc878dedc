/*
 * Turns a failed load into one line on standard error, picking the words from the error code, the
 * sector number or the count of bytes read; both functions only report and leave the failure
 * itself to the caller.
 */
#include "mbr/load_failure.h"

#include <iostream>

#include "mbr/boot_record.h"
#include "support/hex_text.h"

void ExplainUnreadableSector(DiskAccess& disk, uint64_t sector, int errorCode) {
  std::cerr << "tabmend: cannot read sector " << sector << " of " << disk.SystemPath() << ": ";
  if (errorCode != 0) std::cerr << disk.ErrorText(errorCode) << "\n";
  else if (sector == 0) std::cerr << "the disk holds less than one sector\n";
  else std::cerr << "the disk ends before it\n";
}

void ExplainMissingSignature(DiskAccess& disk, const uint8_t* record, int32_t bytesRead) {
  std::cerr << "tabmend: " << disk.SystemPath() << ": sector 0 has no MBR boot signature (";
  // After a short read the signature bytes never came from the disk, so only the count is told.
  if (bytesRead < boot_record::kBytes) {
    std::cerr << "the disk holds only " << bytesRead << (bytesRead == 1 ? " byte" : " bytes") << ", less than one "
              << boot_record::kBytes << "-byte sector)\n";
    return;
  }
  std::cerr << "bytes 510 and 511 hold ";
  std::cerr << "0x" << HexDigits(record[boot_record::kSignatureOffset], 2) << " 0x"
            << HexDigits(record[boot_record::kSignatureOffset + 1], 2) << ", not 0x55 0xAA)\n";
}
