#include "rescue/filesystem_recogniser.h"

#include <algorithm>

#include "rescue/usual_positions.h"

namespace rescue {

bool FilesystemRecogniser::Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector,
                                     const SearchContext& context, FoundPartition* found) {
  if (sector == 0 || sector >= context.diskSectors) return false;
  const uint64_t left = context.diskSectors - sector;
  FoundFilesystem filesystem;
  // A first header, or a copy of one: then the filesystem begins before it.
  const bool probed = copiesToo_ ? ProbeFilesystemHeader(bytes, count, context.sectorBytes, left, &filesystem)
                                 : ProbeFilesystem(bytes, count, context.sectorBytes, left, &filesystem);
  if (!probed || filesystem.copyOffset >= sector) {
    return false;
  }
  const uint64_t start = sector - filesystem.copyOffset;
  if (filesystem.sizeAssumed && context.occupied != nullptr) {
    // It runs up to the next partition known.
    for (const SectorRange& range : *context.occupied) {
      if (range.first > start) filesystem.sectors = std::min(filesystem.sectors, range.first - start);
    }
  }
  const uint64_t last = start + filesystem.sectors - 1;
  if (context.occupied != nullptr) {
    for (const SectorRange& range : *context.occupied) {
      if (start <= range.last && range.first <= last) return false;
    }
  }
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
  if (filesystem.copyOffset != 0) {
    found->fromBackup = true;
    found->repair = filesystem.repair;
    found->evidence += ", found from a backup at sector " + std::to_string(sector);
    found->linked = start;  // its first header, where it may be intact after all
  }
  return true;
}

uint64_t FilesystemRecogniser::NextOwnPosition(uint64_t sector, uint32_t) const { return NextPartitionStart(sector); }

std::string FilesystemEvidence(const FoundFilesystem& filesystem) {
  std::string text = FilesystemDescription(filesystem.kind);
  if (!filesystem.label.empty()) text += " \"" + filesystem.label + "\"";
  if (!filesystem.uuid.empty()) text += " UUID " + filesystem.uuid;
  return text;
}

}  // namespace rescue
