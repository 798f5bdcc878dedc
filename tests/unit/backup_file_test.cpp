/*
 * Encodes one small sample backup and checks the bytes both ways: decoded again, and looked at
 * directly at fixed offsets. The damage test then alters such a file, or encodes altered contents,
 * and expects a particular fault for each change. The offsets used throughout follow from the
 * sample: an 86-byte fixed header, the 5-byte name, records of a sector number with old and new
 * bytes, and an 8-byte end holding state and checksum. A change to Sample's name or sectors
 * therefore moves most of the numbers in the tests.
 */
#include "journal/backup_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Two sectors of a disk of 64 sectors of `sectorBytes` bytes, every byte telling where it is.
BackupContents Sample(uint32_t sectorBytes = 512) {
  BackupContents c;
  c.kind = BackupKind::GptErasure;
  c.sectorBytes = sectorBytes;
  c.diskBytes = 64ull * sectorBytes;
  c.createdUtc = 1798714800;
  c.identity.volume = 0x0801;
  // Wider than 32 bits, so a field cut to its low half would not read back equal.
  c.identity.file = 0x1234567890ull;
  c.identity.device = 0x0700;
  c.identity.sequence = 42;
  c.identityKnown = true;
  // Four different bytes, so that a wrong byte order shows when the field is read at its offset.
  c.diskIdentifier = 0x1A2B3C4D;
  c.deviceName = "loop7";
  // Sector 63 is the last one of the 64, the highest number a record may hold.
  for (uint64_t sector : {1ull, 63ull}) {
    BackupSector s;
    s.sector = sector;
    for (uint32_t i = 0; i < sectorBytes; ++i) {
      // The cast keeps the low byte: sector 63 starts with old byte 63 and new byte 189, and both
      // sequences wrap at 256.
      s.oldBytes.push_back(static_cast<uint8_t>(sector + i));
      s.newBytes.push_back(static_cast<uint8_t>(sector * 3 + i * 7));
    }
    c.sectors.push_back(s);
  }
  return c;
}

// Reads four bytes, lowest first; the caller must make sure that at + 3 lies inside the file. The
// last byte is widened before its shift, since a value of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t Le32At(const std::vector<uint8_t>& file, std::size_t at) {
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}

}  // namespace

TEST(BackupFile, ReadsBackWhatWasWrittenOnBothSectorSizes) {
  for (uint32_t sectorBytes : {512u, 4096u}) {
    const BackupContents written = Sample(sectorBytes);
    const std::vector<uint8_t> file = EncodeBackup(written);
    // For 512-byte sectors this is 91 + 2 * 1032 + 8 = 2163 bytes, for 4096-byte sectors 91 + 2 *
    // 8200 + 8 = 16499.
    EXPECT_EQ(file.size(), 86u + 5 + 2 * (8 + 2 * sectorBytes) + 8) << sectorBytes;
    BackupContents read;
    ASSERT_EQ(DecodeBackup(file, &read), BackupFault::None) << sectorBytes;
    EXPECT_EQ(read.version, kBackupVersion);
    EXPECT_EQ(read.kind, BackupKind::GptErasure);
    EXPECT_EQ(read.sectorBytes, sectorBytes);
    EXPECT_EQ(read.diskBytes, written.diskBytes);
    EXPECT_EQ(read.createdUtc, written.createdUtc);
    EXPECT_EQ(read.identity, written.identity);
    EXPECT_TRUE(read.identityKnown);
    EXPECT_EQ(read.diskIdentifier, 0x1A2B3C4Du);
    EXPECT_EQ(read.deviceName, "loop7");
    ASSERT_EQ(read.sectors.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(read.sectors[i].sector, written.sectors[i].sector);
      EXPECT_EQ(read.sectors[i].oldBytes, written.sectors[i].oldBytes);
      EXPECT_EQ(read.sectors[i].newBytes, written.sectors[i].newBytes);
    }
    // Sample sets no state, so this is the one a new BackupContents starts with: a backup counts
    // as unfinished until its end is rewritten.
    EXPECT_EQ(read.state, BackupState::Began);
  }
}

// The layout is read by later versions: its fixed fields stay where they are.
TEST(BackupFile, KeepsItsFieldsAtTheirOffsetsInLittleEndianOrder) {
  const std::vector<uint8_t> file = EncodeBackup(Sample());
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "TABMENDB");
  EXPECT_EQ(Le32At(file, 8), 1u);            // version
  // The header length counts from the start of the file, magic included, so it is also the offset
  // of the first record.
  EXPECT_EQ(Le32At(file, 12), 86u + 5);      // header length
  EXPECT_EQ(Le32At(file, 16), 2u);           // a GPT erasure
  EXPECT_EQ(Le32At(file, 20), 512u);         // sector size
  EXPECT_EQ(Le32At(file, 24), 64u * 512);    // disk size, low half
  EXPECT_EQ(Le32At(file, 76), 0x1A2B3C4Du);  // disk identifier
  EXPECT_EQ(Le32At(file, 80), 2u);           // sector records
  EXPECT_EQ(file[84], 5);                    // name length
  // The name fills bytes 86 to 90, so the records begin at 91, and the low byte of sector 1 comes
  // first.
  EXPECT_EQ(file[91], 1);                    // the first record's sector number
  EXPECT_EQ(Le32At(file, file.size() - 8), 1u);  // state: began
}

// The backup's own path follows the device name inside the header, which the header length
// covers: a reader that knows only the name skips it, and a file without it reads with none.
TEST(BackupFile, KeepsItsOwnPathInsideTheHeaderWhereAReaderOfTheNameAloneSkipsIt) {
  BackupContents sample = Sample();
  sample.ownPath = "/home/user/tabmend-loop7-20261231-110000.bak";
  const std::vector<uint8_t> file = EncodeBackup(sample);
  const uint32_t pathBytes = static_cast<uint32_t>(sample.ownPath.size());
  // The path adds a two-byte length and its own 44 bytes, so the header grows from 91 to 137 and
  // the records move back by 46.
  EXPECT_EQ(Le32At(file, 12), 86u + 5 + 2 + pathBytes);  // header length
  EXPECT_EQ(file[91] | file[92] << 8, static_cast<int>(pathBytes));
  EXPECT_EQ(std::string(file.begin() + 93, file.begin() + 93 + pathBytes), sample.ownPath);
  BackupContents read;
  ASSERT_EQ(DecodeBackup(file, &read), BackupFault::None);
  EXPECT_EQ(read.ownPath, sample.ownPath);
  EXPECT_EQ(read.deviceName, "loop7");
  ASSERT_EQ(read.sectors.size(), 2u);
  EXPECT_EQ(read.sectors[1].newBytes, sample.sectors[1].newBytes);

  // The same object is decoded into again while it still holds the first file's path, so the empty
  // result also shows that nothing stale is kept.
  ASSERT_EQ(DecodeBackup(EncodeBackup(Sample()), &read), BackupFault::None);
  EXPECT_EQ(read.ownPath, "");
}

TEST(BackupFile, ANewEndChangesOnlyTheStateAndTheChecksum) {
  std::vector<uint8_t> file = EncodeBackup(Sample());
  // The end's checksum depends on everything before it, so the body is passed without its old end.
  const std::vector<uint8_t> body(file.begin(), file.end() - kBackupEndBytes);
  const std::vector<uint8_t> end = EncodeBackupEnd(body, BackupState::Ended);
  // Only the last eight bytes are overwritten and the length stays the same, which lets a finished
  // write update its backup in place.
  std::copy(end.begin(), end.end(), file.end() - kBackupEndBytes);
  BackupContents read;
  ASSERT_EQ(DecodeBackup(file, &read), BackupFault::None);
  EXPECT_EQ(read.state, BackupState::Ended);
  BackupState state = BackupState::Began;
  // The state can also be read by itself, without decoding the sectors; both ways must agree.
  ASSERT_TRUE(DecodeBackupState(file, &state));
  EXPECT_EQ(state, BackupState::Ended);
}

// Each case changes a fresh file and names the fault expected. The cases also fix which check
// wins: a raised version byte spoils the checksum too, yet must be reported as a newer version,
// and a count of 3 over two records must be reported as a cut file, not as damage.
TEST(BackupFile, RefusesEveryKindOfDamage) {
  using Change = std::function<void(std::vector<uint8_t>&)>;
  // Flips one bit, so the byte is sure to change whatever it held. In the sample, offset 300 falls
  // in the first record's old bytes (99 to 610) and 900 in its new bytes (611 to 1122).
  const auto flip = [](std::size_t at) { return Change([at](std::vector<uint8_t>& f) { f[at] ^= 0x10; }); };
  const auto cut = [](std::size_t keep) { return Change([keep](std::vector<uint8_t>& f) { f.resize(keep); }); };
  const std::size_t size = EncodeBackup(Sample()).size();
  // Encoded from contents this program never writes: the checksum is right, the fields are not.
  const auto encoded = [](std::function<void(BackupContents&)> alter) {
    // Replaces the whole file instead of editing it, so the checksum is computed over the altered
    // fields and only the check of the field itself can refuse them.
    return Change([alter](std::vector<uint8_t>& f) {
      BackupContents c = Sample();
      alter(c);
      f = EncodeBackup(c);
    });
  };
  struct Case {
    const char* what;
    Change change;
    BackupFault fault;
  } cases[] = {
      {"empty", cut(0), BackupFault::NotABackup},
      {"magic only", cut(8), BackupFault::Truncated},
      {"header cut", cut(60), BackupFault::Truncated},
      {"a record cut", cut(200), BackupFault::Truncated},
      {"last byte missing", cut(size - 1), BackupFault::Truncated},
      {"end missing", cut(size - 8), BackupFault::Truncated},
      {"a byte more", [](std::vector<uint8_t>& f) { f.push_back(0); }, BackupFault::Damaged},
      {"magic", flip(0), BackupFault::NotABackup},
      {"another file", [](std::vector<uint8_t>& f) { f.assign({'l', 'a', 'b', 'e', 'l', ':', ' ', 'd', 'o', 's', '\n'}); },
       BackupFault::NotABackup},
      {"a later version", [](std::vector<uint8_t>& f) { f[8] = 2; }, BackupFault::NewerVersion},
      {"version 0", [](std::vector<uint8_t>& f) { f[8] = 0; }, BackupFault::Damaged},
      {"sector size", flip(21), BackupFault::Damaged},
      {"disk size", flip(26), BackupFault::Damaged},
      {"identity", flip(50), BackupFault::Damaged},
      {"record count", [](std::vector<uint8_t>& f) { f[80] = 3; }, BackupFault::Truncated},
      {"name", flip(87), BackupFault::Damaged},
      {"a sector number", flip(91), BackupFault::Damaged},
      {"old bytes", flip(300), BackupFault::Damaged},
      {"new bytes", flip(900), BackupFault::Damaged},
      {"state", flip(size - 8), BackupFault::Damaged},
      {"checksum", flip(size - 1), BackupFault::Damaged},
      {"a sector beyond the disk", encoded([](BackupContents& c) { c.sectors[1].sector = 64; }), BackupFault::Damaged},
      {"a sector twice", encoded([](BackupContents& c) { c.sectors[1].sector = 1; }), BackupFault::Damaged},
      {"an odd sector size", encoded([](BackupContents& c) { c.sectorBytes = 1000; }), BackupFault::Damaged},
      {"an unknown kind", encoded([](BackupContents& c) { c.kind = static_cast<BackupKind>(9); }), BackupFault::Damaged},
      {"an unknown state", encoded([](BackupContents& c) { c.state = static_cast<BackupState>(7); }),
       BackupFault::Damaged},
  };
  for (const Case& c : cases) {
    // Encoded anew each time, because a change left over from one case could decide the fault of
    // the next.
    std::vector<uint8_t> file = EncodeBackup(Sample());
    c.change(file);
    BackupContents read;
    EXPECT_EQ(DecodeBackup(file, &read), c.fault) << c.what;
  }
}

TEST(BackupFile, SaysWhatIsWrongInWords) {
  // One file serves all four cases; its version byte supplies the "format 3" in the text of the
  // newer version, and the other texts take nothing from it.
  std::vector<uint8_t> newer = EncodeBackup(Sample());
  newer[8] = 3;
  struct Case {
    BackupFault fault;
    std::string words;
  } cases[] = {
      {BackupFault::NotABackup, "it is not a backup file of tabmend"},
      {BackupFault::NewerVersion,
       "it was written by a later version of tabmend (format 3; this one reads format 1 and older)"},
      {BackupFault::Truncated, "it is cut short: it ends before the sectors it lists"},
      {BackupFault::Damaged, "it is damaged: its contents do not match its checksum or its length"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeBackupFault(c.fault, newer), c.words);
}

namespace {

// The checksum as its definition reads, a bit at a time: the reference for the table-driven one.
uint32_t BitwiseCrc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = ~0u;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

// The checksum also covers the four state bytes, so changing the state alone calls for a new
// checksum. With an empty body it covers just those four bytes.
TEST(BackupFile, ItsChecksumIsTheCrc32OfEveryByteBeforeIt) {
  uint32_t seed = 12345;
  for (const std::size_t length : {0u, 1u, 9u, 511u, 4096u, 70000u}) {
    std::vector<uint8_t> body(length);
    // Bytes from a fixed seed, the same on every run; the multiplication wraps in unsigned
    // arithmetic, and bits 16 to 23 of each step are kept.
    for (uint8_t& b : body) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    if (length == 9) body.assign({'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    const std::vector<uint8_t> end = EncodeBackupEnd(body, BackupState::Ended);
    std::vector<uint8_t> covered = body;
    // The first four bytes of the end are the state, the last four the checksum, which cannot
    // cover itself.
    covered.insert(covered.end(), end.begin(), end.begin() + 4);
    const uint32_t crc = end[4] | end[5] << 8 | end[6] << 16 | static_cast<uint32_t>(end[7]) << 24;
    EXPECT_EQ(crc, BitwiseCrc32(covered)) << length;
  }
  // The check value of CRC-32 (zlib, PNG).
  EXPECT_EQ(BitwiseCrc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}
