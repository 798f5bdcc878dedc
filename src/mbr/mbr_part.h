// MBRPart: one partition slot of the table. The six fields of a 16-byte MBR entry in decoded
// form, the planned fate of the partition, and whether it could be made logical or primary.
#pragma once

#include <cstdint>

enum PartInclusion : uint32_t { Omitted = 0, Primary = 1, Logical = 2 };

// Type codes that mark an extended partition: 0x05, 0x85 and 0x0F (not 0x8F).
bool IsExtendedType(uint8_t typeCode);

// The type of the extended partition the writer generates, and of every EBR link.
constexpr uint8_t kExtendedLbaType = 0x0F;
// The type of a GPT protective partition.
constexpr uint8_t kProtectiveType = 0xEE;

class TextOut;

class MBRPart {
 public:
  MBRPart();
  MBRPart(const MBRPart& other);
  virtual ~MBRPart();
  virtual MBRPart& operator=(const MBRPart& other);

  // Takes the six fields from a raw 16-byte entry as stored (32-bit fields in host order, see
  // ReverseByteOrder); Primary when the length is nonzero, else Omitted. The flags stay.
  virtual void DecodeEntry(const uint8_t entry[16]);
  // Fills all 16 bytes of `entry` with the six fields (32-bit fields in host order; the start's
  // low 32 bits).
  uint8_t* EncodeEntry(uint8_t entry[16]) const;

  // Zeroes the six entry fields and omits the slot; the can-be flags keep their values.
  void Empty();
  // Sets the type unless it is extended and `allowExtended` is false (then false, unchanged).
  bool SetType(uint8_t code, bool allowExtended);
  // Store the low 32 bits (warning on standard error when the value is wider) and recompute CHS.
  void SetStart(uint64_t sector);
  void SetLength(uint64_t sectors);
  // Stores all 64 bits of the start and recomputes CHS: a logical partition may start past sector
  // 0xFFFFFFFF (its entry counts from its EBR, the link to that EBR from the extended partition's
  // start); the rules keep a primary below it.
  void SetWideStart(uint64_t sector);
  // Fresh CHS addresses from startLBA and sectorCount; an empty record is left alone.
  void RecomputeCHS();

  // Whether the record holds no partition: its length is 0.
  bool IsEmpty() const { return sectorCount == 0; }
  // The inclusion the plan gives the record's partition. An empty record is no partition: it is
  // planned as Omitted whatever `inclusion` says, counts for no rule and is never written.
  PartInclusion Planned() const { return IsEmpty() ? Omitted : inclusion; }
  // Whether the partition may stand in the primary table: an entry of type 0xEE in sector 0 makes
  // every reader take the disk for a GPT disk, where in an EBR it is an ordinary logical partition.
  bool MayBePrimary() const { return typeCode != kProtectiveType; }

  // startLBA + sectorCount - 1 in 64 bits; 0 for an empty record.
  uint64_t LastSector() const { return sectorCount == 0 ? 0 : startLBA + sectorCount - 1; }
  // Whether both are non-empty and share at least one sector.
  bool OverlapsWith(const MBRPart& other) const;
  // Non-empty records by ascending start, all before empty ones; empty ones by descending start.
  bool operator<(const MBRPart& other) const;
  // On a big-endian host, reverses the bytes of startLBA and sectorCount.
  void ReverseByteOrder();

  // Writes the record's 64-character row of the listing and a line end to standard output.
  void ShowPartitionLine() const;
  // The same row and line end, added to `out`.
  void AppendPartitionLine(TextOut& out) const;

  // The class-wide CHS geometry used by every conversion.
  static void SetGeometry(uint32_t heads, uint32_t sectorsPerTrack);
  // The CHS address of `sector` in entry layout; 0xFE 0xFF 0xFF beyond the CHS range.
  static void LbaToChs(uint64_t sector, uint8_t chs[3]);
  static uint32_t GeometryHeads();
  static uint32_t GeometrySectors();

  uint8_t bootFlag = 0;
  uint8_t startCHS[3] = {0, 0, 0};
  uint8_t typeCode = 0;
  uint8_t endCHS[3] = {0, 0, 0};
  // The first sector in 64 bits: a logical partition may start past sector 0xFFFFFFFF, a primary
  // (whose entry holds its start) never does.
  uint64_t startLBA = 0;
  uint32_t sectorCount = 0;
  PartInclusion inclusion = Omitted;
  int32_t canBeLogical = 0;
  int32_t canBePrimary = 0;

 private:
  void CopyFrom(const MBRPart& other);
};
