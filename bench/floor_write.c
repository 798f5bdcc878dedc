/* The floor under a write with its backup: the least a program can do to write a table in the
 * order tabmend keeps, with the same four flushes. It reads the sectors about to change, writes
 * them into a new backup file in FOLDER, gives that file a second name in FOLDER/marks (the
 * marker of a write under way) and flushes it, flushes that folder, writes the changed sectors
 * other than sector 0 and flushes the image, then sector 0 and flushes again, and removes the
 * marker. Nothing is checked, parsed or printed.
 *   floor_write --changes BEFORE AFTER CHANGES   the sectors AFTER holds other than BEFORE, into
 *                                                 CHANGES (each: its number, then its 512 bytes)
 *   floor_write IMAGE CHANGES FOLDER             the write (FOLDER/marks must exist)
 * bench/ratios.sh builds it statically and times tabmend's write against it. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kSector = 512, kMostChanges = 256 };

struct Change {
  uint64_t sector;
  unsigned char bytes[kSector];
};

static struct Change changes[kMostChanges];
static unsigned char before[kMostChanges][kSector];

static int list_changes(const char* beforePath, const char* afterPath, const char* changesPath) {
  FILE* a = fopen(beforePath, "rb");
  FILE* b = fopen(afterPath, "rb");
  FILE* out = fopen(changesPath, "wb");
  if (!a || !b || !out) return 1;
  unsigned char x[kSector], y[kSector];
  for (uint64_t sector = 0; fread(x, kSector, 1, a) == 1 && fread(y, kSector, 1, b) == 1; ++sector) {
    if (memcmp(x, y, kSector) == 0) continue;
    if (fwrite(&sector, sizeof sector, 1, out) != 1 || fwrite(y, kSector, 1, out) != 1) return 1;
  }
  return fclose(out) != 0;
}

static int write_with_backup(const char* imagePath, const char* changesPath, const char* folder) {
  FILE* in = fopen(changesPath, "rb");
  if (!in) return 1;
  int count = 0;
  while (count < kMostChanges && fread(&changes[count].sector, sizeof(uint64_t), 1, in) == 1 &&
         fread(changes[count].bytes, kSector, 1, in) == 1) {
    ++count;
  }
  fclose(in);
  const int image = open(imagePath, O_RDWR);
  if (image < 0) return 1;
  for (int i = 0; i < count; ++i) {
    if (pread(image, before[i], kSector, (off_t)(changes[i].sector * kSector)) != kSector) return 1;
  }
  char backupPath[4096], markPath[4096], marks[4096];
  snprintf(backupPath, sizeof backupPath, "%s/floor.bak", folder);
  snprintf(marks, sizeof marks, "%s/marks", folder);
  snprintf(markPath, sizeof markPath, "%s/floor.mark", marks);
  const int backup = open(backupPath, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (backup < 0 || write(backup, before, (size_t)count * kSector) != (ssize_t)count * kSector) return 1;
  if (link(backupPath, markPath) != 0 || fsync(backup) != 0) return 1;
  const int marksFolder = open(marks, O_RDONLY | O_DIRECTORY);
  if (marksFolder < 0 || fsync(marksFolder) != 0) return 1;
  close(marksFolder);
  for (int i = 0; i < count; ++i) {
    if (changes[i].sector == 0) continue;
    if (pwrite(image, changes[i].bytes, kSector, (off_t)(changes[i].sector * kSector)) != kSector) return 1;
  }
  if (fsync(image) != 0) return 1;
  for (int i = 0; i < count; ++i) {
    if (changes[i].sector == 0 && pwrite(image, changes[i].bytes, kSector, 0) != kSector) return 1;
  }
  if (fsync(image) != 0) return 1;
  close(backup);
  close(image);
  return unlink(markPath) != 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--changes") == 0) return list_changes(argv[2], argv[3], argv[4]);
  if (argc == 4) return write_with_backup(argv[1], argv[2], argv[3]);
  return 2;
}
