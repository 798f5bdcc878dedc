#include "rescue/signature_scan.h"

#include <algorithm>
#include <cstring>

namespace rescue {
namespace {

constexpr std::size_t kWordBytes = 8;
// The first page of a position holds most signatures: it is read whole, in one request.
constexpr std::size_t kFirstPage = 4096;

// How far ahead of the sector it looks at the scan asks for the cache lines it will look at: the
// bytes come from memory, and a sector's few lines would otherwise each wait for it.
constexpr std::size_t kLookAheadBytes = 8192;
constexpr std::size_t kCacheLine = 64;

void WillLookAt(const uint8_t* bytes) {
#if defined(__GNUC__)
  __builtin_prefetch(bytes);
#else
  (void)bytes;
#endif
}

uint64_t LoadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, kWordBytes);
  return word;
}

}  // namespace

SignatureScan::SignatureScan(const std::vector<Signature>& signatures, uint32_t sectorBytes, bool everywhere)
    : sectorBytes_(sectorBytes == 0 ? 512 : sectorBytes), everywhere_(everywhere) {
  for (const Signature& signature : signatures) {
    if (signature.bytes.empty() || (signature.sectorBytes != 0 && signature.sectorBytes != sectorBytes_)) continue;
    const bool repeat = std::any_of(signatures_.begin(), signatures_.end(), [&](const Compiled& known) {
      return known.offset == signature.offset && known.bytes == signature.bytes;
    });
    if (repeat) continue;
    // The word and its mask hold the first bytes in memory order, as LoadWord reads them.
    uint8_t word[kWordBytes] = {};
    uint8_t mask[kWordBytes] = {};
    const std::size_t head = std::min(kWordBytes, signature.bytes.size());
    std::memcpy(word, signature.bytes.data(), head);
    std::memset(mask, 0xFF, head);
    signatures_.push_back({signature.offset, signature.bytes, LoadWord(word), LoadWord(mask), signature.bytes.substr(head)});
  }
  for (std::size_t i = 0; i < signatures_.size(); ++i) {
    const Compiled& signature = signatures_[i];
    const std::size_t intoSector = signature.offset % sectorBytes_;
    const std::size_t lag = signature.offset / sectorBytes_;
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
      return g.intoSector == intoSector && signatures_[g.first].bytes == signature.bytes;
    });
    if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{i, intoSector, {}});
    group->lags.push_back(lag);
    mostLag_ = std::max(mostLag_, lag);
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    auto place = std::find_if(places_.begin(), places_.end(), [&](const Place& p) {
      return p.intoSector == groups_[g].intoSector && p.groups.size() < kMostPerPlace;
    });
    if (place == places_.end()) place = places_.insert(places_.end(), Place{groups_[g].intoSector, {}});
    place->groups.push_back(g);
  }
  for (const Place& place : places_) lines_.push_back(place.intoSector / kCacheLine * kCacheLine);
  std::sort(lines_.begin(), lines_.end());
  lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
  firstBytes_.assign(places_.size() * 256, 0);
  for (std::size_t p = 0; p < places_.size(); ++p) {
    for (std::size_t i = 0; i < places_[p].groups.size(); ++i) {
      const uint8_t first = static_cast<uint8_t>(signatures_[groups_[places_[p].groups[i]].first].bytes[0]);
      firstBytes_[p * 256 + first] |= uint32_t{1} << i;
    }
  }
  spans_ = MergedSpans();
}

bool SignatureScan::PresentAt(const Compiled& signature, const uint8_t* bytes, std::size_t count,
                              std::size_t at) const {
  if (at + kWordBytes <= count) {
    if ((LoadWord(bytes + at) & signature.mask) != signature.word) return false;
    return signature.rest.empty() || std::memcmp(bytes + at + kWordBytes, signature.rest.data(), signature.rest.size()) == 0;
  }
  // Near the end of the bytes: as they are, within them.
  return std::memcmp(bytes + at, signature.bytes.data(), signature.bytes.size()) == 0;
}

bool SignatureScan::AnyAt(const uint8_t* bytes, std::size_t count) const {
  if (everywhere_) return true;
  for (const Compiled& signature : signatures_) {
    if (signature.offset + signature.bytes.size() <= count && PresentAt(signature, bytes, count, signature.offset)) return true;
  }
  return false;
}

void SignatureScan::Mark(const uint8_t* bytes, std::size_t count, std::size_t positions,
                         std::vector<uint8_t>* marks) const {
  marks->assign(positions, everywhere_ ? 1 : 0);
  if (everywhere_) return;
  uint8_t* mark = marks->data();
  // Sector after sector, each place in it: one byte looked up names the groups that may be
  // there, and only those are compared, their first bytes' word first; a mark for every position
  // the group's members would put their signature in that sector from.
  const std::size_t sectors = positions + mostLag_;
  for (std::size_t q = 0; q < sectors; ++q) {
    const std::size_t sectorStart = q * sectorBytes_;
    if (sectorStart >= count) break;
    if (sectorStart + kLookAheadBytes < count) {
      for (std::size_t line : lines_) {
        if (sectorStart + kLookAheadBytes + line < count) WillLookAt(bytes + sectorStart + kLookAheadBytes + line);
      }
    }
    const uint32_t* row = firstBytes_.data();
    for (const Place& place : places_) {
      const std::size_t at = sectorStart + place.intoSector;
      uint32_t hits = at < count ? row[bytes[at]] : 0;
      row += 256;
      for (std::size_t i = 0; hits != 0; ++i, hits >>= 1) {
        if ((hits & 1) == 0) continue;
        const Group& group = groups_[place.groups[i]];
        const Compiled& signature = signatures_[group.first];
        if (at + signature.bytes.size() > count || !PresentAt(signature, bytes, count, at)) continue;
        MarkGroup(group, q, positions, mark);
      }
    }
  }
}

void SignatureScan::MarkGroup(const Group& group, std::size_t q, std::size_t positions, uint8_t* mark) const {
  for (std::size_t lag : group.lags) {
    if (q >= lag && q - lag < positions) mark[q - lag] = 1;
  }
}

std::vector<ByteSpan> SignatureScan::MergedSpans() const {
  std::vector<ByteSpan> spans;
  for (const Compiled& signature : signatures_) {
    const std::size_t first = signature.offset / sectorBytes_ * sectorBytes_;
    const std::size_t end = (signature.offset + signature.bytes.size() + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
    if (first < kFirstPage) {
      const std::size_t page = (kFirstPage + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
      spans.push_back({0, std::max(end, page)});
    } else {
      spans.push_back({first, end - first});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
  std::vector<ByteSpan> merged;
  for (const ByteSpan& span : spans) {
    if (!merged.empty() && span.first <= merged.back().first + merged.back().count) {
      const std::size_t end = std::max(merged.back().first + merged.back().count, span.first + span.count);
      merged.back().count = end - merged.back().first;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace rescue
