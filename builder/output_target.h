// Where vesk build writes its package: a temporary file beside it, renamed into place only once
// it is whole, so that a failed build leaves the previous package (and the cache that describes
// it) as they were. The rules of a package created in place, while the project is held open,
// are kept by the files' identities: the package is never the project, and a FILES line naming
// the package is refused.
#ifndef VESK_BUILDER_OUTPUT_TARGET_H_
#define VESK_BUILDER_OUTPUT_TARGET_H_

#include <memory>
#include <string>

#include "compiler/platform.h"
#include "os/files.h"
#include "os/temp_file.h"

namespace vesk::build {

class OutputTarget {
 public:
  OutputTarget(Platform& platform, const char* output_path)
      : platform_(platform), output_path_(output_path) {}
  ~OutputTarget();

  // Refuses, as FileSystem::CreateOutput would, a package that is the project or cannot be
  // written. An existing package that is not a regular file (a device, say) is written in place,
  // without a temporary file and without a cache.
  bool Open(const char* project_path, std::string* err);

  File& file() { return *file_; }
  bool in_place() const { return temp_.path().empty(); }
  // The package as it stood before the build, or nullptr when there was none.
  const FileIdentity* previous_identity() const { return had_previous_ ? &previous_ : nullptr; }

  // Closes the package and renames it into place.
  bool Commit(std::string* err);
  // Closes and removes the temporary file.
  void Abandon();

 private:
  Platform& platform_;
  std::string output_path_;
  TempFile temp_;
  std::unique_ptr<File> file_;
  FileIdentity previous_;
  bool had_previous_ = false;
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_OUTPUT_TARGET_H_
