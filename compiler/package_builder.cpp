/*
 * Builds a package from a project file. Once the start step has created the output and read the
 * list, the sources are packed one by one in list order, each compressed in memory or, when that
 * is not possible or not worth keeping, copied as it is. The writer receives every outcome,
 * failures included, and its last call gives the result of the build.
 */
#include "compiler/package_builder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "compiler/package_format.h"
#include "compiler/package_writer.h"
#include "compiler/project_file.h"

namespace vesk {

namespace {

// kToStore is returned only before anything compressed has gone to the writer, so the caller can
// still copy the source instead.
enum class Placed { kCompressed, kToStore, kWriteFailed };

// Reads and compresses one source at a time, on this thread, and hands it to the writer.
class SerialProducer {
 public:
  SerialProducer(Platform& platform, PackageWriter& writer)
      : platform_(platform), writer_(writer), folder_(platform.files().NewSourceFolder()) {}

  // Packs every line of the list block; stops at the first file that cannot be opened or
  // whose data cannot be written.
  void PackAll(const char* project_path, const char* list);

 private:
  bool PackFile(const char* source_path, const char* line);
  Placed PlaceCompressed(File& source, FileEntry& entry);

  Platform& platform_;
  PackageWriter& writer_;
  std::unique_ptr<SourceFolder> folder_;  // the last source's, to find the next one from
};

void SerialProducer::PackAll(const char* project_path, const char* list) {
  char folder[kMaxPath] = {};
  // strncpy adds no NUL when the path fills the room; the zeroed last byte of the buffer ends it
  // then.
  std::strncpy(folder, project_path, kMaxPath - 1);
  platform_.PathRemoveFileSpec(folder);
  for (const char* line = list; *line != 0; line += std::strlen(line) + 1) {
    char source_path[kMaxPath];
    // Each line starts from a fresh copy of the folder, because the append changes the buffer in
    // place.
    std::memcpy(source_path, folder, kMaxPath);
    if (std::strlen(line) > kMaxNameLength || !platform_.PathAppend(source_path, line)) {
      writer_.FileStarted(line);
      writer_.OpenFailed(line, line, "path too long");
      return;
    }
    if (!PackFile(source_path, line)) return;
  }
}

bool SerialProducer::PackFile(const char* source_path, const char* line) {
  writer_.FileStarted(line);
  std::string err;
  std::unique_ptr<File> source = platform_.files().OpenSourceNear(source_path, folder_.get(), &err);
  uint64_t size = 0;
  if (source == nullptr || !source->GetSize(&size, &err)) {
    writer_.OpenFailed(line, source_path, err);
    return false;
  }
  FileEntry entry(line);
  if (!writer_.BeginEntry(entry, source_path, size)) return false;
  const Placed placed = PlaceCompressed(*source, entry);
  // Of the results of the stored copy only a failed write stops the packing; after any other the
  // entry is ended as usual.
  if (placed == Placed::kWriteFailed ||
      (placed == Placed::kToStore &&
       writer_.CopyStored(*source, entry) == PackageWriter::Copied::kWriteFailed)) {
    return false;
  }
  source.reset();
  writer_.EndEntry(std::move(entry));
  return true;
}

// Compressed from a view of the whole file.
Placed SerialProducer::PlaceCompressed(File& source, FileEntry& entry) {
  if (entry.size > kMaxCompressibleSize) return Placed::kToStore;
  std::unique_ptr<MappedView> view = source.MapReadOnly(entry.size);
  if (view == nullptr) return Placed::kToStore;
  const auto n = static_cast<uint32_t>(entry.size);
  uint32_t length = BlockBound(n);
  // With malloc, a block too large to allocate gives null and the file is stored, where new would
  // throw.
  std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::malloc(length)),
                                                       &std::free);
  if (block == nullptr) return Placed::kToStore;
  const int status = CompressBlock(block.get(), &length, view->data(), n);
  if (!KeepCompressed(status, length, n)) return Placed::kToStore;
  // Taken over the source's bytes, not the compressed ones, and before the view is checked, so
  // that damage met during this read is noticed as well.
  const uint32_t checksum = EntryChecksum(view->data(), n);
  // A file that shrank while it was read gave bytes that are not its own.
  if (!view->Intact()) return Placed::kToStore;
  writer_.BeginCompressed(entry, length, checksum);
  return writer_.WriteCompressedPart(entry, block.get(), length) ? Placed::kCompressed
                                                                 : Placed::kWriteFailed;
}

}  // namespace

bool BuildPackage(Platform& platform, BuildReporter& reporter, const char* project_path,
                  const char* output_path) {
  const ProjectFile project(platform, project_path);
  // Declared before the writer, which refers to it, so that it is destroyed after the writer.
  std::unique_ptr<File> output;
  PackageStart start;
  if (!StartPackage(
          platform, reporter, project, project_path, output_path,
          [&](std::string* err) {
            output = platform.CreateOutput(output_path, err);
            return output.get();
          },
          &start)) {
    return false;
  }
  PackageWriter writer(reporter, *output);
  SerialProducer(platform, writer).PackAll(project_path, start.list.block.get());
  // Reached also when packing stopped early: PackAll returns nothing, and success or failure comes
  // from Finish.
  writer.EndLoop();
  uint8_t topic[kTopicFieldSize];
  project.GetDefaultTopic(topic);
  return writer.Finish(topic, output_path);
}

}  // namespace vesk
