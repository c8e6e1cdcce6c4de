// A platform held in memory, for tests of everything above the operating system: files and the
// project's text live in a map, every file touched is logged in order, and faults can be
// injected into any file. Paths are handled by the system's own path operations.
#ifndef VESK_TESTS_FAKE_PLATFORM_H_
#define VESK_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/platform.h"

namespace vesk::test {

// What a file is told to do wrong.
struct FileFaults {
  int reads_before_failure = -1;  // -1: reads never fail
  bool size_fails = false;
  bool map_fails = false;
  std::function<void()> after_map;  // runs once the file is mapped
  // Writes counted from 1; the one numbered here fails, after placing half of its bytes when
  // `partial` is set. 0: none fails.
  int write_fails = 0;
  bool partial = false;
  uint64_t write_limit = UINT64_MAX;  // total bytes that may be written before writes fail
};

// A file's content and faults, shared by every handle on it.
struct StoredFile {
  std::string bytes;
  FileFaults faults;
  int writes = 0;
  uint64_t written = 0;
};

// A handle on a stored file; the default one has a file of its own, for tests of the writers.
class MemoryFile : public File {
 public:
  MemoryFile() : MemoryFile(own_, "", nullptr) {}
  MemoryFile(StoredFile& stored, std::string path, std::vector<std::string>* log)
      : stored_(stored),
        path_(std::move(path)),
        log_(log),
        bytes(stored.bytes),
        faults(stored.faults),
        reads_left_(stored.faults.reads_before_failure) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int writes() const { return stored_.writes; }

  bool GetSize(uint64_t* size, std::string* err) override;
  bool GetPosition(uint64_t* at, std::string* err) override;
  bool SeekToStart(std::string* err) override;
  bool Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) override;
  bool Write(const void* data, uint32_t size, std::string* err) override;
  bool Truncate(uint64_t length, std::string* err) override;
  std::unique_ptr<MappedView> MapReadOnly(uint64_t size) override;

 private:
  void Log(const std::string& what, uint64_t count);
  void Place(const void* data, uint32_t size);

  StoredFile own_;
  StoredFile& stored_;
  std::string path_;
  std::vector<std::string>* log_;

 public:
  std::string& bytes;
  FileFaults& faults;
  uint64_t position = 0;

 private:
  int reads_left_;
};

// Files by path; also the profile reader, over the same files. The log holds one line per
// event: "OpenProject <path>", "CreateOutput <path>", "OpenSource <path>", "Profile <path>",
// "Read <path> <bytes>", "Write <path> <bytes>", "Truncate <path> <length>", "Map <path>";
// opens that fail are logged too.
class MemoryFileSystem : public FileSystem, public ProfileReader {
 public:
  void Add(const std::string& path, std::string bytes) { files_[path].bytes = std::move(bytes); }
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  // The file, made empty when it does not exist.
  StoredFile& at(const std::string& path) { return files_[path]; }

  std::unique_ptr<File> OpenProject(const char* path, std::string* err) override;
  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) override;
  std::unique_ptr<File> OpenSource(const char* path, std::string* err) override;
  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) override;
  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                              const char* path) override;

  // The log's lines that begin with `prefix`.
  std::vector<std::string> Logged(const std::string& prefix) const;

  std::vector<std::string> log;

 private:
  std::unique_ptr<File> OpenExisting(const char* what, const char* path, std::string* err);
  std::string ProfileText(const char* path);

  std::map<std::string, StoredFile> files_;
};

struct FakeParts {
  MemoryFileSystem fs;
  std::unique_ptr<PathOps> path_ops = NewPathOps();
  AsciiTextCompare text_compare;
};

// The memory file system as files and profile reader, with the system's path operations.
class FakePlatform : public FakeParts, public Platform {
 public:
  FakePlatform() : Platform(fs, fs, *path_ops, text_compare) {}
};

}  // namespace vesk::test

#endif  // VESK_TESTS_FAKE_PLATFORM_H_
