// Where vesk build writes its package: a temporary file beside it, renamed into place only once
// it is whole, so that a failed build leaves the previous package (and the cache that describes
// it) as they were. The package lands where vesker's would: the path is found as the compiler's
// CreateOutput finds it (another letter case, a symbolic link's target), and a package vesker
// would refuse is refused before the file loop with vesker's reason. The rules of a package
// created in place, while the project is held open, are kept by the files' identities: the
// package is never the project, and a FILES line naming the package is refused.
#ifndef VESK_BUILDER_OUTPUT_TARGET_H_
#define VESK_BUILDER_OUTPUT_TARGET_H_

#include <memory>
#include <string>
#include <string_view>

#include "compiler/platform.h"
#include "os/files.h"
#include "os/temp_file.h"

namespace vesk::build {

// This build's temporary for `path`: `path.<pid>.tmp`, a name no other running build uses.
std::string TemporaryPath(const std::string& path);
// Whether `name` is a temporary that a build of the package named `package` (a name, without
// its folder) makes beside it: the package's and its cache's.
bool IsBuildTemporary(std::string_view name, std::string_view package);

class OutputTarget {
 public:
  OutputTarget(Platform& platform, const char* output_path)
      : platform_(platform), output_path_(output_path) {}
  ~OutputTarget();

  // Finds the package on disk and refuses, as FileSystem::CreateOutput would, a package that is
  // the project, cannot be written or cannot be found for certain; then removes the temporaries
  // that killed builds left beside it. An existing package that is not a regular file (a
  // device, say), or that no file can be renamed over (a sticky folder not the caller's), is
  // written in place, without a temporary file and without a cache, as vesker writes it.
  bool Open(const char* project_path, std::string* err);

  // The file on disk that the package replaces, once Open found it; its cache lies beside it.
  const std::string& package_path() const { return package_path_; }
  File& file() { return *file_; }
  bool in_place() const { return temp_.path().empty(); }
  // The temporary file the package is written to (empty when it is written in place).
  const std::string& temp_path() const { return temp_.path(); }
  // The package as it stood before the build, or nullptr when there was none.
  const FileIdentity* previous_identity() const { return had_previous_ ? &previous_ : nullptr; }

  // Closes the package and renames it into place.
  bool Commit(std::string* err);
  // Closes and removes the temporary file.
  void Abandon();

 private:
  bool OpenInPlace(std::string* err);
  void RemoveLeftovers();

  Platform& platform_;
  std::string output_path_;
  std::string package_path_;
  TempFile temp_;
  std::unique_ptr<File> file_;
  FileIdentity previous_;
  bool had_previous_ = false;
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_OUTPUT_TARGET_H_
