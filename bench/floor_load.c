/* The floor under a load: the least a program can do to read an MBR disk's table. It opens the
 * image, reads sector 0 with one pread, and follows the chain of the first extended partition
 * with one pread per EBR; it prints how many logical partitions it found, and nothing else.
 * bench/ratios.sh builds it statically and times tabmend's load against it.
 *   floor_load IMAGE */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

enum { kSector = 512, kEntries = 446, kEntry = 16, kMostLogicals = 124 };

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int is_extended(unsigned char type) { return (type & 0x7F) == 0x05 || type == 0x0F; }

static int signed_record(const unsigned char* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

int main(int argc, char** argv) {
  unsigned char sector[kSector];
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || pread(fd, sector, kSector, 0) != kSector || !signed_record(sector)) return 1;
  uint64_t extended = 0;
  for (int i = 0; i < 4 && extended == 0; ++i) {
    const unsigned char* entry = sector + kEntries + i * kEntry;
    if (is_extended(entry[4])) extended = le32(entry + 8);
  }
  int logicals = 0;
  uint64_t ebr = extended;
  while (ebr != 0 && logicals < kMostLogicals) {
    if (pread(fd, sector, kSector, (off_t)(ebr * kSector)) != kSector || !signed_record(sector)) break;
    if (le32(sector + kEntries + 12) != 0) ++logicals;
    const uint32_t link = le32(sector + kEntries + kEntry + 8);
    ebr = link == 0 ? 0 : extended + link;
  }
  close(fd);
  printf("%d logical partitions\n", logicals);
  return 0;
}
