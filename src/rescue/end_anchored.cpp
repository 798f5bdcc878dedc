/*
 * Finds Linux MD RAID members by the superblock near their end and reports each as a partition.
 * The position methods steer the search to sectors 64 KiB before a 1 MiB boundary; Recognise tries
 * the start of the bytes read there, then 56 KiB in. ProbeFromEnd subtracts the superblock's
 * offset within the member to reach its first sector. No state is kept between calls.
 */
#include "rescue/end_anchored.h"

#include "rescue/filesystem_recogniser.h"
#include "rescue/md_superblock.h"
#include "rescue/sorted_ranges.h"
#include "rescue/usual_positions.h"

namespace rescue {
namespace {

// A 0.90 superblock's distance from the end of a member that ends at a boundary, and a 1.0 one's.
constexpr uint64_t kBlockBeforeEnd = 65536;
constexpr uint64_t kVersion10BeforeEnd = 8192;
// Where, in the bytes read 64 KiB before a boundary, that 1.0 superblock lies.
constexpr uint64_t kSecondLook = kBlockBeforeEnd - kVersion10BeforeEnd;

bool Overlaps(const SortedRanges* ranges, uint64_t first, uint64_t last) {
  return ranges != nullptr && ranges->Overlaps(first, last);
}

}  // namespace

bool ProbeFromEnd(const uint8_t* bytes, std::size_t count, uint64_t sector, uint32_t sectorSize, uint64_t diskSectors,
                  FoundFilesystem* found, uint64_t* start) {
  *found = FoundFilesystem();
  MdSuperblock superblock;
  if (sectorSize < 512 || sector >= diskSectors || !ReadMdSuperblock(bytes, count, &superblock)) return false;
  const bool v090 = superblock.major == 0;
  // 1.1 and 1.2 sit at their member's start, where the probe of an area finds them.
  if (!v090 && superblock.superOffset <= 4096) return false;
  if (superblock.superOffset % sectorSize != 0) return false;
  const uint64_t before = superblock.superOffset / sectorSize;
  // A larger offset would put the member's start before sector 0 and wrap the subtraction below.
  if (before > sector) return false;
  // Rounds a partial last sector up without adding to memberBytes, which could overflow.
  const uint64_t sectors = superblock.memberBytes / sectorSize + (superblock.memberBytes % sectorSize != 0 ? 1 : 0);
  const uint64_t first = sector - before;
  // Since first <= sector < diskSectors, the subtraction cannot wrap, and a huge size is refused
  // without computing its end.
  if (sectors == 0 || sectors > diskSectors - first) return false;
  found->kind = v090 ? FilesystemKind::MdRaid090 : FilesystemKind::MdRaid10;
  found->sectors = sectors;
  found->typeCode = UsualTypeCode(found->kind);
  found->uuid = superblock.uuid;
  found->label = superblock.label;
  *start = first;
  return true;
}

std::size_t EndAnchoredRecogniser::BytesWanted() const { return kSecondLook + kMdSuperblockBytes; }

bool EndAnchoredRecogniser::Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector,
                                      const SearchContext& context, FoundPartition* found) {
  const uint32_t sectorSize = context.sectorBytes;
  for (uint64_t at : {uint64_t{0}, kSecondLook}) {
    if (at >= count || at % sectorSize != 0) continue;
    FoundFilesystem member;
    uint64_t first = 0;
    if (!ProbeFromEnd(bytes + at, count - at, sector + at / sectorSize, sectorSize, context.diskSectors, &member,
                      &first)) {
      continue;
    }
    // The range's last sector is inclusive; ProbeFromEnd refuses zero sectors, so the - 1 cannot
    // wrap.
    if (first == 0 || Overlaps(context.occupied, first, first + member.sectors - 1)) continue;
    *found = FoundPartition();
    found->start = first;
    found->length = member.sectors;
    found->type = member.typeCode;
    found->evidence = FilesystemEvidence(member);
    return true;
  }
  return false;
}

std::vector<Signature> EndAnchoredRecogniser::Signatures() const {
  std::vector<Signature> signatures;
  for (uint64_t at : {uint64_t{0}, kSecondLook}) {
    for (const std::string& magic : MdMagicBytes()) signatures.push_back({static_cast<std::size_t>(at), magic});
  }
  return signatures;
}

uint64_t EndAnchoredRecogniser::NextOwnPosition(uint64_t sector, uint32_t sectorBytes) const {
  const uint64_t bytes = sectorBytes == 0 ? 512 : sectorBytes;
  const uint64_t back = kBlockBeforeEnd / bytes;
  // Shifting by back turns the wanted positions into multiples. With 512-byte sectors back is 128:
  // sector 2000 becomes 2128, rounds up to 4096 and gives 3968.
  return NextMultiple(sector + back, MebibyteSectors(sectorBytes)) - back;
}

uint64_t EndAnchoredRecogniser::PositionForMemberEndingAfter(uint64_t last, uint32_t sectorBytes) const {
  const uint64_t bytes = sectorBytes == 0 ? 512 : sectorBytes;
  // With 512-byte sectors, last = 1000000 gives boundary 1001472 and position 1001344.
  const uint64_t boundary = NextMultiple(last + 1, MebibyteSectors(sectorBytes));
  const uint64_t back = kBlockBeforeEnd / bytes;
  return boundary > back ? boundary - back : 0;
}

}  // namespace rescue
