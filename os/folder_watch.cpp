/*
 * Splits paths into folder and name, and finds changes by comparing the listed files' identities
 * with those last seen. PolledFiles::Set takes the starting state; Look compares the disk with it,
 * appends the differences and keeps what it found as the new state, so a change is reported by one
 * Look only. Look splits each changed path with SplitPath, and FolderChange::path joins the two
 * parts again.
 */
#include "os/folder_watch.h"

#include <cstring>
#include <map>

#include "os/folder_watch_shared.h"

namespace vesk {

namespace {

bool IsSeparator(char c, const char* separators) {
  // strchr also finds the NUL that ends `separators`, so a NUL character is ruled out first.
  return c != '\0' && std::strchr(separators, c) != nullptr;
}

bool IsDrive(const std::string& text) { return text.size() == 2 && text[1] == ':'; }

}  // namespace

std::string FolderChange::path() const {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// With "/" as separator, "a//b/" gives "a" and "b", and "/" gives "/" with an empty name.
void SplitPath(const std::string& path, const char* separators, std::string* folder,
               std::string* name) {
  size_t end = path.size();
  while (end > 1 && IsSeparator(path[end - 1], separators)) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1], separators)) --start;
  if (start == 0) {  // no separator
    *folder = "";
    *name = path.substr(0, end);
    return;
  }
  *name = path.substr(start, end - start);
  size_t folder_end = start - 1;
  while (folder_end > 0 && IsSeparator(path[folder_end - 1], separators)) --folder_end;
  // The root, and a drive's root, keep their separator: "/" and "C:\" are folders, "" and "C:"
  // (the drive's current folder) are not the same ones.
  if (folder_end == 0 || IsDrive(path.substr(0, folder_end))) ++folder_end;
  *folder = path.substr(0, folder_end);
}

bool ParentFolder(const std::string& folder, const char* separators, std::string* parent,
                  std::string* name) {
  SplitPath(folder, separators, parent, name);
  // These end a climb through the parents: a root has no name left, and "src" leads to ".", which
  // goes no further.
  if (name->empty() || *name == "." || (parent->empty() && IsDrive(*name))) return false;
  // assign, not "=": GCC 12 takes the copy of a short literal for an overlapping one.
  if (parent->empty()) parent->assign(1, '.');
  return true;
}

std::string PollingReason(const std::string& cause, int interval_ms) {
  const std::string how =
      interval_ms == 1000 ? "once a second" : "every " + std::to_string(interval_ms) + " ms";
  return cause + "; watching by looking at the files " + how;
}

void PolledFiles::Set(const std::vector<std::string>& files, const char* separators) {
  separators_ = separators;
  std::map<std::string, Seen> before(files_.begin(), files_.end());
  files_.clear();
  for (const std::string& file : files) {
    auto known = before.find(file);
    Seen seen;
    if (known != before.end()) {
      // Looking afresh here would swallow a change made since the last Look.
      seen = known->second;
    } else {
      seen.exists = StatIdentity(file.c_str(), &seen.identity) != FileKind::kMissing;
    }
    files_.emplace_back(file, seen);
  }
}

void PolledFiles::Look(std::vector<FolderChange>* changes) {
  for (auto& [file, seen] : files_) {
    Seen now;
    now.exists = StatIdentity(file.c_str(), &now.identity) != FileKind::kMissing;
    // Identities count only while the file exists: one missing both times is unchanged.
    if (now.exists == seen.exists && (!now.exists || now.identity == seen.identity)) continue;
    FolderChange change;
    change.kind = !seen.exists  ? ChangeKind::kCreated
                  : !now.exists ? ChangeKind::kDeleted
                                : ChangeKind::kWritten;
    SplitPath(file, separators_, &change.folder, &change.name);
    changes->push_back(std::move(change));
    seen = now;
  }
}

}  // namespace vesk
