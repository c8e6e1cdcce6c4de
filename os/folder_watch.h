// The author's loop (vesk serve, vesk build --watch) learns that a source changed from a watch
// on each folder that holds sources, never on each file: a project of thousands of files lists
// them in a few hundred folders, well inside the system's limits. On Linux the watch is inotify
// (os/folder_watch_posix.cpp), on Windows ReadDirectoryChangesW on an I/O completion port
// (os/folder_watch_win32.cpp). Where the system cannot watch (a limit reached, a folder that
// cannot be opened) the watch looks at the listed files once a second instead
// (os/folder_watch.cpp).
#ifndef VESK_OS_FOLDER_WATCH_H_
#define VESK_OS_FOLDER_WATCH_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

enum class ChangeKind {
  kWritten,      // data written: each write is reported, so coalesce
  kWriteClosed,  // a file written was closed: its writer is done with it (Linux; Windows never
                 // says when a file is closed)
  kCreated,      // also a folder created, and a polled file that appeared
  kDeleted,      // also a polled file that disappeared
  kRenamedFrom,  // the name went away by a rename
  kRenamedTo,    // a file took this name by a rename: how editors save over a file
  kFolderGone,   // the watched folder itself was deleted, or (not on Windows) renamed away
  kOverflow,     // the system dropped changes: anything may have changed; `folder` is empty
};

struct FolderChange {
  ChangeKind kind = ChangeKind::kOverflow;
  // A folder as the caller gave it to SetFolders, or the ancestor that stands in for it while it
  // is missing; for a polled file, the part of its path before the last separator.
  std::string folder;
  std::string name;  // within `folder`; empty for kFolderGone and kOverflow
  // `folder` and `name` joined by '/', which both systems take.
  std::string path() const;
};

struct FolderWatchOptions {
  // Look at the files from the start, never asking the system to watch: for a network file
  // system, whose changes made on another machine this one is never told of.
  bool poll = false;
  // Watch at most this many folders (0: as many as the system allows); past it the watch polls
  // as it does at the system's own limit, which lets tests reach the fallback cheaply.
  size_t max_watches = 0;
  // How often a polling watch looks at the files.
  int poll_interval_ms = 1000;
};

// One thread calls SetFolders, SetFiles and Wait; Interrupt may be called from any thread.
// Abstract so that the loop's own tests can drive a fake.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;

  // Watches exactly `folders` (absolute, or relative to the current folder) from now on: those
  // not watched yet get a watch, those no longer listed lose theirs. A folder that does not exist
  // (or is not a folder) is watched through its nearest existing ancestor, which reports only
  // the creation of the next name on the way to it (a change in the ancestor, kind kCreated or
  // kRenamedTo); the watch then moves on to the folder by itself. A watched folder that is
  // deleted or renamed away is reported (kFolderGone) and then awaited the same way. A folder
  // that cannot be watched otherwise switches the watch to polling (see polling()).
  virtual void SetFolders(const std::vector<std::string>& folders) = 0;
  // The files a polling watch looks at. Changes are counted from the identities the files have
  // at this call (a file listed before keeps the one last seen), so give the list before
  // reading the files. A watch that is not polling keeps the list for a later fallback.
  virtual void SetFiles(const std::vector<std::string>& files) = 0;
  // Waits up to `timeout_ms` (negative: without end; 0: only looks) for a change, then appends
  // every change already available without waiting more. True with no changes when the time passed
  // or Interrupt was called; false, with "<call>: <the system's reason>" in `err`, when the wait
  // itself failed (poll, reading the inotify events, GetQueuedCompletionStatus).
  virtual bool Wait(int timeout_ms, std::vector<FolderChange>* changes, std::string* err) = 0;
  // Wakes the Wait under way, or else makes the next one return at once. Safe in a POSIX
  // signal handler (it writes to an eventfd) and in a Windows console control handler.
  virtual void Interrupt() = 0;
  // Whether the watch has fallen back to polling the files (for good), and why, e.g. "the
  // system's limit of inotify watches (fs.inotify.max_user_watches = 8192) is reached; watching
  // by looking at the files once a second": for the caller to print once.
  virtual bool polling() const = 0;
  virtual const std::string& polling_reason() const = 0;
};

// Null, with "<call>: <the system's reason>" in `err`, when the system gives no way to wait
// (no eventfd, no completion port). A missing inotify is no such failure: the watch polls.
std::unique_ptr<FolderWatch> OpenFolderWatch(const FolderWatchOptions& options, std::string* err);

}  // namespace vesk

#endif  // VESK_OS_FOLDER_WATCH_H_
