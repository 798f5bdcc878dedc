// The signature scan: where in a run of sectors any of a set of signatures (the bytes that mark
// what a recogniser knows, at their offset from a position) is present. A recogniser is asked
// only where one of its signatures is, so a search over every sector costs one look per
// signature and sector, not one probe per kind and sector. Pure over the bytes it is given; it
// never reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rescue {

// `bytes` at `offset` bytes from a position's first byte.
struct Signature {
  std::size_t offset = 0;
  std::string bytes;  // at least one byte
  // Looked for only on disks of sectors of this size (a copy that lies so many sectors in); 0 for
  // every size.
  uint32_t sectorBytes = 0;
};

// Bytes `first` to `first` + `count` - 1 from a position on.
struct ByteSpan {
  std::size_t first = 0;
  std::size_t count = 0;
};

class SignatureScan {
 public:
  // Looks for any of `signatures` (repeats count once; those for sectors of another size left out)
  // at positions `sectorBytes` bytes apart.
  // With `everywhere`, every position is one: a recogniser without signatures is asked at each.
  SignatureScan(const std::vector<Signature>& signatures, uint32_t sectorBytes, bool everywhere);

  bool Everywhere() const { return everywhere_; }

  // Whether a signature is present at the position whose bytes start at `bytes`, `count` of them
  // given (a signature reaching past them is absent).
  bool AnyAt(const uint8_t* bytes, std::size_t count) const;

  // For the first `positions` positions of `bytes` (`count` bytes from the first position on,
  // the bytes that follow the last one included): `marks[i]` becomes 1 where a signature is
  // present at position i, else 0. `marks` is resized to `positions`.
  void Mark(const uint8_t* bytes, std::size_t count, std::size_t positions, std::vector<uint8_t>* marks) const;

  // The bytes from a position on that hold every signature, widened to whole sectors (the first
  // 4 KiB whole) and merged where they touch, in order: what to read to know whether the position
  // needs a full look.
  const std::vector<ByteSpan>& SpansToRead() const { return spans_; }

 private:
  // A signature's first (up to) eight bytes as one masked word, and what follows them.
  struct Compiled {
    std::size_t offset;
    std::string bytes;
    uint64_t word;
    uint64_t mask;
    std::string rest;
  };
  // The signatures of the same bytes at offsets the same distance into a sector (the swap
  // signature at the end of each page size): one look at a sector serves them all, for the
  // positions `lags` sectors before it.
  struct Group {
    std::size_t first;  // the first member in signatures_
    std::size_t intoSector;
    std::vector<std::size_t> lags;
  };
  // Up to 32 groups whose bytes lie at one distance into a sector: one byte of a sector there,
  // looked up in the place's row of firstBytes_, names the groups whose first byte it is.
  static constexpr std::size_t kMostPerPlace = 32;
  struct Place {
    std::size_t intoSector;
    std::vector<std::size_t> groups;  // in groups_
  };
  std::vector<ByteSpan> MergedSpans() const;
  bool PresentAt(const Compiled& signature, const uint8_t* bytes, std::size_t count, std::size_t at) const;
  void MarkGroup(const Group& group, std::size_t q, std::size_t positions, uint8_t* mark) const;

  std::vector<Compiled> signatures_;
  std::vector<Group> groups_;
  std::vector<Place> places_;
  // For each place, 256 masks: bit i of the one for byte b is set where the place's group i
  // starts with b.
  std::vector<uint32_t> firstBytes_;
  std::vector<std::size_t> lines_;  // the cache lines of a sector the places lie in, from its start
  std::vector<ByteSpan> spans_;  // SpansToRead
  std::size_t mostLag_ = 0;
  uint32_t sectorBytes_;
  bool everywhere_;
};

}  // namespace rescue
