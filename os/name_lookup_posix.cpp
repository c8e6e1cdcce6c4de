/*
 * Turns a path whose letter case may differ from the disk into the path that exists there, one
 * component at a time from the deepest folder found as written. Find goes through FindIn, which
 * takes a folder's names from List and picks one with Choose; FindForCreate settles the folder the
 * same way but accepts a last name that matches nothing. List keeps what it reads in folders_ and
 * reads a folder again once stat shows another version, while Created updates the kept entry so
 * that a new file does not cost a second reading.
 */
#include "os/name_lookup_posix.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/code_page.h"

namespace vesk {

namespace {

// Folds A to Z only, so the bytes of a UTF-8 sequence pass through unchanged: "Logo.PNG" and
// "logo.png" share the key "logo.png", but an accented capital and its small letter keep separate
// keys.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Device and inode tell apart two folders that had the same path in turn; the nanoseconds tell
// apart changes within one second.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// `folder` + "/" + `name`; a relative path's first folder is the empty string.
std::string Join(const std::string& folder, const std::string& name) {
  // Without this, a relative "a" would become "/a", a path from the root.
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}

struct SplitPath {
  std::string root;  // "/" or ""
  std::vector<std::string> components;
};

SplitPath Split(const std::string& path) {
  SplitPath split;
  if (!path.empty() && path[0] == '/') split.root = "/";
  for (size_t at = 0; at < path.size();) {
    // With no further slash, find gives npos; cutting it to the size makes the step below end the
    // loop instead of wrapping round to 0. "/a//b/" gives root "/" and components a and b.
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) split.components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return split;
}

std::string Prefix(const SplitPath& split, size_t count) {
  std::string path = split.root;
  for (size_t i = 0; i < count; ++i) path = Join(path, split.components[i]);
  return path;
}

}  // namespace

bool NameLookup::Find(const std::string& path, Names names, std::string* found, std::string* err) {
  const SplitPath split = Split(path);
  if (split.components.empty()) {
    *found = path;
    return true;
  }
  // The deepest folder that exists as written; below it every component is looked up.
  size_t known = split.components.size() - 1;
  while (known > 0 && !IsFolder(Prefix(split, known))) --known;
  // For "/p/Images/Logo.png" where only /p exists as written, known drops from 2 to 1, so Images
  // is looked up in /p, then Logo.png in the folder found. The last component is never counted as
  // known, and at 0 the search starts from the root or the current folder.
  std::string at = Prefix(split, known);
  for (size_t i = known; i < split.components.size(); ++i) {
    std::string name;
    if (!FindIn(at, split.components[i], names, &name, err)) return false;
    at = Join(at, name);
  }
  *found = std::move(at);
  return true;
}

bool NameLookup::FindForCreate(const std::string& path, std::string* found, std::string* err) {
  const size_t slash = path.rfind('/');
  // For "/new" the folder is "/", not the empty string, which would mean the current folder.
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsFolder(folder)) {
    std::string on_disk;
    if (!Find(folder, Names::kAsWritten, &on_disk, err)) return false;
    folder = std::move(on_disk);
  }
  const Listing* listing = List(folder, err);
  if (listing == nullptr) return false;
  std::string name;
  // No match is not a failure here: name stays empty and the leaf is used as given.
  if (Choose(*listing, leaf, &name, err) == Match::kAmbiguous) return false;
  *found = Join(folder, name.empty() ? leaf : name);
  return true;
}

void NameLookup::Created(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  auto kept = folders_.find(folder);
  // A folder not read yet needs no update, since its first listing will include the file.
  if (kept == folders_.end()) return;
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string>& same = kept->second.by_folded[Folded(leaf)];
  // The file may have replaced one already listed; a second copy of its name would make
  // names.size() 2 in Choose, and a lone match would be refused as ambiguous.
  if (std::find(same.begin(), same.end(), leaf) == same.end()) same.push_back(leaf);
  // Creating the file changed the folder's times, so the new version is taken over with the name.
  // If it can't be had, the entry is dropped and the next List starts afresh.
  if (stat(folder.empty() ? "." : folder.c_str(), &kept->second.version) != 0) {
    folders_.erase(kept);
  }
}

const NameLookup::Listing* NameLookup::List(const std::string& folder, std::string* err) {
  const char* at = folder.empty() ? "." : folder.c_str();
  struct stat now;
  if (stat(at, &now) != 0) {
    *err = std::strerror(errno);
    return nullptr;
  }
  auto kept = folders_.find(folder);
  if (kept != folders_.end() && SameVersion(kept->second.version, now)) return &kept->second;
  DIR* dir = opendir(at);
  if (dir == nullptr) {
    *err = std::strerror(errno);
    return nullptr;
  }
  ++listings_;
  Listing& listing = folders_[folder];
  // This version was taken before the reading, so a change during it that moves the folder's times
  // causes another reading next time.
  listing.version = now;
  listing.by_folded.clear();
  while (const dirent* entry = readdir(dir)) {
    listing.by_folded[Folded(entry->d_name)].push_back(entry->d_name);
  }
  closedir(dir);
  return &listing;
}

bool NameLookup::FindIn(const std::string& folder, const std::string& name, Names names,
                        std::string* chosen, std::string* err) {
  const Listing* listing = List(folder, err);
  if (listing == nullptr) return false;
  Match match = Choose(*listing, name, chosen, err);
  // Tried only after no match, never after an ambiguous one. In "caf\xE9.htm" the byte E9 is not
  // valid UTF-8 before a dot, so the name is converted to "caf\xC3\xA9.htm" and looked up again.
  if (match == Match::kNone && names == Names::kAlsoWindows1252 && !IsValidUtf8(name)) {
    match = Choose(*listing, Windows1252ToUtf8(name), chosen, err);
  }
  if (match == Match::kNone) *err = std::strerror(ENOENT);
  return match == Match::kFound;
}

// The name itself when the folder holds it, else the one name equal to it without regard to
// case; leaves `chosen` alone when there is none.
NameLookup::Match NameLookup::Choose(const Listing& listing, const std::string& name,
                                     std::string* chosen, std::string* err) {
  const auto same = listing.by_folded.find(Folded(name));
  if (same == listing.by_folded.end()) return Match::kNone;
  const std::vector<std::string>& names = same->second;
  if (std::find(names.begin(), names.end(), name) != names.end()) {
    *chosen = name;
    return Match::kFound;
  }
  if (names.size() == 1) {
    *chosen = names[0];
    return Match::kFound;
  }
  // readdir promises no order, so a sorted copy keeps the message the same from run to run.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  *err = "more than one name matches without regard to case:";
  for (size_t i = 0; i < sorted.size(); ++i) *err += (i == 0 ? " " : ", ") + sorted[i];
  return Match::kAmbiguous;
}

}  // namespace vesk
