// The folder watch on Windows: ReadDirectoryChangesW on each folder, all completing on one I/O
// completion port (no limit of 64 handles as WaitForMultipleObjects has), with Interrupt a
// packet posted to that port. A folder renamed away takes its handle along, and its reads say
// nothing of the rename: here only a folder deleted (its read fails) is reported as gone.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "os/folder_watch.h"
#include "os/folder_watch_shared.h"
#include "os/system_reason.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSeparators[] = "/\\";
// Names made, removed and renamed (files and folders), and data written.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// Per folder, in DWORDs as ReadDirectoryChangesW's buffer must be aligned: 16 KiB holds a few
// hundred changes, and a burst beyond that is reported as an overflow. (A network share takes
// at most 64 KiB.)
constexpr size_t kEventWords = 4096;
// Packets of the folders carry their watch's address; Interrupt's carries none.
constexpr ULONG_PTR kInterruptKey = 0;
// FILE_NOTIFY_INFORMATION, field by field.
constexpr size_t kNextEntryOffset = 0;
constexpr size_t kAction = 4;
constexpr size_t kFileNameLength = 8;
constexpr size_t kFileName = 12;

std::string Reason(const char* call, const std::string& path, DWORD error) {
  return std::string(call) + ": " + path + ": " + SystemReason(error);
}

DWORD WordAt(const unsigned char* bytes, size_t offset) {
  DWORD value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// A name as the ANSI functions take it, as every path here is; a character outside the code page
// becomes '?' and matches no source.
std::string Narrow(const unsigned char* utf16, size_t bytes) {
  std::wstring wide(bytes / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), utf16, wide.size() * sizeof(wchar_t));
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size,
                        nullptr, nullptr);
  }
  return narrow;
}

ChangeKind KindOf(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
      return ChangeKind::kCreated;
    case FILE_ACTION_REMOVED:
      return ChangeKind::kDeleted;
    case FILE_ACTION_RENAMED_OLD_NAME:
      return ChangeKind::kRenamedFrom;
    case FILE_ACTION_RENAMED_NEW_NAME:
      return ChangeKind::kRenamedTo;
    default:
      return ChangeKind::kWritten;  // FILE_ACTION_MODIFIED
  }
}

// One folder's handle and the read under way on it. Its address is the packets' key, so it stays
// put, and stays alive until its last read has come back: the system writes into `events` until
// then.
struct Watched {
  OVERLAPPED overlapped;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;               // as opened
  std::string folder;             // as the caller gave it, or the ancestor standing in for it
  bool listed = false;            // else it only stands in for missing folders below it
  std::set<std::string> awaited;  // names whose creation here brings a missing folder nearer
  bool gone = false;              // reported as gone already; its reads have stopped
  bool reading = false;           // a read is under way
  bool closing = false;           // closed, its last read still to come back
  DWORD events[kEventWords];
};

class DirectoryWatch : public FolderWatch {
 public:
  DirectoryWatch(const FolderWatchOptions& options, HANDLE port) : options_(options), port_(port) {
    if (options_.poll_interval_ms < 10) options_.poll_interval_ms = 10;
    if (options_.poll) StartPolling("polling was asked for");
  }
  ~DirectoryWatch() override;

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
    // One packet at most waits in the port, so that many Interrupts wake one Wait, not many.
    if (!interrupt_posted_.exchange(true)) {
      PostQueuedCompletionStatus(port_, 0, kInterruptKey, nullptr);
    }
  }

  bool polling() const override { return polling_; }
  const std::string& polling_reason() const override { return polling_reason_; }

 private:
  void Apply();
  bool Open(const std::string& path, std::unique_ptr<Watched>* opened, std::string* cause);
  bool Read(Watched* watched);
  void Retire(std::unique_ptr<Watched> watched);
  // Handles one packet from the port; false when it was Interrupt's.
  bool Complete(BOOL ok, DWORD bytes, ULONG_PTR key, std::vector<FolderChange>* changes);
  void Report(Watched* watched, DWORD bytes, std::vector<FolderChange>* changes);
  void StartPolling(const std::string& cause);
  void StartPolling(const std::string& cause,
                    std::map<std::string, std::unique_ptr<Watched>>* opened);

  FolderWatchOptions options_;
  const HANDLE port_;
  std::atomic<bool> interrupt_posted_{false};
  std::vector<std::string> folders_;
  std::vector<std::string> files_;
  std::map<std::string, std::unique_ptr<Watched>> watches_;  // by the path opened
  std::vector<std::unique_ptr<Watched>> retired_;            // closed, a read still to come back
  bool reapply_ = false;
  bool polling_ = false;
  std::string polling_reason_;
  PolledFiles polled_;
  Clock::time_point last_look_;
};

DirectoryWatch::~DirectoryWatch() {
  auto watches = std::move(watches_);
  for (auto& [path, watched] : watches) Retire(std::move(watched));
  // A read that never comes back is left to the process's end rather than freed under the
  // system's feet.
  while (!retired_.empty()) {
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
    const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, 1000);
    if (overlapped == nullptr && !ok) break;
    if (overlapped != nullptr) Complete(ok, bytes, key, nullptr);
  }
  for (auto& watched : retired_) watched.release();
  CloseHandle(port_);
}

// Opens every listed folder not open yet; a missing one is waited for from its nearest existing
// ancestor. Folders no longer listed, and gone, are closed.
void DirectoryWatch::Apply() {
  reapply_ = false;
  if (polling_) return;
  std::map<std::string, std::unique_ptr<Watched>> next;
  for (const std::string& folder : folders_) {
    std::string path = folder;
    std::string awaited;
    for (;;) {
      if (next.count(path) != 0) break;
      auto kept = watches_.find(path);
      if (kept != watches_.end() && !kept->second->gone) {
        kept->second->listed = false;
        kept->second->awaited.clear();
        kept->second->folder.clear();
        next[path] = std::move(kept->second);
        watches_.erase(kept);
        break;
      }
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        std::string cause;
        if (options_.max_watches > 0 && next.size() == options_.max_watches) {
          cause = "the limit of " + std::to_string(options_.max_watches) +
                  " folder watches given to this watch is reached";
        } else if (Open(path, &next[path], &cause)) {
          break;
        }
        return StartPolling(cause, &next);
      }
      const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
      std::string parent;
      const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                           error == ERROR_DIRECTORY;
      if (!missing || !ParentFolder(path, kSeparators, &parent, &awaited)) {
        return StartPolling(Reason("GetFileAttributesA", path, error), &next);
      }
      path = parent;
    }
    Watched& watched = *next[path];
    if (watched.folder.empty() || (awaited.empty() && !watched.listed)) watched.folder = path;
    if (awaited.empty()) {
      watched.listed = true;
    } else {
      watched.awaited.insert(awaited);
    }
  }
  auto old = std::move(watches_);
  for (auto& [path, watched] : old) Retire(std::move(watched));
  watches_ = std::move(next);
}

// False, with the reason in `cause`, when the folder cannot be watched; `opened` stays empty.
bool DirectoryWatch::Open(const std::string& path, std::unique_ptr<Watched>* opened,
                          std::string* cause) {
  auto watched = std::make_unique<Watched>();
  watched->path = path;
  watched->handle = CreateFileA(
      path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (watched->handle == INVALID_HANDLE_VALUE) {
    *cause = Reason("CreateFileA", path, GetLastError());
    return false;
  }
  const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(watched.get());
  if (CreateIoCompletionPort(watched->handle, port_, key, 0) == nullptr) {
    *cause = Reason("CreateIoCompletionPort", path, GetLastError());
    CloseHandle(watched->handle);
    return false;
  }
  if (!Read(watched.get())) {
    *cause = Reason("ReadDirectoryChangesW", path, GetLastError());
    CloseHandle(watched->handle);
    return false;
  }
  *opened = std::move(watched);
  return true;
}

bool DirectoryWatch::Read(Watched* watched) {
  std::memset(&watched->overlapped, 0, sizeof watched->overlapped);
  watched->reading =
      ReadDirectoryChangesW(watched->handle, watched->events, sizeof watched->events, FALSE,
                            kNotifyFilter, nullptr, &watched->overlapped, nullptr) != 0;
  return watched->reading;
}

// Closing the handle ends its read, which still comes back through the port.
void DirectoryWatch::Retire(std::unique_ptr<Watched> watched) {
  if (watched == nullptr) return;
  if (watched->reading) CancelIoEx(watched->handle, &watched->overlapped);
  CloseHandle(watched->handle);
  watched->closing = true;
  if (watched->reading) retired_.push_back(std::move(watched));
}

bool DirectoryWatch::Wait(int timeout_ms, std::vector<FolderChange>* changes, std::string* err) {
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
    DWORD wait_ms = INFINITE;
    if (!endless || polling_) {
      wait_ms = static_cast<DWORD>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    }
    bool interrupted = false;
    // The first packet waited for, then every one already there.
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, wait_ms);
      if (!ok && overlapped == nullptr) {
        const DWORD error = GetLastError();
        if (error == WAIT_TIMEOUT) break;
        *err = "GetQueuedCompletionStatus: " + SystemReason(error);
        return false;
      }
      if (!Complete(ok, bytes, key, changes)) interrupted = true;
      wait_ms = 0;
    }
    if (reapply_) Apply();
    if (interrupted) return true;
  }
}

bool DirectoryWatch::Complete(BOOL ok, DWORD bytes, ULONG_PTR key,
                              std::vector<FolderChange>* changes) {
  if (key == kInterruptKey) {
    interrupt_posted_ = false;
    return false;
  }
  Watched* watched = reinterpret_cast<Watched*>(key);
  watched->reading = false;
  if (watched->closing) {
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
      if (it->get() == watched) {
        retired_.erase(it);
        break;
      }
    }
    return true;
  }
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  // A read that ends with nothing in it, or ERROR_NOTIFY_ENUM_DIR, means the buffer could not
  // hold the changes.
  if (error == ERROR_NOTIFY_ENUM_DIR || (ok && bytes == 0)) {
    if (changes != nullptr) changes->push_back({ChangeKind::kOverflow, "", ""});
  } else if (ok) {
    if (changes != nullptr) Report(watched, bytes, changes);
  }
  if ((error == ERROR_SUCCESS || error == ERROR_NOTIFY_ENUM_DIR) && Read(watched)) return true;
  // The folder was deleted, or can no longer be read: look for it again.
  if (watched->listed && !watched->gone && changes != nullptr) {
    changes->push_back({ChangeKind::kFolderGone, watched->folder, ""});
  }
  watched->gone = true;
  reapply_ = true;
  return true;
}

void DirectoryWatch::Report(Watched* watched, DWORD bytes, std::vector<FolderChange>* changes) {
  const unsigned char* events = reinterpret_cast<const unsigned char*>(watched->events);
  for (size_t at = 0; at + kFileName <= bytes;) {
    const DWORD next = WordAt(events, at + kNextEntryOffset);
    const DWORD length = WordAt(events, at + kFileNameLength);
    if (at + kFileName + length > bytes) break;
    const ChangeKind kind = KindOf(WordAt(events, at + kAction));
    const std::string name = Narrow(events + at + kFileName, length);
    const bool arrived = (kind == ChangeKind::kCreated || kind == ChangeKind::kRenamedTo) &&
                         watched->awaited.count(name) != 0;
    if (watched->listed || arrived) changes->push_back({kind, watched->folder, name});
    if (arrived) reapply_ = true;
    if (next == 0) break;
    at += next;
  }
}

// For good: every folder's handle is closed.
void DirectoryWatch::StartPolling(const std::string& cause) {
  auto watches = std::move(watches_);
  watches_.clear();
  for (auto& [path, watched] : watches) Retire(std::move(watched));
  polling_ = true;
  polling_reason_ = PollingReason(cause, options_.poll_interval_ms);
  polled_.Set(files_, kSeparators);
  last_look_ = Clock::now();
}

// From the middle of Apply: the folders opened so far are closed too.
void DirectoryWatch::StartPolling(const std::string& cause,
                                  std::map<std::string, std::unique_ptr<Watched>>* opened) {
  for (auto& [path, watched] : *opened) Retire(std::move(watched));
  StartPolling(cause);
}

}  // namespace

std::unique_ptr<FolderWatch> OpenFolderWatch(const FolderWatchOptions& options, std::string* err) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) {
    *err = "CreateIoCompletionPort: " + SystemReason(GetLastError());
    return nullptr;
  }
  return std::make_unique<DirectoryWatch>(options, port);
}

}  // namespace vesk
