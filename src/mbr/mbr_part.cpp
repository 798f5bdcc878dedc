/*
 * Holds one partition entry in memory and converts it to and from its 16-byte form on disk.
 * Decoding copies the CHS bytes as they stand, while setting a start or a length derives them anew
 * from the sector numbers, through a geometry shared by the whole class. That geometry therefore
 * has to be set first: changing it later leaves the addresses of existing records as they were.
 * Ordering and overlap go by sector numbers alone and take a length of zero as empty.
 */
#include "mbr/mbr_part.h"

#include <cstring>
#include <iomanip>
#include <iostream>

#include "support/byte_order.h"
#include "support/text_out.h"

namespace {

constexpr uint32_t kDefaultHeads = 255;
constexpr uint32_t kDefaultSectorsPerTrack = 63;
constexpr uint64_t kCylinderLimit = 1024;
constexpr uint64_t k32BitLimit = 0xFFFFFFFFull;

// Class-wide: every record converts CHS addresses with the geometry of the last load.
uint32_t geometryHeads = kDefaultHeads;
uint32_t geometrySectors = kDefaultSectorsPerTrack;
// Counts copies too, since every destructor lowers it; a default construction that finds it at
// zero puts the default geometry back.
int32_t liveRecords = 0;

// Warns but carries on with the low 32 bits: 0x100000005 becomes 5.
uint32_t KeepLow32(uint64_t value, const char* warning) {
  if (value > k32BitLimit) std::cerr << warning;
  return static_cast<uint32_t>(value);
}

}  // namespace

// The mask lets 0x85 count as 0x05; 0x0F is compared whole, so 0x8F does not match.
bool IsExtendedType(uint8_t typeCode) { return (typeCode & 0x7F) == 0x05 || typeCode == 0x0F; }

MBRPart::MBRPart() {
  if (liveRecords == 0) SetGeometry(kDefaultHeads, kDefaultSectorsPerTrack);
  ++liveRecords;
}

MBRPart::MBRPart(const MBRPart& other) {
  ++liveRecords;
  CopyFrom(other);
}

MBRPart::~MBRPart() { --liveRecords; }

MBRPart& MBRPart::operator=(const MBRPart& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

void MBRPart::CopyFrom(const MBRPart& other) {
  bootFlag = other.bootFlag;
  std::memcpy(startCHS, other.startCHS, sizeof startCHS);
  typeCode = other.typeCode;
  std::memcpy(endCHS, other.endCHS, sizeof endCHS);
  startLBA = other.startLBA;
  sectorCount = other.sectorCount;
  inclusion = other.inclusion;
  canBeLogical = other.canBeLogical;
  canBePrimary = other.canBePrimary;
}

void MBRPart::DecodeEntry(const uint8_t entry[16]) {
  bootFlag = entry[0];
  std::memcpy(startCHS, entry + 1, 3);
  typeCode = entry[4];
  std::memcpy(endCHS, entry + 5, 3);
  uint32_t start = 0;
  std::memcpy(&start, entry + 8, 4);
  startLBA = start;
  std::memcpy(&sectorCount, entry + 12, 4);
  // The entry cannot tell a logical partition from a primary, so the chain walk sets Logical after
  // decoding.
  inclusion = sectorCount != 0 ? Primary : Omitted;
}

uint8_t* MBRPart::EncodeEntry(uint8_t entry[16]) const {
  entry[0] = bootFlag;
  std::memcpy(entry + 1, startCHS, 3);
  entry[4] = typeCode;
  std::memcpy(entry + 5, endCHS, 3);
  const uint32_t start = static_cast<uint32_t>(startLBA);  // a logical's entry counts from its EBR
  std::memcpy(entry + 8, &start, 4);
  std::memcpy(entry + 12, &sectorCount, 4);
  return entry;
}

void MBRPart::Empty() {
  bootFlag = 0;
  std::memset(startCHS, 0, sizeof startCHS);
  typeCode = 0;
  std::memset(endCHS, 0, sizeof endCHS);
  startLBA = 0;
  sectorCount = 0;
  inclusion = Omitted;
}

bool MBRPart::SetType(uint8_t code, bool allowExtended) {
  if (!allowExtended && IsExtendedType(code)) return false;
  typeCode = code;
  return true;
}

void MBRPart::SetStart(uint64_t sector) {
  startLBA = KeepLow32(sector, "Partition start out of range! Continuing, but problems now likely!\n");
  RecomputeCHS();
}

void MBRPart::SetWideStart(uint64_t sector) {
  startLBA = sector;
  RecomputeCHS();
}

void MBRPart::SetLength(uint64_t sectors) {
  sectorCount = KeepLow32(sectors, "Partition length out of range! Continuing, but problems now likely!\n");
  RecomputeCHS();
}

void MBRPart::RecomputeCHS() {
  // Without a length there is no last sector to convert, so the CHS bytes stay as they are; start
  // and length may thus be set in either order.
  if (sectorCount == 0) return;
  LbaToChs(startLBA, startCHS);
  LbaToChs(LastSector(), endCHS);
}

bool MBRPart::OverlapsWith(const MBRPart& other) const {
  if (sectorCount == 0 || other.sectorCount == 0) return false;
  // Both ends are inclusive: 100-199 and 200-299 do not overlap, as 200 <= 199 fails.
  return startLBA <= other.LastSector() && other.startLBA <= LastSector();
}

// Used entries come first by ascending start and empty ones last, so sorting closes the gaps
// between partitions.
bool MBRPart::operator<(const MBRPart& other) const {
  const bool empty = sectorCount == 0;
  const bool otherEmpty = other.sectorCount == 0;
  if (!empty && !otherEmpty) return startLBA < other.startLBA;
  if (empty != otherEmpty) return !empty;
  return startLBA > other.startLBA;
}

void MBRPart::ReverseByteOrder() {
  if (HostIsLittleEndian()) return;
  uint32_t start = static_cast<uint32_t>(startLBA);  // as decoded: 32 bits
  ReverseBytes(&start, 4);
  startLBA = start;
  ReverseBytes(&sectorCount, 4);
}

void MBRPart::SetGeometry(uint32_t heads, uint32_t sectorsPerTrack) {
  geometryHeads = heads;
  geometrySectors = sectorsPerTrack;
}

uint32_t MBRPart::GeometryHeads() { return geometryHeads; }
uint32_t MBRPart::GeometrySectors() { return geometrySectors; }

void MBRPart::LbaToChs(uint64_t sector, uint8_t chs[3]) {
  const uint64_t perCylinder = uint64_t{geometryHeads} * geometrySectors;
  if (sector == 0) {
    chs[0] = chs[1] = chs[2] = 0;
    return;
  }
  // The zero test must come before the divisions below; sectors past cylinder 1023 get this fixed
  // marker too.
  if (perCylinder == 0 || sector >= perCylinder * kCylinderLimit) {
    chs[0] = 0xFE;
    chs[1] = 0xFF;
    chs[2] = 0xFF;
    return;
  }
  const uint64_t cylinder = sector / perCylinder;
  const uint64_t inCylinder = sector % perCylinder;
  const uint64_t head = inCylinder / geometrySectors;
  const uint64_t sectorNumber = inCylinder % geometrySectors + 1;
  chs[0] = static_cast<uint8_t>(head);
  // The cylinder's bits 8 and 9 sit above the six sector bits. With 255 heads and 63 sectors,
  // sector 4821548 is cylinder 300, head 32, sector 33, stored as 0x20 0x61 0x2C.
  chs[1] = static_cast<uint8_t>(sectorNumber | ((cylinder >> 8) << 6));
  chs[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

void MBRPart::ShowPartitionLine() const {
  TextOut row;
  AppendPartitionLine(row);
  row.WriteTo(std::cout);
  // As a row printed field by field leaves the stream: zero-filled for what follows.
  std::cout << std::setfill('0');
}

void MBRPart::AppendPartitionLine(TextOut& out) const {
  // Indexed by the inclusion's number, so the order of the words matters.
  static const char* const kStatus[] = {"omitted", "primary", "logical"};
  const unsigned status = static_cast<unsigned>(inclusion);
  out.Add((bootFlag & 0x80) ? "*  " : "   ");
  out.Decimal(startLBA, 13).Decimal(LastSector(), 13).Add("   ");
  out.Add(status < 3 ? kStatus[status] : "error  ");
  out.Add(canBeLogical ? "     Y      " : "            ");
  out.Add(canBePrimary ? "  Y      " : "         ");
  out.Add("0x").Hex(typeCode, 2).Add('\n');
}
