/*
 * Writes a package front to back and closes it with the index and the final header. StartPackage
 * opens the project, creates the output and writes a provisional header. An entry then goes
 * through BeginEntry, which notes its offset, through the compressed or the stored writers, and
 * through EndEntry, which adds it to the list that Finish turns into the index. complete_ carries
 * the verdict on the build, output_failed_ records trouble with the output, and index_possible_
 * tells whether an index may still follow the data.
 */
#include "compiler/package_writer.h"

namespace vesk {

bool StartPackage(Platform& platform, BuildReporter& reporter, const ProjectFile& project,
                  const char* project_path, const char* output_path,
                  const std::function<File*(std::string* err)>& create_output,
                  PackageStart* start) {
  reporter.BuildStarted(project.GetDisplayProgress());
  std::string err;
  // Opened before the output is created, so a project that cannot be opened never gets as far as
  // create_output.
  start->project_handle = platform.OpenProject(project_path, &err);
  if (start->project_handle == nullptr) {
    reporter.ProjectNotOpened();
    reporter.Failure("cannot open project", project_path, err);
    return false;
  }
  File* output = create_output(&err);
  if (output == nullptr) {
    reporter.Failure("cannot create", output_path, err);
    return false;
  }
  // Takes up the first 40 bytes, so that data starts behind them. Its zero index fields mark the
  // package unfinished until Finish rewrites it.
  if (!PackageHeader().WriteHeader(*output, &err)) {
    reporter.Failure("cannot write the header of", output_path, err);
    return false;
  }
  start->list = project.GetFileList();
  if (start->list.block == nullptr) {
    reporter.Failure("cannot read the file list of", project_path, "out of memory");
    return false;
  }
  return true;
}

void PackageWriter::OpenFailed(const char* line, const char* path, const std::string& reason) {
  reporter_.FileNotOpened(line);
  reporter_.Failure("cannot open", path, reason);
  complete_ = false;
}

// Must run before any of the entry's data is written: the current position becomes its offset, to
// which WriteFailed and Unplace cut back. If the position cannot be had, the file counts as not
// opened and the input total stays as it was.
bool PackageWriter::BeginEntry(FileEntry& entry, const char* path, uint64_t size) {
  std::string err;
  if (!output_.GetPosition(&entry.offset, &err)) {
    OpenFailed(entry.name.c_str(), path, err);
    return false;
  }
  entry.size = size;
  input_total_ += size;
  reporter_.FileSized(size);
  return true;
}

// The totals count the whole stream before it is written: after a failed write they are what
// was meant to be placed.
void PackageWriter::BeginCompressed(FileEntry& entry, uint64_t stored_size, uint32_t checksum) {
  entry.compressed = 1;
  entry.checksum = checksum;
  entry.storedSize = stored_size;
  stored_total_ += stored_size;
}

// Adds nothing to the totals, as BeginCompressed has already counted the whole stream.
bool PackageWriter::WriteCompressedPart(FileEntry& entry, const uint8_t* data, uint32_t length) {
  std::string err;
  if (output_.Write(data, length, &err)) return true;
  WriteFailed(entry, err);
  return false;
}

bool PackageWriter::WriteStored(FileEntry& entry, const uint8_t* data, uint64_t length) {
  std::string err;
  for (uint64_t at = 0; at < length;) {
    const uint32_t count =
        length - at < kCopyBufferSize ? static_cast<uint32_t>(length - at) : kCopyBufferSize;
    // Counted before the write, as for compressed data. With pieces of 4096 bytes, 10000 bytes go
    // out as 4096, 4096 and 1808.
    entry.storedSize += count;
    stored_total_ += count;
    if (!output_.Write(data + at, count, &err)) {
      WriteFailed(entry, err);
      return false;
    }
    at += count;
  }
  return true;
}

// Copies until a read delivers nothing, not until entry.size is reached, so a source that has
// changed its length is stored as found. After a read failure the pieces already written stay in
// the entry.
PackageWriter::Copied PackageWriter::CopyStored(
    File& source, FileEntry& entry, const std::function<void(const uint8_t*, uint32_t)>& on_piece) {
  uint8_t buffer[kCopyBufferSize];
  std::string err;
  for (;;) {
    uint32_t count = 0;
    if (!source.Read(buffer, kCopyBufferSize, &count, &err)) {
      ReadFailed(entry.name.c_str(), err);
      return Copied::kReadFailed;
    }
    if (count == 0) return Copied::kAll;
    // Runs before the write, so on_piece also sees a piece whose write then fails.
    if (on_piece) on_piece(buffer, count);
    if (!WriteStored(entry, buffer, count)) return Copied::kWriteFailed;
  }
}

// Leaves output_failed_ alone: the trouble lies with the source, and later files can still be
// placed.
void PackageWriter::ReadFailed(const char* line, const std::string& reason) {
  reporter_.Failure("cannot read", line, reason);
  complete_ = false;
}

bool PackageWriter::Unplace(FileEntry& entry) {
  // Has to come first, while storedSize still holds what was counted. The offset, the size and
  // input_total_ stay, as the file can be stored anew from the same offset.
  stored_total_ -= entry.storedSize;
  entry.storedSize = 0;
  entry.compressed = 0;
  entry.checksum = 0;
  std::string err;
  if (output_.Truncate(entry.offset, &err)) return true;
  WriteFailed(entry, err);
  return false;
}

void PackageWriter::EndEntry(FileEntry&& entry) {
  reporter_.FilePlaced(entry.storedSize);
  // The order of these calls becomes the order of the index.
  entries_.push_back(std::move(entry));
}

// Part of the entry's data may have reached the file: cut it off, so that the index follows
// the data of the entries placed before it. A file that cannot be cut gets no index.
void PackageWriter::WriteFailed(const FileEntry& entry, const std::string& reason) {
  reporter_.Failure("cannot write", entry.name.c_str(), reason);
  complete_ = false;
  output_failed_ = true;
  std::string err;
  if (!output_.Truncate(entry.offset, &err)) {
    reporter_.Failure("cannot cut the unfinished entry from", entry.name.c_str(), err);
    index_possible_ = false;
  }
}

bool PackageWriter::Finish(const uint8_t topic[kTopicFieldSize], const char* output_path,
                           const IndexWriter& write_index) {
  std::string err;
  uint64_t index_offset = 0;
  uint32_t index_size = 0;
  uint32_t index_stored_size = 0;
  bool written = false;
  if (!index_possible_) {
    err = "an unfinished entry could not be cut off";
  } else if (output_.GetPosition(&index_offset, &err)) {
    // An empty write_index selects WriteIndex. The offset is read beforehand because writing the
    // index moves the position.
    written = write_index ? write_index(topic, &index_size, &index_stored_size, &err)
                          : WriteIndex(entries_, output_, topic, BlockBound, CompressBlock,
                                       &index_size, &index_stored_size, &err);
  }
  // Returning here leaves the provisional header in place, so the package still reads as
  // unfinished.
  if (!written) {
    output_failed_ = true;
    reporter_.IndexNotWritten();
    reporter_.Failure("cannot write the index of", output_path, err);
    return false;
  }
  PackageHeader header;
  header.SetIndexInfo(index_offset, static_cast<uint32_t>(entries_.size()), index_size,
                      index_stored_size);
  header.Serialize(header_);
  if (!header.WriteHeader(output_, &err)) {
    output_failed_ = true;
    complete_ = false;
    reporter_.Failure("cannot write the header of", output_path, err);
    // Part of the final header may have reached the file; the provisional one marks the
    // package unfinished again.
    PackageHeader().WriteHeader(output_, &err);
  }
  reporter_.Built(output_path, stored_total_, input_total_);
  // False after an earlier open, read or write failure, even when the index and the final header
  // were written.
  return complete_;
}

}  // namespace vesk
