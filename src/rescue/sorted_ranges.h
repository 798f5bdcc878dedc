// Ranges of sectors a search must leave alone, with the questions it asks of them at every
// position it looks at answered in logarithmic time: whether sectors overlap any, the first free
// sector from one on, the next range's start. Those given at the start (the known partitions) may
// overlap one another; those added later (the finds) overlap nothing already held. A search of
// thousands of EBRs asks them thousands of times over a list that grows with each find.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "rescue/deep_search.h"

namespace rescue {

class SortedRanges {
 public:
  SortedRanges() = default;
  // `ranges` in any order; they may overlap.
  explicit SortedRanges(const std::vector<SectorRange>& ranges);

  // Adds `range`, which overlaps no range held (Overlaps is false for it).
  void Add(const SectorRange& range);
  // How many ranges are held: those given and those added.
  std::size_t Count() const { return given_.size() + added_.size(); }
  // Whether sectors `first` to `last` share a sector with a range.
  bool Overlaps(uint64_t first, uint64_t last) const;
  // The first sector at or after `sector` that no range holds.
  uint64_t NextFree(uint64_t sector) const;
  // The first sector of the first range that starts after `sector`; `none` when none does.
  uint64_t NextStartAfter(uint64_t sector, uint64_t none) const;

 private:
  // The number of given ranges that start at or before `sector`.
  std::size_t GivenStartingBy(uint64_t sector) const;
  // Past the range that holds `sector`, if one does; else `sector`.
  uint64_t PastGiven(uint64_t sector) const;
  uint64_t PastAdded(uint64_t sector) const;

  std::vector<SectorRange> given_;  // in disk order
  std::vector<uint64_t> mostLast_;  // mostLast_[i]: the largest last sector of given_[0] to given_[i]
  std::map<uint64_t, uint64_t> added_;  // first sector to last; they do not overlap
};

}  // namespace rescue
