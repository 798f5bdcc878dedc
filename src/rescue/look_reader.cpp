#include "rescue/look_reader.h"

#include <algorithm>
#include <cstring>

namespace rescue {

std::size_t ReadAt(DiskAccess& disk, uint64_t sector, uint8_t* bytes, std::size_t count) {
  if (!disk.SeekToSector(sector)) return 0;
  const int delivered = disk.ReadBytes(bytes, static_cast<int>(count));
  return delivered > 0 ? std::min(count, static_cast<std::size_t>(delivered)) : 0;
}

LookReader::LookReader(DiskAccess& disk, const SignatureScan& scan, uint32_t sectorBytes)
    : disk_(disk), scan_(scan), sectorBytes_(sectorBytes) {}

// The `length` bytes `first` bytes after `sector`'s first into `bytes` (zeros past a short read),
// the sector in front of `sector` with them into front_ where `withFront`: the bytes delivered
// at `first`.
std::size_t LookReader::ReadSpan(uint64_t sector, uint8_t* bytes, std::size_t first, std::size_t length, bool withFront) {
  std::size_t read;
  if (withFront) {
    front_.resize(sectorBytes_ + length);
    const std::size_t delivered = ReadAt(disk_, sector - 1, front_.data(), front_.size());
    frontRead_ = delivered >= sectorBytes_;
    read = frontRead_ ? delivered - sectorBytes_ : 0;
    std::memcpy(bytes + first, front_.data() + sectorBytes_, read);
  } else {
    read = ReadAt(disk_, sector + first / sectorBytes_, bytes + first, length);
  }
  if (read < length) std::memset(bytes + first + read, 0, length - read);
  whole_ = whole_ && read == length;
  return read;
}

LookReader::Outcome LookReader::Read(uint64_t sector, uint8_t* bytes, std::size_t count, bool withFront) {
  frontRead_ = false;
  whole_ = true;
  const std::vector<ByteSpan>& spans = scan_.SpansToRead();
  if (scan_.Everywhere() || spans.empty()) {
    return ReadSpan(sector, bytes, 0, count, withFront) > 0 ? Outcome::kRead : Outcome::kUnreadable;
  }
  std::size_t firstEnd = 0;
  for (const ByteSpan& span : spans) {
    if (span.first >= count) break;
    const std::size_t length = std::min(span.count, count - span.first);
    const bool first = span.first == 0;
    const std::size_t read = ReadSpan(sector, bytes, span.first, length, first && withFront);
    if (first && read == 0) return Outcome::kUnreadable;
    if (first) firstEnd = length;
  }
  if (!scan_.AnyAt(bytes, count)) return Outcome::kNoSignature;
  // The bytes between the signatures, and those after them, in one read.
  if (firstEnd < count) ReadSpan(sector, bytes, firstEnd, count - firstEnd, false);
  return Outcome::kRead;
}

}  // namespace rescue
