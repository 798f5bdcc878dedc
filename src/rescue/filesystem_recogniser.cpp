/*
 * Turns a filesystem header found on a disk into a partition to offer. Recognise and RecogniseEnd
 * each find a header and work out the filesystem's first sector, then hand over to Offer, which
 * fits the length to the partitions already known and fills in the result. That result is written
 * only on success, so a refusal leaves `found` as it was. The one thing kept between calls is
 * whether copies count.
 */
#include "rescue/filesystem_recogniser.h"

#include <algorithm>

#include "rescue/sorted_ranges.h"
#include "rescue/usual_positions.h"

namespace rescue {

bool FilesystemRecogniser::Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector,
                                     const SearchContext& context, FoundPartition* found) {
  // The second test also keeps the subtraction below from wrapping.
  if (sector == 0 || sector >= context.diskSectors) return false;
  const uint64_t left = context.diskSectors - sector;
  FoundFilesystem filesystem;
  // A first header, or a copy of one: then the filesystem begins before it.
  bool probed = copiesToo_ ? ProbeFilesystemHeader(bytes, count, context.sectorBytes, left, &filesystem)
                           : ProbeFilesystem(bytes, count, context.sectorBytes, left, &filesystem);
  // Else a copy these bytes hold further in, or at their start where a copy lies elsewhere.
  uint64_t copyAt = 0;
  if (!probed && copiesToo_) probed = ProbeCopyAtUsualPosition(bytes, count, context.sectorBytes, left, &filesystem, &copyAt);
  const uint64_t copySector = sector + copyAt;
  // The start must come out at sector 1 or later: a copy at sector 10240 with a copyOffset of 8192
  // gives 2048, while an offset of 10240 or more would give 0 or wrap.
  if (!probed || filesystem.copyOffset >= copySector) {
    return false;
  }
  return Offer(filesystem, sector, copySector - filesystem.copyOffset, copySector,
               filesystem.copyOffset != 0 || copyAt != 0, context, found);
}

bool FilesystemRecogniser::RecogniseEnd(const uint8_t* bytes, std::size_t count, uint64_t sector,
                                        const SearchContext& context, FoundPartition* found) {
  FoundFilesystem filesystem;
  uint64_t start = 0;
  if (!copiesToo_ || sector >= context.diskSectors ||
      !ProbeFilesystemEnd(bytes, count, context.sectorBytes, sector, &filesystem, &start) || start == 0) {
    return false;
  }
  // The position visited is the copy's own here, so it is passed for both.
  return Offer(filesystem, sector, start, sector, /*fromBackup=*/true, context, found);
}

bool FilesystemRecogniser::Offer(FoundFilesystem filesystem, uint64_t sector, uint64_t start, uint64_t copySector,
                                 bool fromBackup, const SearchContext& context, FoundPartition* found) const {
  // This has to precede the overlap test, or an assumed length that runs into the next partition
  // would get the whole find refused. With start 2048, 8192 sectors and a next start of 4096, 2048
  // sectors remain.
  if (filesystem.sizeAssumed && context.occupied != nullptr) {
    // It runs up to the next partition known.
    const uint64_t next = context.occupied->NextStartAfter(start, start + filesystem.sectors);
    filesystem.sectors = std::min(filesystem.sectors, next - start);
  }
  // Inclusive, so the length must be at least 1.
  const uint64_t last = start + filesystem.sectors - 1;
  if (context.occupied != nullptr && context.occupied->Overlaps(start, last)) return false;
  *found = FoundPartition();
  found->start = start;
  found->length = filesystem.sectors;
  found->type = filesystem.typeCode;
  found->evidence = FilesystemEvidence(filesystem);
  found->kind = FilesystemDescription(filesystem.kind);
  if (!filesystem.uuid.empty()) found->identity = std::string(FilesystemName(filesystem.kind)) + " " + filesystem.uuid;
  found->confirmed = filesystem.confirmed;
  found->sizeAssumed = filesystem.sizeAssumed;
  if (filesystem.sizeAssumed) found->evidence += ", size assumed";
  if (fromBackup) {
    found->fromBackup = true;
    found->repair = filesystem.repair;
    found->evidence += ", found from a backup at sector " + std::to_string(copySector);
    // Left unset where the copy lay within the bytes read at `start` itself: that position has
    // just been looked at.
    if (start != sector) found->linked = start;  // its first header, where it may be intact after all
  }
  return true;
}

std::vector<Signature> FilesystemRecogniser::Signatures() const {
  std::vector<Signature> signatures = ProbeSignatures();
  // The same condition under which Recognise accepts copies.
  if (copiesToo_) {
    for (const Signature& copy : CopySignatures()) signatures.push_back(copy);
  }
  return signatures;
}

uint64_t FilesystemRecogniser::NextOwnPosition(uint64_t sector, uint32_t) const { return NextPartitionStart(sector); }

std::string FilesystemEvidence(const FoundFilesystem& filesystem) {
  std::string text = FilesystemDescription(filesystem.kind);
  if (!filesystem.label.empty()) text += " \"" + filesystem.label + "\"";
  if (!filesystem.uuid.empty()) text += " UUID " + filesystem.uuid;
  return text;
}

}  // namespace rescue
