/*
 * Keeps files as byte strings in a map and serves them through handles that can fail on demand.
 * Opening a path gives a MemoryFile with its own position, while the bytes, the faults and the
 * write counts stay in the map's entry and are shared by every handle on that path. Reads, writes,
 * truncations and mappings that succeed go into one ordered log, beside a line for each open.
 * Profile lookups decode the same stored bytes, so a project file is added once and serves both
 * ways of reading.
 */
#include "tests/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "compiler/ini_reader.h"

namespace vesk::test {

namespace {

bool Injected(std::string* err, const char* reason) {
  *err = std::string(reason) + " (injected)";
  return false;
}

// A view of the bytes as they were mapped; no longer intact once the file is shorter.
class MemoryView : public MappedView {
 public:
  // The prefix is copied so that data() stays readable after the file shrinks, while the reference
  // lets Intact() see the current length. With 3000 bytes mapped, cutting the file to 2999 makes
  // the view not intact; a rewrite of equal length goes unnoticed.
  MemoryView(const StoredFile& stored, uint64_t size)
      : stored_(stored), copy_(stored.bytes.substr(0, size)) {}
  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(copy_.data()); }
  bool Intact() const override { return stored_.bytes.size() >= copy_.size(); }

 private:
  const StoredFile& stored_;
  std::string copy_;
};

}  // namespace

void MemoryFile::Log(const std::string& what, uint64_t count) {
  if (log_ != nullptr) log_->push_back(what + " " + path_ + " " + std::to_string(count));
}

bool MemoryFile::GetSize(uint64_t* size, std::string* err) {
  if (faults.size_fails) return Injected(err, "Input/output error");
  *size = bytes.size();
  return true;
}

bool MemoryFile::GetPosition(uint64_t* at, std::string*) {
  *at = position;
  return true;
}

bool MemoryFile::SeekToStart(std::string*) {
  position = 0;
  return true;
}

bool MemoryFile::Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) {
  // The count stops at 0, so once reads fail they keep failing on this handle; a negative count is
  // never lowered and never fails.
  if (reads_left_ == 0) return Injected(err, "Input/output error");
  if (reads_left_ > 0) --reads_left_;
  // A position past the end gives 0 here instead of wrapping round, and the read then succeeds
  // with a count of 0.
  const uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
  *count = static_cast<uint32_t>(std::min<uint64_t>(size, left));
  std::memcpy(buffer, bytes.data() + position, *count);
  position += *count;
  Log("Read", *count);
  return true;
}

bool MemoryFile::Write(const void* data, uint32_t size, std::string* err) {
  // Failed writes are numbered too, and the number runs on across handles.
  const int number = ++stored_.writes;
  if (number == faults.write_fails) {
    // Of 5 bytes 2 are placed; a single byte is not split, so nothing is placed.
    if (faults.partial && size > 1) Place(data, size / 2);
    return Injected(err, "No space left on device");
  }
  // The limit counts all bytes ever placed, overwrites included, not the file's length.
  if (stored_.written + size > faults.write_limit) {
    *err = "File too large";
    return false;
  }
  Place(data, size);
  return true;
}

void MemoryFile::Place(const void* data, uint32_t size) {
  // Only grows the file, so rewriting a header at the start keeps what follows it.
  if (bytes.size() < position + size) bytes.resize(position + size);
  std::memcpy(bytes.data() + position, data, size);
  position += size;
  stored_.written += size;
  Log("Write", size);
}

bool MemoryFile::Truncate(uint64_t length, std::string*) {
  bytes.resize(length);
  position = length;
  Log("Truncate", length);
  return true;
}

std::unique_ptr<MappedView> MemoryFile::MapReadOnly(uint64_t size) {
  if (faults.map_fails || size == 0 || size > bytes.size()) return nullptr;
  // The copy is taken before the hook runs, so a hook that shortens the file leaves the old bytes
  // in the view.
  auto view = std::make_unique<MemoryView>(stored_, size);
  Log("Map", size);
  if (faults.after_map) faults.after_map();
  return view;
}

std::unique_ptr<File> MemoryFileSystem::OpenExisting(const char* what, const char* path,
                                                     std::string* err) {
  log.push_back(std::string(what) + " " + path);
  auto found = files_.find(path);
  if (found == files_.end()) {
    *err = "No such file or directory";
    return nullptr;
  }
  return std::make_unique<MemoryFile>(found->second, path, &log);
}

std::unique_ptr<File> MemoryFileSystem::OpenProject(const char* path, std::string* err) {
  return OpenExisting("OpenProject", path, err);
}

std::unique_ptr<File> MemoryFileSystem::OpenSource(const char* path, std::string* err) {
  return OpenExisting("OpenSource", path, err);
}

std::unique_ptr<File> MemoryFileSystem::CreateOutput(const char* path, std::string*) {
  log.push_back(std::string("CreateOutput ") + path);
  // Only the bytes are cleared: faults set on the path before the build still apply.
  StoredFile& stored = files_[path];
  stored.bytes.clear();
  return std::make_unique<MemoryFile>(stored, path, &log);
}

std::string MemoryFileSystem::ProfileText(const char* path) {
  log.push_back(std::string("Profile ") + path);
  auto found = files_.find(path);
  return found == files_.end() ? std::string() : DecodeProfileText(found->second.bytes);
}

void MemoryFileSystem::ReadProfileString(const char* section, const char* key, const char* fallback,
                                         char* out, uint32_t size, const char* path) {
  IniReadString(ProfileText(path), section, key, fallback, out, size);
}

uint32_t MemoryFileSystem::ReadProfileSection(const char* section, char* out, uint32_t size,
                                              const char* path) {
  return IniReadSection(ProfileText(path), section, out, size);
}

std::vector<std::string> MemoryFileSystem::Logged(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : log) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

}  // namespace vesk::test
