#include "builder/parallel_build.h"

#include <cstring>
#include <memory>

#include "builder/cache.h"
#include "builder/index_stream.h"
#include "builder/output_target.h"
#include "compiler/package_format.h"
#include "compiler/project_file.h"
#include "format/byte_order.h"

namespace vesk::build {

namespace {

// The index written after the loop, as vesker's FinishPackage does. The stream compressed
// during the loop is used when the default topic is still the one it began with; otherwise
// WriteIndex makes it again from the entries.
bool WriteIndexAndHeader(Platform& platform, BuildReporter& reporter, const char* project_path,
                         const char* output_path, Pipeline& pipeline, IndexStream& stream,
                         const uint8_t early_topic[kTopicFieldSize], File& output,
                         uint8_t header_bytes[kHeaderSize], bool* index_written,
                         bool* output_failed) {
  std::string err;
  uint64_t index_offset = 0;
  uint8_t topic[kTopicFieldSize];
  ProjectFile(platform, project_path).GetDefaultTopic(topic);
  uint32_t index_size = 0;
  uint32_t index_stored_size = 0;
  bool written = false;
  if (!pipeline.index_possible()) {
    err = "an unfinished entry could not be cut off";
  } else if (output.GetPosition(&index_offset, &err)) {
    if (std::memcmp(topic, early_topic, kTopicFieldSize) == 0) {
      written = stream.Finish(&index_size, &err) &&
                (stream.compressed().empty() ||
                 output.Write(stream.compressed().data(),
                              static_cast<uint32_t>(stream.compressed().size()), &err));
      index_stored_size = static_cast<uint32_t>(stream.compressed().size());
    } else {
      written = WriteIndex(pipeline.entries(), output, topic, BlockBound, CompressBlock,
                           &index_size, &index_stored_size, &err);
    }
  }
  if (!written) {
    *output_failed = true;
    reporter.IndexNotWritten();
    reporter.Failure("cannot write the index of", output_path, err);
    return false;
  }
  *index_written = true;
  PackageHeader header;
  header.SetIndexInfo(index_offset, static_cast<uint32_t>(pipeline.entries().size()), index_size,
                      index_stored_size);
  header.Serialize(header_bytes);
  if (!header.WriteHeader(output, &err)) {
    *output_failed = true;
    reporter.Failure("cannot write the header of", output_path, err);
    PackageHeader().WriteHeader(output, &err);
    return false;
  }
  return true;
}

// Puts the package in place and finishes the cache that describes it (`cache_writer` has its
// records, or is nullptr when they could not be written).
bool Commit(OutputTarget& target, BuildReporter& reporter, const char* output_path,
            const std::string& package_path, IndexStream& index, const uint8_t header[kHeaderSize],
            CacheContents& cache, CacheWriter* cache_writer) {
  const bool in_place = target.in_place();
  std::string err;
  if (!target.Commit(&err)) {
    reporter.Failure("cannot replace", output_path, err);
    return false;
  }
  if (in_place) return true;
  const std::string cache_path = CachePath(package_path.c_str());
  std::memcpy(cache.header, header, kHeaderSize);
  cache.index = index.TakeCheckpoints();
  if (cache.index.points.empty()) RemoveFile(StatesPath(cache_path).c_str());
  if (cache_writer == nullptr ||
      StatIdentity(package_path.c_str(), &cache.package) != FileKind::kRegular ||
      !cache_writer->Finish(cache, &err)) {
    // Without a cache the next build is a full one; a stale cache would not match the package.
    RemoveFile(cache_path.c_str());
    RemoveFile(StatesPath(cache_path).c_str());
  }
  return true;
}

}  // namespace

std::string CachePath(const char* output_path) { return std::string(output_path) + ".cache"; }

bool BuildInParallel(Platform& platform, BuildReporter& reporter, const char* project_path,
                     const char* output_path, const BuildOptions& options, BuildStats* stats) {
  BuildStats ignored;
  if (stats == nullptr) stats = &ignored;
  const int64_t started_ns = NowNanoseconds();
  const ProjectFile project(platform, project_path);
  reporter.BuildStarted(project.GetDisplayProgress());

  // Held to the end and never read, as vesker holds it.
  std::string err;
  std::unique_ptr<File> project_handle = platform.OpenProject(project_path, &err);
  if (project_handle == nullptr) {
    reporter.ProjectNotOpened();
    reporter.Failure("cannot open project", project_path, err);
    return false;
  }
  // Messages name the package as given; the files are the ones on disk.
  const std::string package_path = OutputPathOnDisk(output_path);
  OutputTarget target(platform, package_path.c_str());
  if (!target.Open(project_path, &err)) {
    reporter.Failure("cannot create", output_path, err);
    return false;
  }
  if (!PackageHeader().WriteHeader(target.file(), &err)) {
    reporter.Failure("cannot write the header of", output_path, err);
    return false;
  }
  FileList list = project.GetFileList();
  if (list.block == nullptr) {
    reporter.Failure("cannot read the file list of", project_path, "out of memory");
    return false;
  }
  std::unique_ptr<PreviousBuild> previous;
  if (!options.use_cache) {
    stats->cache_note = "not asked for";
  } else if (target.in_place()) {
    stats->cache_note = "the package is written in place";
  } else {
    previous = PreviousBuild::Load(CachePath(package_path.c_str()), package_path.c_str(),
                                   &stats->cache_note);
  }
  stats->cache_used = previous != nullptr;

  uint8_t topic[kTopicFieldSize];
  project.GetDefaultTopic(topic);
  // The index's checkpoints go with the cache (none for a package written in place).
  std::unique_ptr<IndexStateFile> states;
  if (!target.in_place()) {
    states = std::make_unique<IndexStateFile>(StatesPath(CachePath(package_path.c_str())));
  }
  // The index's size if every line is packed: its checkpoints are spaced for it from the start,
  // not thinned out as it grows (each one is a state of about 300 KB written).
  uint64_t expected_index = kIndexEntriesAt;
  for (const char* line = list.block.get(); *line != 0;) {
    const size_t length = std::strlen(line);
    expected_index += kIndexEntryFixedSize + length;
    line += length + 1;
  }
  IndexStream index(topic, states.get(), 64 << 10, IndexDeflater::Preferred(),
                    IndexStream::SpacingFor(expected_index));
  if (previous != nullptr) index.ResumeFrom(previous->TakeIndexResume());
  Pipeline pipeline(platform, reporter, target.file(), index, previous.get(),
                    target.previous_identity(), options.pipeline);
  pipeline.Run(project_path, list.block.get(), options.listener);
  stats->files = pipeline.entries().size();
  stats->reused = pipeline.reused();

  reporter.LoopEnded();
  // The cache's records are written while the index's thread finishes.
  CacheContents cache;
  std::unique_ptr<CacheWriter> cache_writer;
  if (!target.in_place() && !pipeline.output_failed()) {
    cache.stamp = CurrentStamp();
    cache.started_ns = started_ns;
    cache.records = pipeline.TakeRecords();
    cache_writer = std::make_unique<CacheWriter>(CachePath(package_path.c_str()));
    if (!cache_writer->WriteFirstPart(cache, &err)) cache_writer.reset();
  }
  uint8_t header[kHeaderSize] = {};
  bool output_failed = pipeline.output_failed();
  bool index_written = false;
  const bool complete =
      WriteIndexAndHeader(platform, reporter, project_path, output_path, pipeline, index, topic,
                          target.file(), header, &index_written, &output_failed) &&
      pipeline.complete();
  stats->index_size = GetLe32(header + header_field::kIndexSizeAt);
  stats->index_compressed = index.finished() ? index.compressed_input() : stats->index_size;
  // As in vesker, the totals follow a written index even when the final header failed.
  if (index_written) reporter.Built(output_path, pipeline.stored_total(), pipeline.input_total());
  previous.reset();  // the previous package is closed before it is replaced
  states.reset();
  if (output_failed) {
    target.Abandon();
    return false;
  }
  return Commit(target, reporter, output_path, package_path, index, header, cache,
                cache_writer.get()) &&
         complete;
}

}  // namespace vesk::build
