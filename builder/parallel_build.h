// vesk build's counterpart of BuildPackage: the same package, byte for byte, and the same
// events for the reporter, from a parallel and incremental loop.
#ifndef VESK_BUILDER_PARALLEL_BUILD_H_
#define VESK_BUILDER_PARALLEL_BUILD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "builder/pipeline.h"
#include "compiler/build_reporter.h"
#include "compiler/platform.h"

namespace vesk::build {

// Every file's data in the temporary package, before the index is made: what a reader of the
// package will find, for one that cannot wait for the index (vesk serve's author's loop).
struct PlacedData {
  const std::string& temp_path;  // holds the header's place (zeros) and then the files' data
  uint64_t data_end = 0;         // where the index will go
  const std::vector<FileEntry>& entries;
  const uint8_t* default_topic;  // kTopicFieldSize bytes, as the index will hold them
};

// Every entry as it is to be placed, before any is (PipelineOptions::on_planned).
struct PlannedData {
  const std::vector<PlannedEntry>& entries;
  const uint8_t* default_topic;  // kTopicFieldSize bytes
};

struct BuildOptions {
  PipelineOptions pipeline;
  bool use_cache = true;
  PlacedListener* listener = nullptr;  // told of each file placed
  // Called on the building thread once every FILES line is placed, when the package is written
  // to a temporary and nothing failed so far, while the index is compressed beside it. The
  // build may still fail after it (writing the index, replacing the package).
  std::function<void(const PlacedData&)> on_data_placed;
  // Called on the building thread, when the package is written to a temporary, with every entry
  // as it will be placed, before any is, when the pipeline can tell (on_planned). The build may
  // still place them otherwise (a copy from the previous package that fails its check) or fail.
  std::function<void(const PlannedData&)> on_planned;
};

// A package's bytes from PlacedData: `bytes` holds the temporary's first `data_end` bytes; the
// index is appended, compressed quickly rather than as vesker does (the same entries, other
// bytes), and the header filled in. For a reader in memory, never for a file.
void CompletePlacedImage(const PlacedData& placed, std::string* bytes);

// The package a plan gives, in `bytes`: the header, each entry's data (a reused one's taken
// from `previous`, the `previous_size` bytes of the package the build replaces, and checked
// against what the cache recorded), and an index as CompletePlacedImage makes it; `entries` as
// placed there. False when a reused entry's data is not in `previous` as recorded.
bool AssemblePlannedImage(const PlannedData& plan, const uint8_t* previous, uint64_t previous_size,
                          std::string* bytes, std::vector<FileEntry>* entries);

// What the build did besides the package, for the command's summary and the tests.
struct BuildStats {
  uint64_t files = 0;
  uint64_t reused = 0;
  bool cache_used = false;
  std::string cache_note;  // why the previous build was not used
  // The index's length, and how much of it was compressed (the rest was the previous build's).
  uint64_t index_size = 0;
  uint64_t index_compressed = 0;
};

// The cache kept beside a package.
std::string CachePath(const char* output_path);

// Returns true only for a complete package, as BuildPackage does.
bool BuildInParallel(Platform& platform, BuildReporter& reporter, const char* project_path,
                     const char* output_path, const BuildOptions& options,
                     BuildStats* stats = nullptr);

}  // namespace vesk::build

#endif  // VESK_BUILDER_PARALLEL_BUILD_H_
