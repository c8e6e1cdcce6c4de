#include "builder/parallel_build.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "builder/cache.h"
#include "builder/crc.h"
#include "builder/index_stream.h"
#include "builder/output_target.h"
#include "compiler/package_format.h"
#include "compiler/package_writer.h"
#include "compiler/project_file.h"
#include "format/byte_order.h"
#include "os/temp_file.h"

namespace vesk::build {

namespace {

// Puts the package in place and finishes what describes it: the index's states (`states`, kept
// in memory until now) and the cache (`cache_writer` has its records, or is nullptr when they
// could not be written).
bool Commit(OutputTarget& target, BuildReporter& reporter, const char* output_path,
            IndexStream& index, IndexStateFile* states, const uint8_t header[kHeaderSize],
            CacheContents& cache, CacheWriter* cache_writer) {
  const bool in_place = target.in_place();
  std::string err;
  if (!target.Commit(&err)) {
    reporter.Failure("cannot replace", output_path, err);
    return false;
  }
  if (in_place) return true;
  const std::string& package_path = target.package_path();
  const std::string cache_path = CachePath(package_path.c_str());
  std::memcpy(cache.header, header, kHeaderSize);
  cache.index = index.TakeCheckpoints();
  if (!cache.index.points.empty() && (states == nullptr || !states->Save())) {
    cache.index = IndexCheckpoints();  // checkpoints whose states are not all there
  }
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

// The previous build, when there is one to use.
std::unique_ptr<PreviousBuild> LoadPrevious(const BuildOptions& options, const OutputTarget& target,
                                            const std::string& cache_path, BuildStats* stats) {
  std::unique_ptr<PreviousBuild> previous;
  if (!options.use_cache) {
    stats->cache_note = "not asked for";
  } else if (target.in_place()) {
    stats->cache_note = "the package is written in place";
  } else {
    previous = PreviousBuild::Load(cache_path, target.package_path().c_str(), &stats->cache_note);
  }
  stats->cache_used = previous != nullptr;
  return previous;
}

// Writes the cache's first part, its records; nullptr when it cannot be written.
std::unique_ptr<CacheWriter> StartCache(const std::string& cache_path, int64_t started_ns,
                                        Pipeline& pipeline, CacheContents* cache) {
  cache->stamp = CurrentStamp();
  cache->started_ns = started_ns;
  cache->records = pipeline.TakeRecords();
  auto writer = std::make_unique<CacheWriter>(cache_path);
  std::string err;
  if (!writer->WriteFirstPart(*cache, &err)) writer.reset();
  return writer;
}

// The index's length if every line is packed: its checkpoints are spaced for it from the start,
// not thinned out as it grows (each one is a state of about 300 KB written).
uint64_t ExpectedIndexSize(const char* list) {
  uint64_t expected = kIndexEntriesAt;
  for (const char* line = list; *line != 0;) {
    const size_t length = std::strlen(line);
    expected += kIndexEntryFixedSize + length;
    line += length + 1;
  }
  return expected;
}

// The index and the final header after the loop. The stream compressed during the loop is the
// index while the default topic is still the one it began with; otherwise the index is made
// again from the entries.
bool FinishIndexAndHeader(Platform& platform, const char* project_path, const char* output_path,
                          PackageWriter& writer, File& output, IndexStream& stream,
                          const uint8_t early_topic[kTopicFieldSize]) {
  uint8_t topic[kTopicFieldSize];
  ProjectFile(platform, project_path).GetDefaultTopic(topic);
  if (std::memcmp(topic, early_topic, kTopicFieldSize) != 0) {
    return writer.Finish(topic, output_path);
  }
  return writer.Finish(
      topic, output_path,
      [&](const uint8_t*, uint32_t* size, uint32_t* stored_size, std::string* err) {
        if (!stream.Finish(size, err)) return false;
        const std::vector<uint8_t>& index = stream.compressed();
        *stored_size = static_cast<uint32_t>(index.size());
        return index.empty() || output.Write(index.data(), *stored_size, err);
      });
}

}  // namespace

std::string CachePath(const char* output_path) { return std::string(output_path) + ".cache"; }

namespace {

// Level 1: for the 20 KB index of a few hundred files 0.3 ms, where level 9 takes 6.
void CompleteImage(const std::vector<FileEntry>& entries, uint64_t data_end,
                   const uint8_t* default_topic, std::string* bytes) {
  std::string index(kIndexEntriesAt, '\0');
  IndexPrologue(default_topic, reinterpret_cast<uint8_t*>(index.data()));
  for (const FileEntry& entry : entries) {
    uint8_t fixed[kIndexEntryFixedSize];
    SerializeIndexEntry(entry, fixed);
    index.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    index.append(entry.name);
  }
  bytes->resize(data_end);
  uint32_t index_size = 0;
  uint32_t stored_size = 0;
  z_stream stream{};
  if (HasIndex(entries.size()) &&
      deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK) {
    const uLong bound = deflateBound(&stream, static_cast<uLong>(index.size()));
    bytes->resize(data_end + bound);
    stream.next_in = reinterpret_cast<Bytef*>(index.data());
    stream.avail_in = static_cast<uInt>(index.size());
    stream.next_out = reinterpret_cast<Bytef*>(bytes->data() + data_end);
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      index_size = static_cast<uint32_t>(index.size());
      stored_size = static_cast<uint32_t>(stream.total_out);
    }
    deflateEnd(&stream);
    bytes->resize(data_end + stored_size);
  }
  PackageHeader header;
  header.SetIndexInfo(data_end, static_cast<uint32_t>(entries.size()), index_size, stored_size);
  header.Serialize(reinterpret_cast<uint8_t*>(bytes->data()));
}

}  // namespace

void CompletePlacedImage(const PlacedData& placed, std::string* bytes) {
  CompleteImage(placed.entries, placed.data_end, placed.default_topic, bytes);
}

bool AssemblePlannedImage(const PlannedData& plan, const uint8_t* previous, uint64_t previous_size,
                          std::string* bytes, std::vector<FileEntry>* entries) {
  uint64_t data_end = kHeaderSize;
  for (const PlannedEntry& planned : plan.entries) data_end += planned.stored_size;
  bytes->assign(kHeaderSize, '\0');
  bytes->reserve(static_cast<size_t>(data_end));
  entries->clear();
  entries->reserve(plan.entries.size());
  for (const PlannedEntry& planned : plan.entries) {
    const uint8_t* data = planned.data;
    if (planned.reuse != nullptr) {
      const CacheRecord& record = *planned.reuse;
      if (record.offset > previous_size || previous_size - record.offset < record.stored_size ||
          Crc32(0, previous + record.offset, static_cast<size_t>(record.stored_size)) !=
              record.data_crc) {
        return false;
      }
      data = previous + record.offset;
    }
    FileEntry& entry = entries->emplace_back(planned.name);
    entry.offset = bytes->size();
    entry.size = planned.size;
    entry.compressed = planned.compressed;
    entry.storedSize = planned.stored_size;
    entry.checksum = planned.checksum;
    bytes->append(reinterpret_cast<const char*>(data), static_cast<size_t>(planned.stored_size));
  }
  CompleteImage(*entries, data_end, plan.default_topic, bytes);
  return true;
}

bool BuildInParallel(Platform& platform, BuildReporter& reporter, const char* project_path,
                     const char* output_path, const BuildOptions& options, BuildStats* stats) {
  BuildStats ignored;
  if (stats == nullptr) stats = &ignored;
  const int64_t started_ns = NowNanoseconds();
  const ProjectFile project(platform, project_path);
  // Messages name the package as given; the files are the ones on disk (target.package_path()).
  OutputTarget target(platform, output_path);
  PackageStart start;
  if (!StartPackage(
          platform, reporter, project, project_path, output_path,
          [&](std::string* err) {
            return target.Open(project_path, err) ? &target.file() : nullptr;
          },
          &start)) {
    return false;
  }
  const std::string cache_path = CachePath(target.package_path().c_str());
  std::unique_ptr<PreviousBuild> previous = LoadPrevious(options, target, cache_path, stats);

  uint8_t topic[kTopicFieldSize];
  project.GetDefaultTopic(topic);
  // The index's checkpoints go with the cache (none for a package written in place). Their
  // states are written once the package is in place: a FILES line naming their file packs it as
  // it stood before the build, as vesker would.
  std::unique_ptr<IndexStateFile> states;
  if (!target.in_place()) states = std::make_unique<IndexStateFile>(StatesPath(cache_path));
  IndexStream index(topic, states.get(), 64 << 10, IndexDeflater::Preferred(),
                    IndexStream::SpacingFor(ExpectedIndexSize(start.list.block.get())));
  if (previous != nullptr) index.ResumeFrom(previous->TakeIndexResume());
  PackageWriter writer(reporter, target.file());
  PipelineOptions pipeline_options = options.pipeline;
  if (options.on_planned && !target.in_place()) {
    pipeline_options.on_planned = [&options, &topic](const std::vector<PlannedEntry>& entries) {
      options.on_planned(PlannedData{entries, topic});
    };
  }
  Pipeline pipeline(platform, writer, index, previous.get(), target.previous_identity(),
                    pipeline_options);
  pipeline.Run(project_path, start.list.block.get(), options.listener);
  stats->files = writer.entries().size();
  stats->reused = pipeline.reused();
  writer.EndLoop();
  uint64_t data_end = 0;
  std::string err;
  if (options.on_data_placed && !target.in_place() && writer.complete() &&
      !writer.output_failed() && target.file().GetPosition(&data_end, &err)) {
    options.on_data_placed(PlacedData{target.temp_path(), data_end, writer.entries(), topic});
  }

  // The cache's records are written while the index's thread finishes.
  CacheContents cache;
  std::unique_ptr<CacheWriter> cache_writer;
  if (!target.in_place() && !writer.output_failed()) {
    cache_writer = StartCache(cache_path, started_ns, pipeline, &cache);
  }
  const bool complete = FinishIndexAndHeader(platform, project_path, output_path, writer,
                                             target.file(), index, topic);
  stats->index_size = GetLe32(writer.header() + header_field::kIndexSizeAt);
  stats->index_compressed = index.finished() ? index.compressed_input() : stats->index_size;
  previous.reset();  // the previous package is closed before it is replaced
  if (writer.output_failed()) {
    target.Abandon();
    return false;
  }
  return Commit(target, reporter, output_path, index, states.get(), writer.header(), cache,
                cache_writer.get()) &&
         complete;
}

}  // namespace vesk::build
