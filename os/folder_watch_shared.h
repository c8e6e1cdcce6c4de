// What the POSIX and the Windows folder watches share: the path arithmetic that finds a missing
// folder's nearest existing ancestor, and the polling that stands in for the system's watch.
// Only os/folder_watch_*.cpp include it.
#ifndef VESK_OS_FOLDER_WATCH_SHARED_H_
#define VESK_OS_FOLDER_WATCH_SHARED_H_

#include <string>
#include <utility>
#include <vector>

#include "os/file_identity.h"
#include "os/folder_watch.h"

namespace vesk {

// Splits `path` at its last separator (any character of `separators`; trailing ones aside) into
// the folder that holds the last name and that name: "a/b/" gives "a" and "b", "/a" gives "/"
// and "a", "a" gives "" and "a", "/" gives "/" and "". A drive ("C:\a") keeps its separator.
void SplitPath(const std::string& path, const char* separators, std::string* folder,
               std::string* name);

// The folder that holds `folder` and its name there: "." for a bare name; false for a root, a
// drive, "." and "", which have none to fall back on.
bool ParentFolder(const std::string& folder, const char* separators, std::string* parent,
                  std::string* name);

// "<cause>; watching by looking at the files once a second".
std::string PollingReason(const std::string& cause, int interval_ms);

// The files a polling watch looks at, each with the identity it had at the last look.
class PolledFiles {
 public:
  // Files listed before keep the identity last seen, so that a change made since is not lost;
  // the others are looked at now.
  void Set(const std::vector<std::string>& files, const char* separators);
  // Appends a change for each file whose identity differs from the last look's, or which
  // appeared or disappeared, and remembers what it saw.
  void Look(std::vector<FolderChange>* changes);

 private:
  struct Seen {
    bool exists = false;
    FileIdentity identity;
  };
  const char* separators_ = "/";
  std::vector<std::pair<std::string, Seen>> files_;  // in the caller's order
};

}  // namespace vesk

#endif  // VESK_OS_FOLDER_WATCH_SHARED_H_
