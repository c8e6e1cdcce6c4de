// The writing side of every build: places the files' data in the package in project order, tells
// the reporter, and finishes the package with its index and final header. vesker's builder and
// vesk build's pipeline each read and compress sources their own way and hand the results here.
#ifndef VESK_COMPILER_PACKAGE_WRITER_H_
#define VESK_COMPILER_PACKAGE_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/build_reporter.h"
#include "compiler/package_format.h"
#include "compiler/platform.h"
#include "compiler/project_file.h"

namespace vesk {

// What a build holds from its start to its end: the project, open and never read (while it is
// open nothing can open the project for writing, the build's own output included), and the
// project's FILES lines.
struct PackageStart {
  std::unique_ptr<File> project_handle;
  FileList list;
};

// The start of a build: reports it, opens the project, has `create_output` make the package
// (false with the system's reason when it cannot), writes the provisional header and reads the
// file list. False, with the failure reported, when the build cannot go on.
bool StartPackage(Platform& platform, BuildReporter& reporter, const ProjectFile& project,
                  const char* project_path, const char* output_path,
                  const std::function<File*(std::string* err)>& create_output, PackageStart* start);

// The source's data is compressed when it fits CompressBlock's 32-bit lengths and its deflate
// stream is strictly shorter than the source; stored as it is otherwise.
inline constexpr uint64_t kMaxCompressibleSize = UINT32_MAX;
inline bool KeepCompressed(int compress_status, uint32_t stream_length, uint32_t size) {
  return compress_status == 0 && stream_length < size;
}

// A source that is not held in memory is copied in pieces of this size.
inline constexpr uint32_t kCopyBufferSize = 4096;

class PackageWriter {
 public:
  PackageWriter(BuildReporter& reporter, File& output) : reporter_(reporter), output_(output) {}

  // A FILES line is taken up.
  void FileStarted(const char* line) { reporter_.FileStarted(line); }
  // The source of `line` (at `path`) cannot be opened: the file loop ends here.
  void OpenFailed(const char* line, const char* path, const std::string& reason);
  // Starts `entry` of `size` bytes at the package's end. False, reported as `path` not opened,
  // when the position cannot be told.
  bool BeginEntry(FileEntry& entry, const char* path, uint64_t size);

  // The entry's deflate stream of `stored_size` bytes, written in one or more parts. Each false
  // means the write failed: it is reported, the entry cut off again, and the loop ends.
  void BeginCompressed(FileEntry& entry, uint64_t stored_size, uint32_t checksum);
  bool WriteCompressedPart(FileEntry& entry, const uint8_t* data, uint32_t length);
  // Stored bytes, in pieces of kCopyBufferSize.
  bool WriteStored(FileEntry& entry, const uint8_t* data, uint64_t length);

  enum class Copied { kAll, kReadFailed, kWriteFailed };
  // Copies `source` stored from its position until a read returns nothing, `on_piece` seeing
  // each piece. A failed read is reported and leaves the entry with the bytes placed so far.
  Copied CopyStored(File& source, FileEntry& entry,
                    const std::function<void(const uint8_t*, uint32_t)>& on_piece = {});
  // Reading the source failed after the entry's bytes so far were placed: they stay.
  void ReadFailed(const char* line, const std::string& reason);
  // Takes the entry's data out of the package again, to be placed anew.
  bool Unplace(FileEntry& entry);
  // The entry's data is all placed.
  void EndEntry(FileEntry&& entry);

  // The file loop is over, complete or not.
  void EndLoop() { reporter_.LoopEnded(); }

  // Writes the index at the package's current end; the lengths are the header's.
  using IndexWriter = std::function<bool(const uint8_t topic[kTopicFieldSize], uint32_t* size,
                                         uint32_t* stored_size, std::string* err)>;
  // After the file loop: the index (written by `write_index`, or from the entries by WriteIndex
  // when it is empty) and the final header. Returns true only for a complete package.
  bool Finish(const uint8_t topic[kTopicFieldSize], const char* output_path,
              const IndexWriter& write_index = {});

  const std::vector<FileEntry>& entries() const { return entries_; }
  uint64_t input_total() const { return input_total_; }
  uint64_t stored_total() const { return stored_total_; }
  bool complete() const { return complete_; }
  // A write to the package failed, or the package could not be finished.
  bool output_failed() const { return output_failed_; }
  // The final header as written, once Finish wrote it.
  const uint8_t* header() const { return header_; }

 private:
  void WriteFailed(const FileEntry& entry, const std::string& reason);

  BuildReporter& reporter_;
  File& output_;
  std::vector<FileEntry> entries_;
  uint64_t input_total_ = 0;
  uint64_t stored_total_ = 0;
  bool complete_ = true;
  bool index_possible_ = true;
  bool output_failed_ = false;
  uint8_t header_[kHeaderSize] = {};
};

}  // namespace vesk

#endif  // VESK_COMPILER_PACKAGE_WRITER_H_
