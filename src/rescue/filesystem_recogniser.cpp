#include "rescue/filesystem_recogniser.h"

namespace rescue {

namespace {

constexpr uint64_t kTrack = 63;
constexpr uint64_t kCylinder = 255 * 63;
constexpr uint64_t kAlignedStart = 2048;

}  // namespace

bool FilesystemRecogniser::Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector,
                                     const SearchContext& context, FoundPartition* found) {
  if (sector == 0 || sector >= context.diskSectors) return false;
  FoundFilesystem filesystem;
  if (!ProbeFilesystem(bytes, count, context.sectorBytes, context.diskSectors - sector, &filesystem)) return false;
  const uint64_t last = sector + filesystem.sectors - 1;
  if (context.occupied != nullptr) {
    for (const SectorRange& range : *context.occupied) {
      if (sector <= range.last && range.first <= last) return false;
    }
  }
  *found = FoundPartition();
  found->start = sector;
  found->length = filesystem.sectors;
  found->type = filesystem.typeCode;
  found->evidence = FilesystemEvidence(filesystem);
  return true;
}

uint64_t FilesystemRecogniser::NextOwnPosition(uint64_t sector, uint32_t) const {
  // The next cylinder boundary + 63 at or after `sector` (sector 63 the first of them), or sector
  // 2048 when that comes first.
  const uint64_t afterCylinder =
      sector <= kTrack ? kTrack : (sector - kTrack + kCylinder - 1) / kCylinder * kCylinder + kTrack;
  return sector <= kAlignedStart && kAlignedStart < afterCylinder ? kAlignedStart : afterCylinder;
}

std::string FilesystemEvidence(const FoundFilesystem& filesystem) {
  std::string text = FilesystemDescription(filesystem.kind);
  if (!filesystem.label.empty()) text += " \"" + filesystem.label + "\"";
  if (!filesystem.uuid.empty()) text += " UUID " + filesystem.uuid;
  return text;
}

}  // namespace rescue
