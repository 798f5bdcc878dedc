#include "rescue/sorted_ranges.h"

#include <algorithm>

namespace rescue {

SortedRanges::SortedRanges(const std::vector<SectorRange>& ranges) : given_(ranges) {
  std::sort(given_.begin(), given_.end(), [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < given_.size(); ++i) {
    mostLast_.push_back(i == 0 ? given_[i].last : std::max(mostLast_[i - 1], given_[i].last));
  }
}

void SortedRanges::Add(const SectorRange& range) {
  added_[range.first] = range.last;
}

std::size_t SortedRanges::GivenStartingBy(uint64_t sector) const {
  const auto past = std::upper_bound(given_.begin(), given_.end(), sector,
                                     [](uint64_t s, const SectorRange& range) { return s < range.first; });
  return static_cast<std::size_t>(past - given_.begin());
}

bool SortedRanges::Overlaps(uint64_t first, uint64_t last) const {
  // Of the given ranges that start by `last`, one reaches `first` when the longest-reaching does;
  // of the added ones, which do not overlap, the last to start by `last` reaches furthest.
  const std::size_t count = GivenStartingBy(last);
  if (count > 0 && mostLast_[count - 1] >= first) return true;
  auto added = added_.upper_bound(last);
  return added != added_.begin() && (--added)->second >= first;
}

uint64_t SortedRanges::PastGiven(uint64_t sector) const {
  // The range that reaches furthest of those starting by `sector` holds every sector from
  // `sector` to its last, when it holds `sector`.
  const std::size_t count = GivenStartingBy(sector);
  if (count == 0 || mostLast_[count - 1] < sector || mostLast_[count - 1] == UINT64_MAX) return sector;
  return mostLast_[count - 1] + 1;
}

uint64_t SortedRanges::PastAdded(uint64_t sector) const {
  auto added = added_.upper_bound(sector);
  if (added == added_.begin() || (--added)->second < sector || added->second == UINT64_MAX) return sector;
  return added->second + 1;
}

uint64_t SortedRanges::NextFree(uint64_t sector) const {
  for (;;) {
    const uint64_t past = PastAdded(PastGiven(sector));
    if (past == sector) return sector;
    sector = past;
  }
}

uint64_t SortedRanges::NextStartAfter(uint64_t sector, uint64_t none) const {
  const std::size_t count = GivenStartingBy(sector);
  const auto added = added_.upper_bound(sector);
  if (count < given_.size() && (added == added_.end() || given_[count].first <= added->first)) {
    return given_[count].first;
  }
  return added != added_.end() ? added->first : none;
}

}  // namespace rescue
