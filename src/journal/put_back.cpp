/*
 * Reads what each listed sector holds now, gives the journal those bytes to expect and the
 * backup's old bytes to write, and closes the disk once the commit has ended.
 */
#include "journal/put_back.h"

#include <iostream>

WriteJournal::Result PutBackOldBytes(DiskAccess& disk, const BackupContents& backup, const BackupChoice& choice) {
  WriteJournal journal(disk);
  journal.SetBackup(choice, BackupKind::Restore);
  std::vector<SectorContent> now;
  const int length = static_cast<int>(backup.sectorBytes);
  for (const BackupSector& s : backup.sectors) {
    std::vector<uint8_t> bytes(backup.sectorBytes, 0);
    // A failed read is not reported here: Commit reads the sector again and writes nothing when
    // that fails.
    if (disk.SeekToSector(s.sector)) disk.ReadBytes(bytes.data(), length);
    now.push_back({s.sector, bytes});
    journal.Add(s.sector, s.oldBytes.data(), s.oldBytes.size());
  }
  // The journal reads them again under the lock: a change in between stops the restore.
  journal.Expect(now);
  const WriteJournal::Result outcome = journal.Commit();
  std::cout.flush();
  std::cerr.flush();
  disk.CloseDevice();
  return outcome;
}
