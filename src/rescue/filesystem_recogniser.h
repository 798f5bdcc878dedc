// The deep search's filesystem recogniser: a partition that no table describes any more is found
// by the filesystem at its first sector (rescue/filesystem_probe.h), as long as that filesystem's
// own header says. Beside the positions every deep search visits (the start of every area, every
// 1 MiB and every cylinder boundary) it asks for the ones where partitioning programs start
// partitions (rescue/usual_positions.h: sector 63, sector 2048 and every cylinder boundary + 63).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rescue/deep_search.h"
#include "rescue/filesystem_probe.h"

namespace rescue {

class FilesystemRecogniser : public Recogniser {
 public:
  // With `copiesToo` false, only a filesystem's first header counts, never a copy of it.
  explicit FilesystemRecogniser(bool copiesToo = true) : copiesToo_(copiesToo) {}
  std::size_t BytesWanted() const override { return kProbeBytes; }
  // Where the probe needs more than kProbeBytes (ProbeBytesWanted): a UDF volume's anchor, an
  // exFAT's first FAT entries.
  std::size_t LongerLook(const uint8_t* bytes, std::size_t count) const override {
    return ProbeBytesWanted(bytes, count);
  }
  // A filesystem that starts at `sector`, ends inside the disk and overlaps nothing in
  // context.occupied: a partition of its length and usual type code, status 0x00, no EBR. Or a
  // copy of a filesystem's first header at `sector` or in the bytes (ProbeCopyAtUsualPosition): the
  // same for the filesystem it belongs to,
  // found from a backup, with its first header's position as the position to visit next.
  bool Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                 FoundPartition* found) override;
  uint64_t NextOwnPosition(uint64_t sector, uint32_t sectorBytes) const override;
  // With copies, the last sectors of areas: an NTFS found from the backup of its boot sector in
  // its last sector (ProbeFilesystemEnd), as Recognise offers a copy.
  bool LooksAtEnds() const override { return copiesToo_; }
  bool RecogniseEnd(const uint8_t* bytes, std::size_t count, uint64_t sector, const SearchContext& context,
                    FoundPartition* found) override;
  // Every kind's signature (ProbeSignatures), and with copies those of the copies a position's
  // bytes hold elsewhere (CopySignatures).
  std::vector<Signature> Signatures() const override;

 private:
  // The partition of `filesystem` seen at `sector`, from its first sector `start`; where
  // `fromBackup`, found from its copy at `copySector`.
  bool Offer(FoundFilesystem filesystem, uint64_t sector, uint64_t start, uint64_t copySector, bool fromBackup,
             const SearchContext& context, FoundPartition* found) const;
  bool copiesToo_;
};

// What the listing shows of a filesystem: its kind, and its label and UUID where it has them:
// `vfat (FAT16) "DATA" UUID 1A2B-3C4D`.
std::string FilesystemEvidence(const FoundFilesystem& filesystem);

}  // namespace rescue
