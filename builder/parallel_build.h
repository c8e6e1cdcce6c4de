// vesk build's counterpart of BuildPackage: the same package, byte for byte, and the same
// events for the reporter, from a parallel and incremental loop.
#ifndef VESK_BUILDER_PARALLEL_BUILD_H_
#define VESK_BUILDER_PARALLEL_BUILD_H_

#include <cstdint>
#include <string>

#include "builder/pipeline.h"
#include "compiler/build_reporter.h"
#include "compiler/platform.h"

namespace vesk::build {

struct BuildOptions {
  PipelineOptions pipeline;
  bool use_cache = true;
  PlacedListener* listener = nullptr;  // told of each file placed
};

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
