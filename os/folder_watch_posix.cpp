// The folder watch on Linux: one inotify watch per folder, and an eventfd that Interrupt writes
// to, both polled together.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>

#include "os/folder_watch.h"
#include "os/folder_watch_shared.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// What a source's author does to a folder's files, and what happens to the folder itself.
// IN_ONLYDIR: a folder replaced by a file between our look and the call is refused, not watched.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFolderGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr char kSeparators[] = "/";
// Room for hundreds of events per read; one is at most sizeof(inotify_event) + NAME_MAX + 1.
constexpr size_t kEventRoom = 64 * 1024;

std::string Reason(const char* call, const std::string& path, int error) {
  return std::string(call) + ": " + path + ": " + strerror(error);
}

// A limit's value from /proc/sys/fs/inotify, for the message that names it.
std::string InotifyLimit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  if (!(in >> value)) value.assign(1, '?');
  return "fs.inotify." + std::string(name) + " = " + value;
}

ChangeKind KindOf(uint32_t mask) {
  if (mask & IN_CREATE) return ChangeKind::kCreated;
  if (mask & IN_DELETE) return ChangeKind::kDeleted;
  if (mask & IN_MOVED_FROM) return ChangeKind::kRenamedFrom;
  if (mask & IN_MOVED_TO) return ChangeKind::kRenamedTo;
  if (mask & IN_CLOSE_WRITE) return ChangeKind::kWriteClosed;
  return ChangeKind::kWritten;  // IN_MODIFY
}

class InotifyWatch : public FolderWatch {
 public:
  InotifyWatch(const FolderWatchOptions& options, int wake)
      : options_(options), wake_(wake), events_(kEventRoom) {
    if (options_.poll_interval_ms < 10) options_.poll_interval_ms = 10;
    if (options_.poll) {
      StartPolling("polling was asked for");
      return;
    }
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0) return;
    if (errno == EMFILE) {
      StartPolling("the system's limit of inotify instances (" +
                   InotifyLimit("max_user_instances") + ") or of open files is reached");
    } else {
      StartPolling(std::string("inotify_init1: ") + strerror(errno));
    }
  }

  ~InotifyWatch() override {
    if (inotify_ >= 0) close(inotify_);
    close(wake_);
  }

  void SetFolders(const std::vector<std::string>& folders) override {
    folders_ = folders;
    Apply();
  }

  void SetFiles(const std::vector<std::string>& files) override {
    files_ = files;
    if (polling_) polled_.Set(files_, kSeparators);
  }

  bool Wait(int timeout_ms, std::vector<FolderChange>* changes, std::string* err) override;

  void Interrupt() override {
    const uint64_t one = 1;
    // Only a counter at its maximum refuses, and that wakes the Wait as well.
    if (write(wake_, &one, sizeof one) < 0) return;
  }

  bool polling() const override { return polling_; }
  const std::string& polling_reason() const override { return polling_reason_; }

 private:
  struct Watched {
    std::string folder;             // as the caller gave it, or the ancestor standing in for it
    bool listed = false;            // else it only stands in for missing folders below it
    std::set<std::string> awaited;  // names whose creation here brings a missing folder nearer
    bool gone = false;              // reported as gone already
  };

  void Apply();
  bool Drain(std::vector<FolderChange>* changes, std::string* err);
  bool Report(int wd, uint32_t mask, const std::string& name, std::vector<FolderChange>* changes);
  void StartPolling(const std::string& cause);

  FolderWatchOptions options_;
  const int wake_;
  int inotify_ = -1;
  std::vector<std::string> folders_;
  std::vector<std::string> files_;
  std::map<int, Watched> watches_;  // by watch descriptor
  std::vector<char> events_;
  bool polling_ = false;
  std::string polling_reason_;
  PolledFiles polled_;
  Clock::time_point last_look_;
};

// Asks for a watch on every listed folder again: inotify gives back the descriptor a folder
// already has, so only the folders new to the list, or found again, or missing now, change.
void InotifyWatch::Apply() {
  if (polling_) return;
  std::map<int, Watched> next;
  for (const std::string& folder : folders_) {
    std::string path = folder;
    std::string awaited;
    int wd;
    while ((wd = inotify_add_watch(inotify_, path.c_str(), kMask)) < 0) {
      const int error = errno;
      std::string parent;
      if ((error != ENOENT && error != ENOTDIR) ||
          !ParentFolder(path, kSeparators, &parent, &awaited)) {
        StartPolling(error == ENOSPC ? "the system's limit of inotify watches (" +
                                           InotifyLimit("max_user_watches") + ") is reached"
                                     : Reason("inotify_add_watch", path, error));
        return;
      }
      path = parent;
    }
    if (next.count(wd) == 0 && options_.max_watches > 0 && next.size() == options_.max_watches) {
      StartPolling("the limit of " + std::to_string(options_.max_watches) +
                   " folder watches given to this watch is reached");
      return;
    }
    Watched& watched = next[wd];
    if (watched.folder.empty() || (awaited.empty() && !watched.listed)) watched.folder = path;
    if (awaited.empty()) {
      watched.listed = true;
    } else {
      watched.awaited.insert(awaited);
    }
  }
  for (const auto& [wd, watched] : watches_) {
    if (next.count(wd) == 0) inotify_rm_watch(inotify_, wd);
  }
  watches_ = std::move(next);
}

bool InotifyWatch::Wait(int timeout_ms, std::vector<FolderChange>* changes, std::string* err) {
  const bool endless = timeout_ms < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto interval = std::chrono::milliseconds(options_.poll_interval_ms);
  const size_t before = changes->size();
  for (bool looked = false;; looked = true) {
    const Clock::time_point now = Clock::now();
    if (polling_ && now >= last_look_ + interval) {
      polled_.Look(changes);
      last_look_ = now;
    }
    // The system is asked at least once, even with no time to wait.
    if (changes->size() > before || (!endless && now >= deadline && looked)) return true;
    // Until the deadline, or the next look at the files when that comes first.
    Clock::time_point until = deadline;
    if (polling_ && (endless || last_look_ + interval < deadline)) until = last_look_ + interval;
    const int wait_ms =
        endless && !polling_
            ? -1
            : static_cast<int>(std::max<int64_t>(
                  0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    pollfd fds[2] = {{wake_, POLLIN, 0}, {polling_ ? -1 : inotify_, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      *err = std::string("poll: ") + strerror(errno);
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0 && !Drain(changes, err)) return false;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count;
      [[maybe_unused]] const ssize_t emptied = read(wake_, &count, sizeof count);
      return true;
    }
  }
}

// Reads every event queued, without waiting for more.
bool InotifyWatch::Drain(std::vector<FolderChange>* changes, std::string* err) {
  bool reapply = false;
  for (;;) {
    const ssize_t got = read(inotify_, events_.data(), events_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got < 0) {
      *err = std::string("read: inotify: ") + strerror(errno);
      return false;
    }
    if (got == 0) break;
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      inotify_event event;
      memcpy(&event, events_.data() + at, sizeof event);
      const char* name = events_.data() + at + sizeof event;
      // The name is padded with NULs to the length the kernel gives.
      const std::string text(name, strnlen(name, event.len));
      at += sizeof event + event.len;
      if (Report(event.wd, event.mask, text, changes)) reapply = true;
    }
  }
  if (reapply) Apply();
  return true;
}

// Appends the change an event stands for; true when the folders to watch must be looked for
// again (a watched folder went away, or a missing one may have come).
bool InotifyWatch::Report(int wd, uint32_t mask, const std::string& name,
                          std::vector<FolderChange>* changes) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    changes->push_back({ChangeKind::kOverflow, "", ""});
    return false;
  }
  auto found = watches_.find(wd);
  if (found == watches_.end()) return false;  // the last events of a watch already removed
  Watched& watched = found->second;
  if ((mask & kFolderGoneMask) != 0) {
    if (watched.listed && !watched.gone) {
      changes->push_back({ChangeKind::kFolderGone, watched.folder, ""});
    }
    watched.gone = true;
    if ((mask & IN_IGNORED) != 0) watches_.erase(found);
    return true;
  }
  const ChangeKind kind = KindOf(mask);
  const bool arrived = (kind == ChangeKind::kCreated || kind == ChangeKind::kRenamedTo) &&
                       watched.awaited.count(name) != 0;
  if (watched.listed || arrived) changes->push_back({kind, watched.folder, name});
  return arrived;
}

// For good: the folders' watches are dropped with the inotify instance.
void InotifyWatch::StartPolling(const std::string& cause) {
  if (inotify_ >= 0) close(inotify_);
  inotify_ = -1;
  watches_.clear();
  polling_ = true;
  polling_reason_ = PollingReason(cause, options_.poll_interval_ms);
  polled_.Set(files_, kSeparators);
  last_look_ = Clock::now();
}

}  // namespace

std::unique_ptr<FolderWatch> OpenFolderWatch(const FolderWatchOptions& options, std::string* err) {
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    *err = std::string("eventfd: ") + strerror(errno);
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(options, wake);
}

}  // namespace vesk
