#include "rescue/signature_scan.h"

#include <algorithm>
#include <cstring>

namespace rescue {
namespace {

constexpr std::size_t kWordBytes = 8;
// The first page of a position holds most signatures: it is read whole, in one request.
constexpr std::size_t kFirstPage = 4096;
// Positions scanned together for every signature: their first bytes fit the processor's cache.
constexpr std::size_t kChunkBytes = 32 * 1024;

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
  // A few sectors at a time, so that what they hold stays in the processor's cache while every
  // group is looked for; in them one group at a time, sector after sector: one load per sector, a
  // full compare only where the first bytes match, and a mark for every position the group's
  // members would put their signature in that sector from.
  const std::size_t chunk = std::max<std::size_t>(1, kChunkBytes / sectorBytes_);
  const std::size_t sectors = positions + mostLag_;
  for (std::size_t first = 0; first < sectors; first += chunk) {
    const std::size_t last = std::min(sectors, first + chunk);
    for (const Group& group : groups_) {
      const Compiled& signature = signatures_[group.first];
      std::size_t at = first * sectorBytes_ + group.intoSector;
      for (std::size_t q = first; q < last && at + signature.bytes.size() <= count; ++q, at += sectorBytes_) {
        // The first bytes' word turns almost every sector down here, without a call.
        if (at + kWordBytes <= count && (LoadWord(bytes + at) & signature.mask) != signature.word) continue;
        if (!PresentAt(signature, bytes, count, at)) continue;
        for (std::size_t lag : group.lags) {
          if (q >= lag && q - lag < positions) mark[q - lag] = 1;
        }
      }
    }
  }
}

std::vector<ByteSpan> SignatureScan::SpansToRead() const {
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
