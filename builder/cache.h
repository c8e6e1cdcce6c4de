// The build cache kept beside a package (OUTPUT.cache): for each entry of the package, the
// identity and the hash of the source it was made from and where its data lies, so that the
// next build copies the data of an unchanged source instead of compressing it again.
//
// Layout, integers little-endian; the records come first, so that they can be written while the
// package is still being finished:
//   8 bytes  "VESKBLD5"
//   tool version, zlib version: each a 16-bit length and the text
//   8        the build's start, ns since 1970 (a source changed after it may be racily clean)
//   4        record count
//   records: 16-bit source length, the source path, its identity (40), hash (32), size (8),
//            offset (8), stored size (8), compressed (2), checksum (4), data CRC-32 (4)
//   40       the package's identity: device, inode, size, modified and changed ns
//   40       the package's header as written
//   8        the index's checkpoint spacing
//   4        checkpoint count
//   checkpoints: input (8), SHA-256 of the input (32), output (8), CRC-32 of the output (4),
//                the state's place in OUTPUT.cache.states (8), its length (4) and CRC-32 (4)
//   4        CRC-32 of everything before
// The deflate stream of a file depends only on its bytes and zlib's parameters and code, so a
// cache of another zlib or another tool version is not used.
#ifndef VESK_BUILDER_CACHE_H_
#define VESK_BUILDER_CACHE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "builder/hash.h"
#include "builder/index_stream.h"
#include "format/package_layout.h"
#include "os/files.h"
#include "os/temp_file.h"
#include "os/threads.h"

namespace vesk::build {

struct CacheRecord {
  std::string source;  // the FILES line joined to the project's folder
  FileIdentity identity;
  Hash hash{};
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t stored_size = 0;
  uint16_t compressed = 0;
  uint32_t checksum = 0;
  // CRC-32 of the entry's data as it lies in the package: a copy that does not give it again
  // is not used, whatever befell the package since.
  uint32_t data_crc = 0;
};

// What a cache must have been written by to be used.
struct CacheStamp {
  std::string tool;
  std::string zlib;
};
CacheStamp CurrentStamp();

// A source whose times fall this close to (or after) the start of the build that hashed it may
// have changed again within the same tick of the file system's clock.
inline constexpr int64_t kRacyWindowNs = 2'000'000'000;

struct CacheContents {
  CacheStamp stamp;
  int64_t started_ns = 0;
  FileIdentity package;
  uint8_t header[kHeaderSize] = {};
  std::vector<CacheRecord> records;
  IndexCheckpoints index;
};

std::string SerializeCache(const CacheContents& contents);
// False, with the reason, for anything but a whole cache of this layout.
bool ParseCache(std::string_view bytes, CacheContents* contents, std::string* why);

// A previous build that can be trusted: its cache read, stamped by this tool and this zlib,
// and its package still the very file the cache describes.
class PreviousBuild {
 public:
  // nullptr, with the reason, when the cache is missing, damaged or foreign, or the package at
  // `package_path` is not the one it was written for.
  static std::unique_ptr<PreviousBuild> Load(const std::string& cache_path,
                                             const char* package_path, std::string* why);

  // The record of `source`; `place` (the line's number) is tried first. Safe to call from
  // several threads at once.
  const CacheRecord* Find(size_t place, const std::string& source) const;
  bool Racy(const CacheRecord& record) const;
  // Reads part of a record's data from the previous package.
  bool ReadData(const CacheRecord& record, uint64_t at, void* buffer, uint32_t size,
                std::string* err);
  // The index's checkpoints, with the previous package's index; none when it cannot be read.
  IndexResume TakeIndexResume();

 private:
  CacheContents contents_;
  // Made at the first source that is not at its place: when the project's lines are as they
  // were, never.
  mutable Mutex by_source_mutex_;
  mutable bool by_source_made_ = false;  // under the mutex; the map is only read once made
  mutable std::unordered_map<std::string_view, size_t> by_source_;
  std::unique_ptr<ReadOnlyFile> package_;
};

// The checkpoints' states of the index, in a file of their own beside the cache.
std::string StatesPath(const std::string& cache_path);

// Read as the previous build left it, opened at the first state read. The states written are
// kept in memory until Save (a few hundred KB each, at most 33 of them): the file is never seen
// half written during the file loop, where a FILES line may name it.
class IndexStateFile final : public IndexStateStore {
 public:
  explicit IndexStateFile(std::string path) : path_(std::move(path)) {}
  ~IndexStateFile() override;
  IndexStateFile(const IndexStateFile&) = delete;
  IndexStateFile& operator=(const IndexStateFile&) = delete;
  bool Read(uint64_t at, uint32_t size, std::string* state) override;
  // States are written one behind the other; false for one that would leave a gap.
  bool Write(uint64_t at, const std::string& state) override;
  void Cut(uint64_t size) override;
  // Writes the states into the file behind those kept from the previous build, and cuts it.
  // False when they could not all be written.
  bool Save();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t written_at_ = 0;  // where `written_` goes in the file
  std::string written_;
  bool cut_ = false;
  uint64_t cut_size_ = 0;
};

// Writes the cache through a temporary file renamed into place, in two steps: the records as
// soon as the file loop has ended, while the index's thread finishes (on many files the longest
// piece of work), the rest once the package is in place. The temporary file (this build's own,
// TemporaryPath) is removed unless Finish put it in place.
class CacheWriter {
 public:
  explicit CacheWriter(const std::string& cache_path);
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;

  // The stamp, the start and the records of `contents`.
  bool WriteFirstPart(const CacheContents& contents, std::string* err);
  // The rest of `contents`: the package's identity and header and the index's checkpoints.
  bool Finish(const CacheContents& contents, std::string* err);

 private:
  bool Put(const std::string& bytes, std::string* err);

  std::string path_;
  TempFile temp_;
  uint32_t sum_ = 0;  // CRC-32 of what was written
};

// The whole cache at once, through a CacheWriter.
bool WriteCache(const std::string& cache_path, const CacheContents& contents, std::string* err);

}  // namespace vesk::build

#endif  // VESK_BUILDER_CACHE_H_
