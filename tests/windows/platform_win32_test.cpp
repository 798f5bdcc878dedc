// The Windows system requests on real image files, run under wine. Built with the cross compiler
// beside the Windows programs; it needs nothing but the request file itself.
//   platform_test.exe FOLDER   (FOLDER: an existing folder for scratch images)
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/platform.h"

namespace {

int failures = 0;

void Check(bool holds, const char* what, int line) {
  if (holds) return;
  std::fprintf(stderr, "line %d: %s\n", line, what);
  ++failures;
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

// The error codes of the system, as errno carries them.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;

std::vector<unsigned char> Pattern(std::size_t bytes, unsigned seed) {
  std::vector<unsigned char> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 7 + seed);
  return data;
}

void OpensOnlyWhatExistsUnlessAskedToCreate(platform::Requests& system, const std::string& folder) {
  const std::string image = folder + "\\created.img";
  std::remove(image.c_str());
  CHECK(system.OpenForReading(image) == platform::kNoHandle);
  errno = 0;
  CHECK(system.OpenForReadWrite(image, /*createMissing=*/false) == platform::kNoHandle);
  CHECK(errno == kFileNotFound);
  errno = 0;
  CHECK(system.OpenForReadWrite(folder + "\\no such folder\\x.img", true) == platform::kNoHandle);
  CHECK(errno == kPathNotFound);

  platform::Handle handle = system.OpenForReadWrite(image, /*createMissing=*/true);
  CHECK(handle != platform::kNoHandle);
  uint64_t bytes = 1;
  CHECK(system.FileBytes(handle, &bytes) && bytes == 0);
  system.Close(handle);
  // A second reader and writer may share the file.
  platform::Handle reader = system.OpenForReading(image);
  platform::Handle writer = system.OpenForReadWrite(image, false);
  CHECK(reader != platform::kNoHandle && writer != platform::kNoHandle);
  system.Close(writer);
  system.Close(reader);
  std::remove(image.c_str());
}

// Writes land where the seek put them, a read-write handle's data is there for the next open,
// and a read stops short at the end of the image.
void TransfersAtTheSoughtPosition(platform::Requests& system, const std::string& folder) {
  const std::string image = folder + "\\transfers.img";
  std::remove(image.c_str());
  const std::vector<unsigned char> first = Pattern(4096, 1), far = Pattern(512, 2);
  const uint64_t farOffset = 5000000000ull - 512;  // beyond 4 GiB: the size's high half counts

  platform::Handle handle = system.OpenForReadWrite(image, true);
  CHECK(system.Seek(handle, 1000));
  CHECK(system.Write(handle, first.data(), first.size()) == first.size());
  CHECK(system.Seek(handle, farOffset));
  CHECK(system.Write(handle, far.data(), far.size()) == far.size());
  system.Close(handle);

  handle = system.OpenForReading(image);
  uint64_t bytes = 0;
  CHECK(system.FileBytes(handle, &bytes) && bytes == 5000000000ull);
  std::vector<unsigned char> in(8192, 0xAA);
  CHECK(system.Seek(handle, 1000));
  CHECK(system.Read(handle, in.data(), first.size()) == first.size());
  CHECK(std::memcmp(in.data(), first.data(), first.size()) == 0);
  CHECK(system.Seek(handle, farOffset));
  CHECK(system.Read(handle, in.data(), far.size()) == far.size());
  CHECK(std::memcmp(in.data(), far.data(), far.size()) == 0);

  struct Case {
    uint64_t offset;
    uint64_t expected;
  } cases[] = {{5000000000ull - 100, 100}, {5000000000ull, 0}, {5000000000ull + 512, 0}};
  for (const Case& c : cases) {
    CHECK(system.Seek(handle, c.offset));
    CHECK(system.Read(handle, in.data(), 512) == c.expected);
  }
  CHECK(system.Write(handle, first.data(), 512) == 0);  // opened for reading only
  system.Close(handle);
  std::remove(image.c_str());
}

// The positioned transfers land at their offset whatever the handle's position, and stop short
// at the end of the image, as Seek with Read and Write do.
void TransfersAtTheGivenOffset(platform::Requests& system, const std::string& folder) {
  const std::string image = folder + "\\positioned.img";
  std::remove(image.c_str());
  const std::vector<unsigned char> first = Pattern(1024, 3), far = Pattern(512, 4);
  const uint64_t farOffset = 5000000000ull - 512;

  platform::Handle handle = system.OpenForReadWrite(image, true);
  CHECK(system.WriteAt(handle, farOffset, far.data(), far.size()) == far.size());
  CHECK(system.WriteAt(handle, 512, first.data(), first.size()) == first.size());
  system.Close(handle);

  handle = system.OpenForReading(image);
  std::vector<unsigned char> in(2048, 0xAA);
  CHECK(system.ReadAt(handle, farOffset, in.data(), far.size()) == far.size());
  CHECK(std::memcmp(in.data(), far.data(), far.size()) == 0);
  CHECK(system.ReadAt(handle, 512, in.data(), first.size()) == first.size());
  CHECK(std::memcmp(in.data(), first.data(), first.size()) == 0);
  CHECK(system.ReadAt(handle, 5000000000ull - 100, in.data(), 512) == 100);
  CHECK(system.ReadAt(handle, 5000000000ull, in.data(), 512) == 0);
  errno = 0;
  CHECK(system.ReadAt(handle, uint64_t{1} << 63, in.data(), 512) == 0);
  CHECK(errno != 0);
  CHECK(system.WriteAt(handle, 0, first.data(), 512) == 0);  // opened for reading only
  system.Close(handle);
  std::remove(image.c_str());
}

// An image file has no drive geometry, no device length and no partition table to re-read;
// an offset the system cannot represent fails with a code in errno.
void RefusesWhatAnImageCannotDo(platform::Requests& system, const std::string& folder) {
  const std::string image = folder + "\\refusals.img";
  platform::Handle handle = system.OpenForReadWrite(image, true);
  CHECK(handle != platform::kNoHandle);
  uint32_t sector = 1234;
  CHECK(!system.SectorBytes(handle, &sector));
  CHECK(sector == 1234);
  uint64_t length = 99;
  CHECK(!system.DeviceBytes(handle, &length));
  CHECK(!system.UpdatePartitionTable(handle));
  for (uint64_t offset : {uint64_t{1} << 63, ~uint64_t{0}}) {
    errno = 0;
    CHECK(!system.Seek(handle, offset));
    CHECK(errno != 0);
  }
  system.Close(handle);
  std::remove(image.c_str());
}

// Two opens of one file are told apart from another file; an image file is an image, flushes,
// and takes the (absent) lock; the system has words for its error codes.
void TellsFilesApartAndFlushes(platform::Requests& system, const std::string& folder) {
  const std::string first = folder + "\\identity-a.img", second = folder + "\\identity-b.img";
  platform::Handle a = system.OpenForReadWrite(first, true);
  platform::Handle again = system.OpenForReading(first);
  platform::Handle b = system.OpenForReadWrite(second, true);
  CHECK(a != platform::kNoHandle && again != platform::kNoHandle && b != platform::kNoHandle);
  platform::FileIdentity idA, idAgain, idB;
  CHECK(system.Identify(a, &idA) && system.Identify(again, &idAgain) && system.Identify(b, &idB));
  CHECK(idA == idAgain);
  CHECK(idA != idB);
  CHECK(system.KindOf(a) == platform::FileKind::ImageFile);
  const std::vector<unsigned char> data = Pattern(512, 3);
  CHECK(system.Write(a, data.data(), data.size()) == data.size());
  CHECK(system.Flush(a));
  CHECK(system.LockExclusive(a) == platform::LockOutcome::Locked);
  const std::string words = system.ErrorText(kFileNotFound);
  CHECK(!words.empty() && words != "system error 2");
  system.HoldSignals();
  system.ReleaseSignals();
  system.Close(b);
  system.Close(again);
  system.Close(a);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// The requests behind the backup files: a new file never replaces one, the folder lists it, a
// second name (the marker of a write under way) leads to the same bytes and keeps them when the
// first goes, and it can be removed; the image itself is recognised as stored on itself.
void KeepsBackupFilesApart(platform::Requests& system, const std::string& folder) {
  const std::string name = "tabmend-disk.img-20261231-110512.bak";
  const std::string path = folder + "\\" + name;
  platform::Handle made = system.CreateNew(path);
  CHECK(made != platform::kNoHandle);
  const std::vector<unsigned char> data = Pattern(100, 5);
  CHECK(system.Write(made, data.data(), data.size()) == data.size());
  const std::string second = folder + "\\0123456789abcdef.mark";
  CHECK(system.LinkFile(path, second));
  errno = 0;
  CHECK(!system.LinkFile(path, second) && errno == EEXIST);
  CHECK(system.Flush(made) && system.FlushFolder(folder));
  platform::Handle linked = system.OpenForReading(second);
  std::vector<unsigned char> back(data.size(), 0);
  CHECK(linked != platform::kNoHandle && system.ReadAt(linked, 0, back.data(), back.size()) == back.size() &&
        back == data);
  system.Close(linked);
  errno = 0;
  CHECK(system.CreateNew(path) == platform::kNoHandle && errno == EEXIST);
  std::vector<std::string> names;
  CHECK(system.ListFolder(folder, &names));
  CHECK(std::count(names.begin(), names.end(), name) == 1);
  CHECK(std::count(names.begin(), names.end(), std::string(".")) == 0);
  platform::FileIdentity identity;
  CHECK(system.Identify(made, &identity) && system.StoredOn(identity, identity));
  system.Close(made);
  CHECK(system.RemoveFile(path));
  CHECK(system.OpenForReading(path) == platform::kNoHandle);
  linked = system.OpenForReading(second);
  CHECK(linked != platform::kNoHandle);
  system.Close(linked);
  CHECK(system.RemoveFile(second));
  CHECK(!system.ListFolder(folder + "\\missing", &names));
  CHECK(!system.HomeFolder().empty());  // wine sets USERPROFILE
}

// A handle reopened for sequential reading reads the same file, at any offset; the old one is
// closed, and a read ahead asks for nothing that can fail.
void ReadsSequentiallyThroughAReopenedHandle(platform::Requests& system, const std::string& folder) {
  const std::string image = folder + "\\sequential.img";
  const std::vector<unsigned char> data = Pattern(8192, 5);
  platform::Handle made = system.OpenForReadWrite(image, true);
  CHECK(made != platform::kNoHandle);
  CHECK(system.Write(made, data.data(), data.size()) == data.size());
  system.Close(made);
  for (bool writable : {false, true}) {
    platform::Handle handle = writable ? system.OpenForReadWrite(image, false) : system.OpenForReading(image);
    CHECK(handle != platform::kNoHandle);
    platform::FileIdentity before, after;
    CHECK(system.Identify(handle, &before));
    handle = system.ForSequentialReading(handle, writable);
    CHECK(handle != platform::kNoHandle);
    CHECK(system.Identify(handle, &after) && before == after);
    system.ReadAhead(handle, 4096, 4096);
    std::vector<unsigned char> read(4096, 0);
    CHECK(system.ReadAt(handle, 4096, read.data(), read.size()) == read.size());
    CHECK(std::equal(read.begin(), read.end(), data.begin() + 4096));
    if (writable) CHECK(system.WriteAt(handle, 0, data.data(), 512) == 512);
    system.Close(handle);
  }
  std::remove(image.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  platform::Requests& system = platform::System();
  OpensOnlyWhatExistsUnlessAskedToCreate(system, folder);
  TransfersAtTheSoughtPosition(system, folder);
  TransfersAtTheGivenOffset(system, folder);
  RefusesWhatAnImageCannotDo(system, folder);
  TellsFilesApartAndFlushes(system, folder);
  KeepsBackupFilesApart(system, folder);
  ReadsSequentiallyThroughAReopenedHandle(system, folder);
  std::printf("%s\n", failures == 0 ? "all checks held" : "some checks failed");
  return failures == 0 ? 0 : 1;
}
