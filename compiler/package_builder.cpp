#include "compiler/package_builder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/package_format.h"
#include "compiler/project_file.h"

namespace vesk {

namespace {

constexpr uint32_t kCopyBufferSize = 4096;

// CompressBlock takes 32-bit lengths, so larger files are always stored.
constexpr uint64_t kMaxCompressibleSize = UINT32_MAX;

enum class Placed { kCompressed, kNotCompressed, kWriteFailed };

class Builder {
 public:
  Builder(Platform& platform, BuildReporter& reporter, File& output)
      : platform_(platform), reporter_(reporter), output_(output) {}

  // Packs every line of the list block; stops at the first file that cannot be opened or
  // whose data cannot be written.
  void PackAll(const char* project_path, const char* list);
  bool FinishPackage(const char* project_path, const char* output_path);
  bool complete() const { return complete_; }

 private:
  bool PackFile(const char* source_path, const char* line);
  void ReportOpenFailure(const char* line, const char* path, const std::string& reason);
  Placed TryCompressed(File& source, FileEntry& entry);
  bool CopyPlain(File& source, FileEntry& entry, const char* line);
  void WriteFailed(const FileEntry& entry, const std::string& reason);

  Platform& platform_;
  BuildReporter& reporter_;
  File& output_;
  std::vector<FileEntry> entries_;
  uint64_t input_total_ = 0;
  uint64_t stored_total_ = 0;
  bool complete_ = true;
  bool index_possible_ = true;
};

void Builder::PackAll(const char* project_path, const char* list) {
  char folder[kMaxPath] = {};
  std::strncpy(folder, project_path, kMaxPath - 1);
  platform_.PathRemoveFileSpec(folder);
  for (const char* line = list; *line != 0; line += std::strlen(line) + 1) {
    char source_path[kMaxPath];
    std::memcpy(source_path, folder, kMaxPath);
    if (std::strlen(line) > kMaxNameLength || !platform_.PathAppend(source_path, line)) {
      reporter_.FileStarted(line);
      ReportOpenFailure(line, line, "path too long");
      return;
    }
    if (!PackFile(source_path, line)) return;
  }
}

void Builder::ReportOpenFailure(const char* line, const char* path, const std::string& reason) {
  reporter_.FileNotOpened(line);
  reporter_.Failure("cannot open", path, reason);
  complete_ = false;
}

bool Builder::PackFile(const char* source_path, const char* line) {
  reporter_.FileStarted(line);
  std::string err;
  std::unique_ptr<File> source = platform_.OpenSource(source_path, &err);
  FileEntry entry(line);
  if (source == nullptr || !source->GetSize(&entry.size, &err) ||
      !output_.GetPosition(&entry.offset, &err)) {
    ReportOpenFailure(line, source_path, err);
    return false;
  }
  input_total_ += entry.size;
  reporter_.FileSized(entry.size);

  switch (TryCompressed(*source, entry)) {
    case Placed::kWriteFailed:
      return false;
    case Placed::kNotCompressed:
      if (!CopyPlain(*source, entry, line)) return false;
      break;
    case Placed::kCompressed:
      break;
  }
  reporter_.FilePlaced(entry.storedSize);
  source.reset();
  entries_.push_back(std::move(entry));
  return true;
}

Placed Builder::TryCompressed(File& source, FileEntry& entry) {
  if (entry.size > kMaxCompressibleSize) return Placed::kNotCompressed;
  std::unique_ptr<MappedView> view = source.MapReadOnly(entry.size);
  if (view == nullptr) return Placed::kNotCompressed;
  const auto n = static_cast<uint32_t>(entry.size);
  uint32_t length = BlockBound(n);
  std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::malloc(length)),
                                                       &std::free);
  if (block == nullptr) return Placed::kNotCompressed;
  if (CompressBlock(block.get(), &length, view->data(), n) != 0 || length >= n) {
    return Placed::kNotCompressed;
  }
  const uint32_t checksum = EntryChecksum(view->data(), n);
  // A file that shrank while it was read gave bytes that are not its own.
  if (!view->Intact()) return Placed::kNotCompressed;

  entry.storedSize = length;
  stored_total_ += length;
  entry.compressed = 1;
  entry.checksum = checksum;
  std::string err;
  if (!output_.Write(block.get(), length, &err)) {
    WriteFailed(entry, err);
    return Placed::kWriteFailed;
  }
  return Placed::kCompressed;
}

bool Builder::CopyPlain(File& source, FileEntry& entry, const char* line) {
  uint8_t buffer[kCopyBufferSize];
  std::string err;
  for (;;) {
    uint32_t count = 0;
    if (!source.Read(buffer, kCopyBufferSize, &count, &err)) {
      // The entry keeps the bytes placed so far.
      reporter_.Failure("cannot read", line, err);
      complete_ = false;
      return true;
    }
    if (count == 0) return true;
    entry.storedSize += count;
    stored_total_ += count;
    if (!output_.Write(buffer, count, &err)) {
      WriteFailed(entry, err);
      return false;
    }
  }
}

// Part of the entry's data may have reached the file: cut it off, so that the index follows
// the data of the entries placed before it. A file that cannot be cut gets no index.
void Builder::WriteFailed(const FileEntry& entry, const std::string& reason) {
  reporter_.Failure("cannot write", entry.name.c_str(), reason);
  complete_ = false;
  std::string err;
  if (!output_.Truncate(entry.offset, &err)) {
    reporter_.Failure("cannot cut the unfinished entry from", entry.name.c_str(), err);
    index_possible_ = false;
  }
}

bool Builder::FinishPackage(const char* project_path, const char* output_path) {
  reporter_.LoopEnded();
  std::string err;
  uint64_t index_offset = 0;
  uint8_t topic[kTopicFieldSize];
  ProjectFile(platform_, project_path).GetDefaultTopic(topic);
  uint32_t index_size = 0;
  uint32_t index_stored_size = 0;
  if (!index_possible_) err = "an unfinished entry could not be cut off";
  if (!index_possible_ || !output_.GetPosition(&index_offset, &err) ||
      !WriteIndex(entries_, output_, topic, BlockBound, CompressBlock, &index_size,
                  &index_stored_size, &err)) {
    reporter_.IndexNotWritten();
    reporter_.Failure("cannot write the index of", output_path, err);
    return false;
  }
  PackageHeader header;
  header.SetIndexInfo(index_offset, static_cast<uint32_t>(entries_.size()), index_size,
                      index_stored_size);
  if (!header.WriteHeader(output_, &err)) {
    reporter_.Failure("cannot write the header of", output_path, err);
    complete_ = false;
    // Part of the final header may have reached the file; the provisional one marks the
    // package unfinished again.
    PackageHeader().WriteHeader(output_, &err);
  }
  reporter_.Built(output_path, stored_total_, input_total_);
  return complete_;
}

}  // namespace

bool BuildPackage(Platform& platform, BuildReporter& reporter, const char* project_path,
                  const char* output_path) {
  const ProjectFile project(platform, project_path);
  reporter.BuildStarted(project.GetDisplayProgress());

  // Held to the end and never read: while it is open nothing can open the project for
  // writing, this build's own output included.
  std::string err;
  std::unique_ptr<File> project_handle = platform.OpenProject(project_path, &err);
  if (project_handle == nullptr) {
    reporter.ProjectNotOpened();
    reporter.Failure("cannot open project", project_path, err);
    return false;
  }
  std::unique_ptr<File> output = platform.CreateOutput(output_path, &err);
  if (output == nullptr) {
    reporter.Failure("cannot create", output_path, err);
    return false;
  }
  if (!PackageHeader().WriteHeader(*output, &err)) {
    reporter.Failure("cannot write the header of", output_path, err);
    return false;
  }
  Builder builder(platform, reporter, *output);
  FileList list = project.GetFileList();
  if (list.block == nullptr) {
    reporter.Failure("cannot read the file list of", project_path, "out of memory");
    return false;
  }
  builder.PackAll(project_path, list.block.get());
  return builder.FinishPackage(project_path, output_path);
}

}  // namespace vesk
