/*
 * Makes a uniquely named folder under the system's temporary directory and removes the whole tree
 * when the object goes.
 */
#include "tests/temp_dir.h"

#include <stdlib.h>

#include <filesystem>

#include "tests/package_reader.h"

namespace vesk::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // The overload taking an error code reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  WriteFileBytes(file.string(), bytes);
}

}  // namespace vesk::test
