// The search for lost logical partitions: the judgement of one sector, the quick search at
// loading, the deep search, the bound on EBRs, and the signature-less sector 0.
#include <gtest/gtest.h>

#include <cstring>

#include "app/list_mode.h"
#include "app/lost_partitions_offer.h"
#include "mbr/table_rescue.h"
#include "rescue/ebr_search.h"
#include "support/table_fixture.h"

using namespace tabmend_test;
using rescue::EbrVerdict;

namespace {

// Large enough for both the record's logical, 7048 to 11143, and its link, which leads to 13000
// from a base of 3000.
constexpr uint64_t kDisk = 100000;

// One EBR at sector 5000 of a 100000-sector disk: a logical 2048 sectors on, 4096 long, and a link.
struct Record {
  uint8_t bytes[512];
  Record() {
    // A one-sector image serves to build the record; its numbers are relative, so they take on
    // meaning when the record is judged at sector 5000.
    DiskImage image(1);
    image.Ebr(0, PartitionEntry(0x83, 2048, 4096), PartitionEntry(0x05, 10000, 6144));
    std::memcpy(bytes, image.Sector(0), 512);
  }
};

}  // namespace

// Each case changes one thing about a good record or its surroundings and names the verdict. The
// first entry is at byte 446, the link at 462, the third entry at 478 and the fourth at 494;
// within an entry the status is byte 0, the type byte 4, the start bytes 8 to 11 and the length
// bytes 12 to 15.
TEST(EbrCandidate, IsJudgedByEveryRuleOfAnEbr) {
  struct Case {
    const char* what;
    void (*change)(uint8_t* record);
    // Both ends of a range belong to it. The logical covers 7048 to 11143, so a neighbour from
    // 11144 is accepted and one from 11143 overlaps.
    std::vector<rescue::SectorRange> occupied;
    // A disk of 11144 sectors just holds the logical and 11143 does not. The length 0xFFFFFFFF is
    // refused even on a disk of 2^40 sectors, because 7048 plus that length no longer fits in 32
    // bits.
    uint64_t diskSectors;
    EbrVerdict verdict;
  } cases[] = {
      {"a well-formed EBR", [](uint8_t*) {}, {}, kDisk, EbrVerdict::Accepted},
      {"one beside known partitions", [](uint8_t*) {}, {{2048, 4999}, {11144, 20000}}, kDisk, EbrVerdict::Accepted},
      {"no link", [](uint8_t* r) { std::memset(r + 462, 0, 16); }, {}, kDisk, EbrVerdict::Accepted},
      {"active", [](uint8_t* r) { r[446] = 0x80; }, {}, kDisk, EbrVerdict::Accepted},
      {"ending on the last sector", [](uint8_t*) {}, {}, 5000 + 2048 + 4096, EbrVerdict::Accepted},
      {"no signature", [](uint8_t* r) { r[511] = 0; }, {}, kDisk, EbrVerdict::NoSignature},
      {"a third entry", [](uint8_t* r) { r[478 + 4] = 0x83; }, {}, kDisk, EbrVerdict::OtherEntriesUsed},
      {"a byte of the fourth entry", [](uint8_t* r) { r[509] = 1; }, {}, kDisk, EbrVerdict::OtherEntriesUsed},
      {"an empty first entry", [](uint8_t* r) { std::memset(r + 446, 0, 16); }, {}, kDisk, EbrVerdict::NoPartition},
      {"a zero length", [](uint8_t* r) { std::memset(r + 446 + 12, 0, 4); }, {}, kDisk, EbrVerdict::NoPartition},
      {"type 0", [](uint8_t* r) { r[446 + 4] = 0; }, {}, kDisk, EbrVerdict::NoPartition},
      {"an extended first entry", [](uint8_t* r) { r[446 + 4] = 0x0F; }, {}, kDisk, EbrVerdict::NoPartition},
      {"a 0x85 first entry", [](uint8_t* r) { r[446 + 4] = 0x85; }, {}, kDisk, EbrVerdict::NoPartition},
      {"a protective first entry", [](uint8_t* r) { r[446 + 4] = 0xEE; }, {}, kDisk, EbrVerdict::NoPartition},
      {"status 0x01", [](uint8_t* r) { r[446] = 0x01; }, {}, kDisk, EbrVerdict::BadStatus},
      {"status 0x81", [](uint8_t* r) { r[446] = 0x81; }, {}, kDisk, EbrVerdict::BadStatus},
      {"a partition at the EBR", [](uint8_t* r) { std::memset(r + 446 + 8, 0, 4); }, {}, kDisk,
       EbrVerdict::StartsAtOrBeforeEbr},
      {"one sector past the disk", [](uint8_t*) {}, {}, 5000 + 2048 + 4095, EbrVerdict::BeyondDisk},
      {"a length that wraps", [](uint8_t* r) { std::memset(r + 446 + 12, 0xFF, 4); }, {}, uint64_t{1} << 40,
       EbrVerdict::BeyondDisk},
      {"a link of type 0x83", [](uint8_t* r) { r[462 + 4] = 0x83; }, {}, kDisk, EbrVerdict::BadLink},
      {"a link past the disk", [](uint8_t* r) { std::memset(r + 462 + 8, 0xFF, 4); }, {}, kDisk, EbrVerdict::BadLink},
      {"a link to the extended start", [](uint8_t* r) { std::memset(r + 462 + 8, 0, 4); }, {}, kDisk,
       EbrVerdict::BadLink},
      {"a link without type", [](uint8_t* r) { r[462 + 4] = 0; }, {}, kDisk, EbrVerdict::BadLink},
      {"the EBR inside a partition", [](uint8_t*) {}, {{4000, 5000}}, kDisk, EbrVerdict::EbrInsidePartition},
      {"its first sector in a partition", [](uint8_t*) {}, {{7000, 7048}}, kDisk, EbrVerdict::Overlaps},
      {"its last sector in a partition", [](uint8_t*) {}, {{11143, 12000}}, kDisk, EbrVerdict::Overlaps},
      {"a partition inside it", [](uint8_t*) {}, {{8000, 8001}}, kDisk, EbrVerdict::Overlaps},
  };
  for (const Case& c : cases) {
    Record record;
    c.change(record.bytes);
    // The record is judged as if read from sector 5000, with 3000 as the base from which links
    // count. A fresh Record per case keeps one change from leaking into the next.
    const rescue::EbrCandidate candidate = rescue::JudgeEbrCandidate(record.bytes, 5000, c.diskSectors, 3000, c.occupied);
    EXPECT_EQ(candidate.verdict, c.verdict) << c.what;
  }
}

TEST(EbrCandidate, AnAcceptedEbrGivesItsPartitionAndWhereItsLinkPoints) {
  Record record;
  // An active logical is accepted, and its status must come through unchanged.
  record.bytes[446] = 0x80;
  const rescue::EbrCandidate linked = rescue::JudgeEbrCandidate(record.bytes, 5000, kDisk, 3000, {});
  // The start counts from the EBR itself: 5000 + 2048 = 7048. The link below counts from the base:
  // 3000 + 10000 = 13000, which a disk of 12000 sectors does not hold, so there it becomes 0.
  EXPECT_EQ(linked.partition.start, 7048u);
  EXPECT_EQ(linked.partition.length, 4096u);
  EXPECT_EQ(linked.partition.type, 0x83);
  EXPECT_EQ(linked.partition.status, 0x80);
  EXPECT_EQ(linked.partition.ebrSector, 5000u);
  EXPECT_EQ(linked.partition.linked, 13000u);  // the link counts from the base, not the EBR
  EXPECT_EQ(linked.partition.evidence, "EBR at sector 5000");
  // A link that would lead past the disk from this base is followed nowhere.
  EXPECT_EQ(rescue::JudgeEbrCandidate(record.bytes, 5000, 12000, 3000, {}).partition.linked, 0u);
}

// Seconds are given below an hour and dropped above it: 7300 s is 2 h 1 min 40 s and reads "2 h 1
// min". A negative time means that no estimate exists yet, and the text ends after the sectors.
TEST(EbrSearch, ProgressTellsPercentSectorsAndTimeLeft) {
  EXPECT_EQ(rescue::ProgressText(50, 200, 12.4), "Searched 25% (50 of 200 sectors), about 12 s left");
  EXPECT_EQ(rescue::ProgressText(1, 3, 125), "Searched 33% (1 of 3 sectors), about 2 min 5 s left");
  EXPECT_EQ(rescue::ProgressText(0, 10, -1), "Searched 0% (0 of 10 sectors)");
  EXPECT_EQ(rescue::ProgressText(10, 10, 7300), "Searched 100% (10 of 10 sectors), about 2 h 1 min left");
}

namespace {

// A primary, an extended partition and four logicals laid out as sfdisk lays them out (1 MiB
// alignment, each EBR right after the logical before), every logical filled with a pattern.
DiskImage AlignedChainDisk() {
  // The extended partition runs from 24576 to the disk's last sector, 131071, while its last
  // logical ends at 65535, so free space is left behind the chain.
  DiskImage image(131072);
  image.Mbr({PartitionEntry(0x83, 2048, 20480), PartitionEntry(0x05, 24576, 106496)});
  // A logical starts 2048 sectors after its EBR and the next EBR follows its last sector: 24576 +
  // 2048 = 26624, and 26624 + 8192 = 34816.
  image.Chain(24576, {{24576, 26624, 8192}, {34816, 36864, 8192, 0x07}, {45056, 47104, 8192, 0x0C},
                      {55296, 57344, 8192}});
  image.Pattern(26624, 8192).Pattern(36864, 8192).Pattern(47104, 8192).Pattern(57344, 8192);
  return image;
}

// Clears the second entry, 16 bytes from 462. The EBR's own logical stays readable, and the chain
// seems to end there in good order.
void ZeroLink(DiskImage& image, uint64_t ebr) { std::memset(image.Sector(ebr) + 462, 0, 16); }

// Keeps the order of the finds, so comparisons with a list also check that they come in disk
// order.
std::vector<uint64_t> Starts(const std::vector<rescue::FoundPartition>& found) {
  std::vector<uint64_t> starts;
  for (const rescue::FoundPartition& part : found) starts.push_back(part.start);
  return starts;
}

}  // namespace

TEST(QuickSearch, FindsTheLogicalsBehindAZeroedLinkAndTheirEbrs) {
  DiskImage image = AlignedChainDisk();
  // The logicals at 26624 and 36864 still load. The next EBR, 45056, lies right behind the second
  // one, since 36864 + 8192 = 45056.
  ZeroLink(image, 34816);
  LoadedTable t(image);
  ASSERT_TRUE(t.loaded);
  // A zeroed link looks like the regular end of a chain, so loading has nothing to warn about; the
  // loss shows in the notes alone.
  EXPECT_EQ(t.io.Stderr(), "");
  EXPECT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{47104, 57344}));
  EXPECT_EQ(t.table.Notes().lostLogicals[0].ebrSector, 45056u);
  EXPECT_EQ(t.table.Notes().lostLogicals[0].type, 0x0C);
  EXPECT_EQ(t.table.Notes().lostLogicals[1].length, 8192u);
}

TEST(QuickSearch, FindsAChainWhoseExtendedEntryWasDeleted) {
  DiskImage image = AlignedChainDisk();
  // Clears the second entry of sector 0, the extended one. With it goes the way to the first EBR,
  // so all four logicals count as lost.
  std::memset(image.Sector(0) + 446 + 16, 0, 16);
  LoadedTable t(image);
  EXPECT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{26624, 36864, 47104, 57344}));
}

TEST(QuickSearch, FindsAChainOnCylinderBoundariesAndOneRightBehindEachLogical) {
  // The first chain has its EBRs at multiples of 16065 sectors (255 heads times 63 sectors) and
  // its logicals 63 sectors on. The second has logicals one sector behind their EBRs, with EBRs at
  // 17066 and 18067 that fit no alignment.
  struct Case {
    const char* what;
    std::vector<ChainedPartition> chain;
    uint64_t zeroedLink;
  } cases[] = {
      {"cylinders", {{16065, 16128, 16002}, {32130, 32193, 16002}, {48195, 48258, 16002}}, 16065},
      {"right behind", {{16065, 16066, 1000}, {17066, 17067, 1000}, {18067, 18068, 1000}}, 16065},
  };
  for (const Case& c : cases) {
    DiskImage image(80000);
    image.Mbr({PartitionEntry(0x83, 63, 16002), PartitionEntry(0x05, 16065, 60000)});
    image.Chain(16065, c.chain);
    // Only the link of the first EBR goes, so the first logical loads and the other two have to be
    // found.
    ZeroLink(image, c.zeroedLink);
    LoadedTable t(image);
    EXPECT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{c.chain[1].start, c.chain[2].start})) << c.what;
  }
}

// 150 logicals right behind each other, the link of the 100th zeroed: the chain fills 100 slots,
// the quick search finds the 50 behind, 24 of them fit, and the 26 after those are said to be
// left out, in the session's notice and in the listing alike.
TEST(QuickSearch, FindsBeyondTheFreeSlotsAreToldNotDropped) {
  DiskImage image(200000);
  image.Mbr({PartitionEntry(0x83, 2048, 8192), PartitionEntry(0x05, 10240, 170000)});
  std::vector<ChainedPartition> chain;
  // One EBR and 1000 sectors of logical make a stride of 1001. The logical with index 124 starts
  // at 10241 + 124 * 1001 = 134365 and the one with index 149 at 159390, the two numbers in the
  // message.
  for (uint32_t i = 0; i < 150; ++i) chain.push_back({10240 + i * 1001, 10241 + i * 1001, 1000});
  image.Chain(10240, chain);
  ZeroLink(image, chain[99].ebr);
  const std::string leftOut =
      "26 more partitions were found for which the table has no free slot (the first at sector 134365, the last at "
      "sector 159390); they are left out.\n";
  {
    // The "Y" is the answer to the question that OfferLostLogicals asks below.
    LoadedTable t(image, /*blockDevice=*/false, "Y\n");
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(t.table.Notes().lostLogicals.size(), 24u);
    ASSERT_EQ(t.table.Notes().leftOutLogicals.size(), 26u);
    EXPECT_EQ(t.table.Notes().leftOutLogicals.front().start, chain[124].start);
    EXPECT_EQ(t.table.Notes().leftOutLogicals.back().start, chain[149].start);
    OfferLostLogicals(t.table);
    const std::string out = t.io.Stdout();
    const std::size_t told = out.find(leftOut);
    EXPECT_NE(told, std::string::npos) << out;
    // The user must hear what is left out before being asked to agree, hence the comparison of the
    // two positions.
    EXPECT_LT(told, out.find("Do you want to add them")) << out;
    // The 100 loaded and 24 added logicals fill the 124 slots that remain beside the four primary
    // ones.
    EXPECT_EQ(FreeLogicalSlots(t.table), 0);
  }
  FakePlatform fake;
  fake.AddDisk("disk.img", image, /*blockDevice=*/false);
  CapturedOutput io;
  ListDevices({"disk.img"}, fake);
  EXPECT_NE(io.Stdout().find(leftOut), std::string::npos) << io.Stdout();
}

TEST(QuickSearch, ALinkOutOfTheExtendedPartitionIsASignOfLoss) {
  // The extended entry was shrunk to the first logical; its link still leads on to the second,
  // which is loaded; the third, behind a zeroed link, is found.
  DiskImage image = AlignedChainDisk();
  // The extended partition now ends at 24576 + 10240 - 1 = 34815, one sector before the second
  // EBR.
  image.Mbr({PartitionEntry(0x83, 2048, 20480), PartitionEntry(0x05, 24576, 10240)});
  ZeroLink(image, 34816);
  LoadedTable t(image);
  // Logicals begin at index 4, so index 5 is the second one, reached by following the link out of
  // the extended partition.
  EXPECT_EQ(t.table.partitions[5].startLBA, 36864u);
  EXPECT_TRUE(t.table.Notes().chainDamaged);
  EXPECT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{47104, 57344}));
}

TEST(QuickSearch, AHealthyDiskGetsNoExtraRead) {
  struct Case {
    const char* what;
    DiskImage image;
    int reads;  // sector 0 and every EBR
  } cases[] = {
      {"a full extended partition", AlignedChainDisk(), 5},
      {"primaries to the disk's end", DiskImage(20000), 1},
  };
  // Both layouts leave no gap where a lost chain could be looked for: the extended partition ends
  // at 65536 with its last logical, and the second primary ends at 10048 + 9952 = 20000, the size
  // of its disk.
  cases[0].image.Mbr({PartitionEntry(0x83, 2048, 20480), PartitionEntry(0x05, 24576, 40960)});
  cases[1].image.Mbr({PartitionEntry(0x83, 2048, 8000), PartitionEntry(0x07, 10048, 9952)});
  for (Case& c : cases) {
    LoadedTable t(c.image);
    EXPECT_TRUE(t.table.Notes().lostLogicals.empty()) << c.what;
    // An additional probe would show up in this count even if it found nothing.
    EXPECT_EQ(t.fake.transferRequests, c.reads) << c.what;
  }
}

TEST(QuickSearch, AStaleEbrOverAKeptPartitionIsNotOffered) {
  // The old chain's EBR at 34816 describes 36864..45055, which a primary now covers in part; the
  // two EBRs behind it describe partitions that nothing covers.
  DiskImage image = AlignedChainDisk();
  image.Mbr({PartitionEntry(0x83, 2048, 20480), PartitionEntry(0x05, 24576, 106496), PartitionEntry(0x83, 36000, 4000)});
  // Cuts the chain after its first logical, so the EBR at 34816 can be reached by a search but no
  // longer by loading.
  ZeroLink(image, 24576);
  LoadedTable t(image);
  // The stale EBR follows the loaded logical directly, yet it is not offered, and the quick search
  // does not get past it to the others. The deep search below tries each sector and does.
  EXPECT_TRUE(t.table.Notes().lostLogicals.empty());
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::EverySector);
  EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{47104, 57344}));
}

TEST(QuickSearch, FoundLogicalsGoIntoTheNextFreeSlotsInDiskOrder) {
  DiskImage image = AlignedChainDisk();
  ZeroLink(image, 24576);
  LoadedTable t(image);
  ASSERT_EQ(t.table.Notes().lostLogicals.size(), 3u);
  // Handed over backwards, so the order in the table has to come from AddFoundLogicals and not
  // from the caller.
  std::vector<rescue::FoundPartition> reversed(t.table.Notes().lostLogicals.rbegin(), t.table.Notes().lostLogicals.rend());
  EXPECT_EQ(AddFoundLogicals(t.table, reversed), 3);
  const uint32_t starts[] = {36864, 47104, 57344};
  for (int i = 0; i < 3; ++i) {
    // With its link zeroed at the first EBR, the chain filled index 4 alone; the finds take 5, 6
    // and 7.
    EXPECT_EQ(t.table.partitions[5 + i].startLBA, starts[i]);
    EXPECT_EQ(t.table.partitions[5 + i].sectorCount, 8192u);
    EXPECT_EQ(t.table.partitions[5 + i].inclusion, Logical);
  }
  EXPECT_EQ(t.table.partitions[6].typeCode, 0x0C);
  // Adding the finds is not enough to write the table; it is brought into valid form first and
  // then must be writable.
  t.table.MakeTableValid();
  EXPECT_TRUE(t.table.IsWritable());
}

// Guards against disks laid out so that loading would read or print without end. Each layout
// offers far more EBRs than the bound allows, and loading must still succeed with a limited number
// of reads, finds and output bytes.
TEST(ChainBound, CraftedChainsCostABoundedNumberOfReadsAndLines) {
  struct Case {
    const char* what;
    void (*make)(DiskImage& image);
  } cases[] = {
      {"EBRs that point to EBRs",
       [](DiskImage& image) {
         image.Mbr({PartitionEntry(0x05, 2048, 30000)});
         // Each EBR has an extended entry where its logical should be, pointing one sector on:
         // from the base 2048, i + 1 leads to the next EBR.
         for (uint32_t i = 0; i < 30000; ++i) image.Ebr(2048 + i, PartitionEntry(0x05, i + 1, 1), Entry());
       }},
      {"orphan EBRs, each found through the one before",
       [](DiskImage& image) {
         image.Mbr({PartitionEntry(0x83, 2048, 2048)});
         for (uint32_t i = 0; i < 15000; ++i) {
           // The EBR at 4096 + 2i has a one-sector logical right behind it, and the next EBR
           // follows that. No extended entry leads here, so this is work for the quick search,
           // which starts behind the primary ending at 4095.
           image.Ebr(4096 + 2 * i, PartitionEntry(0x83, 1, 1), PartitionEntry(0x05, 2, 2));
         }
       }},
      {"a long chain of empty records",
       [](DiskImage& image) {
         image.Mbr({PartitionEntry(0x05, 2048, 30000)});
         // With an empty first entry no slot of the table is filled, so the number of logicals
         // cannot end this chain; the bound on EBRs has to.
         for (uint32_t i = 0; i < 30000; ++i) image.Ebr(2048 + i, Entry(), PartitionEntry(0x05, i + 1, 1));
       }},
  };
  for (const Case& c : cases) {
    DiskImage image(40000);
    c.make(image);
    LoadedTable t(image);
    EXPECT_TRUE(t.loaded) << c.what;
    // The bound on EBRs plus 600 further transfers. Without a bound, the 15000 or 30000 records
    // would each cost a read.
    EXPECT_LE(t.fake.transferRequests, static_cast<int>(rescue::kMostEbrsPerDisk) + 600) << c.what;
    EXPECT_LE(t.table.Notes().lostLogicals.size(), static_cast<std::size_t>(kMostLogicals)) << c.what;
    // A line for each record would run to many thousands of bytes, so repeated messages have to be
    // counted instead.
    EXPECT_LT(t.io.Stdout().size(), 1000u) << c.what;
    EXPECT_LT(t.io.Stderr().size(), 1000u) << c.what << t.io.Stderr();
  }
}

TEST(ChainBound, RepeatedProblemsAreToldOnceWithACount) {
  DiskImage image(20000);
  image.Mbr({PartitionEntry(0x05, 2048, 10000)});
  // Five EBRs in a row point to the next one. The first gets the full message and the other four
  // become the count.
  for (uint32_t i = 0; i < 5; ++i) image.Ebr(2048 + i, PartitionEntry(0x05, i + 1, 1), Entry());
  // The way through the five ends at a proper EBR, whose logical starts at 2053 + 100 = 2153 and
  // must still be loaded.
  image.Ebr(2053, PartitionEntry(0x83, 100, 100), Entry());
  LoadedTable t(image);
  EXPECT_EQ(t.io.Stdout(), "EBR points to an EBR!\n(4 more EBRs point to an EBR.)\n");
  EXPECT_EQ(t.table.partitions[4].startLBA, 2153u);

  DiskImage endless(40000);
  endless.Mbr({PartitionEntry(0x05, 2048, 30000)});
  for (uint32_t i = 0; i < 30000; ++i) endless.Ebr(2048 + i, PartitionEntry(0x05, i + 1, 1), Entry());
  LoadedTable bounded(endless);
  // The bound is 4096 EBRs: one told in full and 4095 counted, although 30000 were laid out.
  EXPECT_EQ(bounded.io.Stdout(), "EBR points to an EBR!\n(4095 more EBRs point to an EBR.)\n");
  EXPECT_EQ(bounded.io.Stderr(),
            "Warning! More than 4096 extended boot records; the chains are not read further.\n"
            "Error reading logical partitions! List may be truncated!\n");

  // Three logicals whose start lies past 2^32, each EBR linking to the next: their entries count
  // from their EBRs, so they are loaded with their 64-bit starts, as the kernel reads them; what
  // of them can be written is for the rules to say.
  DiskImage far(20000);
  far.Mbr({PartitionEntry(0x05, 2048, 10000)});
  for (uint32_t i = 0; i < 3; ++i) {
    // The link start i + 1 counts from the base 2048 and leads to the next EBR; the third record
    // has no link and ends the chain.
    far.Ebr(2048 + i, PartitionEntry(0x83, 0xFFFFFFFFu, 1), i < 2 ? PartitionEntry(0x05, i + 1, 1) : Entry());
  }
  LoadedTable beyond(far);
  EXPECT_EQ(beyond.io.Stderr(), "");
  // The ull makes the sum 64 bits wide. In 32 bits, 2048 + 0xFFFFFFFF would wrap to 2047.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(beyond.table.partitions[4 + i].startLBA, 2048ull + i + 0xFFFFFFFFu) << i;
}

namespace {

// The aligned chain with the EBR at 34816 overwritten: the chain ends there, and the two EBRs
// behind the lost logical lie where the link to the lost EBR says its partition ends.
DiskImage DestroyedEbrDisk() {
  DiskImage image = AlignedChainDisk();
  // One sector of pattern replaces the EBR, signature and link included, so nothing on the disk
  // describes the logical at 36864 any more.
  image.Pattern(34816, 1);
  return image;
}

}  // namespace

TEST(QuickSearch, FindsTheEbrsBehindADestroyedOneWhereTheLinkToItSaysItsPartitionEnds) {
  LoadedTable t(DestroyedEbrDisk());
  EXPECT_TRUE(t.table.Notes().chainDamaged);
  // The logical at 36864 cannot be recovered, for its EBR is gone. The link to it still tells
  // where it ended, at 45056, and there the next EBR lies.
  EXPECT_EQ(Starts(t.table.Notes().lostLogicals), (std::vector<uint64_t>{47104, 57344}));
}

TEST(DeepSearch, FindsTheEbrsBehindADestroyedOneAtTheUsualPositions) {
  // Without the link's length the quick search does not reach them.
  DiskImage image = DestroyedEbrDisk();
  // Bytes 12 to 15 of the link entry in the first EBR are its length. Zeroing them keeps the link
  // but removes the hint to sector 45056.
  std::memset(image.Sector(24576) + 462 + 12, 0, 4);
  LoadedTable t(image);
  EXPECT_TRUE(t.table.Notes().lostLogicals.empty());
  EXPECT_TRUE(t.table.Notes().chainDamaged);
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  // The EBRs at 45056 and 55296 are multiples of 2048 sectors, so a search of the usual positions
  // comes upon them.
  EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{47104, 57344}));
  EXPECT_FALSE(result.interrupted);
  // The search catches Ctrl-C while it runs and must give it back when it ends, or the program
  // could no longer be stopped by it.
  EXPECT_FALSE(t.fake.interruptsCaught);
}

TEST(DeepSearch, EverySectorFindsAnEbrNoUsualPositionHolds) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048)});
  // Sector 7777 lies on neither a 1 MiB nor a cylinder boundary and behind no partition. Its
  // logical starts 10 sectors on, at 7787.
  image.Ebr(7777, PartitionEntry(0x07, 10, 1000), Entry());
  LoadedTable t(image);
  EXPECT_TRUE(t.table.Notes().lostLogicals.empty());
  // The same table is searched twice: the faster scan must come back empty before the full one
  // finds the logical.
  EXPECT_TRUE(SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions).found.empty());
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::EverySector);
  EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{7787}));
}

TEST(DeepSearch, CtrlCStopsTheSearchAndKeepsWhatWasFound) {
  DiskImage image(80000);
  image.Mbr({PartitionEntry(0x83, 2048, 1024)});
  image.Ebr(4096, PartitionEntry(0x83, 1, 900), Entry());
  image.Ebr(61440, PartitionEntry(0x83, 1, 900), Entry());
  LoadedTable t(image);
  t.fake.interruptAtPoll = 10;  // after the positions up to 4096, long before 61440
  // The EBR at 61440 is as good as the one at 4096, so its absence from the result shows that the
  // search stopped early.
  const rescue::DeepSearchResult result = SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions);
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{4097}));
  // Catching Ctrl-C must end after an interrupted search just as after a complete one.
  EXPECT_FALSE(t.fake.interruptsCaught);
}

TEST(DeepSearch, SearchesTheWholeDiskWhenNoPartitionIsKnown) {
  DiskImage image(40000);
  // Sector 0 stays empty and no extended partition gives a base, so the first EBR found serves as
  // one: its link leads to 2048 + 8192 = 10240.
  image.Ebr(2048, PartitionEntry(0x83, 2048, 4096), PartitionEntry(0x05, 8192, 4096));
  image.Ebr(10240, PartitionEntry(0x07, 2048, 4096), Entry());
  FakePlatform fake;
  fake.AddDisk("disk.img", image, false);
  CapturedOutput io;
  DiskAccess disk(fake);
  ASSERT_TRUE(disk.OpenReadOnly("disk.img"));
  rescue::KnownLayout layout;
  // The size is the one thing known; with no partition listed, nothing on the disk is closed to
  // the search.
  layout.diskSectors = 40000;
  rescue::EbrRecogniser ebrs;
  rescue::ReadBudget budget;
  const rescue::DeepSearchResult result =
      rescue::DeepSearch(disk, layout, rescue::DeepScan::UsualPositions, {&ebrs}, budget, 124);
  EXPECT_EQ(Starts(result.found), (std::vector<uint64_t>{4096, 12288}));
  EXPECT_FALSE(result.limitReached);

  // A search stops at as many partitions as its caller can keep, and at the bound on EBRs.
  rescue::ReadBudget another;
  // The last argument is the number of partitions the caller can keep. With 1 the search ends
  // after the first find and reports the limit, so the caller can tell this from a finished
  // search.
  const rescue::DeepSearchResult one = rescue::DeepSearch(disk, layout, rescue::DeepScan::UsualPositions, {&ebrs}, another, 1);
  EXPECT_EQ(Starts(one.found), (std::vector<uint64_t>{4096}));
  EXPECT_TRUE(one.limitReached);
  // A budget of one EBR. It uses a budget of its own because a search draws on the one it is
  // given.
  rescue::ReadBudget single(1);
  const rescue::DeepSearchResult bounded = rescue::DeepSearch(disk, layout, rescue::DeepScan::EverySector, {&ebrs}, single, 124);
  EXPECT_EQ(Starts(bounded.found), (std::vector<uint64_t>{4096}));
  EXPECT_TRUE(bounded.limitReached);
}

TEST(DeepSearch, ATableWithoutSignatureIsSearchedWhole) {
  DiskImage image(40000);
  // Were this entry taken for a partition, it would cover sectors 1 to 39000 and hide the EBR at
  // 2048.
  image.Mbr({PartitionEntry(0x83, 1, 39000, 0x33)}, 0x1A2B3C4D, /*signature=*/false);  // an entry of garbage
  image.Ebr(2048, PartitionEntry(0x83, 2048, 4096), Entry());
  LoadedTable t(image);
  ASSERT_FALSE(t.loaded);
  EXPECT_EQ(Starts(SearchForLostPartitions(t.table, rescue::DeepScan::UsualPositions).found),
            (std::vector<uint64_t>{4096}));
}

// Entries are plausible when there is at least one and they could stand as they are: 2048 + 40000
// passes the end of a 20000-sector disk, and a partition at 4000 falls inside 2048 to 6143. One
// bad entry is enough to reject them.
TEST(MissingSignature, PlausibleEntriesAreTold) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool plausible;
  } cases[] = {
      {"a primary and an extended partition", {PartitionEntry(0x83, 2048, 4096, 0x80), PartitionEntry(0x05, 8192, 8192)}, true},
      {"no entry", {}, false},
      {"a status byte 0x01", {PartitionEntry(0x83, 2048, 4096, 0x01)}, false},
      {"beyond the disk", {PartitionEntry(0x83, 2048, 40000)}, false},
      {"overlapping", {PartitionEntry(0x83, 2048, 4096), PartitionEntry(0x07, 4000, 100)}, false},
      {"at sector 0", {PartitionEntry(0x83, 0, 4096)}, false},
      {"type 0 with a length", {PartitionEntry(0x00, 2048, 4096)}, false},
  };
  for (const Case& c : cases) {
    DiskImage image(20000);
    image.Mbr(c.entries, 0x1A2B3C4D, /*signature=*/false);
    LoadedTable t(image);
    // Plausible or not, a table without its signature is not loaded; the judgement just decides
    // what can be offered.
    EXPECT_FALSE(t.loaded) << c.what;
    EXPECT_EQ(HasPlausibleEntries(t.table), c.plausible) << c.what;
  }
}

TEST(MissingSignature, LoadingAsIfItWereThereReadsTheChainsAndRestoresIt) {
  DiskImage image(40000);
  image.Mbr({PartitionEntry(0x83, 2048, 2048), PartitionEntry(0x05, 8192, 20000)}, 0x1A2B3C4D, false);
  image.Chain(8192, {{8192, 8193, 1000}, {10000, 10001, 1000}});
  LoadedTable t(image);
  ASSERT_FALSE(t.loaded);
  // Reads the same sector 0 as if the signature were present, so the chain is followed too: its
  // second logical, 10001, ends up at index 5. The signature is restored in memory and not on the
  // disk, which is why the plain load at the end fails again.
  ASSERT_TRUE(LoadAssumingSignature(t.table));
  EXPECT_EQ(t.table.state, MbrOnly);
  EXPECT_EQ(t.table.bootSignature, kBootSignature);
  EXPECT_EQ(t.table.partitions[5].startLBA, 10001u);
  // A later load goes by the disk again.
  EXPECT_FALSE(t.table.LoadFromDevice("disk.img"));
}

namespace {

// A disk of 131072 sectors whose one entry, copied from a larger disk, runs past its end; an EBR
// at 63488 (a 1 MiB boundary) of what the disk held before describes a logical at 65536.
DiskImage CopiedEntryOverALogical() {
  DiskImage image(131072);
  // The entry would end at sector 202047, well past the last sector of the disk, 131071.
  image.Mbr({PartitionEntry(0x83, 2048, 200000)});
  image.Ebr(63488, PartitionEntry(0x83, 2048, 8192), Entry());
  image.Pattern(2048, 4096).Pattern(65536, 8192);
  return image;
}

}  // namespace

TEST(DamagedPartition, AnEntryCutAtTheDiskEndLeavesAllButItsHeaderToTheSearches) {
  struct Case {
    const char* what;
    DiskImage image;
    // Where the tail begins: 2048 + 136 = 2184. The first 136 sectors stay occupied, and what
    // follows is open to the searches because the entry's length cannot be right.
    std::vector<uint64_t> tailStarts;
    std::vector<rescue::SectorRange> layout;
  } cases[] = {
      {"an entry past the disk's end", CopiedEntryOverALogical(), {2184}, {{2048, 2183}}},
      {"an entry that ends with the disk", DiskImage(131072), {}, {{2048, 131071}}},
  };
  // 2048 + 129024 = 131072, so this entry ends exactly with the disk. It has no tail and stays
  // occupied as a whole.
  cases[1].image.Mbr({PartitionEntry(0x83, 2048, 129024)});
  for (Case& c : cases) {
    LoadedTable t(c.image);
    std::vector<uint64_t> tailStarts;
    for (const UnconfirmedTail& tail : t.table.Notes().unconfirmedTails) tailStarts.push_back(tail.sectors.first);
    EXPECT_EQ(tailStarts, c.tailStarts) << c.what;
    // The layout handed to the searches must agree with the notes: a cut entry appears with its
    // last sector at 2183, an intact one in full.
    const rescue::KnownLayout layout = SearchLayout(t.table);
    ASSERT_EQ(layout.partitions.size(), c.layout.size()) << c.what;
    EXPECT_EQ(layout.partitions[0].first, c.layout[0].first) << c.what;
    EXPECT_EQ(layout.partitions[0].last, c.layout[0].last) << c.what;
  }
}

TEST(DamagedPartition, WhatIsFoundInsideItsTailCutsItBeforeTheFind) {
  LoadedTable t(CopiedEntryOverALogical());
  // Looks at the tail alone, from 2184 on, and meets the EBR at 63488, whose logical starts 2048
  // sectors later.
  const rescue::DeepSearchResult result = SearchInsideUnconfirmedTails(t.table);
  ASSERT_EQ(Starts(result.found), (std::vector<uint64_t>{65536}));
  EXPECT_EQ(AddFoundPartitions(t.table, result.found), 1);
  t.table.MakeTableValid();
  // The cut leaves sector 65535 free between the two partitions, so it ends at 65534 and not
  // directly before 65536.
  EXPECT_EQ(t.table.partitions[0].LastSector(), 65534u);  // before the logical's EBR
  EXPECT_EQ(t.table.partitions[4].startLBA, 65536u);
  // The find is planned as a logical, and that is why the sector before it has to stay free.
  EXPECT_EQ(t.table.partitions[4].Planned(), Logical);
  EXPECT_NE(t.io.Stderr().find("Shortening partition #1 to end at sector 65534, before partition #5 found inside it: "
                               "its entry runs past the end of the disk"),
            std::string::npos)
      << t.io.Stderr();
  EXPECT_TRUE(t.table.IsTableValid());
  // What is left of its tail stays open to the searches; a second pass cuts nothing more.
  ASSERT_EQ(OpenUnconfirmedTails(t.table).size(), 1u);
  // Cutting again must change nothing, so the step can be repeated without shrinking the partition
  // further.
  EXPECT_EQ(CutDamagedPartitionsBeforeFinds(t.table), 0);
  EXPECT_EQ(t.table.partitions[0].LastSector(), 65534u);
}
