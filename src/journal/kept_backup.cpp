/*
 * Loads a backup file within a size limit and judges it: whether it decodes, which disk it fits,
 * whether it lists only sectors that a table write changes, and how far that write got.
 * ReadKeptBackup fills the contents through DecodeBackup alone, so its `read` and `fault` have to
 * be checked before the contents go to the other functions. CompareWithDisk gives one answer for
 * each listed sector and JudgeWrite folds them into one verdict. ListsOnlyTableSectors works from
 * the backup alone, while matching and comparing read the disk and move its position.
 */
#include "journal/kept_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "journal/backup_place.h"

namespace {

constexpr std::size_t kIdentifierOffset = 440;
constexpr std::size_t kFirstEntryOffset = 446;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kSignatureOffset = 510;
constexpr char kGptSignature[] = "EFI PART";

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
  // The caller makes sure that four bytes follow `at`. The top byte is widened first because
  // shifting it by 24 as an int could reach the sign bit.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The mask lets 0x85 count along with 0x05; 0x0F is matched exactly.
bool IsExtended(uint8_t type) { return (type & 0x7F) == 0x05 || type == 0x0F; }

bool HasBootSignature(const std::vector<uint8_t>& bytes) {
  // The size test also covers the entry reads in ChainSectors, the furthest of which ends at byte
  // 505.
  return bytes.size() >= 512 && bytes[kSignatureOffset] == 0x55 && bytes[kSignatureOffset + 1] == 0xAA;
}

// The EBR sectors, among those `records` holds, that the table in `records[0]` leads to: every
// extended entry of sector 0, then the link (second entry) of each EBR, counted from the start
// of its extended partition.
std::set<uint64_t> ChainSectors(const std::map<uint64_t, const std::vector<uint8_t>*>& records) {
  std::set<uint64_t> chain;
  const auto zero = records.find(0);
  if (zero == records.end() || !HasBootSignature(*zero->second)) return chain;
  for (int e = 0; e < 4; ++e) {
    const std::size_t entry = kFirstEntryOffset + e * kEntryBytes;
    if (!IsExtended((*zero->second)[entry + 4])) continue;
    // Links count from here and not from the EBR that holds them: with a start of 2048 and a link
    // of 4096 the next EBR is at 6144, and a further link is again added to 2048.
    const uint64_t extendedStart = Le32(*zero->second, entry + 8);
    for (uint64_t ebr = extendedStart; ebr != 0;) {
      const auto record = records.find(ebr);
      // The walk ends at a sector the backup does not list, at one without the signature, or at
      // one already in the chain. The last case stops a table whose links form a loop.
      if (record == records.end() || !HasBootSignature(*record->second) || !chain.insert(ebr).second) break;
      const std::size_t link = kFirstEntryOffset + kEntryBytes;
      const uint32_t next = Le32(*record->second, link + 8);
      ebr = IsExtended((*record->second)[link + 4]) && next != 0 ? extendedStart + next : 0;
    }
  }
  return chain;
}

// Whether `bytes` has an EBR's shape as this program writes one: the boot signature, and no
// entry after the second (the boot code copies sector 0's).
bool IsWrittenEbr(const std::vector<uint8_t>& bytes) {
  if (!HasBootSignature(bytes)) return false;
  // The third and fourth entries, bytes 478 to 509, must all be zero.
  const auto unusedEntries = bytes.begin() + kFirstEntryOffset + 2 * kEntryBytes;
  return std::all_of(unusedEntries, bytes.begin() + kSignatureOffset, [](uint8_t b) { return b == 0; });
}

// A put-back of a write cut off before sector 0 lists the EBRs the write had put down already:
// the sector 0 that leads to them never reached the disk, so no chain of the backup does.
bool EbrOfACutOffWrite(const BackupContents& backup, const BackupSector& s) {
  return backup.kind == BackupKind::Restore && (IsWrittenEbr(s.oldBytes) || IsWrittenEbr(s.newBytes));
}

bool HoldsGptHeader(const BackupSector& s) {
  // Leaves out the terminating zero, so eight bytes are compared.
  const std::size_t n = sizeof kGptSignature - 1;
  const auto starts = [&](const std::vector<uint8_t>& b) { return b.size() >= n && std::memcmp(b.data(), kGptSignature, n) == 0; };
  // Either side is enough, since a write may put a header down where there was none or wipe one
  // that was there.
  return starts(s.oldBytes) || starts(s.newBytes);
}

}  // namespace

KeptBackup ReadKeptBackup(platform::Requests& system, const std::string& path) {
  KeptBackup kept;
  errno = 0;
  const platform::Handle handle = system.OpenForReading(path);
  if (handle == platform::kNoHandle) {
    kept.readError = errno;
    return kept;
  }
  uint64_t size = 0;
  bool done = system.FileBytes(handle, &size);
  kept.readError = errno;
  // Tested before any buffer is sized from the file's length. The file counts as read, with a
  // fault, so that the caller can tell it from a system error.
  if (done && size > kMostBackupBytes) {
    system.Close(handle);
    kept.read = true;
    kept.fault = BackupFault::TooLarge;
    return kept;
  }
  // The header first: no more is read than it lists.
  std::vector<uint8_t> head(static_cast<std::size_t>(std::min<uint64_t>(size, kBackupHeadBytes)));
  errno = 0;
  done = done && (head.empty() || system.ReadAt(handle, 0, head.data(), head.size()) == head.size());
  const uint64_t listed = done ? BackupBytesListed(head) : 0;
  // If the header lists 4096 bytes, a file of 3000 is Truncated and one of 5000 is Damaged. Only
  // the head is kept then, and the contents stay undecoded. A listed size of 0 skips this test and
  // leaves the verdict to DecodeBackup.
  if (done && listed != 0 && listed != size) {
    system.Close(handle);
    kept.read = true;
    kept.file = head;
    kept.fault = size < listed ? BackupFault::Truncated : BackupFault::Damaged;
    return kept;
  }
  kept.file.assign(static_cast<std::size_t>(size), 0);
  errno = 0;
  done = done && (size == 0 || system.ReadAt(handle, 0, kept.file.data(), size) == size);
  if (!done) kept.readError = errno;
  system.Close(handle);
  kept.read = done;
  if (kept.read) kept.fault = DecodeBackup(kept.file, &kept.contents);
  return kept;
}

bool MarkBackupFile(platform::Requests& system, const std::string& path, const std::vector<uint8_t>& file,
                    BackupState state) {
  // Without this the iterator below would point before the start of `file`.
  if (file.size() < kBackupEndBytes) return false;
  const std::vector<uint8_t> body(file.begin(), file.end() - kBackupEndBytes);
  const std::vector<uint8_t> end = EncodeBackupEnd(body, state);
  // A backup deleted in the meantime is not created again, which would leave a file with an end
  // and no body.
  const platform::Handle handle = system.OpenForReadWrite(path, /*createMissing=*/false);
  if (handle == platform::kNoHandle) return false;
  const bool done = system.WriteAt(handle, body.size(), end.data(), end.size()) == end.size() && system.Flush(handle);
  system.Close(handle);
  // Comes after the flush, so a backup whose new state may not have reached the disk is not
  // reported as finished.
  if (done) MarkFinished(system, path);
  return done;
}

uint32_t DiskIdentifierIn(const std::vector<uint8_t>& sectorZero) {
  if (sectorZero.size() < kIdentifierOffset + 4) return 0;
  uint32_t identifier = 0;
  // Byte 443 goes in first and ends up highest, so the result does not depend on the byte order of
  // the machine.
  for (int i = 3; i >= 0; --i) identifier = identifier << 8 | sectorZero[kIdentifierOffset + i];
  return identifier;
}

// Goes from the cheapest test to the one that reads the disk. The result tells whether the
// system's identity or only the identifier in sector 0 matched, and `why` is set just for None.
DiskMatch MatchBackup(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile) {
  const uint32_t sectorBytes = static_cast<uint32_t>(disk.SectorSize());
  int error = 0;
  const uint64_t diskBytes = disk.SizeInSectors(&error) * sectorBytes;
  if (backup.sectorBytes != sectorBytes) {
    *why = "it was made on a disk with " + std::to_string(backup.sectorBytes) + "-byte sectors, and this one has " +
           std::to_string(sectorBytes) + "-byte sectors";
    return DiskMatch::None;
  }
  if (backup.diskBytes != diskBytes) {
    *why = "it was made on a disk of " + std::to_string(backup.diskBytes) + " bytes, and this one has " +
           std::to_string(diskBytes) + " bytes";
    return DiskMatch::None;
  }
  const platform::FileIdentity* now = disk.Identity();
  const bool sameIdentity = backup.identityKnown && now != nullptr && backup.identity.volume == now->volume &&
                            backup.identity.file == now->file && backup.identity.device == now->device &&
                            backup.identity.sequence == now->sequence;
  if (sameIdentity) return DiskMatch::BySystem;
  // Device 0 in a known identity is taken to mean an image file and not a device.
  const bool ofImageFile = backup.identityKnown && backup.identity.device == 0;
  if (sameImageFile && ofImageFile) {
    *why = "it was made on another image file of the same name";
    return DiskMatch::None;
  }
  std::vector<uint8_t> sectorZero(sectorBytes, 0);
  const int length = static_cast<int>(sectorBytes);
  const bool read = disk.SeekToSector(0) && disk.ReadBytes(sectorZero.data(), length) == length;
  // A sector 0 that cannot be read counts as no match.
  if (read && DiskIdentifierIn(sectorZero) == backup.diskIdentifier) return DiskMatch::ByContent;
  *why = "it was made on another disk (" + backup.deviceName + ", another disk identifier)";
  return DiskMatch::None;
}

bool BackupBelongsTo(const BackupContents& backup, DiskAccess& disk, std::string* why, bool sameImageFile) {
  // Both kinds of match count here; a caller that must tell them apart needs MatchBackup.
  return MatchBackup(backup, disk, why, sameImageFile) != DiskMatch::None;
}

bool ListsOnlyTableSectors(const BackupContents& backup, std::string* why) {
  // The maps point into `backup` and copy no sectors. If a sector is listed twice the later record
  // replaces the earlier, but the loop below then refuses the backup.
  std::map<uint64_t, const std::vector<uint8_t>*> before, after;
  for (const BackupSector& s : backup.sectors) {
    before[s.sector] = &s.oldBytes;
    after[s.sector] = &s.newBytes;
  }
  // Both tables are followed because a write may drop EBRs that only the old one reaches and add
  // some that only the new one does.
  std::set<uint64_t> allowed = ChainSectors(before);
  for (const uint64_t ebr : ChainSectors(after)) allowed.insert(ebr);
  allowed.insert(0);
  // The sector size must not be zero here.
  const uint64_t diskSectors = backup.diskBytes / backup.sectorBytes;
  std::set<uint64_t> seen;
  for (const BackupSector& s : backup.sectors) {
    // On a disk of 1000 sectors these are 1 and 999, accepted only if the record holds a header
    // and the backup is not of kind Table.
    const bool gptHeader = backup.kind != BackupKind::Table && (s.sector == 1 || s.sector + 1 == diskSectors) &&
                           HoldsGptHeader(s);
    const bool once = seen.insert(s.sector).second;
    const bool tableSector = allowed.count(s.sector) != 0 || gptHeader || EbrOfACutOffWrite(backup, s);
    // Three conditions must hold together: the sector lies on the disk, it is listed for the first
    // time, and it belongs to a table. The first record to fail gives the reason.
    if (s.sector < diskSectors && once && tableSector) continue;
    *why = "it lists sector " + std::to_string(s.sector) +
           (once ? ", which no write of tabmend changes" : " more than once");
    return false;
  }
  return true;
}

std::vector<SectorHolds> CompareWithDisk(const BackupContents& backup, DiskAccess& disk) {
  // Keeps the order of `backup.sectors`, so the answer at an index belongs to the record at that
  // index.
  std::vector<SectorHolds> holds;
  const int length = static_cast<int>(backup.sectorBytes);
  for (const BackupSector& s : backup.sectors) {
    std::vector<uint8_t> now(backup.sectorBytes, 0);
    const bool read = disk.SeekToSector(s.sector) && disk.ReadBytes(now.data(), length) == length;
    // A sector whose old and new bytes agree counts as written: it needs nothing put back.
    if (read && now == s.newBytes) holds.push_back(SectorHolds::NewBytes);
    else if (read && now == s.oldBytes) holds.push_back(SectorHolds::OldBytes);
    else holds.push_back(SectorHolds::Neither);
  }
  return holds;
}

WriteFound JudgeWrite(const std::vector<SectorHolds>& holds) {
  bool anyOld = false;
  bool anyNew = false;
  for (const SectorHolds h : holds) {
    // One sector with other bytes outweighs all the rest, since the disk then matches neither side
    // of the write.
    if (h == SectorHolds::Neither) return WriteFound::Neither;
    anyOld = anyOld || h == SectorHolds::OldBytes;
    anyNew = anyNew || h == SectorHolds::NewBytes;
  }
  if (anyOld && anyNew) return WriteFound::Mix;
  // With old bytes in one sector and new in another the result is Mix, the trace of a write cut
  // off midway. An empty list comes out as AllOld.
  return anyNew ? WriteFound::AllNew : WriteFound::AllOld;
}
