// DiskAccess asks the system for the sector size once per open handle and lets a transfer carry
// the position where a seek could not fail. These tests hold it to the plain way of doing the
// same (support/plain_disk_access.h) and count the requests of a long load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "mbr/basic_mbr.h"
#include "support/captured_output.h"
#include "support/fake_platform.h"
#include "support/image_builder.h"
#include "support/plain_disk_access.h"

using namespace tabmend_test;

namespace {

constexpr int kOperations = 3000;

// One step of a session; `sector` and `length` as the kind needs them.
struct Step {
  enum Kind { Seek, Read, Write, Size, SectorBytes, ReopenForReading, ReopenForWriting } kind;
  uint64_t sector = 0;
  int length = 0;
};

// Sessions that mix positionings inside, at and beyond the end of the disk (at `farSector`, and
// beyond what 64 bits of bytes can name) with transfers of whole and partial sectors, size requests and changes
// of mode, which forget what was known of the handle.
std::vector<Step> RandomSession(uint64_t sectors, uint64_t farSector, unsigned seed) {
  std::mt19937_64 random(seed);
  const int lengths[] = {1, 8, 100, 511, 512, 513, 1000, 4096, 5000};
  std::vector<Step> steps;
  for (int i = 0; i < kOperations; ++i) {
    Step step;
    const unsigned pick = random() % 100;
    if (pick < 40) {
      step.kind = Step::Seek;
      const unsigned where = random() % 20;
      if (where == 0) step.sector = std::numeric_limits<uint64_t>::max() / 256;  // wraps around 64 bits
      else if (where == 1) step.sector = farSector;
      else if (where == 2) step.sector = sectors;
      else step.sector = random() % (sectors + 3);
    } else if (pick < 70) {
      step.kind = Step::Read;
      step.length = lengths[random() % (sizeof lengths / sizeof lengths[0])];
    } else if (pick < 85) {
      step.kind = Step::Write;
      step.length = lengths[random() % (sizeof lengths / sizeof lengths[0])];
    } else if (pick < 91) {
      step.kind = Step::Size;
    } else if (pick < 94) {
      step.kind = Step::SectorBytes;
    } else if (pick < 97) {
      step.kind = Step::ReopenForReading;
    } else {
      step.kind = Step::ReopenForWriting;
    }
    steps.push_back(step);
  }
  return steps;
}

// What one step gave: its result, the bytes it read, and what it printed.
struct Outcome {
  uint64_t result = 0;
  std::vector<uint8_t> bytes;
  std::string messages;
  bool operator==(const Outcome& other) const {
    return result == other.result && bytes == other.bytes && messages == other.messages;
  }
};

std::vector<uint8_t> WritePattern(int length, int step) {
  std::vector<uint8_t> data(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) data[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 13 + step);
  return data;
}

// DiskAccess opens in the mode each request needs by itself; already open for reading.
struct OnDemand {
  DiskAccess& disk;
  void BeforeWrite() {}
  uint64_t ReopenForReading() { return static_cast<uint64_t>(disk.OpenReadOnly()); }
  uint64_t ReopenForWriting() { return static_cast<uint64_t>(disk.OpenReadWrite()); }
};

// The plain way is opened by hand, for writing before the first write, as DiskAccess's opens on
// demand; already open for reading.
struct ByHand {
  PlainDiskAccess& disk;
  std::string path;
  bool forWriting = false;
  void BeforeWrite() {
    if (!forWriting) forWriting = disk.Open(path, true) == 1;
  }
  uint64_t ReopenForReading() {
    if (forWriting) disk.Open(path, false);
    forWriting = false;
    return 1;
  }
  uint64_t ReopenForWriting() {
    BeforeWrite();
    return static_cast<uint64_t>(forWriting);
  }
};

// Runs the session one way and notes every step's outcome.
template <typename Way>
std::vector<Outcome> RunSession(Way way, const std::vector<Step>& steps) {
  std::vector<Outcome> outcomes;
  int index = 0;
  for (const Step& step : steps) {
    Outcome outcome;
    CapturedOutput io;
    int error = 0;
    switch (step.kind) {
      case Step::Seek: outcome.result = static_cast<uint64_t>(way.disk.SeekToSector(step.sector) != 0); break;
      case Step::Read:
        outcome.bytes.assign(static_cast<std::size_t>(step.length), 0xEE);
        outcome.result = static_cast<uint64_t>(way.disk.ReadBytes(outcome.bytes.data(), step.length));
        break;
      case Step::Write:
        way.BeforeWrite();
        outcome.result =
            static_cast<uint64_t>(way.disk.WriteBytes(WritePattern(step.length, index).data(), step.length));
        break;
      case Step::Size: outcome.result = way.disk.SizeInSectors(&error); break;
      case Step::SectorBytes: outcome.result = static_cast<uint64_t>(way.disk.SectorSize()); break;
      case Step::ReopenForReading: outcome.result = way.ReopenForReading(); break;
      case Step::ReopenForWriting: outcome.result = way.ReopenForWriting(); break;
    }
    outcome.messages = io.Stderr() + io.Stdout();
    outcomes.push_back(outcome);
    ++index;
  }
  return outcomes;
}

void ExpectSameOutcomes(const std::vector<Outcome>& fast, const std::vector<Outcome>& plain,
                        const std::vector<Step>& steps, const std::string& what) {
  ASSERT_EQ(fast.size(), plain.size());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_TRUE(fast[i] == plain[i]) << what << ": step " << i << " (kind " << steps[i].kind << ", sector "
                                     << steps[i].sector << ", length " << steps[i].length << "): result "
                                     << fast[i].result << " against " << plain[i].result << ", messages \""
                                     << fast[i].messages << "\" against \"" << plain[i].messages << "\"";
  }
}

}  // namespace

TEST(DiskAccessRequests, AgreesWithThePlainWayOnFakeDevicesAndImages) {
  struct Case {
    uint32_t sectorSize;
    bool blockDevice;
    bool refuseSeekPastDeviceEnd;
    uint64_t shortReadLimit;
  } cases[] = {
      {512, true, true, 0},   {4096, true, true, 0},   {512, true, false, 0},
      {512, false, false, 0}, {4096, true, true, 700}, {512, false, false, 100},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.sectorSize) + (c.blockDevice ? " device" : " image") +
                             (c.refuseSeekPastDeviceEnd ? ", no seek past the end" : "") +
                             ", reads of at most " + std::to_string(c.shortReadLimit);
    DiskImage image(40, c.sectorSize);
    image.Pattern(0, 40);
    FakePlatform fastSystem, plainSystem;
    for (FakePlatform* system : {&fastSystem, &plainSystem}) {
      system->AddDisk("disk", image, c.blockDevice);
      system->refuseSeekPastDeviceEnd = c.refuseSeekPastDeviceEnd;
      system->shortReadLimit = c.shortReadLimit;
    }
    const std::vector<Step> steps = RandomSession(40, 1000, seed++);  // a fake image grows in memory
    DiskAccess fast(fastSystem);
    ASSERT_EQ(fast.OpenReadOnly("disk"), 1);
    PlainDiskAccess plain(plainSystem);
    ASSERT_EQ(plain.Open("disk", false), 1);
    ExpectSameOutcomes(RunSession(OnDemand{fast}, steps), RunSession(ByHand{plain, "disk"}, steps), steps, what);
    EXPECT_EQ(fastSystem.Disk("disk").Bytes(), plainSystem.Disk("disk").Bytes()) << what;
    EXPECT_LT(fastSystem.seekRequests, plainSystem.seekRequests) << what;
    EXPECT_LT(fastSystem.sectorSizeRequests, plainSystem.sectorSizeRequests) << what;
  }
}

// The system's own requests on image files: pread and pwrite against lseek, read and write.
TEST(DiskAccessRequests, AgreesWithThePlainWayOnImageFiles) {
  const std::string dir = TempDir();
  DiskImage image(40);
  image.Pattern(0, 40);
  const std::string fastPath = dir + "/fast.img", plainPath = dir + "/plain.img";
  image.Save(fastPath);
  image.Save(plainPath);
  const std::vector<Step> steps = RandomSession(40, uint64_t{1} << 50, 99);  // beyond what a file system lets a file grow to
  {
    DiskAccess fast;
    ASSERT_EQ(fast.OpenReadOnly(fastPath), 1);
    PlainDiskAccess plain(platform::System());
    ASSERT_EQ(plain.Open(plainPath, false), 1);
    ExpectSameOutcomes(RunSession(OnDemand{fast}, steps), RunSession(ByHand{plain, plainPath}, steps), steps,
                       "image files");
  }
  EXPECT_EQ(DiskImage::Load(fastPath).Bytes(), DiskImage::Load(plainPath).Bytes());
}

TEST(DiskAccessRequests, APositioningPastTheEndOfADeviceStillGoesToTheSystem) {
  FakePlatform fake;
  fake.AddDisk("dev", DiskImage(100), /*blockDevice=*/true);
  fake.refuseSeekPastDeviceEnd = true;
  CapturedOutput io;
  DiskAccess disk(fake);
  ASSERT_EQ(disk.OpenReadOnly("dev"), 1);
  int error = 0;
  ASSERT_EQ(disk.SizeInSectors(&error), 100u);
  EXPECT_EQ(disk.SeekToSector(0), 1);
  EXPECT_EQ(disk.SeekToSector(50), 1);
  EXPECT_EQ(disk.SeekToSector(100), 1);  // the end itself can be positioned to
  EXPECT_EQ(fake.seekRequests, 1);
  EXPECT_EQ(disk.SeekToSector(101), 0);
  EXPECT_EQ(fake.seekRequests, 2);
  EXPECT_EQ(io.Stderr(), "Error when seeking to 51712! Error is " + std::to_string(EINVAL) + "\n");
}

TEST(DiskAccessRequests, LoadingTheLongestChainAsksOneTransferPerSectorAndTheSectorSizeOnce) {
  constexpr int kLogicals = 124;
  for (uint32_t sectorSize : {512u, 4096u}) {
    DiskImage image(2048 + 65 * kLogicals + 1, sectorSize);
    image.Mbr({PartitionEntry(0x05, 2048, 65 * kLogicals)});
    std::vector<ChainedPartition> chain;
    for (int i = 0; i < kLogicals; ++i) {
      const uint32_t ebr = 2048 + 65 * static_cast<uint32_t>(i);
      chain.push_back({ebr, ebr + 1, 64});
    }
    image.Chain(2048, chain);
    FakePlatform fake;
    fake.AddDisk("dev", image, /*blockDevice=*/true);
    CapturedOutput io;
    BasicMBRData table(fake);
    ASSERT_TRUE(table.LoadFromDevice("dev"));
    ASSERT_EQ(table.partitions[127].startLBA, 2048u + 65 * 123 + 1);
    EXPECT_EQ(fake.transferRequests, 1 + kLogicals) << sectorSize;
    EXPECT_EQ(fake.seekRequests, 1) << sectorSize;  // sector 0, before the size is known
    EXPECT_EQ(fake.sectorSizeRequests, 1) << sectorSize;
  }
}
