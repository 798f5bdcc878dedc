#include "journal/backup_trust.h"

#include <vector>

namespace {

// "/a/b/c" (or "/a/b/c/") -> "/", "/a", "/a/b", "/a/b/c".
std::vector<std::string> FoldersDownTo(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  std::vector<std::string> chain;
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) return {path};
  chain.push_back(path.substr(0, 1));
  for (std::string::size_type at = path.find_first_of("/\\", 1); ; at = path.find_first_of("/\\", at + 1)) {
    const std::string part = path.substr(0, at);
    if (part.size() > 1 && part != chain.back()) chain.push_back(part);
    if (at == std::string::npos) break;
  }
  return chain;
}

// Whether `path` is written from the root with no part ".", ".." or empty, and no backslash: then,
// when every part of it is a folder (a link is none), it is already the path it resolves to.
bool PlainAbsolute(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.find('\\') != std::string::npos) return false;
  for (std::string::size_type at = 1; at <= path.size();) {
    std::string::size_type end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string::size_type length = end - at;
    if (length == 0 || (length <= 2 && path.compare(at, length, std::string("..", length)) == 0)) return false;
    at = end + 1;
  }
  return true;
}

bool Ours(const platform::Ownership& o) { return o.ownedByUser || o.ownedByRoot; }

// Why the folders of `chain` (from the root down) could have been changed by someone else; `end`
// is what lies in the last of them (its owner decides whether a sticky folder above it counts).
std::string DistrustOfChain(platform::Requests& system, const std::vector<std::string>& chain,
                            const platform::Ownership& end) {
  platform::Ownership folder;
  bool looked = false;  // `folder` is already chain[i]'s, looked at as the one below a sticky folder
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!looked && !system.OwnershipOf(chain[i], &folder)) return "its folder " + chain[i] + " cannot be looked at";
    looked = false;
    if (!folder.folder) return chain[i] + " is no folder";
    if (!Ours(folder)) return "its folder " + chain[i] + " belongs to another user";
    if (!folder.othersMayWrite) continue;
    // Others may add to a sticky folder, but not remove or replace what is not theirs.
    platform::Ownership below = end;
    const bool last = i + 1 == chain.size();
    const bool belowOurs = last ? end.ownedByUser : system.OwnershipOf(chain[i + 1], &below) && Ours(below);
    if (!folder.sticky || !belowOurs) return "others may write to its folder " + chain[i];
    folder = below;
    looked = !last;
  }
  return std::string();
}

}  // namespace

std::string DistrustOfFile(platform::Requests& system, const std::string& path) {
  const std::string full = system.AbsolutePath(path);
  platform::Ownership file;
  if (!system.OwnershipOf(full, &file)) return "it cannot be looked at";
  if (!file.plainFile) return "it is not a plain file";
  if (!Ours(file)) return "it belongs to another user";
  if (file.othersMayWrite) return "others than its owner may write to it";
  std::vector<std::string> folders = FoldersDownTo(full);
  folders.pop_back();
  return DistrustOfChain(system, folders, file);
}

std::string DistrustOfFolder(platform::Requests& system, const std::string& folder) {
  // What goes in it is the user's own.
  platform::Ownership made;
  made.plainFile = true;
  made.ownedByUser = true;
  // A plain path whose every part is a folder needs no resolution: trusted as it is walked. Any
  // doubt (a link on the way, a part that cannot be looked at) is settled by the resolved path.
  if (PlainAbsolute(folder) && DistrustOfChain(system, FoldersDownTo(folder), made).empty()) return std::string();
  // With a separator at its end, a folder that is a link is followed to where it leads.
  return DistrustOfChain(system, FoldersDownTo(system.AbsolutePath(folder + "/")), made);
}
