#include "builder/output_target.h"

#include <filesystem>

namespace vesk::build {

namespace {

bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string TemporaryPath(const std::string& path) {
  return path + "." + std::to_string(ProcessId()) + ".tmp";
}

// `package.<pid>.tmp` and `package.cache.<pid>.tmp`, and `package.cache.tmp`, the one name of
// the cache's temporary in earlier versions. Nothing else: a file of the user's that happens to
// end in ".tmp" beside the package is not the build's to remove.
bool IsBuildTemporary(std::string_view name, std::string_view package) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < package.size() + 1 + kSuffix.size() ||
      name.substr(0, package.size()) != package || name[package.size()] != '.' ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  std::string_view middle =
      name.substr(package.size() + 1, name.size() - package.size() - 1 - kSuffix.size());
  constexpr std::string_view kCache = "cache";
  if (middle == kCache) return true;
  if (middle.substr(0, kCache.size() + 1) == "cache.") middle.remove_prefix(kCache.size() + 1);
  return IsNumber(middle);
}

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Open(const char* project_path, std::string* err) {
  if (!FindOutputOnDisk(output_path_.c_str(), &package_path_, err)) return false;
  const char* package = package_path_.c_str();
  const FileKind kind = StatIdentity(package, &previous_);
  had_previous_ = kind != FileKind::kMissing;
  FileIdentity project;
  if (had_previous_ && StatIdentity(project_path, &project) != FileKind::kMissing &&
      previous_.SameFile(project)) {
    *err = kInUseByThisBuild;
    return false;
  }
  if (kind == FileKind::kOther) return OpenInPlace(err);
  if (kind == FileKind::kRegular) {
    // vesker opens the package for writing before its loop: what refuses that open refuses
    // the build here too, before the loop, with the same reason.
    if (!CanWrite(package, err)) return false;
    // vesker writes into a package that it may write but not replace; so does this build.
    std::string why;
    if (!CanReplace(package, &why)) return OpenInPlace(err);
  }
  RemoveLeftovers();
  temp_.Adopt(TemporaryPath(package_path_));
  if (temp_.Hold(err)) {
    file_ = platform_.CreateOutput(temp_.path().c_str(), err);
    if (file_ != nullptr) {
      // The package keeps its permissions, as it would when written in place.
      if (kind == FileKind::kRegular) CopyOwnerAndMode(package, temp_.path().c_str());
      return true;
    }
    temp_.Remove();
  }
  // A folder that takes no new file may still hold a package that can be rewritten.
  return kind == FileKind::kRegular && OpenInPlace(err);
}

bool OutputTarget::OpenInPlace(std::string* err) {
  file_ = platform_.CreateOutput(package_path_.c_str(), err);
  return file_ != nullptr;
}

// Each killed build leaves its temporaries; those whose builds no longer run go now.
void OutputTarget::RemoveLeftovers() {
  const std::filesystem::path package(package_path_);
  const std::string name = package.filename().string();
  RemoveUnheldTemporaries(package.parent_path().string(), [&name](std::string_view entry) {
    return IsBuildTemporary(entry, name);
  });
}

bool OutputTarget::Commit(std::string* err) {
  file_.reset();
  return in_place() || temp_.RenameOver(package_path_.c_str(), err);
}

void OutputTarget::Abandon() {
  file_.reset();
  temp_.Remove();
}

}  // namespace vesk::build
