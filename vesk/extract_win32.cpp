// The extraction writer on Windows (ANSI functions). Each folder on the way is made or checked
// in turn; one that is a reparse point (a symbolic link or a junction) is refused, never
// entered. Each file is written to a new temporary file (CREATE_NEW) in its folder and moved
// over its name when complete; with --force an existing file is replaced only when it is a
// plain file, and never written into (another name of it, a hard link, keeps its bytes).
#include <windows.h>

#include <string>
#include <utility>

#include "os/system_reason.h"
#include "vesk/extract_path.h"
#include "vesk/extract_writer.h"

namespace vesk::tool {

// Sets `windows`, the one field, so names that Windows would read otherwise than as written are
// refused too.
PathRules PlatformPathRules() { return PathRules{true}; }

namespace {

std::string Reason(const std::string& what, DWORD error) {
  return what + ": " + SystemReason(error);
}

// Handles one file at a time: Begin fills path_, shown_ and replace_ and opens file_, Write
// reaches it through WriteAll, and Commit or Abandon closes it and moves or deletes temp_. file_
// is a valid handle only between a successful Begin and that close, which is how the destructor
// knows that a temporary file is left to remove.
class Win32ExtractWriter final : public ExtractWriter {
 public:
  explicit Win32ExtractWriter(std::string root) : root_(std::move(root)) {}
  ~Win32ExtractWriter() override {
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
      DeleteFileA(temp_.c_str());
    }
  }

  bool Begin(const std::vector<std::string>& segments, bool replace, std::string* err) override;
  bool Commit(std::string* err) override;
  bool Abandon(bool keep, std::string* err) override;

 private:
  bool WriteAll(const uint8_t* data, size_t size, std::string* err) override;
  bool EnterFolders(const std::vector<std::string>& segments, std::string* err);
  bool CheckFolder(const std::string& path, const std::string& shown, std::string* err);
  // Whether the file begun may be written: missing, or a plain file and `replace`.
  bool CheckTarget(bool replace, std::string* err) const;
  bool CreateTemporary(std::string* err);
  bool CloseTemporary(std::string* err);

  std::string root_;
  std::vector<std::string> folders_;    // checked for the file begun last
  HANDLE file_ = INVALID_HANDLE_VALUE;  // the temporary file, beside the file begun last
  std::string temp_;
  // Never reset, so one writer does not try the same temporary name twice.
  uint64_t temp_count_ = 0;
  bool replace_ = false;
  std::string path_;   // the file's full path
  std::string shown_;  // its path under the folder, for messages
};

bool Win32ExtractWriter::CheckFolder(const std::string& path, const std::string& shown,
                                     std::string* err) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Another process may make the folder between the two calls, so ERROR_ALREADY_EXISTS is no
    // failure; the attributes are read again so that whatever is there now goes through the same
    // tests below.
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      *err = Reason("cannot make folder " + shown, GetLastError());
      return false;
    }
    attributes = GetFileAttributesA(path.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *err = Reason("cannot open folder " + shown, GetLastError());
    return false;
  }
  // Tested before the directory bit: a junction or a link to a folder carries both bits and would
  // otherwise pass as a folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *err = shown + " is a link or junction, not followed";
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = shown + " is not a folder";
    return false;
  }
  return true;
}

// `segments` must not be empty, or the count of folders wraps. Folders shared with the previous
// file are not checked again: after a\b\x, the file a\c\y cuts folders_ to {a} and checks only
// a\c. path_ and shown_ are rebuilt from the start each time.
bool Win32ExtractWriter::EnterFolders(const std::vector<std::string>& segments, std::string* err) {
  const size_t wanted = segments.size() - 1;
  size_t shared = 0;
  while (shared < folders_.size() && shared < wanted && folders_[shared] == segments[shared])
    ++shared;
  folders_.resize(shared);
  path_ = root_;
  shown_.clear();
  for (size_t i = 0; i < wanted; ++i) {
    path_ += '\\' + segments[i];
    shown_ += segments[i];
    if (i >= shared) {
      // On failure folders_ holds just the folders that passed, so the next file can still build
      // on it.
      if (!CheckFolder(path_, shown_, err)) return false;
      folders_.push_back(segments[i]);
    }
    shown_ += '\\';
  }
  path_ += '\\' + segments.back();
  shown_ += segments.back();
  return true;
}

bool Win32ExtractWriter::CheckTarget(bool replace, std::string* err) const {
  const DWORD attributes = GetFileAttributesA(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    *err = Reason("cannot create " + shown_, error);
    return false;
  }
  // Refused even with `replace`. The link is named first because a link to a folder has both bits.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    *err =
        shown_ + (attributes & FILE_ATTRIBUTE_REPARSE_POINT ? " exists as a link, not followed"
                                                            : " exists and is not a regular file");
    return false;
  }
  if (!replace) {
    *err = shown_ + " exists (--force replaces it)";
    return false;
  }
  return true;
}

bool Win32ExtractWriter::CreateTemporary(std::string* err) {
  const std::string folder = path_.substr(0, path_.rfind('\\') + 1);
  for (;;) {
    temp_ = folder + ".vesk-extract-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(temp_count_++) + ".tmp";
    // CREATE_NEW fails on a name already taken, and the loop then tries the next number. Share
    // mode 0 keeps others from opening the file until it is closed.
    file_ = CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (file_ != INVALID_HANDLE_VALUE) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      *err = Reason("cannot create " + shown_, error);
      return false;
    }
  }
}

bool Win32ExtractWriter::Begin(const std::vector<std::string>& segments, bool replace,
                               std::string* err) {
  Discard();
  replace_ = replace;
  // The order matters: CheckTarget reads the path_ that EnterFolders builds, and the temporary
  // file comes last so that a refused target leaves none behind. Folders made on the way stay.
  return EnterFolders(segments, err) && CheckTarget(replace, err) && CreateTemporary(err);
}

bool Win32ExtractWriter::WriteAll(const uint8_t* data, size_t size, std::string* err) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large data goes in steps of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5 GiB when each is written whole.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file_, data, chunk, &written, nullptr)) {
      *err = Reason("cannot write " + shown_, GetLastError());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// The handle is closed even when the flush fails, because the file, opened without sharing, cannot
// be moved or deleted while it is open. `err` keeps the flush's reason if both fail.
bool Win32ExtractWriter::CloseTemporary(std::string* err) {
  const bool flushed = Flush(err);
  const bool closed = CloseHandle(file_) != 0;
  file_ = INVALID_HANDLE_VALUE;
  if (flushed && !closed) *err = Reason("cannot write " + shown_, GetLastError());
  return flushed && closed;
}

bool Win32ExtractWriter::Commit(std::string* err) {
  if (CloseTemporary(err)) {
    // Without the replace flag the move fails if a file took the name since CheckTarget looked,
    // and that file is kept.
    if (MoveFileExA(temp_.c_str(), path_.c_str(), replace_ ? MOVEFILE_REPLACE_EXISTING : 0)) {
      return true;
    }
    const DWORD error = GetLastError();
    *err = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? shown_ + " exists (--force replaces it)"
               : Reason((replace_ ? "cannot replace " : "cannot create ") + shown_, error);
  }
  // Reached when either the close or the move failed; `err` is already set.
  DeleteFileA(temp_.c_str());
  return false;
}

bool Win32ExtractWriter::Abandon(bool keep, std::string* err) {
  if (!keep) {
    // Closed without a flush, since the gathered bytes are to be thrown away with the file.
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    Discard();
    if (DeleteFileA(temp_.c_str())) return true;
    *err = Reason("cannot remove the temporary file of " + shown_, GetLastError());
    return false;
  }
  // A failed flush does not stop the rename: the file is known to be damaged, and what did reach
  // the disk is still kept. Only a failed move is reported.
  std::string write_err;
  CloseTemporary(&write_err);
  const std::string damaged = path_ + ".damaged";
  if (MoveFileExA(temp_.c_str(), damaged.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *err = Reason("cannot rename the temporary file of " + shown_ + " to " + shown_ + ".damaged",
                GetLastError());
  DeleteFileA(temp_.c_str());
  return false;
}

}  // namespace

// The folder given on the command line is the user's own; missing folders on the way are made.
std::unique_ptr<ExtractWriter> OpenExtractWriter(const std::string& folder, std::string* err) {
  std::string root = folder;
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/') &&
         root[root.size() - 2] != ':') {
    root.pop_back();
  }
  // Running up to root.size() makes the whole path the last prefix. C:\a\b gives C:, which is
  // skipped, then C:\a and C:\a\b, each made if missing.
  for (size_t at = 0; at <= root.size(); ++at) {
    if (at < root.size() && root[at] != '\\' && root[at] != '/') continue;
    const std::string prefix = root.substr(0, at);
    if (prefix.empty() || prefix.back() == ':' || prefix == "\\" || prefix == "/") continue;
    if (GetFileAttributesA(prefix.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryA(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      *err = Reason("cannot make folder " + prefix, GetLastError());
      return nullptr;
    }
  }
  const DWORD attributes = GetFileAttributesA(root.c_str());
  // Also catches a plain file standing at the root's name, which the loop passes over because it
  // exists.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = attributes == INVALID_FILE_ATTRIBUTES ? Reason(folder, GetLastError())
                                                 : folder + ": not a folder";
    return nullptr;
  }
  return std::make_unique<Win32ExtractWriter>(root);
}

}  // namespace vesk::tool
