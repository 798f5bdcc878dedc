#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rescue/boot_sector.h"
#include "support/table_fixture.h"

using namespace tabmend_test;

namespace {

// The header of a FAT16 boot sector as mkfs.vfat writes it: jump, name, 512-byte sectors, 4 per
// cluster, 4 reserved, 2 FATs, media 0xF8.
std::vector<uint8_t> FatHeader() {
  std::vector<uint8_t> code(kBootSectorHeaderBytes, 0);
  const uint8_t start[] = {0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a', 't', 0x00, 0x02, 4, 4, 0, 2};
  std::memcpy(code.data(), start, sizeof start);
  code[21] = 0xF8;
  return code;
}

}  // namespace

TEST(BootSector, FatExfatAndNtfsHeadersAreToldFromBootCode) {
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    const char* expected;
  } cases[] = {
      {"a FAT16 header", [](std::vector<uint8_t>&) {}, "FAT"},
      // Readers take the parameter block for FAT without the jump in front of it.
      {"a FAT header without its jump", [](std::vector<uint8_t>& c) { c[0] = c[1] = c[2] = 0; }, "FAT"},
      {"media byte 0xF0", [](std::vector<uint8_t>& c) { c[21] = 0xF0; }, "FAT"},
      {"4096-byte sectors", [](std::vector<uint8_t>& c) { c[11] = 0x00, c[12] = 0x10; }, "FAT"},
      {"sector size 256", [](std::vector<uint8_t>& c) { c[11] = 0x00, c[12] = 0x01; }, nullptr},
      {"sector size 8192", [](std::vector<uint8_t>& c) { c[11] = 0x00, c[12] = 0x20; }, nullptr},
      {"sector size 0x7C00", [](std::vector<uint8_t>& c) { c[11] = 0x00, c[12] = 0x7C; }, nullptr},
      {"3 sectors per cluster", [](std::vector<uint8_t>& c) { c[13] = 3; }, nullptr},
      {"no reserved sector", [](std::vector<uint8_t>& c) { c[14] = 0; }, nullptr},
      {"no FAT", [](std::vector<uint8_t>& c) { c[16] = 0; }, nullptr},
      {"media byte 0xF7", [](std::vector<uint8_t>& c) { c[21] = 0xF7; }, nullptr},
      {"exFAT", [](std::vector<uint8_t>& c) { c.assign(c.size(), 0), std::memcpy(c.data(), "\xEB\x76\x90" "EXFAT   ", 11); },
       "exFAT"},
      {"NTFS", [](std::vector<uint8_t>& c) { c.assign(c.size(), 0), std::memcpy(c.data(), "\xEB\x52\x90" "NTFS    ", 11); },
       "NTFS"},
      // A boot loader's jump over a parameter block left blank.
      {"a jump and nothing else", [](std::vector<uint8_t>& c) { c.assign(c.size(), 0), c[0] = 0xEB, c[1] = 0x63, c[2] = 0x90; },
       nullptr},
      {"zeros", [](std::vector<uint8_t>& c) { c.assign(c.size(), 0); }, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code = FatHeader();
    c.change(code);
    const char* found = FilesystemBootSectorIn(code.data());
    EXPECT_EQ(std::string(found ? found : "none"), std::string(c.expected ? c.expected : "none")) << c.what;
  }
}

TEST(BootSector, SectorZeroIsWrittenWithoutAFilesystemsBootSector) {
  // The boot code is kept as loaded, but for a filesystem's boot sector: that is written as zeros,
  // the rest of sector 0 (identifier, entries, signature) as always.
  for (bool fat : {false, true}) {
    DiskImage image(20480);
    image.Mbr({PartitionEntry(0x83, 2048, 2048)});
    std::vector<uint8_t> code = FatHeader();
    if (!fat) code[21] = 0;  // media byte 0: boot code like any other
    std::memcpy(image.Sector(0), code.data(), code.size());
    LoadedTable t(image);
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(t.table.BootCodeHoldsFilesystem() != nullptr, fat);
    ASSERT_EQ(GuardedWrite(t.table), 1);
    const uint8_t* written = t.Disk().Sector(0);
    EXPECT_EQ(std::vector<uint8_t>(written, written + kBootSectorHeaderBytes),
              fat ? std::vector<uint8_t>(kBootSectorHeaderBytes, 0) : code)
        << fat;
    EXPECT_EQ(std::memcmp(written + 440, image.Sector(0) + 440, 72), 0) << fat;
  }
}
