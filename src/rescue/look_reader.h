// Reading what the recognisers look at, at one position of a disk: the sectors that hold a
// signature scan's signatures first, and the rest of the look only where one of them is present.
// A position that holds nothing then costs a read of a few sectors (the first 4 KiB and a few
// single sectors further in), not of the whole look of 68 KiB. The searches and the probes of the
// table's free room read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/disk_access.h"
#include "rescue/signature_scan.h"

namespace rescue {

// Reads `count` bytes at `sector` straight into `bytes` (past a short read they hold zeros): the
// bytes delivered, 0 when nothing was read.
std::size_t ReadAt(DiskAccess& disk, uint64_t sector, uint8_t* bytes, std::size_t count);

class LookReader {
 public:
  // `scan` must outlive the reader.
  LookReader(DiskAccess& disk, const SignatureScan& scan, uint32_t sectorBytes);

  enum class Outcome {
    kUnreadable,   // the position's first bytes could not be read
    kNoSignature,  // no signature is present: the rest of the look was not read
    kRead,         // the whole look was read (see Whole)
  };

  // Reads the first `count` bytes at `sector` into `bytes`, signatures first (a scan asked at
  // every position, or one with nothing to read, reads them at once). With `withFront` the sector
  // in front of `sector` is read in the same request as the first bytes, into Front(). Where a
  // read comes short its bytes hold zeros and Whole() is false; bytes not read (kNoSignature)
  // hold whatever they held.
  Outcome Read(uint64_t sector, uint8_t* bytes, std::size_t count, bool withFront);

  // The sector in front of the last position read, when FrontRead().
  const uint8_t* Front() const { return front_.data(); }
  bool FrontRead() const { return frontRead_; }
  // Whether the last read delivered every byte it asked for.
  bool Whole() const { return whole_; }

 private:
  std::size_t ReadSpan(uint64_t sector, uint8_t* bytes, std::size_t first, std::size_t length, bool withFront);

  DiskAccess& disk_;
  const SignatureScan& scan_;
  const uint32_t sectorBytes_;
  std::vector<uint8_t> front_;  // the sector in front of a position, with the position's first bytes
  bool frontRead_ = false;
  bool whole_ = false;
};

}  // namespace rescue
