// The signature scan and the searches built on it: a recogniser is asked only where one of its
// signatures is, a position of the usual-positions scan is read only where the signatures lie,
// and the search of every sector reads each block once, straight, with the next one asked for
// ahead. The search that asks every recogniser everywhere stays here as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "rescue/deep_search.h"
#include "filesystems/made_by_hand.h"
#include "rescue/ebr_search.h"
#include "rescue/end_anchored.h"
#include "rescue/filesystem_probe.h"
#include "rescue/filesystem_recogniser.h"
#include "rescue/signature_scan.h"
#include "support/fake_platform.h"
#include "support/filesystem_bytes.h"
#include "support/image_builder.h"

using namespace tabmend_test;

namespace {

bool PlainlyPresent(const std::vector<rescue::Signature>& signatures, const uint8_t* bytes, std::size_t count) {
  for (const rescue::Signature& s : signatures) {
    if (s.offset + s.bytes.size() <= count && std::memcmp(bytes + s.offset, s.bytes.data(), s.bytes.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Random bytes with the signatures planted at the positions of `sectorBytes`-byte sectors, with
// their first byte changed now and then, some of them cut off by the end.
std::vector<uint8_t> PlantedBytes(const std::vector<rescue::Signature>& signatures, std::size_t count,
                                  uint32_t sectorBytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  for (int i = 0; i < 400; ++i) {
    const rescue::Signature& s = signatures[random() % signatures.size()];
    const std::size_t at = random() % (count / sectorBytes + 1) * sectorBytes + s.offset + (i % 7 == 0 ? 1 : 0);
    for (std::size_t j = 0; j < s.bytes.size() && at + j < count; ++j) bytes[at + j] = static_cast<uint8_t>(s.bytes[j]);
  }
  return bytes;
}

// The reference: a recogniser that gives no signature, so the walker asks it everywhere; in all
// else (its longer looks, its own positions, the ends it looks at) it is the one it wraps.
class AskedEverywhere : public rescue::Recogniser {
 public:
  explicit AskedEverywhere(rescue::Recogniser& inner) : inner_(inner) {}
  std::size_t BytesWanted() const override { return inner_.BytesWanted(); }
  std::size_t LongerLook(const uint8_t* bytes, std::size_t count) const override {
    return inner_.LongerLook(bytes, count);
  }
  bool Recognise(const uint8_t* bytes, std::size_t count, uint64_t sector, const rescue::SearchContext& context,
                 rescue::FoundPartition* found) override {
    return inner_.Recognise(bytes, count, sector, context, found);
  }
  uint64_t NextOwnPosition(uint64_t sector, uint32_t sectorBytes) const override {
    return inner_.NextOwnPosition(sector, sectorBytes);
  }
  bool LooksAtEnds() const override { return inner_.LooksAtEnds(); }
  bool RecogniseEnd(const uint8_t* bytes, std::size_t count, uint64_t sector, const rescue::SearchContext& context,
                    rescue::FoundPartition* found) override {
    return inner_.RecogniseEnd(bytes, count, sector, context, found);
  }

 private:
  rescue::Recogniser& inner_;
};

struct Searched {
  rescue::DeepSearchResult result;
  FakePlatform fake;
};

// The deep search over `image` with the recognisers of the search of the menu's f (EBRs,
// filesystems, RAID members found from their end), or with their reference twins; one known
// partition at sectors 3000 to 3999.
void Search(const DiskImage& image, rescue::DeepScan scan, bool everywhere, Searched* out) {
  out->fake.AddDisk("disk", image, image.SectorSize() != 512);
  DiskAccess disk(out->fake);
  disk.OpenReadOnly("disk");
  int error = 0;
  disk.SizeInSectors(&error);  // as the load asks
  rescue::KnownLayout layout;
  layout.diskSectors = image.Sectors();
  layout.sectorBytes = image.SectorSize();
  layout.partitions = {{3000, 3999}};
  rescue::EbrRecogniser ebrs;
  rescue::FilesystemRecogniser filesystems;
  rescue::EndAnchoredRecogniser fromTheirEnd;
  AskedEverywhere ebrsEverywhere(ebrs);
  AskedEverywhere filesystemsEverywhere(filesystems);
  AskedEverywhere fromTheirEndEverywhere(fromTheirEnd);
  const std::vector<rescue::Recogniser*> recognisers =
      everywhere ? std::vector<rescue::Recogniser*>{&ebrsEverywhere, &filesystemsEverywhere, &fromTheirEndEverywhere}
                 : std::vector<rescue::Recogniser*>{&ebrs, &filesystems, &fromTheirEnd};
  rescue::ReadBudget budget;
  const std::size_t before = out->fake.reads.size();
  out->result = rescue::DeepSearch(disk, layout, scan, recognisers, budget, 200);
  out->fake.reads.erase(out->fake.reads.begin(), out->fake.reads.begin() + static_cast<std::ptrdiff_t>(before));
}

std::string Describe(const std::vector<rescue::FoundPartition>& found) {
  std::string text;
  for (const rescue::FoundPartition& part : found) {
    text += std::to_string(part.start) + "+" + std::to_string(part.length) + " " + std::to_string(part.type) + " " +
            std::to_string(part.ebrSector) + " " + part.evidence + "\n";
  }
  return text;
}

// RAID members of 1 MiB from the two sectors given, one with a 1.0 superblock and one with a 0.90
// one, both at their end; made in a file as the filesystem tests make them.
void PutMdMembers(DiskImage& image, uint64_t v10Start, uint64_t v090Start) {
  const std::string path = testing::TempDir() + "signature_scan_md.img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.Bytes().data()), static_cast<std::streamsize>(image.Bytes().size()));
  PutMdMember(path, v10Start * image.SectorSize(), 1 << 20, MdVersion::V10, 1, 5);
  PutMdMember(path, v090Start * image.SectorSize(), 1 << 20, MdVersion::V090, 2, 6);
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(image.Bytes().data()), static_cast<std::streamsize>(image.Bytes().size()));
  std::remove(path.c_str());
}

// A disk that gives every recogniser work: filesystems, RAID members and an EBR chain where they
// belong, and in between random bytes sown with every signature, which the probes must turn down.
DiskImage BusyDisk(uint32_t sectorSize, unsigned seed) {
  const uint64_t sectors = sectorSize == 512 ? 40000 : 6000;
  DiskImage image(sectors, sectorSize);
  std::vector<rescue::Signature> signatures = ProbeSignatures();
  signatures.push_back({510, std::string("\x55\xAA", 2)});
  for (const rescue::Signature& s : rescue::EndAnchoredRecogniser().Signatures()) signatures.push_back(s);
  const std::vector<uint8_t> junk = PlantedBytes(signatures, image.Bytes().size(), sectorSize, seed);
  std::memcpy(image.Bytes().data(), junk.data(), junk.size());
  image.Mbr({PartitionEntry(0x83, 3000, 1000)});
  // Headers on zeros, as their makers write them.
  auto clear = [&](uint64_t sector, uint64_t count) { std::memset(image.Sector(sector), 0, count * sectorSize); };
  auto ext2 = [&](uint64_t start, uint32_t blocks) {
    clear(start, 2048 / sectorSize + 1);
    PutExt2(image, start, blocks);
  };
  if (sectorSize == 512) {
    ext2(8192, 2000);
    ext2(16128, 1000);
    ext2(20001, 500);  // at no usual position
    clear(30000, 1);
    clear(31000, 1);
    image.Chain(30000, {{30000, 30001, 999}, {31000, 31001, 999}});
    PutMdMembers(image, 32768, 34816);
  } else {
    ext2(2048, 2000);
    clear(5000, 1);
    clear(5100, 1);
    image.Chain(5000, {{5000, 5001, 99}, {5100, 5101, 99}});
    PutMdMembers(image, 1024, 1280);
  }
  return image;
}

}  // namespace

TEST(SignatureScan, MarksExactlyThePositionsWhereASignatureIsPresent) {
  std::vector<rescue::Signature> signatures = ProbeSignatures();
  signatures.push_back({510, std::string("\x55\xAA", 2)});
  signatures.push_back({510, std::string("\x55\xAA", 2)});  // a repeat counts once
  // Many at one place into a sector, some a few sectors in: the RAID members' magic in both orders.
  for (const rescue::Signature& s : rescue::EndAnchoredRecogniser().Signatures()) signatures.push_back(s);
  for (uint32_t sectorBytes : {512u, 4096u}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("sectors of " + std::to_string(sectorBytes) + ", seed " + std::to_string(seed));
      const std::size_t positions = 300;
      // The bytes end inside the last positions' signatures, so some are cut off.
      const std::size_t count = positions * sectorBytes + 3000;
      const std::vector<uint8_t> bytes = PlantedBytes(signatures, count, sectorBytes, seed);
      const rescue::SignatureScan scan(signatures, sectorBytes, false);
      std::vector<uint8_t> marks;
      scan.Mark(bytes.data(), count, positions, &marks);
      ASSERT_EQ(marks.size(), positions);
      int present = 0;
      for (std::size_t i = 0; i < positions; ++i) {
        const std::size_t at = i * sectorBytes;
        const bool plain = PlainlyPresent(signatures, bytes.data() + at, count - at);
        present += plain;
        EXPECT_EQ(marks[i] != 0, plain) << "position " << i;
        EXPECT_EQ(scan.AnyAt(bytes.data() + at, count - at), plain) << "position " << i;
      }
      EXPECT_GT(present, 10);
      EXPECT_LT(present, static_cast<int>(positions));
    }
  }
  // Without signatures every position is one.
  const rescue::SignatureScan everywhere({}, 512, true);
  std::vector<uint8_t> marks;
  const std::vector<uint8_t> zeros(4096, 0);
  everywhere.Mark(zeros.data(), zeros.size(), 8, &marks);
  EXPECT_EQ(marks, std::vector<uint8_t>(8, 1));
  EXPECT_TRUE(everywhere.AnyAt(zeros.data(), zeros.size()));
}

// What a position of the usual-positions scan reads first: the first 4 KiB and the few sectors
// further on that hold a signature (the larger swap pages', Btrfs's at 64 KiB), never all the
// 68 KiB the probes want.
TEST(SignatureScan, APositionIsReadOnlyWhereTheSignaturesLie) {
  const std::vector<rescue::Signature> signatures = ProbeSignatures();
  for (uint32_t sectorBytes : {512u, 4096u}) {
    SCOPED_TRACE("sectors of " + std::to_string(sectorBytes));
    const std::vector<rescue::ByteSpan> spans = rescue::SignatureScan(signatures, sectorBytes, false).SpansToRead();
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0].first, 0u);
    EXPECT_GE(spans[0].count, 4096u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].first % sectorBytes, 0u);
      EXPECT_EQ(spans[i].count % sectorBytes, 0u);
      if (i > 0) {
        EXPECT_GT(spans[i].first, spans[i - 1].first + spans[i - 1].count);
      }
      total += spans[i].count;
    }
    // A few sectors, never the 68 KiB the probes may need behind them. On 4096-byte sectors the
    // sector at 32 KiB counts too: ISO 9660's volume descriptor and the JFS superblock are there.
    EXPECT_LE(total, sectorBytes == 512 ? 8192u : 28672u);
    for (const rescue::Signature& s : signatures) {
      bool inside = false;
      for (const rescue::ByteSpan& span : spans) {
        inside = inside || (span.first <= s.offset && s.offset + s.bytes.size() <= span.first + span.count);
      }
      EXPECT_TRUE(inside) << "signature at " << s.offset;
    }
  }
}

TEST(DeepSearch, AskingOnlyWhereASignatureIsFindsWhatAskingEverywhereFinds) {
  for (uint32_t sectorBytes : {512u, 4096u}) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      for (rescue::DeepScan scan : {rescue::DeepScan::UsualPositions, rescue::DeepScan::EverySector}) {
        SCOPED_TRACE(std::string(scan == rescue::DeepScan::EverySector ? "every sector" : "usual positions") +
                     ", sectors of " + std::to_string(sectorBytes) + ", seed " + std::to_string(seed));
        const DiskImage image = BusyDisk(sectorBytes, seed);
        Searched fast;
        Searched reference;
        Search(image, scan, false, &fast);
        Search(image, scan, true, &reference);
        EXPECT_EQ(Describe(fast.result.found), Describe(reference.result.found));
        EXPECT_FALSE(fast.result.found.empty());
        const auto members = std::count_if(fast.result.found.begin(), fast.result.found.end(),
                                           [](const rescue::FoundPartition& part) {
                                             return part.evidence.find("linux_raid_member") != std::string::npos;
                                           });
        EXPECT_EQ(members, 2) << Describe(fast.result.found);
        EXPECT_EQ(fast.result.limitReached, reference.result.limitReached);
        EXPECT_EQ(fast.result.interrupted, reference.result.interrupted);
      }
    }
  }
}

TEST(DeepSearch, UsualPositionsReadTheSignaturesSectorsAndTheRestOnlyWhereOneIs) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 3000, 1000)});
  PutExt2(image, 8192, 2000);
  Searched searched;
  Search(image, rescue::DeepScan::UsualPositions, false, &searched);
  ASSERT_EQ(searched.result.found.size(), 1u);
  EXPECT_EQ(searched.result.found[0].start, 8192u);
  const std::size_t probeBytes = kProbeBytes;
  // The first span: the first 4 KiB and the sector behind them, where an MD 1.2 superblock lies.
  const std::size_t first = rescue::SignatureScan(ProbeSignatures(), 512, false).SpansToRead()[0].count;
  EXPECT_LE(first, 4608u);
  int wholeReads = 0;
  for (const WriteRecord& read : searched.fake.reads) {
    if (read.offset == 8192u * 512 + first) {
      ++wholeReads;  // the rest behind the first span, where the ext2 signature is
      EXPECT_EQ(read.bytes, probeBytes - first);
    } else {
      // The sector in front of a position is read with its first span, for what ends there.
      EXPECT_LE(read.bytes, first + 512) << "at " << read.offset;
    }
  }
  EXPECT_EQ(wholeReads, 1);
  // Reading ahead around a position is left to the system: its reads lie close together.
  EXPECT_EQ(searched.fake.nearbyAdvice, 1);
  // The handle is positioned once; every other read carries its offset.
  EXPECT_LE(searched.fake.Seeks(), 1);
}

TEST(DeepSearch, EverySectorReadsEachBlockOnceStraightAndAsksForTheNextAhead) {
  const DiskImage image = BusyDisk(512, 3);
  Searched searched;
  Search(image, rescue::DeepScan::EverySector, false, &searched);
  EXPECT_EQ(searched.fake.sequentialAdvice, 1);
  // Blocks of 4 MiB from sector 1 on, skipping the known partition at 3000 to 3999 where it
  // fills a block's start; each read once, in order.
  std::vector<WriteRecord> reads;
  for (const WriteRecord& read : searched.fake.reads) {
    if (read.bytes > 1024 * 1024) reads.push_back(read);  // the blocks, not the follow-ups of finds
  }
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[0].offset, 512u);
  for (std::size_t i = 1; i < reads.size(); ++i) EXPECT_GT(reads[i].offset, reads[i - 1].offset) << i;
  // Every block but the last is asked for ahead, once, before it is read.
  const std::vector<WriteRecord>& ahead = searched.fake.readAheads;
  ASSERT_EQ(ahead.size(), reads.size() - 1);
  for (std::size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_EQ(ahead[i].offset, reads[i + 1].offset) << i;
}
